#!/usr/bin/env bash
# Builds the project with a sanitizer and runs the test suite under it.
#
#   bash scripts/sanitize.sh asan [CTEST ARGS...]   AddressSanitizer and UndefinedBehaviorSanitizer, in
#                                                   build-asan/: the whole suite
#   bash scripts/sanitize.sh tsan [CTEST ARGS...]   ThreadSanitizer, in build-tsan/: the tests of the code
#                                                   that runs threads (streaming, the filter graph, the
#                                                   render and photo workers, the encoder's watchers)
#
# Further arguments go to ctest instead of the default choice (for example
# -L com_test: every test carries its executable's name as a label). JOBS sets the
# build's and the tests' parallelism (default 2). A report makes the test that
# caused it fail; the reports are in the tests' output (--output-on-failure).
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-}"
shift || true
case "$kind" in
  asan)
    dir=build-asan
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    default_programs=()
    ;;
  tsan)
    dir=build-tsan
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    # Single-threaded code gains nothing from ThreadSanitizer but time: by
    # default only these test programs (and what they run) are built and run.
    default_programs=(com_test filters_test media_test media_render_test stavrel_filter_test encoding_test app_test system_test)
    ;;
  *)
    echo "usage: bash scripts/sanitize.sh asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac
jobs="${JOBS:-2}"

bash scripts/deps.sh
# Benchmarks are left out: they measure speed, which a sanitizer changes.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLAY_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags"
# Every report ends the process that made it, so that its test fails.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66:suppressions=$PWD/scripts/tsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

# The build runs the test programs too (to list their tests), under the same options.
if [ "$#" -eq 0 ] && [ "${#default_programs[@]}" -gt 0 ]; then
  cmake --build "$dir" -j"$jobs" --target "${default_programs[@]}"
  labels=$(IFS='|'; echo "${default_programs[*]}")
  set -- -L "^($labels)\$"
else
  cmake --build "$dir" -j"$jobs"
fi
cd "$dir"
ctest --output-on-failure -j"$jobs" --timeout 1800 "$@"
