#!/usr/bin/env bash
# Builds the fuzz target for the JSON and VDF readers with clang (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs it.  Usage: tests/mods/fuzz/run.sh [seconds=60] [extra libFuzzer flags...]
# Needs clang; the target and its working corpus go to build/fuzz/ (the seed corpus here stays untouched).
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-60}"
shift || true
out="${PLEXO_FUZZ_OUT:-$root/build/fuzz}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/tests/mods/fuzz/json_fuzz.cpp" \
  "$root/mods/json.cpp" "$root/mods/json_string.cpp" "$root/mods/mod_info.cpp" "$root/mods/install_error.cpp" \
  "$root/game/library_folders.cpp" "$root/core/util/path_utf8.cpp" "$root/core/util/utf8.cpp" \
  -o "$out/json_fuzz"
cd "$out"
exec ./json_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$@" \
  corpus "$root/tests/mods/fuzz/corpus"
