#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang++ into build-fuzz/ and runs each one in turn.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   fuzz each TARGET (default: all) for SECONDS (default: 600)
#   scripts/fuzz.sh --check                 say whether this machine can fuzz; exit 0 when it can
#
# Environment: NORVA_FUZZ_JOBS build jobs (default 2), NORVA_FUZZ_CXX the compiler (default: clang++),
# NORVA_FUZZ_BUILD_DIR (default: build-fuzz/ in the checkout).
#
# Each target starts from a scratch copy of its seed corpus, so the seeds in the repository stay as they
# are. Crash inputs and logs are kept under <build dir>/runs/<time>/<target>/. Without clang++ or the
# libFuzzer runtime there is nothing to run: the script says so and exits 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_src="$here/tests/fuzz"
build="${NORVA_FUZZ_BUILD_DIR:-$here/build-fuzz}"
all_targets=(fuzz_codec fuzz_http_request fuzz_phone_routes)
# A peer's frame is rarely bigger than a few KiB; an HTTP exchange needs room for a header block (8 KiB
# limit) plus a body or a second request. The phone routes' inputs are a few connections of small requests
# and upload bodies of a few KiB, which keeps each input quick.
declare -A max_len=([fuzz_codec]=16384 [fuzz_http_request]=65536 [fuzz_phone_routes]=32768)

find_cxx() {
  if [ -n "${NORVA_FUZZ_CXX:-}" ]; then
    command -v "$NORVA_FUZZ_CXX" || true
    return
  fi
  local candidate
  for candidate in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return
    fi
  done
}

# Prints what was found, or why fuzzing is impossible here; the status tells which.
check() {
  local cxx probe status=0
  cxx="$(find_cxx)"
  if [ -z "$cxx" ]; then
    echo "no clang++ found (on Debian 12: apt-get install clang libclang-rt-14-dev)"
    return 1
  fi
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe/probe.cpp"
  if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
      >"$probe/log" 2>&1; then
    echo "$cxx cannot link a libFuzzer target (on Debian 12: apt-get install libclang-rt-14-dev): $(head -c 300 "$probe/log")"
    status=1
  else
    echo "$cxx ($("$cxx" --version | head -n 1)) with libFuzzer"
  fi
  rm -rf "$probe"
  return $status
}

if [ "${1:-}" = "--check" ]; then
  check
  exit $?
fi

seconds="${1:-600}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS] [TARGET...]   (targets: ${all_targets[*]})" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  if [ -z "${max_len[$target]:-}" ]; then
    echo "unknown fuzz target '$target' (targets: ${all_targets[*]})" >&2
    exit 2
  fi
done

if ! found="$(check)"; then
  echo "fuzz: skipped: $found"
  exit 0
fi
cxx="$(find_cxx)"
echo "fuzz: $found"

cmake -S "$fuzz_src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "${NORVA_FUZZ_JOBS:-2}" --target "${targets[@]}"

run_dir="$build/runs/$(date +%Y%m%d-%H%M%S)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

summary=()
failed=0
for target in "${targets[@]}"; do
  out="$run_dir/$target"
  mkdir -p "$out/artifacts" "$scratch/$target"
  cp "$fuzz_src/corpus/$target/"* "$scratch/$target/"
  seeds=$(ls "$scratch/$target" | wc -l)
  echo "fuzz: $target for ${seconds}s (log: $out/fuzz.log)"
  set +e
  "$build/$target" "$scratch/$target" \
    -dict="$fuzz_src/$target.dict" \
    -max_len="${max_len[$target]}" \
    -rss_limit_mb=2048 \
    -timeout=30 \
    -max_total_time="$seconds" \
    -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" \
    >"$out/fuzz.log" 2>&1
  status=$?
  set -e
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz.log" | tail -n 1 | grep -o '[0-9]*$' || true)"
  corpus=$(ls "$scratch/$target" | wc -l)
  # Slow units are only a note; everything else libFuzzer writes there is a failure.
  mapfile -t findings < <(find "$out/artifacts" -type f ! -name 'slow-unit-*' | sort)
  if [ "$status" -eq 0 ] && [ ${#findings[@]} -eq 0 ]; then
    summary+=("$(printf '  %-20s ok      %12s runs   corpus %s -> %s' "$target" "${runs:-?}" "$seeds" "$corpus")")
    continue
  fi
  failed=1
  summary+=("$(printf '  %-20s FAILED  %12s runs   (exit %s) %s' "$target" "${runs:-?}" "$status" "${findings[*]:-}")")
  echo
  echo "=============== $target FAILED (exit $status) ==============="
  echo "--- the report (full log: $out/fuzz.log) ---"
  # From the first line of the report on: a broken invariant, an escaped exception or a sanitizer's error.
  report="$(sed -n '/^invariant broken\|^terminate called\|^==[0-9]*== *ERROR\|^[^ ]*: runtime error/,$p' \
    "$out/fuzz.log" | head -n 60 || true)"
  if [ -n "$report" ]; then echo "$report"; else tail -n 40 "$out/fuzz.log"; fi
  for finding in "${findings[@]}"; do
    echo "--- input $finding ($(stat -c %s "$finding") bytes), hex (at most the first 2048 bytes):"
    hex "$finding" | head -c 4096 || true
    echo
    echo "--- reproduce: $build/$target $finding"
  done
  echo "=============== end of $target ==============="
  echo
done

echo "fuzz summary (${seconds}s per target):"
printf '%s\n' "${summary[@]}"
exit $failed
