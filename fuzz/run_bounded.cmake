# Runs one fuzz target for a bounded time: as a test, with a fresh working
# corpus under the build tree, and for scripts/fuzz-long.sh, with a corpus
# kept across sessions. The generated seeds are read alongside the corpus;
# any finding (a crash, a leak, a sanitizer report, an input that runs too
# long or takes too much memory) fails the run, its input under WORK/artifacts.
#
# -D FUZZER=<executable> SEEDS=<dir> WORK=<dir> SECONDS=<n> MAX_LENGTH=<bytes>
# optional: -D KEEP_CORPUS=ON (go on from WORK/corpus) JOBS=<n> (fuzzing
# processes, libFuzzer's -fork; findings are then collected, not fatal to
# the session)
foreach(variable FUZZER SEEDS WORK SECONDS MAX_LENGTH)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "run_bounded.cmake needs -D${variable}=...")
    endif()
endforeach()

# A test run starts from the seeds alone, so that its result does not
# depend on what earlier runs found.
if(NOT KEEP_CORPUS)
    file(REMOVE_RECURSE "${WORK}")
endif()
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
set(fork)
if(JOBS GREATER 1)
    set(fork -fork=${JOBS} -ignore_crashes=1)
endif()

execute_process(
    COMMAND "${FUZZER}"
        -max_total_time=${SECONDS}
        -max_len=${MAX_LENGTH}
        -timeout=20
        -rss_limit_mb=3072
        -print_final_stats=1
        ${fork}
        -artifact_prefix=${WORK}/artifacts/
        "${WORK}/corpus" "${SEEDS}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} reported a finding (exit status ${result}); "
                        "the input is under ${WORK}/artifacts")
endif()
