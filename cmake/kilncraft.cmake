# kc_library(<name> [DEPS pkg...] [LIBS target...])
# Builds every .cpp in the calling folder into the static library kc_<name>.
# DEPS name other kilncraft packages; LIBS name outside targets.
function(kc_library name)
  cmake_parse_arguments(KC "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(kc_${name} STATIC ${_srcs})
  target_include_directories(kc_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  foreach(dep IN LISTS KC_DEPS)
    target_link_libraries(kc_${name} PUBLIC kc_${dep})
  endforeach()
  target_link_libraries(kc_${name} PUBLIC ${KC_LIBS})
endfunction()

# kc_test(<name> [DEPS pkg...] [LIBS target...] [TIMEOUT seconds])
# Builds every .cpp in the calling folder into test_<name>, linked with the
# test kit (tests/kit), and registers its cases with CTest. CTest hands each
# case the program's path in KILNCRAFT_BIN and the source tree in
# KILNCRAFT_SOURCE_DIR, so the objects hold no path of this checkout.
function(kc_test name)
  cmake_parse_arguments(KC "" "TIMEOUT" "DEPS;LIBS" ${ARGN})
  if(NOT KC_TIMEOUT)
    set(KC_TIMEOUT 300)
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${_srcs})
  foreach(dep IN LISTS KC_DEPS)
    target_link_libraries(test_${name} PRIVATE kc_${dep})
  endforeach()
  target_link_libraries(test_${name} PRIVATE ${KC_LIBS} kc_testkit GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  add_dependencies(test_${name} kilncraft)
  # Each property takes a single entry: the discovery script splits a list
  # value ("A=1;B=2") into separate arguments.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${KC_TIMEOUT}
      ENVIRONMENT "KILNCRAFT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "KILNCRAFT_BIN=set:$<TARGET_FILE:kilncraft>")
endfunction()
