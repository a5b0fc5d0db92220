#!/usr/bin/env bash
# Fuzzes one target under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   bash scripts/fuzz.sh photo_loader SECONDS      the photo loader (JPEG, GIF, BMP, PNG) and the drawing of its picture
#   bash scripts/fuzz.sh scaling_kernels SECONDS   the scaling kernels with random frame headers
#
# Builds build-fuzz/ with clang, seeds the corpus (build-fuzz/corpus/TARGET,
# kept between runs) with the bad-input corpus's photos or a few frame
# records, and runs libFuzzer for SECONDS (default 600). A crash is written to
# build-fuzz/crashes/TARGET/ and ends the run with status 1: mend it, then keep
# the input in tests/fuzz/regressions/TARGET/, which fuzz_replay_test replays.
# The final statistics (executions, coverage) are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

target="${1:-}"
seconds="${2:-600}"
case "$target" in
  photo_loader) max_len=262144 ;;
  scaling_kernels) max_len=8192 ;;
  *)
    echo "usage: bash scripts/fuzz.sh photo_loader|scaling_kernels [SECONDS]" >&2
    exit 2
    ;;
esac

bash scripts/deps.sh
# clang and its sanitizer and libFuzzer runtimes, only for fuzzing.
if ! dpkg-query -W -f='${Status}' clang libclang-rt-dev 2>/dev/null | grep -q 'install ok installed'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends clang libclang-rt-dev
fi

dir=build-fuzz
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -gline-tables-only"
mkdir -p "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUENLAY_BENCH=OFF -DQUENLAY_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" > "$dir/configure.log"
cmake --build "$dir" --target "${target}_fuzz" -j"${JOBS:-2}"

corpus="$dir/corpus/$target"
seeds="$dir/seeds/$target"
crashes="$dir/crashes/$target"
mkdir -p "$corpus" "$seeds" "$crashes"
rm -rf "${seeds:?}"/*
case "$target" in
  photo_loader)
    # Every photo of the bad-input corpus, behind the two bytes that choose
    # the frame (320x240) and the fit (no letterbox).
    inputs="$dir/bad-inputs"
    rm -rf "$inputs"
    python3 tests/end_to_end/make_bad_inputs.py "$inputs" --photos-only > /dev/null
    n=0
    while IFS= read -r -d '' photo; do
      { printf '\x00\x03'; cat "$photo"; } > "$seeds/seed-$n"
      n=$((n + 1))
    done < <(find "$inputs" -type f -size -"$max_len"c -print0)
    ;;
  scaling_kernels)
    # source 64x48 24-bit, destination 320x240 24-bit, each mode; a 2x
    # 8-bit and 16-bit enlargement; a reduction; a crop.
    python3 - "$seeds" <<'PY'
import struct, sys, os
out = sys.argv[1]
def header(w, h, depth_index, compression=0, scale=0):
    return struct.pack('<hhBBB', w, h, depth_index, compression, scale)
depth = {8: 0, 16: 1, 24: 2, 32: 3}
records = []
for mode in range(4):
    records.append(header(64, 48, depth[24]) + header(320, 240, depth[24]) + struct.pack('<b', mode))
records.append(header(32, 24, depth[8]) + header(64, 48, depth[8]) + struct.pack('<b', 0))
records.append(header(32, -24, depth[16]) + header(64, 48, depth[16]) + struct.pack('<b', 0))
records.append(header(300, 200, depth[32]) + header(7, 3, depth[32]) + struct.pack('<b', 3))
records.append(header(30, 20, depth[24]) + header(33, 17, depth[24]) + struct.pack('<b', 1))
for i, r in enumerate(records):
    rect = struct.pack('<8h', 1, 1, 10, 10, 0, 0, 5, 5)
    with open(os.path.join(out, 'seed-%d' % i), 'wb') as f:
        f.write(r + rect + bytes(range(256)))
PY
    ;;
esac
# Kept inputs seed the run too.
cp tests/fuzz/regressions/"$target"/* "$seeds"/ 2> /dev/null || true

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
echo "Fuzzing $target for $seconds s; corpus $corpus, crashes in $crashes"
"$dir/fuzz/${target}_fuzz" "$corpus" "$seeds" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
  -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$crashes/" 2>&1 | tee "$dir/$target.log" |
  grep -E '^(#[0-9]+ +(INITED|DONE|pulse)|stat::|==[0-9]+==ERROR|SUMMARY|Done|artifact_prefix|INFO: seed)' || true
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: $target found a fault (status $status); see $dir/$target.log and $crashes" >&2
  exit 1
fi
echo "fuzz.sh: $target ran $seconds s without a fault"
