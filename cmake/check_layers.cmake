# The layer rule, enforced. The rule itself is the table of docs/layers.md,
# written nowhere else: this file reads it.
#
# Included from the build, it only defines the functions below. Run as a
# script it checks one of two things:
#
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P check_layers.cmake
#       every include of a program folder ("x/…", "../x/…", <x/…>) in the
#       sources of a folder of <tree> names a folder its row allows;
#   cmake -DLIBRARIES=<folder>:<archive>|... -DWORK=<dir> [-DNM=<nm>] -P check_layers.cmake
#       no archive needs a symbol that only archives of folders its folder
#       does not reach define (cmake/layer_symbols.awk reads nm's listings).
cmake_minimum_required(VERSION 3.25)

# Sets orv_layer_folders (the table's folders, lowest first) and, for each
# folder F, orv_layer_imports_F (the folders of its row) in the caller's scope.
# A row that names a folder of no row above it fails: the table itself may not
# point up or close a circle.
function(orv_read_layers)
    set(page "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../docs/layers.md")
    file(STRINGS "${page}" rows REGEX "^\\| `[a-z0-9_]+/` \\|")
    set(folders "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^\\| `([a-z0-9_]+)/` \\|.*$" "\\1" folder "${row}")
        string(REGEX REPLACE "^\\| `[a-z0-9_]+/` \\|" "" cell "${row}")
        if(folder IN_LIST folders)
            message(FATAL_ERROR "docs/layers.md: ${folder}/ has two rows")
        endif()
        string(REGEX MATCHALL "`[a-z0-9_]+/`" named "${cell}")
        set(imports "")
        foreach(name IN LISTS named)
            string(REGEX REPLACE "^`([a-z0-9_]+)/`$" "\\1" name "${name}")
            if(NOT name IN_LIST folders)
                message(FATAL_ERROR "docs/layers.md: ${folder}/ imports ${name}/, which is not a row above it")
            endif()
            list(APPEND imports "${name}")
        endforeach()
        list(APPEND folders "${folder}")
        set(orv_layer_imports_${folder} "${imports}" PARENT_SCOPE)
    endforeach()
    if(NOT folders)
        message(FATAL_ERROR "docs/layers.md holds no layer table")
    endif()
    set(orv_layer_folders "${folders}" PARENT_SCOPE)
endfunction()

# Fails when a folder library links a library of a folder its row does not
# name. Called by the build once every folder is added: orv_library records
# each library in the global property ORV_LAYER_LIBRARIES and its folder in
# the library's property ORV_LAYER_FOLDER.
function(orv_check_layer_links)
    orv_read_layers()
    get_property(libraries GLOBAL PROPERTY ORV_LAYER_LIBRARIES)
    foreach(library IN LISTS libraries)
        get_target_property(folder ${library} ORV_LAYER_FOLDER)
        get_target_property(links ${library} LINK_LIBRARIES)
        foreach(linked IN LISTS links)
            if(NOT TARGET "${linked}" OR NOT "${linked}" IN_LIST libraries)
                continue()
            endif()
            get_target_property(other ${linked} ORV_LAYER_FOLDER)
            if(NOT other STREQUAL folder AND NOT other IN_LIST orv_layer_imports_${folder})
                message(FATAL_ERROR "${library} links ${linked}, but ${folder}/ may not import ${other}/ (docs/layers.md)")
            endif()
        endforeach()
    endforeach()
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
    return()
endif()

orv_read_layers()

if(LIBRARIES)
    if(NOT WORK)
        message(FATAL_ERROR "check_layers: WORK is not set")
    endif()
    if(NOT NM)
        find_program(NM nm REQUIRED)
    endif()
    find_program(AWK awk REQUIRED)
    # What each folder may use: itself, its row and what its row reaches.
    set(reach "")
    foreach(folder IN LISTS orv_layer_folders)
        set(reach_${folder} "${folder}")
        foreach(import IN LISTS orv_layer_imports_${folder})
            list(APPEND reach_${folder} ${reach_${import}})
        endforeach()
        list(REMOVE_DUPLICATES reach_${folder})
        list(JOIN reach_${folder} "," joined)
        string(APPEND reach " ${folder}=${joined}")
    endforeach()

    file(MAKE_DIRECTORY "${WORK}")
    string(REPLACE "|" ";" archives "${LIBRARIES}")
    set(listings "")
    foreach(entry IN LISTS archives)
        if(NOT entry MATCHES "^([a-z0-9_]+):(.+)$")
            message(FATAL_ERROR "check_layers: '${entry}' is not <folder>:<archive>")
        endif()
        set(folder "${CMAKE_MATCH_1}")
        set(archive "${CMAKE_MATCH_2}")
        if(NOT folder IN_LIST orv_layer_folders)
            message(FATAL_ERROR "check_layers: ${folder}/ has no row in docs/layers.md")
        endif()
        get_filename_component(name "${archive}" NAME)
        set(listing "${WORK}/${name}.nm")
        execute_process(COMMAND "${NM}" -P -g "${archive}"
            OUTPUT_FILE "${listing}" ERROR_VARIABLE nm_error RESULT_VARIABLE nm_status)
        if(NOT nm_status EQUAL 0)
            message(FATAL_ERROR "check_layers: nm cannot read ${archive}: ${nm_error}")
        endif()
        list(APPEND listings "folder=${folder}" "${listing}")
    endforeach()

    set(found_file "${WORK}/violations.txt")
    execute_process(COMMAND "${AWK}" -v "reach=${reach}" -f "${CMAKE_CURRENT_LIST_DIR}/layer_symbols.awk" ${listings}
        OUTPUT_FILE "${found_file}" RESULT_VARIABLE awk_status)
    if(NOT awk_status EQUAL 0)
        message(FATAL_ERROR "check_layers: awk failed on the nm listings")
    endif()
    file(READ "${found_file}" found)
    if(found)
        # The names read better demangled; the mangled ones are what nm shows.
        find_program(CXXFILT c++filt)
        if(CXXFILT)
            execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${found_file}" OUTPUT_VARIABLE found)
        endif()
        message(FATAL_ERROR "Layer rules broken by the libraries' symbols:\n${found}")
    endif()
    return()
endif()

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "check_layers: SOURCE_DIR or LIBRARIES must be set")
endif()

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*([A-Za-z0-9_]+)/")
set(violations "")
foreach(folder IN LISTS orv_layer_folders)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" lines REGEX "${include_pattern}")
        foreach(line IN LISTS lines)
            string(REGEX MATCH "${include_pattern}" matched "${line}")
            set(imported "${CMAKE_MATCH_2}")
            if(NOT imported IN_LIST orv_layer_folders OR imported STREQUAL folder
               OR imported IN_LIST orv_layer_imports_${folder})
                continue()
            endif()
            file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
            string(STRIP "${line}" included)
            string(APPEND violations "  ${shown}: ${included} (${folder}/ may not import ${imported}/)\n")
        endforeach()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Layer rules broken (docs/layers.md):\n${violations}")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
