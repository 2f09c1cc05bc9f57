#!/usr/bin/env bash
# Builds the fuzz target for the picture decoders with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs it.  Usage: tests/core/render/decode/fuzz/run.sh [seconds=60] [flags...]
# The target and its working corpus go to build/fuzz-decode/; the seed corpus here (small pictures of
# every format, and inputs that once failed) stays untouched. The system decoders are not
# instrumented; our parsing, composing and bounds are.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../../.." && pwd)"
seconds="${1:-60}"
shift || true
out="${PLEXO_FUZZ_OUT:-$root/build/fuzz-decode}"
mkdir -p "$out/corpus"
# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags librsvg-2.0 libpng libjpeg libgif libwebp libxml-2.0) \
  "$root/tests/core/render/decode/fuzz/decode_fuzz.cpp" \
  "$root"/core/render/decode/*.cpp \
  $(pkg-config --libs librsvg-2.0 libpng libjpeg libgif libwebp libxml-2.0) \
  -o "$out/decode_fuzz"
cd "$out"
exec ./decode_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 "$@" \
  corpus "$root/tests/core/render/decode/fuzz/corpus"
