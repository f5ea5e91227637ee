# The .cpp files of the calling folder and of the named subfolders (a package
# or test program that groups its files by subsystem), into `out`.
function(_kc_sources out)
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARGN)
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# kc_library(<name> [DEPS pkg...] [LIBS target...] [SUBDIRS folder...])
# Builds every .cpp in the calling folder (and in the SUBDIRS folders below
# it) into the static library kc_<name>.
# DEPS name other kilncraft packages; LIBS name outside targets.
function(kc_library name)
  cmake_parse_arguments(KC "" "" "DEPS;LIBS;SUBDIRS" ${ARGN})
  _kc_sources(_srcs ${KC_SUBDIRS})
  add_library(kc_${name} STATIC ${_srcs})
  target_include_directories(kc_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  foreach(dep IN LISTS KC_DEPS)
    target_link_libraries(kc_${name} PUBLIC kc_${dep})
  endforeach()
  target_link_libraries(kc_${name} PUBLIC ${KC_LIBS})
  set_property(GLOBAL APPEND PROPERTY KC_LIBRARIES kc_${name})
endfunction()

# Precompiled headers. The libraries that use the JSON library share one set
# (the JSON library and the common standard headers) and the test programs
# another (GoogleTest, gmock, the JSON library, standard headers). Each set
# is compiled once, by kc_lib_pch and kc_test_pch, and reused by every
# target of its kind, so those targets must keep the compile flags of the
# targets they serve. Configure with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to
# build without them (a missing #include then shows).
set(KC_LIB_PCH_HEADERS
  <algorithm> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <optional> <set> <string> <string_view> <vector> <nlohmann/json.hpp>)
set(KC_TEST_PCH_HEADERS
  <algorithm> <cmath> <cstdint> <expected> <filesystem> <functional> <limits> <map>
  <memory> <optional> <sstream> <string> <string_view> <vector>
  <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>)

# Test code itself needs no optimisation: in the default build it compiles
# at -O0, while the libraries under test keep the build type's level.
set(KC_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O0>)

function(_kc_pch_target name)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kc_pch.cpp
    CONTENT "// Only compiles the precompiled headers.\n")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/generated/kc_pch.cpp)
endfunction()

# Gives every library that links the JSON library, directly or through
# another package, the shared precompiled headers. Called once all packages
# are declared.
function(kc_library_pch)
  _kc_pch_target(kc_lib_pch)
  target_link_libraries(kc_lib_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(kc_lib_pch PRIVATE ${KC_LIB_PCH_HEADERS})
  get_property(_libs GLOBAL PROPERTY KC_LIBRARIES)
  foreach(lib IN LISTS _libs)
    _kc_links_json(${lib} _json)
    if(_json)
      target_precompile_headers(${lib} REUSE_FROM kc_lib_pch)
    endif()
  endforeach()
endfunction()

function(_kc_links_json target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(_links ${target} LINK_LIBRARIES)
  foreach(l IN LISTS _links)
    if(l STREQUAL "nlohmann_json::nlohmann_json")
      set(${out} TRUE PARENT_SCOPE)
      return()
    elseif(l MATCHES "^kc_")
      _kc_links_json(${l} _r)
      if(_r)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# The tests run the program, so building a test builds it too. Only the
# link of a test waits for it, through a stamp written once the program
# exists and left alone when it is rebuilt: the test sources compile while
# the libraries do, and a new program relinks no test.
set(KC_PROGRAM_STAMP ${CMAKE_BINARY_DIR}/generated/kilncraft.stamp)

function(kc_program_stamp)
  file(CONFIGURE OUTPUT ${KC_PROGRAM_STAMP}.in CONTENT "kilncraft\n")
  add_custom_command(OUTPUT ${KC_PROGRAM_STAMP}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KC_PROGRAM_STAMP}.in ${KC_PROGRAM_STAMP}
    DEPENDS kilncraft
    VERBATIM)
  add_custom_target(kc_program_stamp DEPENDS ${KC_PROGRAM_STAMP})
endfunction()

# Declares kc_test_pch, the precompiled headers of the test programs.
function(kc_test_pch)
  _kc_pch_target(kc_test_pch)
  target_link_libraries(kc_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gmock Threads::Threads)
  target_compile_options(kc_test_pch PRIVATE ${KC_TEST_OPTIONS})
  target_precompile_headers(kc_test_pch PRIVATE ${KC_TEST_PCH_HEADERS})
endfunction()

# kc_test(<name> [DEPS pkg...] [LIBS target...] [SUBDIRS folder...] [TIMEOUT seconds])
# Builds every .cpp in the calling folder (and in the SUBDIRS folders below
# it) into test_<name>, linked with the
# test kit (tests/kit), and registers its cases with CTest. CTest hands each
# case the program's path in KILNCRAFT_BIN and the source tree in
# KILNCRAFT_SOURCE_DIR, so the objects hold no path of this checkout.
function(kc_test name)
  cmake_parse_arguments(KC "" "TIMEOUT" "DEPS;LIBS;SUBDIRS" ${ARGN})
  if(NOT KC_TIMEOUT)
    set(KC_TIMEOUT 300)
  endif()
  _kc_sources(_srcs ${KC_SUBDIRS})
  add_executable(test_${name} ${_srcs})
  foreach(dep IN LISTS KC_DEPS)
    target_link_libraries(test_${name} PRIVATE kc_${dep})
  endforeach()
  target_link_libraries(test_${name} PRIVATE ${KC_LIBS} kc_testkit GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(test_${name} PRIVATE ${KC_TEST_OPTIONS})
  target_precompile_headers(test_${name} REUSE_FROM kc_test_pch)
  set_property(TARGET test_${name} APPEND PROPERTY LINK_DEPENDS ${KC_PROGRAM_STAMP})
  # Each property takes a single entry: the discovery script splits a list
  # value ("A=1;B=2") into separate arguments.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${KC_TIMEOUT}
      ENVIRONMENT "KILNCRAFT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "KILNCRAFT_BIN=set:$<TARGET_FILE:kilncraft>")
endfunction()
