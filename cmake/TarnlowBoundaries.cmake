# Boundaries between Tarnlow's modules that the build enforces.
#
# tarnlow_check_no_qt(<target>...)
#   Fails the configure when one of the targets links a Qt library, directly
#   or through any target it links: the engine, the settings and the platform
#   services run without a window (the console, the tests).
#
# tarnlow_check_modules(...), below: who may use whom.

# What target links, its own and what it hands on to its users. An item in
# a generator expression ($<LINK_ONLY:x>, $<$<CONFIG:Debug>:x>, nested or
# not) gives every name in it: whichever of them is a target is checked.
function(_tarnlow_links_of target out)
  set(raw_links "")
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND raw_links ${direct})
    endif()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND raw_links ${interface})
  endif()
  set(links "")
  foreach(raw IN LISTS raw_links)
    if(raw MATCHES "\\$<")
      string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)?" names "${raw}")
      list(APPEND links ${names})
    else()
      list(APPEND links "${raw}")
    endif()
  endforeach()
  set(${out} ${links} PARENT_SCOPE)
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
      _tarnlow_links_of(${current} links)
      foreach(item IN LISTS links)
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

# "name: a b c" entries of a table into <prefix>_<name> = "a;b;c" and
# <prefix>_NAMES, in the caller's scope.
macro(_tarnlow_read_table prefix)
  set(${prefix}_NAMES "")
  set(_table "${ARGN}")  # a macro's ARGN is text, not a variable
  foreach(_entry IN LISTS _table)
    if(NOT _entry MATCHES "^([a-z_]+):(.*)$")
      message(FATAL_ERROR "Module table entry '${_entry}' is not 'name: names...'.")
    endif()
    set(_name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" _rest)
    separate_arguments(_rest UNIX_COMMAND "${_rest}")
    list(APPEND ${prefix}_NAMES ${_name})
    set(${prefix}_${_name} ${_rest})
  endforeach()
endmacro()

# The modules <module> may use: what it lists, and what those list, down.
function(_tarnlow_reachable module out)
  set(reach "")
  set(queue ${_uses_${module}})
  while(queue)
    list(POP_FRONT queue next)
    if(next IN_LIST reach)
      continue()
    endif()
    if(NOT next IN_LIST _uses_NAMES)
      message(FATAL_ERROR "Module table: ${module} uses '${next}', which is no module.")
    endif()
    list(APPEND reach ${next})
    list(APPEND queue ${_uses_${next}})
  endwhile()
  if(module IN_LIST reach)
    message(FATAL_ERROR "Module table: ${module} uses itself through ${_uses_${module}}.")
  endif()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# tarnlow_check_modules(<root> GRAPH <entry>... [TARGETS <entry>...]
#                       [INCLUDES <entry>...] [WITH_QT <module>...])
#   Fails the configure when a module's target links, or a source under
#   <root>/<module> includes, a module the GRAPH does not let it use; when a
#   source includes another module's "internal/" header; or when a module
#   not named WITH_QT includes a Qt header. GRAPH, TARGETS and INCLUDES are
#   tables as in TarnlowModules.cmake.
function(tarnlow_check_modules root)
  cmake_parse_arguments(ARG "" "" "GRAPH;TARGETS;INCLUDES;WITH_QT" ${ARGN})
  _tarnlow_read_table(_uses ${ARG_GRAPH})
  _tarnlow_read_table(_targets ${ARG_TARGETS})
  _tarnlow_read_table(_includes ${ARG_INCLUDES})
  foreach(module IN LISTS _uses_NAMES)
    if(NOT module IN_LIST _targets_NAMES)
      set(_targets_${module} tarnlow_${module})
    endif()
    if(NOT module IN_LIST _includes_NAMES)
      set(_includes_${module} ${module})
    endif()
    foreach(target IN LISTS _targets_${module})
      set(_owner_${target} ${module})
    endforeach()
    set(_folder_of_${_includes_${module}} ${module})
  endforeach()

  # Every folder under root is a module of the table: one left out would
  # be checked by nothing.
  file(GLOB folders LIST_DIRECTORIES true "${root}/*")
  foreach(folder IN LISTS folders)
    get_filename_component(name "${folder}" NAME)
    if(IS_DIRECTORY "${folder}" AND NOT name IN_LIST _uses_NAMES)
      message(FATAL_ERROR
        "${folder} is no module of the table (cmake/TarnlowModules.cmake): say who may use it.")
    endif()
  endforeach()

  foreach(module IN LISTS _uses_NAMES)
    _tarnlow_reachable(${module} allowed)
    list(JOIN allowed ", " allowed_text)
    if(allowed_text STREQUAL "")
      set(allowed_text "none")
    endif()

    foreach(target IN LISTS _targets_${module})
      if(NOT TARGET ${target})
        continue()
      endif()
      # Through targets no module owns (helpers, imported targets) too: a
      # module may not reach another through a third.
      set(queue ${target})
      set(seen "")
      while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${current})
        _tarnlow_links_of(${current} links)
        foreach(item IN LISTS links)
          if(NOT TARGET ${item})
            continue()
          endif()
          get_target_property(aliased ${item} ALIASED_TARGET)
          if(aliased)
            set(item ${aliased})
          endif()
          set(owner "${_owner_${item}}")
          if(NOT owner)
            list(APPEND queue ${item})
          elseif(NOT owner STREQUAL module AND NOT owner IN_LIST allowed)
            message(FATAL_ERROR
              "${target} links ${item}, but ${module} may not use ${owner} "
              "(it may use: ${allowed_text}; cmake/TarnlowModules.cmake).")
          endif()
        endforeach()
      endwhile()
    endforeach()

    file(GLOB_RECURSE files "${root}/${module}/*.h" "${root}/${module}/*.hpp"
         "${root}/${module}/*.inc" "${root}/${module}/*.c" "${root}/${module}/*.cpp"
         "${root}/${module}/*.cc" "${root}/${module}/*.mm")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS includes)
        # A module's header by a relative path would pass by the checks below.
        if(line MATCHES "[\"<][^\">]*\\.\\./")
          message(FATAL_ERROR
            "${file} includes by a relative path (${line}); name the header from src/.")
        endif()
        if(line MATCHES "[\"<]([a-z_]+)/internal/[^\">]+[\">]" AND NOT CMAKE_MATCH_1 STREQUAL _includes_${module})
          message(FATAL_ERROR
            "${file} includes ${CMAKE_MATCH_0}, a private helper of ${CMAKE_MATCH_1}.")
        endif()
        if(line MATCHES "[\"<]([a-z_]+)/[^\">]+[\">]")
          set(used "${_folder_of_${CMAKE_MATCH_1}}")
          if(used AND NOT used STREQUAL module AND NOT used IN_LIST allowed)
            message(FATAL_ERROR
              "${file} includes ${CMAKE_MATCH_0}, but ${module} may not use ${used} "
              "(it may use: ${allowed_text}; cmake/TarnlowModules.cmake).")
          endif()
        endif()
        if(NOT module IN_LIST ARG_WITH_QT AND line MATCHES "<(Q[A-Za-z]+|Qt[A-Za-z]*/[^>]*)>")
          message(FATAL_ERROR "${file} includes ${CMAKE_MATCH_0}; ${module} stays free of Qt.")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
