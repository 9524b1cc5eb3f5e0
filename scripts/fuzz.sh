#!/bin/sh
# Builds the libFuzzer targets (fuzz/) and fuzzes each for a bounded time,
# at the lowest priority. Fails on any crash, sanitizer report or failed check; the input
# that caused it is saved as BUILD/artifacts/TARGET-crash-*.
#
#   scripts/fuzz.sh [TARGET...]       default: fuzz_extract fuzz_list fuzz_names fuzz_zstd fuzz_lzma
#
#   FUZZ_SECONDS=60   wall-clock seconds per target
#   FUZZ_CPU=N        also stop a target once it has used N seconds of CPU
#                     (FUZZ_SECONDS then only caps the wall clock)
#   FUZZ_PARALLEL=1   run the targets at the same time instead of in turn
#   FUZZ_BUILD=DIR    build and work directory, default build-fuzz
#
# Each target keeps its growing corpus in BUILD/corpus/TARGET, reads the
# seeds from BUILD/seeds, and logs to BUILD/TARGET.log.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cpu=${FUZZ_CPU:-}
parallel=${FUZZ_PARALLEL:-0}
targets=${*:-fuzz_extract fuzz_list fuzz_names fuzz_zstd fuzz_lzma}

# The targets are built by CMake, in a tree of their own made with clang.
nice -n 19 cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTINYSFX_FUZZ=ON \
    -DTINYSFX_TESTS=OFF -DTINYSFX_WINDOWS_STUBS=OFF -DTINYSFX_CROSS_LINUX_STUBS=OFF \
    -DTINYSFX_WERROR=ON >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log"
    exit 1
}
nice -n 19 cmake --build "$build" -j2 --target fuzz_extract fuzz_list fuzz_names fuzz_zstd \
    fuzz_lzma make_corpus make_zstd_seeds make_lzma_seeds
rm -rf "$build/seeds"
"$build/fuzz/make_corpus" "$build/seeds"
mkdir -p "$build/seeds/zstd"
"$build/fuzz/make_zstd_seeds" "$build/seeds/zstd"
mkdir -p "$build/seeds/lzma"
"$build/fuzz/make_lzma_seeds" "$build/seeds/lzma"
mkdir -p "$build/artifacts"

# fuzz_extract takes inputs beyond 64 KiB, where file data may move
# through copy_file_range or splice; the others stay small and fast.
max_len_of() {
    case $1 in
        fuzz_extract) echo 140000 ;;
        fuzz_zstd | fuzz_lzma) echo 65536 ;;
        *) echo 4096 ;;
    esac
}

seeds_of() {
    case $1 in
        fuzz_names) echo "$build/seeds/names" ;;
        fuzz_zstd) echo "$build/seeds/zstd" ;;
        fuzz_lzma) echo "$build/seeds/lzma" ;;
        *) echo "$build/seeds/archive" ;;
    esac
}

# CPU seconds a process has used so far.
cpu_seconds() {
    ps -o cputimes= -p "$1" 2>/dev/null | tr -d ' ' || echo 0
}

run() {
    target=$1
    mkdir -p "$build/corpus/$target"
    nice -n 19 "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$(max_len_of "$target")" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$build/corpus/$target" "$(seeds_of "$target")" >"$build/$target.log" 2>&1 &
    pid=$!
    if [ -n "$cpu" ]; then
        while kill -0 "$pid" 2>/dev/null; do
            used=$(cpu_seconds "$pid")
            if [ "${used:-0}" -ge "$cpu" ]; then
                # libFuzzer stops cleanly on SIGINT and prints its final stats.
                kill -INT "$pid" 2>/dev/null || true
                break
            fi
            sleep 10
        done
    fi
    if wait "$pid"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
        echo "fuzz: $target: no crash in ${runs:-?} runs"
        return 0
    fi
    if grep -q "run interrupted" "$build/$target.log" && ! grep -q "ERROR\|check failed" \
        "$build/$target.log"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
        echo "fuzz: $target: no crash in ${runs:-?} runs (interrupted, or at its CPU budget)"
        return 0
    fi
    echo "fuzz: $target FAILED; see $build/$target.log and $build/artifacts/"
    grep -m 5 -E "check failed|ERROR|runtime error" "$build/$target.log" || true
    return 1
}

status=0
if [ "$parallel" = 1 ]; then
    pids=
    for target in $targets; do
        run "$target" &
        pids="$pids $!"
    done
    for pid in $pids; do
        wait "$pid" || status=1
    done
else
    for target in $targets; do
        run "$target" || status=1
    done
fi
exit $status
