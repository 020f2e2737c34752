#!/bin/sh
# Side by side, the same statistic (the median of REPETITIONS runs, 7 by default) and the same
# memory conditions (MEMORY=fresh, the default, or reused) on every side:
# - the whole job of a cyclic start: prepareData (bench_sender prepare/) against numpy doing the
#   same (sender_numpy.py), both delivering to a simulated service over loopback with the real
#   client library, the words checked to be identical to those prepareData sent;
# - the pattern computation alone: ours on all usable processors, 2 and 1 thread, numpy, and the
#   plain literal evaluation (the correctness reference);
# - the streaming tick against the DAC's real-time rate.
# Run it as it is for all processors and under `taskset -c 0,1` for two.
#   bench/compare_sender.sh [BUILD_DIR]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
repetitions=${REPETITIONS:-7}
memory=${MEMORY:-fresh}
cmake --build "$build" -j6 --target bench_sender cratesim vrd8api >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/bench/bench_sender" --memory="$memory" --words-dir="$out" \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/bench.json" --benchmark_out_format=json >&2
/usr/bin/python3 "$here/sender_numpy.py" --repeat "$repetitions" --memory "$memory" \
    --build "$build" --words-dir "$out" --compare "$out/bench.json"
