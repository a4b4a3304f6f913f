# Turns every file under the phone page's folder into bytes compiled into server.exe.
# Runs on the build host as a script, so a cross-build needs no generator compiled for the host:
#   cmake -DPHONE_DIR=<src/server/phone> -DOUTPUT=<file.cpp> [-DGZIP=<gzip executable>] -P embed_phone_assets.cmake
# Each file gets its content type, an ETag from its SHA-256, and, for text that shrinks, a gzip copy made
# here once instead of on every request. Without gzip on the host the page is simply served uncompressed.
cmake_minimum_required(VERSION 3.21)

if(NOT PHONE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "PHONE_DIR and OUTPUT are required")
endif()

function(content_type_of name out compressible)
  string(TOLOWER "${name}" lower)
  set(type "application/octet-stream")
  set(text FALSE)
  if(lower MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
    set(text TRUE)
  elseif(lower MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
    set(text TRUE)
  elseif(lower MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
    set(text TRUE)
  elseif(lower MATCHES "\\.json$")
    set(type "application/json")
    set(text TRUE)
  elseif(lower MATCHES "\\.webmanifest$")
    set(type "application/manifest+json")
    set(text TRUE)
  elseif(lower MATCHES "\\.svg$")
    set(type "image/svg+xml")
    set(text TRUE)
  elseif(lower MATCHES "\\.woff2$")
    set(type "font/woff2") # already compressed
  elseif(lower MATCHES "\\.png$")
    set(type "image/png")
  elseif(lower MATCHES "\\.ico$")
    set(type "image/x-icon")
  elseif(lower MATCHES "(\\.txt|license|licence)$")
    set(type "text/plain; charset=utf-8")
    set(text TRUE)
  endif()
  set(${out} "${type}" PARENT_SCOPE)
  set(${compressible} ${text} PARENT_SCOPE)
endfunction()

# "0x3c,0x21,..." for a C array, a line break every 32 bytes so that editors and compilers stay comfortable.
function(c_bytes_of file out count)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size EQUAL 0)
    set(${out} "0" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    set(${out} "${bytes}" PARENT_SCOPE)
  endif()
  set(${count} ${size} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${PHONE_DIR}" "${PHONE_DIR}/*")
# Hidden files (editor swap files and the like) are never part of the page.
list(FILTER files EXCLUDE REGEX "(^|/)\\.")

# rules.js: the values the page shares with the PC and the server, written from the headers that hold
# them, so that a change there reaches all three.
set(rules_headers "${CMAKE_CURRENT_LIST_DIR}/../src/protocol/app_rules.h"
                  "${CMAKE_CURRENT_LIST_DIR}/../src/protocol/phone_api.h")
set(rules "// Written by the build from src/protocol/app_rules.h and phone_api.h: do not edit.\n\"use strict\";\nwindow.NORVA_RULES = Object.freeze({\n")
foreach(rules_header IN LISTS rules_headers)
  file(STRINGS "${rules_header}" rule_lines
    REGEX "^inline constexpr (char [A-Za-z0-9_]+\\[\\] = \"[^\"\\\\]*\"|std::size_t [A-Za-z0-9_]+ = [0-9]+);$")
  foreach(line IN LISTS rule_lines)
    if(line MATCHES "^inline constexpr char ([A-Za-z0-9_]+)\\[\\] = (\"[^\"]*\");$")
      string(APPEND rules "  ${CMAKE_MATCH_1}: ${CMAKE_MATCH_2},\n")
    elseif(line MATCHES "^inline constexpr std::size_t ([A-Za-z0-9_]+) = ([0-9]+);$")
      string(APPEND rules "  ${CMAKE_MATCH_1}: ${CMAKE_MATCH_2},\n")
    endif()
  endforeach()
endforeach()
string(APPEND rules "});\n")
get_filename_component(rules_file "${OUTPUT}.rules.js" ABSOLUTE)
file(WRITE "${rules_file}" "${rules}")
list(APPEND files "rules.js")
list(SORT files)
get_filename_component(scratch "${OUTPUT}.gz.d" ABSOLUTE)
file(MAKE_DIRECTORY "${scratch}")

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  set(source "${PHONE_DIR}/${name}")
  if(name STREQUAL "rules.js")
    set(source "${rules_file}")
  endif()
  content_type_of("${name}" type compressible)
  file(SHA256 "${source}" digest)
  string(SUBSTRING "${digest}" 0 20 digest)
  c_bytes_of("${source}" bytes size)
  string(APPEND arrays "static const unsigned char raw${index}[] = {\n${bytes}};\n")

  set(gzipped "{}")
  if(compressible AND GZIP AND size GREATER 256)
    set(packed "${scratch}/${index}.gz")
    # -n: no name or time in the header, so the same input always gives the same bytes.
    execute_process(COMMAND "${GZIP}" -9 -n -c "${source}" OUTPUT_FILE "${packed}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip failed on ${source}")
    endif()
    c_bytes_of("${packed}" packedBytes packedSize)
    if(packedSize LESS size)
      string(APPEND arrays "static const unsigned char gz${index}[] = {\n${packedBytes}};\n")
      set(gzipped "{reinterpret_cast<const char *>(gz${index}), ${packedSize}}")
    endif()
  endif()
  string(APPEND entries
    "        {\"/${name}\", \"${type}\", \"\\\"${digest}\\\"\", {reinterpret_cast<const char *>(raw${index}), ${size}}, "
    "${gzipped}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE_RECURSE "${scratch}")
# kept beside the output: a look at it shows what the page got

set(code "// Generated from the phone page's folder by cmake/embed_phone_assets.cmake: do not edit.
#include \"server/page/phone_assets.h\"

namespace norva::server {

namespace {
${arrays}
} // namespace

std::span<const PhoneAsset> phoneAssets()
{
    static const PhoneAsset assets[] = {
${entries}    };
    return assets;
}

} // namespace norva::server
")
# Rewritten only when different, so an unchanged page does not rebuild the server.
file(WRITE "${OUTPUT}.new" "${code}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
