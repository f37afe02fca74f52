# One GoogleTest executable per test file, discovered by CTest. Every test folder
# registers its tests through this function so that labels, timeouts and the
# environment the tests read stay the same everywhere.
#
#   pagefold_add_gtests(LABEL <label> [PREFIX <target-prefix>]
#                       SOURCES <file>... LIBRARIES <target>...
#                       [INCLUDES <dir>...] [DEFINITIONS <def>...] [DEPENDS <target>...])
function(pagefold_add_gtests)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "LABEL;PREFIX" "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS")
  if(NOT ARG_LABEL OR NOT ARG_SOURCES)
    message(FATAL_ERROR "pagefold_add_gtests needs LABEL and SOURCES")
  endif()
  foreach(test_source IN LISTS ARG_SOURCES)
    get_filename_component(test_name ${test_source} NAME_WE)
    set(test_target ${ARG_PREFIX}${test_name})
    add_executable(${test_target} ${test_source})
    target_include_directories(${test_target} PRIVATE ${ARG_INCLUDES})
    target_compile_definitions(${test_target} PRIVATE ${ARG_DEFINITIONS})
    target_link_libraries(${test_target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main GTest::gmock pagefold_warnings)
    if(ARG_DEPENDS)
      add_dependencies(${test_target} ${ARG_DEPENDS})
    endif()
    gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "PAGEFOLD_BIN_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
