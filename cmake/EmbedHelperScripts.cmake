# Writes the scripts the web view's helper injects into every page of ours
# (web/shared/helper/*.js) into a header of C++ raw strings, so that they stay
# plain files that the JavaScript tools and the browser tests read, and the
# helper still carries them inside its one executable.
#   cmake -DOUT=<header> -DBRIDGE=<bm-bridge.js> -DKEYS=<bm-keys.js> -P EmbedHelperScripts.cmake
set(bm_delimiter "BMJS")
set(bm_text "// Generated from web/shared/helper/ by cmake/EmbedHelperScripts.cmake: edit those files.\n#pragma once\n\nnamespace bm::helperscripts\n{\n")
foreach(pair "bridge;${BRIDGE}" "keys;${KEYS}")
  list(GET pair 0 bm_name)
  list(GET pair 1 bm_file)
  file(READ "${bm_file}" bm_script)
  string(FIND "${bm_script}" ")${bm_delimiter}\"" bm_clash)
  if(NOT bm_clash EQUAL -1)
    message(FATAL_ERROR "${bm_file} contains the raw string's closing sequence )${bm_delimiter}\"")
  endif()
  string(APPEND bm_text "inline constexpr const char ${bm_name}[] = R\"${bm_delimiter}(${bm_script})${bm_delimiter}\";\n")
endforeach()
string(APPEND bm_text "} // namespace bm::helperscripts\n")
# Only a change rewrites the header, so the helper is not rebuilt for nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" bm_old)
endif()
if(NOT "${bm_old}" STREQUAL "${bm_text}")
  file(WRITE "${OUT}" "${bm_text}")
endif()
