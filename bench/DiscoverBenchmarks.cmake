# Run after each build of the benchmarks: lists them (as the suite's short run names them)
# and writes one test per benchmark, each running that benchmark once.
# Variables: BENCH (the program), OUT (the test file written).
execute_process(COMMAND ${CMAKE_COMMAND} -E env VELMORADIN_BENCH_SMOKE=1 ASAN_OPTIONS=detect_leaks=0
                        ${BENCH} --benchmark_list_tests=true
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${BENCH} could not list its benchmarks (${listed})")
endif()
string(REPLACE "\n" ";" names "${listing}")
set(content "")
foreach(name IN LISTS names)
  if(name STREQUAL "")
    continue()
  endif()
  # The filter is a regular expression: every character of the name is matched literally.
  string(REGEX REPLACE "([][.+*?^$(){}|\\\\])" "\\\\\\1" literal "${name}")
  string(APPEND content "add_test([==[Bench.${name}]==] [==[${BENCH}]==] [==[--benchmark_filter=^${literal}$]==]"
    " --benchmark_min_time=0.000001)\n"
    "set_tests_properties([==[Bench.${name}]==] PROPERTIES ENVIRONMENT VELMORADIN_BENCH_SMOKE=1 TIMEOUT 120"
    " LABELS bench)\n")
endforeach()
file(WRITE "${OUT}" "${content}")
