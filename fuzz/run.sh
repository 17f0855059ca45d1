#!/bin/sh
# Builds the fuzz targets (the companion file decoder, the game record reader) with clang in a
# build folder of its own and fuzzes them for a bounded time (seconds, at most 60, shared by the
# two; default 60). Exits non-zero when libFuzzer reports a crash, a leak or a sanitizer error;
# skips with a message when clang or libFuzzer is missing.
# TAZMO_FUZZ_BUILD_DIR overrides the build folder (default: build/fuzz-clang in the repository).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case $seconds in
  ''|*[!0-9]*) echo "fuzz: seconds must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac
if [ "$seconds" -gt 60 ]; then seconds=60; fi
build=${TAZMO_FUZZ_BUILD_DIR:-$root/build/fuzz-clang}

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found, skipping the fuzz run"
  exit 0
fi
mkdir -p "$build"
probe="$build/probe.cpp"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer,address "$probe" -o "$build/probe" 2>/dev/null; then
  echo "fuzz: $cxx cannot link libFuzzer (libclang-rt-dev missing?), skipping the fuzz run"
  exit 0
fi

generator=
command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ] && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" $generator -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAZMO_FUZZ=ON -DTAZMO_TESTS=OFF -DTAZMO_BENCH=OFF >"$build/configure.log" ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target resultfile_fuzz record_fuzz -j2

each=$((seconds / 2))
if [ "$each" -lt 1 ]; then each=1; fi
for target in resultfile_fuzz record_fuzz; do
  corpus="$build/corpus-$target"
  artifacts="$build/artifacts-$target"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz: running $target for $each s (corpus $corpus)"
  # Qt is built without frame pointers, so full allocation stacks through it are partly garbage
  # and fill the stack store without end; two frames keep leak reports and a flat memory use.
  # To see whole allocation stacks for a finding, rerun it with ASAN_OPTIONS=fast_unwind_on_malloc=0.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:malloc_context_size=2} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz/$target" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$build/$target.log" 2>&1 \
    || { tail -n 60 "$build/$target.log"; echo "fuzz: $target FAILED, full log in $build/$target.log"; exit 1; }
  # The run's progress lines stay in the log; its final statistics say what it covered.
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/$target.log" || true
done
echo "fuzz: no finding"
