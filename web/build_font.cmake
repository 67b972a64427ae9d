# cmake -P build_font.cmake with TARBALL, SHA256, DECOMPRESS, WORK and OUT set:
# checks the npm tarball, takes its Latin weight-axis WOFF2 file and decompresses
# it into the TrueType font the program serves.
foreach(var TARBALL SHA256 DECOMPRESS WORK OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "build_font.cmake: ${var} is not set")
    endif()
endforeach()

file(SHA256 "${TARBALL}" actual)
if(NOT actual STREQUAL SHA256)
    message(FATAL_ERROR "font tarball ${TARBALL} has SHA-256 ${actual}, expected ${SHA256}; "
                        "delete it and run scripts/install-deps again")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(ARCHIVE_EXTRACT INPUT "${TARBALL}" DESTINATION "${WORK}"
     PATTERNS package/files/space-grotesk-latin-wght-normal.woff2)
set(woff2 "${WORK}/package/files/space-grotesk-latin-wght-normal.woff2")
if(NOT EXISTS "${woff2}")
    message(FATAL_ERROR "font tarball ${TARBALL} holds no space-grotesk-latin-wght-normal.woff2")
endif()

# woff2_decompress writes its output beside the input, with the ending .ttf.
execute_process(COMMAND "${DECOMPRESS}" "${woff2}" RESULT_VARIABLE rc)
set(ttf "${WORK}/package/files/space-grotesk-latin-wght-normal.ttf")
if(NOT rc EQUAL 0 OR NOT EXISTS "${ttf}")
    message(FATAL_ERROR "woff2_decompress failed on ${woff2}")
endif()

# A TrueType outline font starts with sfnt version 1.0.
file(READ "${ttf}" magic LIMIT 4 HEX)
if(NOT magic STREQUAL "00010000")
    message(FATAL_ERROR "${ttf} is not a TrueType font (starts with ${magic})")
endif()
file(COPY_FILE "${ttf}" "${OUT}")
