# cmake -DTOOL=... -DWORK=... -P embed_assets_check.cmake: the page generator
# joins sources in file-name order across folders, and refuses inputs that would
# make the order a guess or let a source end its element early.
foreach(var TOOL WORK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "embed_assets_check.cmake: ${var} is not set")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/a" "${WORK}/b")

file(WRITE "${WORK}/page.html" "<html><head>@PAGE_STYLE@<link href=\"x;base64,@WRENLET_ICON_BASE64@\"></head><body>@INCLUDE:part.html@@PAGE_SCRIPT@</body></html>")
file(WRITE "${WORK}/part.html" "<main id=\"part\"></main>")
file(WRITE "${WORK}/bare.html" "<html>@PAGE_STYLE@@PAGE_SCRIPT@</html>")
file(WRITE "${WORK}/icon.svg" "ab")
file(WRITE "${WORK}/b/00-first.js" "var first = 1;")
file(WRITE "${WORK}/a/20-third.js" "var third = 3;\n")
file(WRITE "${WORK}/b/10-second.js" "var second = 2;")
file(WRITE "${WORK}/a/10-second.js" "var other = 2;")
file(WRITE "${WORK}/a/30-closes.js" "var s = '</SCRIPT>';")
file(WRITE "${WORK}/a/unordered.js" "var u = 0;")
file(WRITE "${WORK}/a/one.css" "p{color:red}")
file(WRITE "${WORK}/a/two.css" "p{}</style><script>x()</script>")

function(run_tool expect_ok out_var)
    execute_process(COMMAND "${TOOL}" "${WORK}/out.cpp" web/assets.h ${ARGN}
        RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    if(expect_ok AND NOT rc EQUAL 0)
        message(FATAL_ERROR "generator failed: ${err}")
    endif()
    if(NOT expect_ok AND rc EQUAL 0)
        message(FATAL_ERROR "generator accepted ${ARGN}")
    endif()
    set(${out_var} "${err}" PARENT_SCOPE)
endfunction()

run_tool(TRUE err --page pageDocument "${WORK}/page.html" "${WORK}/page.out.html" --icon "${WORK}/icon.svg"
    --script "${WORK}/a/20-third.js" --script "${WORK}/b/10-second.js" --script "${WORK}/b/00-first.js"
    --style "${WORK}/a/one.css")
file(READ "${WORK}/page.out.html" doc)
set(want "<html><head><style>\np{color:red}\n</style><link href=\"x;base64,YWI=\"></head><body><main id=\"part\"></main><script>\n'use strict';\n\n// 00-first.js\nvar first = 1;\n\n// 10-second.js\nvar second = 2;\n\n// 20-third.js\nvar third = 3;\n</script></body></html>")
if(NOT doc STREQUAL want)
    message(FATAL_ERROR "assembled page differs:\n${doc}\nwanted:\n${want}")
endif()

# A build setting reaches the script as a JSON string: quotes, markup and an
# empty value stay data.
run_tool(TRUE err --page p "${WORK}/bare.html" "${WORK}/const.out.html" "--const" "ADDR=a\"b</script><i>&"
    "--const" "EMPTY=" --script "${WORK}/b/00-first.js")
file(READ "${WORK}/const.out.html" doc)
set(want "<html><style>\n</style><script>\n'use strict';\nconst ADDR = \"a\\\"b\\u003c/script\\u003e\\u003ci\\u003e\\u0026\";\nconst EMPTY = \"\";\n\n// 00-first.js\nvar first = 1;\n</script></html>")
if(NOT doc STREQUAL want)
    message(FATAL_ERROR "constants differ:\n${doc}\nwanted:\n${want}")
endif()

set(bad_cases
    "a constant without a value|--page p ${WORK}/bare.html ${WORK}/o.html --const ADDR"
    "a constant with a lower-case name|--page p ${WORK}/bare.html ${WORK}/o.html --const addr=x"
    "two scripts of one name|--page p ${WORK}/bare.html ${WORK}/o.html --script ${WORK}/a/10-second.js --script ${WORK}/b/10-second.js"
    "a script that ends the element|--page p ${WORK}/bare.html ${WORK}/o.html --script ${WORK}/a/30-closes.js"
    "a style that ends the element|--page p ${WORK}/bare.html ${WORK}/o.html --style ${WORK}/a/two.css"
    "a script without an order prefix|--page p ${WORK}/bare.html ${WORK}/o.html --script ${WORK}/a/unordered.js"
    "an icon placeholder without an icon|--page p ${WORK}/page.html ${WORK}/o.html"
    "an icon without its placeholder|--page p ${WORK}/bare.html ${WORK}/o.html --icon ${WORK}/icon.svg"
    "a template without the script placeholder|--page p ${WORK}/part.html ${WORK}/o.html"
    "a missing source|--page p ${WORK}/bare.html ${WORK}/o.html --script ${WORK}/a/99-none.js")
foreach(c IN LISTS bad_cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 name)
    list(GET parts 1 argline)
    separate_arguments(args UNIX_COMMAND "${argline}")
    run_tool(FALSE err ${args})
    if(NOT err MATCHES "^embed_assets: ")
        message(FATAL_ERROR "${name}: no message (${err})")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
