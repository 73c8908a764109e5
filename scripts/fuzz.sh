#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build/fuzz and
# runs them, each for SECONDS, all at once under `nice`.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   default: 60 seconds, every target
#   scripts/fuzz.sh --seeds                 each target over its seeds once (quick)
# Corpora grow in build/fuzz/corpus/NAME (seeded from tests/fuzz/corpus/NAME);
# findings land in build/fuzz/findings/NAME, logs in build/fuzz/logs.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(pack_index_fuzz envelope_fuzz node_line_fuzz settings_xml_fuzz
             catalogue_page_fuzz imap_response_fuzz server_requests_fuzz)
out=build/fuzz

seeds_only=0
seconds=60
if [ "${1:-}" = "--seeds" ]; then seeds_only=1; shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install-deps)" >&2; exit 2; }
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DSTOWBOX_WERROR=OFF \
  -DSTOWBOX_SANITIZE=address,undefined -DSTOWBOX_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$out" -j "${FUZZ_JOBS:-4}" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$out/logs"

if [ $seeds_only -eq 1 ]; then
  for t in "${targets[@]}"; do
    seeds=tests/fuzz/corpus/${t%_fuzz}
    mkdir -p "$out/findings/${t%_fuzz}"
    "$out/tests/fuzz/$t" -runs=0 -artifact_prefix="$out/findings/${t%_fuzz}/" "$seeds" >"$out/logs/$t.seeds.log" 2>&1 ||
      { cat "$out/logs/$t.seeds.log" >&2; echo "fuzz.sh: $t failed on its seeds" >&2; exit 1; }
    echo "$t: seeds pass"
  done
  exit 0
fi

pids=()
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  mkdir -p "$out/corpus/$name" "$out/findings/$name"
  nice -n 10 "$out/tests/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$out/findings/$name/" \
    "$out/corpus/$name" "tests/fuzz/corpus/$name" >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result=FOUND; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
  cov=$(grep -o 'cov: [0-9]*' "$out/logs/$t.log" | tail -1 | grep -o '[0-9]*' || echo '?')
  corpus=$(ls "$out/corpus/${t%_fuzz}" | wc -l)
  printf '%-22s %-6s executions %-10s coverage %-6s corpus %s\n' "$t" "$result" "$runs" "$cov" "$corpus"
done
exit $status
