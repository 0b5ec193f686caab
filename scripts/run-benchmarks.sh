#!/bin/sh
# Runs every benchmark of the build directory given (default: build) and prints its figures.
set -eu
build=${1:-build}
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" || echo "   ($(basename "$bench") failed with status $?)"
done
