# Shared build helpers: one GoogleTest binary per library, registered with CTest.

# GoogleTest suites run in shuffled order, so that a test leaning on another's leftovers fails,
# and print their seed so that the failing order can be replayed (--gtest_random_seed=N).
set(SORIEL_GRAINE_GTEST ${CMAKE_CURRENT_LIST_DIR}/graine_gtest.cpp)
set(SORIEL_GTEST_ARGUMENTS --gtest_brief=1 --gtest_shuffle)
function(soriel_gtest_melange cible)
  target_sources(${cible} PRIVATE ${SORIEL_GRAINE_GTEST})
endfunction()

function(soriel_tests nom)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${nom} ${T_SOURCES})
  target_link_libraries(${nom} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  soriel_gtest_melange(${nom})
  add_test(NAME ${nom} COMMAND ${nom} ${SORIEL_GTEST_ARGUMENTS})
endfunction()

# A Google Benchmark binary; the "bancs" target builds them all, outils/bancs.sh runs them.
if(NOT TARGET bancs)
  add_custom_target(bancs)
endif()
function(soriel_banc nom)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${nom} ${B_SOURCES})
  target_link_libraries(${nom} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_dependencies(bancs ${nom})
  # CTest runs each one briefly (label "banc") so that CI shows the figures; they are never judged.
  add_test(NAME ${nom} COMMAND ${nom} --benchmark_min_time=0.05)
  set_tests_properties(${nom} PROPERTIES LABELS "banc;banc_google")
endfunction()

function(soriel_avertissements cible)
  target_compile_options(${cible} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
