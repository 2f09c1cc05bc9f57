#!/usr/bin/env bash
# Builds the package-inspection fuzz target with clang (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs it.  Usage: tests/mods/fuzz/run_package.sh [seconds=60] [extra libFuzzer flags...]
# The target and its working corpus go to build/fuzz/; the seed corpus in zip_corpus/ stays untouched.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-60}"
shift || true
out="${PLEXO_FUZZ_OUT:-$root/build/fuzz}"
mkdir -p "$out/zip_corpus"
mapfile -t sources < <(ls "$root"/mods/*.cpp "$root"/mods/mod_replace/*.cpp "$root"/game/*.cpp "$root"/core/util/*.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "$root/tests/mods/fuzz/package_fuzz.cpp" "${sources[@]}" \
  $(pkg-config --cflags --libs libzip libwebp) -pthread \
  -o "$out/package_fuzz"
cd "$out"
exec ./package_fuzz -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$@" \
  zip_corpus "$root/tests/mods/fuzz/zip_corpus"
