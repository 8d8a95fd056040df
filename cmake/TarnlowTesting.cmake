# tarnlow_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One line per test target; every test binary links GoogleTest's main.
function(tarnlow_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tarnlow::options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "TARNLOW_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/data"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tarnlow_linux_test(<name> WHY <reason> SOURCES <files...> LIBS <targets...>)
# A test that needs what only Linux has (its mounts, FUSE, the tools it
# drives). A Windows build lists it as one test that is skipped, saying why,
# so that what Windows does not cover stays in sight.
function(tarnlow_linux_test name)
  cmake_parse_arguments(ARG "" "WHY" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_WHY)
    message(FATAL_ERROR "tarnlow_linux_test(${name}): say WHY it needs Linux")
  endif()
  if(WIN32)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped on Windows: ${ARG_WHY}")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped on Windows")
  else()
    tarnlow_add_test(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  endif()
endfunction()
