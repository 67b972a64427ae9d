# Writes a C++ header that holds shell scripts as the text the program sends or
# writes, so each script stays a file of its own that shellcheck reads and the
# shells run as they stand. Run as a script:
#
#   cmake -DOUT=header.h -DNAMESPACE=orv::x -DFROM="where the scripts are"
#         [-DINCLUDES=a.h|b.h] [-DTEXTS=kName=file[+file...]|...]
#         [-DLINES=kName=file|...] [-DSTATUSES=kName=Type=file]
#         -P embed_scripts.cmake
#
# Lists are split at "|", since a ";" would split the custom command's argument.
# TEXTS: each constant is its files joined by a newline, in the order given
# (a common part before the script that uses it).
# LINES: the file's one line of code, sent as it stands: comments and blank
# lines stay behind.
# STATUSES: a table of Type {"NAME", NUMBER} from the file's lines
# wr_exit_NAME=NUMBER.
cmake_minimum_required(VERSION 3.25)

foreach(input OUT NAMESPACE FROM)
    if(NOT ${input})
        message(FATAL_ERROR "embed_scripts.cmake: ${input} is not set")
    endif()
endforeach()

set(delimiter "orv_sh")

function(orv_embed_checked name text out)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "embed_scripts.cmake: ${name} holds the raw string's end )${delimiter}\"")
    endif()
    set(${out} "inline constexpr std::string_view ${name} = R\"${delimiter}(${text})${delimiter}\";\n" PARENT_SCOPE)
endfunction()

function(orv_embed_pair entry name_out value_out)
    string(FIND "${entry}" "=" at)
    if(at LESS 1)
        message(FATAL_ERROR "embed_scripts.cmake: \"${entry}\" is not NAME=VALUE")
    endif()
    string(SUBSTRING "${entry}" 0 ${at} name)
    math(EXPR rest "${at} + 1")
    string(SUBSTRING "${entry}" ${rest} -1 value)
    set(${name_out} "${name}" PARENT_SCOPE)
    set(${value_out} "${value}" PARENT_SCOPE)
endfunction()

set(body "")

string(REPLACE "|" ";" texts "${TEXTS}")
foreach(entry IN LISTS texts)
    orv_embed_pair("${entry}" name files)
    string(REPLACE "+" ";" files "${files}")
    set(text "")
    set(first TRUE)
    foreach(file IN LISTS files)
        file(READ "${file}" part)
        if(first)
            set(text "${part}")
            set(first FALSE)
        else()
            string(APPEND text "\n${part}")
        endif()
    endforeach()
    orv_embed_checked("${name}" "${text}" constant)
    string(APPEND body "${constant}")
endforeach()

string(REPLACE "|" ";" lines "${LINES}")
foreach(entry IN LISTS lines)
    orv_embed_pair("${entry}" name file)
    file(STRINGS "${file}" code REGEX "^[^#]")
    list(LENGTH code count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "embed_scripts.cmake: ${file} must hold exactly one line of code")
    endif()
    orv_embed_checked("${name}" "${code}" constant)
    string(APPEND body "${constant}")
endforeach()

if(STATUSES)
    orv_embed_pair("${STATUSES}" name rest)
    orv_embed_pair("${rest}" type file)
    file(STRINGS "${file}" statuses REGEX "^wr_exit_[a-z_]+=[0-9]+$")
    if(NOT statuses)
        message(FATAL_ERROR "embed_scripts.cmake: ${file} defines no wr_exit_NAME=NUMBER")
    endif()
    string(APPEND body "\ninline constexpr ${type} ${name}[] = {\n")
    foreach(line IN LISTS statuses)
        string(REGEX REPLACE "^wr_exit_([a-z_]+)=([0-9]+)$" "    {\"\\1\", \\2},\n" entry "${line}")
        string(APPEND body "${entry}")
    endforeach()
    string(APPEND body "};\n")
endif()

set(includes "")
string(REPLACE "|" ";" include_list "${INCLUDES}")
foreach(include IN LISTS include_list)
    string(APPEND includes "#include \"${include}\"\n\n")
endforeach()

set(header "// Written by cmake/embed_scripts.cmake from ${FROM}: edit those.\n#pragma once\n\n${includes}#include <string_view>\n\nnamespace ${NAMESPACE} {\n\n${body}\n} // namespace ${NAMESPACE}\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL header)
        return()
    endif()
endif()
file(WRITE "${OUT}" "${header}")
