#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer (plus AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs a campaign of SECONDS seconds on each target.
# New inputs go to fuzz/out/<target>; reproducers of crashes are kept in fuzz/corpus/<target>.
#
#   scripts/fuzz.sh SECONDS [TARGET...]      targets: config sample yaml control reply midi (default: all six)
#
# With RUNS=N in the environment a campaign ends after N executions instead (SECONDS is then
# only the upper bound). TIMEOUT=S (default 1) is how many seconds of wall-clock time one input
# may take before it counts as a hang: raise it on a busy machine or under nice, where a starved
# input would otherwise be written out as a false reproducer.
#
# The targets are CMake's (fuzz/CMakeLists.txt, TOLVA_FUZZ=ON), each linked against the rooms it
# exercises, in their own build directory build-fuzz; only they and those rooms are built.
# clang 16 and its libFuzzer runtime are installed when missing (as root).
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=${*:-config sample yaml control reply midi}
for target in $targets; do
  case "$target" in
    config | sample | yaml | control | reply | midi) ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
done

# libclang-rt-16-dev holds libFuzzer (libclang_rt.fuzzer) and the sanitizers' runtimes.
missing=""
for package in clang-16 libclang-rt-16-dev; do
  case "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" in
    *"ok installed") ;;
    *) missing="$missing $package" ;;
  esac
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing" >&2
    echo "Run as root (or install them with apt-get) and try again." >&2
    exit 1
  fi
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing > /dev/null
fi

out=build-fuzz
launcher=""
if command -v ccache > /dev/null; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
# Debug for assert(); the fuzz build itself chooses -O1.
mkdir -p "$out"
# shellcheck disable=SC2086
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-16 $launcher \
  -DTOLVA_FUZZ=ON -DTOLVA_TESTS=OFF -DTOLVA_BENCH=OFF > "$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
# shellcheck disable=SC2046
cmake --build "$out" -j "${JOBS:-2}" --target $(for target in $targets; do echo "${target}_fuzz"; done)

# Leaks inside system codec libraries are theirs, not ours: the same suppressions as the tests.
# They name functions, so the reports must be symbolised: the runtime is told the symbolizer's
# place, since it does not always find one on PATH by itself.
export LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizers/lsan.supp:print_suppressions=0"
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for symbolizer in /usr/lib/llvm-16/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
    if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH="$symbolizer"; break; fi
  done
fi
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  echo "No llvm-symbolizer (package llvm-16): the leak suppressions could not match." >&2
  exit 1
fi
for target in $targets; do
  mkdir -p "fuzz/out/$target" "fuzz/corpus/$target"
  log="$out/$target.log"
  echo "== $target: $seconds s (log: $log)"
  status=0
  "./$out/${target}_fuzz" -max_total_time="$seconds" -runs="${RUNS:--1}" -timeout="${TIMEOUT:-1}" -rss_limit_mb=2048 \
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
