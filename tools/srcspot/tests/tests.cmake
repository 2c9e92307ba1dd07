# Included from the folder above, so that the tests see tests/data as their data folder.
# Fixtures are built here by the real compiler with exact flags (never the sanitizer flags of
# the collection), then looked up by the real program.
set(data ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
set(fixtures ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
file(MAKE_DIRECTORY ${fixtures} ${fixtures}/ada)
set(fixture_files)

function(srcspot_fixture output source)
  add_custom_command(OUTPUT ${fixtures}/${output}
    COMMAND ${CMAKE_CXX_COMPILER} -O0 ${ARGN} -o ${fixtures}/${output} ${source}
    DEPENDS ${source} VERBATIM)
  set(fixture_files ${fixture_files} ${fixtures}/${output} PARENT_SCOPE)
endfunction()

srcspot_fixture(spotted-nopie ${data}/spotted.cpp -g -gdwarf-5 -fno-pie -no-pie)
srcspot_fixture(spotted-pie ${data}/spotted.cpp -g -gdwarf-5 -fpie -pie)
srcspot_fixture(spotted-dwarf4 ${data}/spotted.cpp -g -gdwarf-4 -fno-pie -no-pie)
srcspot_fixture(spotted-nodebug ${data}/spotted.cpp -g0 -fno-pie -no-pie)
srcspot_fixture(unit.o ${data}/unit.cpp -g -c)
# A program of several files, with code from a header and from the standard library.
set(multi_sources ${data}/multi/main.cpp ${data}/multi/shapes.cpp ${data}/multi/text.cpp)
foreach(dwarf 4 5)
  add_custom_command(OUTPUT ${fixtures}/multi-dwarf${dwarf}
    COMMAND ${CMAKE_CXX_COMPILER} -O0 -g -gdwarf-${dwarf} -o ${fixtures}/multi-dwarf${dwarf}
            ${multi_sources}
    DEPENDS ${multi_sources} ${data}/multi/marks.h VERBATIM)
  list(APPEND fixture_files ${fixtures}/multi-dwarf${dwarf})
endforeach()
add_custom_command(OUTPUT ${fixtures}/libunit.a
  COMMAND ${CMAKE_COMMAND} -E rm -f ${fixtures}/libunit.a
  COMMAND ${CMAKE_AR} rcs ${fixtures}/libunit.a ${fixtures}/unit.o
  DEPENDS ${fixtures}/unit.o VERBATIM)
list(APPEND fixture_files ${fixtures}/libunit.a)

find_program(SRCSPOT_GNATMAKE gnatmake)
set(ada_fixture "")
if(SRCSPOT_GNATMAKE)
  set(ada_fixture ${fixtures}/spot_ada)
  add_custom_command(OUTPUT ${ada_fixture}
    COMMAND ${SRCSPOT_GNATMAKE} -q -g -O0 -D ${fixtures}/ada -aI${data} -o ${ada_fixture}
            ${data}/spot_ada.adb -largs -no-pie
    WORKING_DIRECTORY ${fixtures}/ada
    DEPENDS ${data}/spot_ada.adb ${data}/greeter.ads ${data}/greeter.adb VERBATIM)
  list(APPEND fixture_files ${ada_fixture})
endif()
add_custom_target(srcspot_fixtures DEPENDS ${fixture_files})

collection_test(NAME srcspot_demangle_tests SOURCES tests/demangle_test.cpp
  LIBS srcspot_demangle LABELS srcspot TIMEOUT 60)

collection_test(NAME srcspot_tests SOURCES tests/srcspot_test.cpp LABELS srcspot TIMEOUT 120
  ENV "SRCSPOT_FIXTURES=${fixtures}" "SRCSPOT_ADA_FIXTURE=${ada_fixture}")
add_dependencies(srcspot_tests srcspot srcspot_fixtures)

# A bounded random walk over mangled names under the sanitizers; a few seconds in CI.
add_executable(srcspot_fuzz_demangle tests/fuzz_demangle.cpp)
target_link_libraries(srcspot_fuzz_demangle PRIVATE srcspot_demangle)
set_target_properties(srcspot_fuzz_demangle PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME srcspot_fuzz_demangle COMMAND srcspot_fuzz_demangle --seconds 3)
set_tests_properties(srcspot_fuzz_demangle PROPERTIES TIMEOUT 60 LABELS srcspot
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan.supp:print_suppressions=0")
