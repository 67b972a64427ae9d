# Writes the C++ header that holds the remote scripts, each joined after
# common.sh, as the text sent to the server. Run as a script:
# cmake -DCOMMON=common.sh -DSCAN=scan.sh -DREAD=read.sh -DWRITE=write.sh -DOUT=ssh_scripts.h -P embed.cmake
cmake_minimum_required(VERSION 3.25)

foreach(input COMMON SCAN READ WRITE OUT)
    if(NOT ${input})
        message(FATAL_ERROR "embed.cmake: ${input} is not set")
    endif()
endforeach()

set(delimiter "orv_sh")
file(READ "${COMMON}" common)
set(body "")
foreach(pair "Scan;${SCAN}" "Read;${READ}" "Write;${WRITE}")
    list(GET pair 0 name)
    list(GET pair 1 file)
    file(READ "${file}" script)
    set(text "${common}\n${script}")
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "embed.cmake: ${file} holds the raw string's end )${delimiter}\"")
    endif()
    string(APPEND body "inline constexpr std::string_view kSSH${name}Script = R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()

set(header "// Written by assistant/remote/embed.cmake from assistant/remote/*.sh: edit those.\n#pragma once\n\n#include <string_view>\n\nnamespace orv::detail {\n\n${body}\n} // namespace orv::detail\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL header)
        return()
    endif()
endif()
file(WRITE "${OUT}" "${header}")
