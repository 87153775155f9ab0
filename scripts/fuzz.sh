#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each for a
# bounded time (FUZZ_SECONDS, default 60) over a copy of its seed corpus in
# fuzz/corpus/, which the run never changes. A crash, leak, timeout or failed
# check fails the script; the input that caused it is kept in
# build-fuzz/findings/<target>/. Arguments name the targets to run (default: all).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
CC=clang CXX=clang++ configure build-fuzz -DTRIVELT_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz --target fuzzers

seconds=${FUZZ_SECONDS:-60}
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

work=build-fuzz/run
rm -rf "$work" build-fuzz/findings
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
failed=()
for target in "${targets[@]}"; do
    corpus=fuzz/corpus/$target/
    mkdir -p "$work/$target" "build-fuzz/findings/$target"
    cp -r "$corpus." "$work/$target/"
    echo "fuzz: $target for ${seconds} s"
    if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" \
        "$work/$target" >"$work/$target.log" 2>&1; then
        echo "fuzz: $target FAILED; the end of its log:"
        tail -n 60 "$work/$target.log"
        ls -l "build-fuzz/findings/$target"
        failed+=("$target")
    else
        grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$target.log" |
            sed "s/^/fuzz: $target /" || true
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}"
    exit 1
fi
echo "fuzz: all targets ran ${seconds} s without a finding"
