# Boundaries between Tarnlow's modules that the build enforces.
#
# tarnlow_check_no_qt(<target>...)
#   Fails the configure when one of the targets links a Qt library, directly
#   or through any target it links: the engine, the settings and the platform
#   services run without a window (the console, the tests).
#
# tarnlow_check_sources(<root> MODULES <module>... NO_QT <module>...)
#   Fails the configure when a source under <root>/<module> includes another
#   module's "internal/" header, or when a module listed after NO_QT includes
#   a Qt header.

function(_tarnlow_strip_genex item out)
  # $<LINK_ONLY:x>, $<$<CONFIG:Debug>:x> and the like: keep x.
  string(REGEX REPLACE "^\\$<[^:>]*:(.*)>$" "\\1" item "${item}")
  string(REGEX REPLACE "^\\$<[^:>]*:(.*)>$" "\\1" item "${item}")
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

function(tarnlow_check_no_qt)
  foreach(start IN LISTS ARGN)
    set(queue ${start})
    set(seen "")
    while(queue)
      list(POP_FRONT queue current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      set(links "")
      get_target_property(type ${current} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${current} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      foreach(raw IN LISTS links)
        _tarnlow_strip_genex("${raw}" item)
        if(item MATCHES "^Qt[0-9]*::" OR item MATCHES "(^|/)libQt[0-9]*[A-Za-z]*\\.")
          message(FATAL_ERROR
            "${start} must not link Qt, but links ${item} (through ${current}). "
            "Code without a window stays free of Qt.")
        endif()
        if(TARGET ${item})
          list(APPEND queue ${item})
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()

function(tarnlow_check_sources root)
  cmake_parse_arguments(ARG "" "" "MODULES;NO_QT" ${ARGN})
  foreach(module IN LISTS ARG_MODULES)
    file(GLOB_RECURSE files "${root}/${module}/*.h" "${root}/${module}/*.cpp")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS includes)
        if(line MATCHES "\"([a-z_]+)/internal/[^\"]+\"" AND NOT CMAKE_MATCH_1 STREQUAL module)
          message(FATAL_ERROR
            "${file} includes ${CMAKE_MATCH_0}, a private helper of ${CMAKE_MATCH_1}.")
        endif()
        if(module IN_LIST ARG_NO_QT AND line MATCHES "<(Q[A-Za-z]+|Qt[A-Za-z]*/[^>]*)>")
          message(FATAL_ERROR "${file} includes ${CMAKE_MATCH_0}; ${module} stays free of Qt.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
