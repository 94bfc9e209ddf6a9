#!/usr/bin/env bash
# Builds the fuzz targets with clang in a build folder of their own and runs
# each for a few seconds from its seed corpus; fails when any of them finds a
# crash, a sanitizer report, a leak, a time-out or a single allocation above
# 512 MiB. Without clang it says so and does nothing. fuzz/README.md says how
# to run them longer.
#
#   FUZZ_SECONDS    seconds per target (5)
#   FUZZ_JOBS       targets run at once (the number of processors)
#   FUZZ_BUILD_DIR  build folder (build-fuzz); inputs found and crashes stay
#                   below it, in fuzz-runs/<target>/
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-5}
FUZZ_JOBS=${FUZZ_JOBS:-$(nproc)}
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-smoke: clang++ is not installed; the fuzz targets are not run." >&2
  exit 0
fi

# Only the engine and the targets; the usual fuzzing flags (quicker to build
# than -O2 -g, line numbers in reports, assertions kept).
FLAGS="-O1 -gline-tables-only"
cmake -S . -B "$FUZZ_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKESTRAVA_BUILD_FUZZERS=ON \
  -DKESTRAVA_BUILD_TESTS=OFF -DKESTRAVA_BUILD_BENCH=OFF -DKESTRAVA_BUILD_APP=OFF >/dev/null
cmake --build "$FUZZ_BUILD_DIR" -j "$FUZZ_JOBS"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# Runs one target; its output and exit status go beside its found inputs.
run_target() {
  local name=$1
  local work="$FUZZ_BUILD_DIR/fuzz-runs/$name"
  # A target that crashes leaves its scratch folder behind: keep those here.
  rm -rf "$work/tmp" "$work/status"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  local tmp
  tmp=$(cd "$work/tmp" && pwd)
  # New inputs go to the first folder only, so the committed seeds stay as they are.
  local status=0
  TMPDIR="$tmp" timeout $((FUZZ_SECONDS + 120)) "$FUZZ_BUILD_DIR/fuzz/$name" \
    -max_total_time="$FUZZ_SECONDS" -timeout=25 -rss_limit_mb=2560 -malloc_limit_mb=512 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "fuzz/corpus/$name" >"$work/log" 2>&1 || status=$?
  echo "$status" >"$work/status"
}

targets=()
for dir in fuzz/corpus/*/; do
  targets+=("$(basename "$dir")")
done

for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do
    wait -n || true
  done
  run_target "$name" &
done
wait

failed=()
for name in "${targets[@]}"; do
  work="$FUZZ_BUILD_DIR/fuzz-runs/$name"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  echo "fuzz-smoke: $name: ${runs:-?} inputs in ${FUZZ_SECONDS} s"
  if [ "$(cat "$work/status" 2>/dev/null)" != 0 ]; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    work="$FUZZ_BUILD_DIR/fuzz-runs/$name"
    echo "---- $name failed; log: $work/log, input: $work/artifacts/" >&2
    grep -v -E '^#[0-9]+|^INFO:' "$work/log" | tail -40 >&2
  done
  exit 1
fi
