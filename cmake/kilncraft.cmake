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

# Unity builds: the .cpp files of a library or test program are compiled in
# batches of KILNCRAFT_UNITY_BATCH files, one translation unit a batch, so
# the headers they share are parsed once a batch instead of once a file.
# Names local to a file (anonymous namespaces, static functions) must
# therefore differ between the files of one target: -DKILNCRAFT_UNITY_BATCH=0
# compiles each target as one unit, which shows every clash. Configure with
# -DKILNCRAFT_UNITY=OFF to compile file by file (a missing #include then
# shows).
option(KILNCRAFT_UNITY "Compile libraries and test programs in unity batches" ON)
set(KILNCRAFT_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

function(_kc_unity target)
  if(KILNCRAFT_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KILNCRAFT_UNITY_BATCH})
  endif()
endfunction()

# kc_library(<name> [DEPS pkg...] [LIBS target...] [SUBDIRS folder...])
# Builds every .cpp in the calling folder (and in the SUBDIRS folders below
# it) into the static library kc_<name>.
# DEPS name other kilncraft packages; LIBS name outside targets.
function(kc_library name)
  cmake_parse_arguments(KC "" "" "DEPS;LIBS;SUBDIRS" ${ARGN})
  _kc_sources(_srcs ${KC_SUBDIRS})
  add_library(kc_${name} STATIC ${_srcs})
  _kc_unity(kc_${name})
  target_include_directories(kc_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  foreach(dep IN LISTS KC_DEPS)
    target_link_libraries(kc_${name} PUBLIC kc_${dep})
  endforeach()
  target_link_libraries(kc_${name} PUBLIC ${KC_LIBS})
  set_property(GLOBAL APPEND PROPERTY KC_LIBRARIES kc_${name})
endfunction()

# Precompiled headers. The libraries share one set (common standard
# headers) and the test programs another (GoogleTest, gmock, standard
# headers). Each set is compiled once, by kc_lib_pch and kc_test_pch, and
# reused by every target of its kind, so those targets must keep the compile
# flags of the targets they serve. The JSON library stays out of both: GCC
# finishes its pending template instantiations in every unit that includes
# it, used or not, so only the sources that work with JSON values include
# <nlohmann/json.hpp> (headers use <nlohmann/json_fwd.hpp>). Configure with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to build without them (a missing
# #include then shows).
set(KC_LIB_PCH_HEADERS
  <algorithm> <cstdint> <expected> <filesystem> <functional> <map> <memory>
  <optional> <set> <string> <string_view> <vector>)
set(KC_TEST_PCH_HEADERS
  <algorithm> <cmath> <cstdint> <expected> <filesystem> <functional> <limits> <map>
  <memory> <optional> <sstream> <string> <string_view> <vector>
  <gmock/gmock.h> <gtest/gtest.h>)

# Test code itself needs no optimisation: in the default and the sanitizer
# build it compiles at -O0, while the libraries under test keep the build
# type's level.
set(KC_TEST_OPTIONS $<$<CONFIG:RelWithDebInfo,Debug>:-O0>)
# In the sanitizer build the libraries and the program are instrumented,
# which is what the pass is for; the test code itself is not (the
# sanitizers' runtime is linked all the same, and an error of the code under
# test that a test provokes is still caught there). Instrumenting the test
# code took more than twice the compile time of the test programs. A header
# whose code differs under the sanitizers asks KILNCRAFT_SANITIZED_BUILD
# (defined for every file of that build), not the compiler's own macro, so
# that both sides of a test agree; so does a test that must know whether the
# code it drives is instrumented.
if(KILNCRAFT_SANITIZE)
  list(APPEND KC_TEST_OPTIONS -fno-sanitize=all)
endif()

function(_kc_pch_target name)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kc_pch.cpp
    CONTENT "// Only compiles the precompiled headers.\n")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/generated/kc_pch.cpp)
endfunction()

# Gives every library the shared precompiled headers. Called once all
# packages are declared.
function(kc_library_pch)
  _kc_pch_target(kc_lib_pch)
  target_precompile_headers(kc_lib_pch PRIVATE ${KC_LIB_PCH_HEADERS})
  get_property(_libs GLOBAL PROPERTY KC_LIBRARIES)
  foreach(lib IN LISTS _libs)
    target_precompile_headers(${lib} REUSE_FROM kc_lib_pch)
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
  target_link_libraries(kc_test_pch PRIVATE GTest::gmock Threads::Threads)
  target_compile_options(kc_test_pch PRIVATE ${KC_TEST_OPTIONS})
  target_precompile_headers(kc_test_pch PRIVATE ${KC_TEST_PCH_HEADERS})
endfunction()

# kc_test(<name> [DEPS pkg...] [LIBS target...] [SUBDIRS folder...]
#         [SHARDS n] [SLOW pattern...] [TIMEOUT seconds])
# Builds every .cpp in the calling folder (and in the SUBDIRS folders below
# it) into test_<name>, linked with the test kit (tests/kit), and registers
# it with CTest as SHARDS entries "<name>/<i>" (default 1), each running its
# share of the cases (GoogleTest's own sharding), so that CTest starts a
# handful of processes, not one per case. SLOW names GoogleTest filter
# patterns ("Suite.Case", "Suite.*") of cases that drive real outside tools
# or production-size data: they run as one more entry "<name>/slow" with the
# label "slow", which the sanitizer pass leaves out (ctest -LE slow). One
# case alone: run build/tests/<name>/test_<name> --gtest_filter=Suite.Case
# with KILNCRAFT_BIN and KILNCRAFT_SOURCE_DIR set as CTest sets them.
# CTest hands each entry the program's path in KILNCRAFT_BIN and the source
# tree in KILNCRAFT_SOURCE_DIR, so the objects hold no path of this checkout.
# TIMEOUT (default 300) bounds each entry. Until CTest has timed a run, the
# entries start in the order of their COST: the slow ones, then the shards
# of the larger programs (SHARDS is chosen to keep shards alike in length).
function(kc_test name)
  cmake_parse_arguments(KC "" "TIMEOUT;SHARDS" "DEPS;LIBS;SUBDIRS;SLOW" ${ARGN})
  if(NOT KC_TIMEOUT)
    set(KC_TIMEOUT 300)
  endif()
  if(NOT KC_SHARDS)
    set(KC_SHARDS 1)
  endif()
  _kc_sources(_srcs ${KC_SUBDIRS})
  add_executable(test_${name} ${_srcs})
  _kc_unity(test_${name})
  foreach(dep IN LISTS KC_DEPS)
    target_link_libraries(test_${name} PRIVATE kc_${dep})
  endforeach()
  target_link_libraries(test_${name} PRIVATE ${KC_LIBS} kc_testkit GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(test_${name} PRIVATE ${KC_TEST_OPTIONS})
  target_precompile_headers(test_${name} REUSE_FROM kc_test_pch)
  set_property(TARGET test_${name} APPEND PROPERTY LINK_DEPENDS ${KC_PROGRAM_STAMP})

  set(_env "KILNCRAFT_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "KILNCRAFT_BIN=$<TARGET_FILE:kilncraft>")
  set(_args)
  if(KC_SLOW)
    list(JOIN KC_SLOW ":" _slow)
    add_test(NAME ${name}/slow COMMAND test_${name} --gtest_filter=${_slow})
    set_tests_properties(${name}/slow PROPERTIES
      LABELS slow TIMEOUT ${KC_TIMEOUT} COST 50 ENVIRONMENT "${_env}")
    set(_args --gtest_filter=-${_slow})
  endif()
  math(EXPR _last "${KC_SHARDS} - 1")
  foreach(i RANGE ${_last})
    add_test(NAME ${name}/${i} COMMAND test_${name} ${_args})
    set_tests_properties(${name}/${i} PROPERTIES TIMEOUT ${KC_TIMEOUT} COST ${KC_SHARDS}
      ENVIRONMENT "${_env};GTEST_TOTAL_SHARDS=${KC_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()
