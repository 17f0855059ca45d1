#!/bin/sh
# Builds the fuzz targets (the companion file decoder, the game record reader, the league's MIME
# reader and its score-mail reader) with clang in a build folder of its own and fuzzes them for a
# bounded time (seconds, at most 60, shared by the four; default 60). Every input has a time
# limit of its own, so a slow input is a finding like a crash. Exits non-zero when libFuzzer
# reports a crash, a slow input, a leak or a sanitizer error; skips with a message when clang or
# libFuzzer is missing.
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
targets="resultfile_fuzz record_fuzz mime_fuzz scoremail_fuzz"
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j2

# Seeds for the mail readers: a score mail as the game sends it, and the encoded words that
# never close (once slow to read), so the fuzzer starts from both.
seed_mails() {
  corpus=$1
  [ -f "$corpus/seed-score-mail" ] && return 0
  printf 'From: Ann <ann@example.org>\nSubject: =?UTF-8?Q?Tazmo_score?=\nMessage-ID: <seed@example.org>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n86503 by : ann=C3=AB\n--b\nContent-Type: application/json; name="tazmo-game.json"\nContent-Disposition: attachment; filename*=UTF-8\x27\x27tazmo-game.json\nContent-Transfer-Encoding: base64\n\neyJmb3JtYXQiOjF9\n--b\nContent-Type: application/octet-stream; name="tazmo-game.sig"\nContent-Transfer-Encoding: base64\n\nBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw==\n--b--\n' \
    >"$corpus/seed-score-mail"
  { printf 'Subject: '; i=0; while [ $i -lt 4000 ]; do printf '=?a?b?x'; i=$((i + 1)); done; printf '\n\n86503 by : ann\n'; } \
    >"$corpus/seed-never-closed-words"
}

each=$((seconds / 4))
if [ "$each" -lt 1 ]; then each=1; fi
for target in $targets; do
  corpus="$build/corpus-$target"
  artifacts="$build/artifacts-$target"
  mkdir -p "$corpus" "$artifacts"
  # A mail reader gets mail-sized inputs and a short limit for one input: its work must stay
  # linear in the input, so an input that takes seconds is a fault.
  case $target in
    mime_fuzz|scoremail_fuzz) seed_mails "$corpus"; max_len=65536; timeout=3 ;;
    *) max_len=4096; timeout=10 ;;
  esac
  echo "fuzz: running $target for $each s (corpus $corpus)"
  # Qt is built without frame pointers, so full allocation stacks through it are partly garbage
  # and fill the stack store without end; two frames keep leak reports and a flat memory use.
  # To see whole allocation stacks for a finding, rerun it with ASAN_OPTIONS=fast_unwind_on_malloc=0.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:malloc_context_size=2} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz/$target" -max_total_time="$each" -timeout="$timeout" -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$build/$target.log" 2>&1 \
    || { tail -n 60 "$build/$target.log"; echo "fuzz: $target FAILED, full log in $build/$target.log"; exit 1; }
  # The run's progress lines stay in the log; its final statistics say what it covered.
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/$target.log" || true
done
echo "fuzz: no finding"
