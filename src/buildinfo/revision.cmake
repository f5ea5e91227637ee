# Writes the revision header OUT for the source tree SOURCE_DIR.
#   REVISION empty  -> the 12-digit abbreviated commit and the full commit
#   REVISION "none" -> nothing recorded
#   anything else   -> that text as the fixed revision
set(_fixed "")
set(_recorded "")
if(REVISION STREQUAL "none")
  # a build with no revision at all
elseif(NOT REVISION STREQUAL "")
  set(_fixed "${REVISION}")
else()
  find_program(_git git)
  if(_git)
    execute_process(COMMAND ${_git} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
      OUTPUT_VARIABLE _fixed OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      set(_fixed "")
    endif()
    execute_process(COMMAND ${_git} -C ${SOURCE_DIR} rev-parse HEAD
      OUTPUT_VARIABLE _recorded OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      set(_recorded "")
    endif()
  endif()
endif()

# Keep the text a plain C++ string literal.
foreach(_v _fixed _recorded)
  string(REPLACE "\\" "\\\\" ${_v} "${${_v}}")
  string(REPLACE "\"" "\\\"" ${_v} "${${_v}}")
endforeach()

set(_text "// Generated at build time; do not edit.
#pragma once
#define KILNCRAFT_FIXED_REVISION \"${_fixed}\"
#define KILNCRAFT_RECORDED_REVISION \"${_recorded}\"
")
set(_old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUT}" "${_text}")
endif()
