#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer (plus AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs a campaign of SECONDS seconds on each target.
# New inputs go to fuzz/out/<target>; reproducers of crashes are kept in fuzz/corpus/<target>.
#
#   scripts/fuzz.sh SECONDS [TARGET...]      targets: config sample yaml control reply (default: all five)
#
# With RUNS=N in the environment a campaign ends after N executions instead (SECONDS is then
# only the upper bound).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=${*:-config sample yaml control reply}

out=build-fuzz
# Leaks inside system codec libraries are theirs, not ours: the same suppressions as the tests.
export LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizers/lsan.supp:print_suppressions=0"
mkdir -p "$out"
# libstdc++ 12 declares std::expected only when the compiler announces C++20 concepts in full,
# which clang 16 does not, although it compiles that header correctly.
flags="-std=c++2b -O1 -g -U__cpp_concepts -D__cpp_concepts=202002L -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc $(pkg-config --cflags fmt yaml-0.1 sndfile samplerate)"
libs="$(pkg-config --libs fmt yaml-0.1 sndfile samplerate)"
common="src/base/*.cpp"

build() {
  case "$1" in
    config) sources="fuzz/config_fuzz.cpp src/config/*.cpp src/yaml/*.cpp $common" ;;
    sample) sources="fuzz/sample_fuzz.cpp src/sound_bank/sample.cpp src/sound_bank/sample_load_error.cpp src/decode/decoder.cpp src/mix/mixer.cpp src/mix/device_format.cpp src/mix/resampler_error.cpp src/mix/playback_limits.cpp $common" ;;
    yaml) sources="fuzz/yaml_fuzz.cpp src/yaml/yaml_events.cpp src/yaml/yaml_syntax_error.cpp $common" ;;
    control) sources="fuzz/control_fuzz.cpp src/control/request.cpp src/control/request_error.cpp $common" ;;
    reply) sources="fuzz/reply_fuzz.cpp src/control/reply.cpp src/control/request.cpp src/control/request_error.cpp $common" ;;
    *) echo "unknown target $1" >&2; exit 2 ;;
  esac
  # shellcheck disable=SC2086
  clang++-16 $flags -o "$out/$1_fuzz" $sources $libs
}

for target in $targets; do
  build "$target"
  mkdir -p "fuzz/out/$target" "fuzz/corpus/$target"
  log="$out/$target.log"
  echo "== $target: $seconds s (log: $log)"
  status=0
  "./$out/${target}_fuzz" -max_total_time="$seconds" -runs="${RUNS:--1}" -timeout=1 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="fuzz/corpus/$target/crash-" \
    "fuzz/out/$target" "fuzz/corpus/$target" > "$log" 2>&1 || status=$?
  grep -E '^(Done|stat::|SUMMARY)' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "== $target: the campaign found a failure (status $status); reproducer in fuzz/corpus/$target/crash-*"
  fi
  # Keep what the campaign learnt: every input that adds coverage joins the kept corpus.
  "./$out/${target}_fuzz" -merge=1 "fuzz/corpus/$target" "fuzz/out/$target" > "$out/$target-merge.log" 2>&1 || true
  echo "== $target: kept corpus $(ls "fuzz/corpus/$target" | wc -l) inputs"
done
