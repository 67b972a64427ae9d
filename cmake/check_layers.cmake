# Fails when a source file of a folder includes a header of a folder it may not
# import. Run as a script: cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P check_layers.cmake
#
# The layers, lowest first. A folder imports itself and the folders listed for it;
# `app/` may import every folder, and nothing imports `app/`; `tables/` is the
# table engine of the routes, so only `app/` imports it. `web/` holds the
# page's sources and their generator and imports nothing of the program.
cmake_minimum_required(VERSION 3.25)

set(allowed_platform "platform")
set(allowed_core "core;platform")
set(allowed_store "store;core;platform")
set(allowed_tables "tables;store;core;platform")
set(allowed_net "net;core;platform")
set(allowed_crawler "crawler;net;store;core;platform")
set(allowed_analysis "analysis;crawler;net;store;core;platform")
set(allowed_reports "reports;analysis;crawler;store;core;platform")
set(allowed_exports "exports;reports;analysis;crawler;store;core;platform")
set(allowed_assistant "assistant;analysis;crawler;net;store;core;platform")
set(allowed_web "web")
set(program_folders "platform;core;store;tables;net;crawler;analysis;reports;exports;assistant;web;app")

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

set(violations "")
foreach(folder platform core store tables net crawler analysis reports exports assistant web)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*$" "\\1" imported "${line}")
            if(NOT imported IN_LIST program_folders)
                continue()
            endif()
            if(NOT imported IN_LIST allowed_${folder})
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
                string(STRIP "${line}" included)
                string(APPEND violations "  ${shown}: ${included} (${folder}/ may not import ${imported}/)\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Layer rules broken:\n${violations}")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
