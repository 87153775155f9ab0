#!/usr/bin/env bash
# Builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the unit tests there: any memory error, leak or undefined behaviour fails
# the test it happens in. Arguments go to CTest (e.g. -R NumberDialog).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
configure build-asan -DTRIVELT_SANITIZE=ON
cmake --build build-asan

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
# Leaks of system libraries that are not ours are listed in the suppressions file.
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan -L unit --output-on-failure -j "$(nproc)" "$@"
