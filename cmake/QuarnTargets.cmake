# quarn_library(<folder> SOURCES ... DEPS ...)
#   One library target per folder under src/, named quarn_<folder>.
function(quarn_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target quarn_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# quarn_test(<folder> SOURCES ... DEPS ... [LABELS ...])
#   One GoogleTest executable per library, registered with CTest under the
#   folder's label. Tests carrying the label "slow" stay out of the default run.
function(quarn_test folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  set(target ${folder}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE quarn_${folder} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)  # support/ helpers
  gtest_discover_tests(${target}
    PROPERTIES LABELS "${folder};${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# quarn_benchmark(<name> SOURCES ... DEPS ...): a Google Benchmark executable,
# never part of the test run.
function(quarn_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# quarn_fuzzer(<name> SOURCES ... DEPS ...): a libFuzzer target (clang, QUARN_FUZZ=ON).
function(quarn_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Adds the per-folder subdirectories of the calling directory (src/, tests/,
# bench/, fuzz/) in dependency order: a folder depends only on those before it.
set(QUARN_FOLDERS base runtime json objstore voreldb orvane ast planner db graph_algorithms bindings)
macro(quarn_add_folders)
  foreach(folder IN LISTS QUARN_FOLDERS)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      add_subdirectory(${folder})
    endif()
  endforeach()
endmacro()
