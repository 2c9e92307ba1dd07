# Helpers every area uses to declare its tests.

# collection_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                 [TIMEOUT <seconds>] [ENV <VAR=value...>])
# One GoogleTest binary, run by CTest as one test. Tests find built programs through
# testkit::bin_path() and their own fixtures through the TEST_DATA_DIR definition. OpenGL renders
# single-threaded in tests: LeakSanitizer's tracer can crash on exit while llvmpipe's render
# threads still run.
function(collection_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE testkit GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    TEST_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "COLLECTION_BIN_DIR=${CMAKE_BINARY_DIR}/bin;LP_NUM_THREADS=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan.supp:print_suppressions=0;${T_ENV}")
endfunction()
