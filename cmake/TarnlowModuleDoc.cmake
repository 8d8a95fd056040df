# cmake -DDOC=<file> -P TarnlowModuleDoc.cmake
#   Fails unless <file> draws the module table of TarnlowModules.cmake,
#   between the lines "<!-- module table -->" and "<!-- end of module
#   table -->", one module a line: its name, then what it uses ("-": none).
include(${CMAKE_CURRENT_LIST_DIR}/TarnlowModules.cmake)

set(expected "")
foreach(entry IN LISTS TARNLOW_MODULE_GRAPH)
  string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${entry}")
  set(name ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" uses)
  string(REGEX REPLACE "[ \t]+" " " uses "${uses}")
  if(uses STREQUAL "")
    set(uses "-")
  endif()
  string(LENGTH "${name}" length)
  math(EXPR pad "11 - ${length}")
  string(REPEAT " " ${pad} spaces)
  string(APPEND expected "${name}${spaces}${uses}\n")
endforeach()

file(READ "${DOC}" doc)
string(FIND "${doc}" "<!-- module table -->\n" start)
string(FIND "${doc}" "<!-- end of module table -->" end)
if(start EQUAL -1 OR end EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "${DOC} does not draw the module table: it has no "
                      "'<!-- module table -->' ... '<!-- end of module table -->' block.")
endif()
string(LENGTH "<!-- module table -->\n" marker)
math(EXPR from "${start} + ${marker}")
math(EXPR length "${end} - ${from}")
string(SUBSTRING "${doc}" ${from} ${length} drawn)
# The block is a fenced code block; the fences are not the table.
string(REGEX REPLACE "```[a-z]*\n" "" drawn "${drawn}")
if(NOT drawn STREQUAL expected)
  message(FATAL_ERROR "${DOC} does not draw the module table of "
                      "cmake/TarnlowModules.cmake. It should read:\n${expected}")
endif()
