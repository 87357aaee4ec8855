# Runs one fuzz target for a bounded time, as a test: a fresh working corpus
# under the build tree, the generated seeds read alongside it, and a failure
# for any finding (a crash, a leak, a sanitizer report, an input that runs
# too long or takes too much memory).
#
# -D FUZZER=<executable> SEEDS=<dir> WORK=<dir> SECONDS=<n> MAX_LENGTH=<bytes>
foreach(variable FUZZER SEEDS WORK SECONDS MAX_LENGTH)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "run_bounded.cmake needs -D${variable}=...")
    endif()
endforeach()

# Each run starts from the seeds alone, so that its result does not depend
# on what earlier runs found.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")

execute_process(
    COMMAND "${FUZZER}"
        -max_total_time=${SECONDS}
        -max_len=${MAX_LENGTH}
        -timeout=20
        -rss_limit_mb=3072
        -print_final_stats=1
        -artifact_prefix=${WORK}/artifacts/
        "${WORK}/corpus" "${SEEDS}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} reported a finding (exit status ${result}); "
                        "the input is under ${WORK}/artifacts")
endif()
