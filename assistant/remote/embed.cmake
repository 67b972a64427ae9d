# Writes the C++ header that holds the remote scripts, each joined after
# common.sh, as the text sent to the server, the launch line (launch.sh's one
# line of code) and the table of exit statuses that common.sh defines (its
# lines wr_exit_NAME=NUMBER). Run as a script:
# cmake -DCOMMON=common.sh -DLAUNCH=launch.sh -DSCAN=scan.sh -DREAD=read.sh -DWRITE=write.sh -DOUT=ssh_scripts.h
#       -P embed.cmake
cmake_minimum_required(VERSION 3.25)

foreach(input COMMON LAUNCH SCAN READ WRITE OUT)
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

# The launch line is sent as it stands: comments and blank lines stay behind.
file(STRINGS "${LAUNCH}" launch_lines REGEX "^[^#]")
list(LENGTH launch_lines launch_count)
if(NOT launch_count EQUAL 1)
    message(FATAL_ERROR "embed.cmake: ${LAUNCH} must hold exactly one line of code")
endif()
string(FIND "${launch_lines}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "embed.cmake: ${LAUNCH} holds the raw string's end )${delimiter}\"")
endif()
string(APPEND body "inline constexpr std::string_view kSSHLaunchLine = R\"${delimiter}(${launch_lines})${delimiter}\";\n")

file(STRINGS "${COMMON}" statuses REGEX "^wr_exit_[a-z_]+=[0-9]+$")
if(NOT statuses)
    message(FATAL_ERROR "embed.cmake: ${COMMON} defines no wr_exit_NAME=NUMBER")
endif()
string(APPEND body "\ninline constexpr SSHExitStatus kSSHExitStatuses[] = {\n")
foreach(line IN LISTS statuses)
    string(REGEX REPLACE "^wr_exit_([a-z_]+)=([0-9]+)$" "    {\"\\1\", \\2},\n" entry "${line}")
    string(APPEND body "${entry}")
endforeach()
string(APPEND body "};\n")

set(header "// Written by assistant/remote/embed.cmake from assistant/remote/*.sh: edit those.\n#pragma once\n\n#include \"assistant/detail/ssh_commands.h\"\n\n#include <string_view>\n\nnamespace orv::assistant::detail {\n\n${body}\n} // namespace orv::assistant::detail\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL header)
        return()
    endif()
endif()
file(WRITE "${OUT}" "${header}")
