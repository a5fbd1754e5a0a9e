# Script mode helper of web/CMakeLists.txt: joins the page's script parts
# (PARTS, in order) into OUTPUT, inside one strict-mode arrow function so
# that the parts share one scope, as one hand-written file would.
#   cmake -DOUTPUT=... -DPARTS=a.js;b.js -DBASE_DIR=... -P join_script.cmake
foreach(v OUTPUT PARTS BASE_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "join_script.cmake: ${v} is not set")
  endif()
endforeach()

set(text "// Generated from web/src by the build; do not edit.\n'use strict';\n\n(() => {\n")
foreach(part IN LISTS PARTS)
  file(READ "${part}" body)
  file(RELATIVE_PATH name "${BASE_DIR}" "${part}")
  # A marker line per part, so a line number in the browser leads back to its file.
  string(APPEND text "\n// ==== ${name} ====\n\n${body}")
endforeach()
string(APPEND text "\n})();\n")

# Written beside and renamed, so a failed run never leaves half a script.
file(WRITE "${OUTPUT}.part" "${text}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
