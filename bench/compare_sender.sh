#!/bin/sh
# Side by side: the data sender's pattern computation (bench_sender: ours on every core and on 2
# threads, and a plain single-thread evaluation), numpy computing the same samples
# (sender_numpy.py), and the streaming tick against the DAC's real-time rate.
#   bench/compare_sender.sh [BUILD_DIR]   (default: build)   REPETITIONS=3 by default
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
repetitions=${REPETITIONS:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/bench/bench_sender" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/bench.json" --benchmark_out_format=json >&2
/usr/bin/python3 "$here/sender_numpy.py" --repeat "$repetitions" --compare "$out/bench.json"
