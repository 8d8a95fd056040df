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
