# orv_library(NAME SOURCES ... [DEPS ...]): one static library per subsystem folder,
# includes written from the repository root. The library is recorded with its
# folder for the layer checks of cmake/check_layers.cmake.
function(orv_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE orv_warnings)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REGEX REPLACE "/.*$" "" folder "${folder}")
    set_target_properties(${name} PROPERTIES ORV_LAYER_FOLDER "${folder}")
    set_property(GLOBAL APPEND PROPERTY ORV_LAYER_LIBRARIES ${name})
endfunction()
