# orv_library(NAME SOURCES ... [DEPS ...]): one static library per subsystem folder,
# includes written from the repository root.
function(orv_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE orv_warnings)
endfunction()
