#!/usr/bin/python3
"""The data sender's pattern computed with numpy, for a side-by-side comparison.

Computes, for the same fixed lists as bench/bench_sender.cpp, what prepareData computes: period
lengths and counts, the common length, the chunks, the fitted frequencies and every sample, the
way one would with numpy (vectorised period search, least common multiple, whole-array
formulas). Prints the time and peak memory of each list as JSON, or, with --compare BENCH.json
(the benchmark's JSON output), a table of everything side by side.

Usage: sender_numpy.py [--repeat N] [--compare BENCH.json]
Needs Debian's python3-numpy (run it with /usr/bin/python3).
"""
import argparse
import json
import math
import sys
import time

import numpy as np

SINE, TRIANGLE, SAW, PULSE, LINE = range(5)
SINE_FACTOR = 6.283185307179586
CYCLIC_LIMIT = 2096895
STREAMING_LIMIT = 134217728
CHUNK_WORDS = 2096895.0

# name: (dacFrequency, cyclic, [(shape, amplitude, frequency, offset)]) as in bench_sender.cpp
LISTS = {
    "mixed8_cyclic": (62500.0, True, [
        (SINE, 7.0, 1234.567, 0.0), (TRIANGLE, 2.0, 777.77, 0.5), (SAW, 3.0, 4321.5, -1.0),
        (PULSE, 1.0, 999.999, 0.0), (SINE, 0.5, 31.4159, 0.1), (LINE, 0.0, 0.0, 0.3),
        (SINE, 9.9, 15625.3, 0.0), (TRIANGLE, 1.0, 3.3, 0.0)]),
    "sine7_cyclic": (500000.0, True, [(SINE, 1.0, 7.0, 0.0)]),
    "sine_stream": (500000.0, False, [(SINE, 7.07, 1234.567, 0.0)]),
    "find8_stream": (62500.0, False, [
        (SINE, 1.0, 62500 / 997.0, 0.0), (SAW, 1.0, 62500 / 991.0, 0.0),
        (PULSE, 1.0, 62500 / 983.0, 0.0), (TRIANGLE, 1.0, 62500 / 977.0, 0.0),
        (LINE, 0.0, 0.0, 1.0), (LINE, 0.0, 0.0, 2.0), (LINE, 0.0, 0.0, 3.0),
        (LINE, 0.0, 0.0, 4.0)]),
}


def round_half_away(x):
    """Rounding to the nearest integer, halves away from zero (x >= 0)."""
    whole = np.floor(x)
    return whole + (x - whole >= 0.5)


def period_count(spp, limit):
    """First k with k * spp whole, or for which k + 1 periods would reach the limit."""
    first = 1
    block = 1024
    while True:
        k = np.arange(first, first + block, dtype=np.float64)
        product = k * spp
        stop = (product == np.floor(product)) | (round_half_away((k + 1) * spp) >= limit)
        hits = np.flatnonzero(stop)
        if hits.size:
            return first + int(hits[0])
        first += block
        block = min(2 * block, 1 << 20)


def common_length(lengths, limit):
    largest = max(lengths)
    if all(largest % length == 0 for length in lengths):
        return largest
    multiple = math.lcm(*lengths)
    return multiple if multiple < limit else limit


def chunk_count(length, channels, cyclic):
    if cyclic:
        return 1
    least = max(1, math.ceil(length * channels / CHUNK_WORDS))
    if length % least == 0:
        return least
    best = length
    for d in range(1, math.isqrt(length) + 1):
        if length % d == 0:
            for divisor in (d, length // d):
                if least < divisor < best:
                    best = divisor
    return best


def pattern(dac, cyclic, records):
    n = len(records)
    limit = (CYCLIC_LIMIT if cyclic else STREAMING_LIMIT) // n
    spp, lengths, counts = [], [], []
    for shape, _, frequency, _ in records:
        if shape == LINE:
            spp.append(2.0)
            lengths.append(2)
            counts.append(1)
            continue
        if not (frequency > 0 and dac > 2 * frequency):
            raise ValueError("frequency too high")
        s = dac / frequency
        k = period_count(s, limit)
        spp.append(s)
        counts.append(k)
        lengths.append(int(round_half_away(np.float64(k) * s)))
    length = common_length(lengths, limit)
    chunks = chunk_count(length, n, cyclic)
    samples, fitted = [], []
    for i, (shape, a, _, o) in enumerate(records):
        k = max(counts[i], math.floor(length / spp[i]))
        s = length / k
        fitted.append(dac / s)
        if shape == SINE:
            x = np.arange(length, dtype=np.float64)
            x *= SINE_FACTOR
            x /= s
            np.sin(x, out=x)
            x *= a
            x += o
        elif shape == LINE:
            x = np.full(length, o)
        else:
            r = int(round_half_away(s))
            h = int(round_half_away(0.5 * s))
            p = np.arange(min(r, length), dtype=np.float64)
            if shape == TRIANGLE:
                period = np.where(p < h, ((a + a) * p) / s + o, (1 - p / s) * (a + a) + o)
            elif shape == SAW:
                period = (p * a) / s + o
            else:
                period = np.where(p < h, a + o, o)
            x = np.resize(period, length)
        samples.append(x)
    return length, chunks, fitted, samples


def status_kb(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
    except OSError:
        pass


def measure(repeat):
    results = {}
    for name, (dac, cyclic, records) in LISTS.items():
        best = math.inf
        baseline = status_kb("VmRSS:")
        reset_peak()
        for _ in range(repeat):
            start = time.perf_counter()
            length, chunks, _, samples = pattern(dac, cyclic, records)
            best = min(best, time.perf_counter() - start)
            del samples
        results[name] = {"seconds": best, "samples": length, "chunks": chunks,
                         "peak_MB": (status_kb("VmHWM:") - baseline) / 1024.0}
    return results


def benchmark_figures(path):
    """Median real time in seconds and counters of each benchmark, by name."""
    with open(path) as file:
        data = json.load(file)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    figures = {}
    for entry in data["benchmarks"]:
        name = entry["name"].replace("/real_time", "")
        aggregate = entry.get("aggregate_name")
        if aggregate not in (None, "median"):
            continue
        name = name.replace("_median", "")
        entry = dict(entry)
        entry["seconds"] = entry["real_time"] * scale[entry.get("time_unit", "ns")]
        figures[name] = entry
    return figures, data.get("context", {})


def compare(path, numpy_results):
    figures, context = benchmark_figures(path)
    threads = sorted({int(name.split("threads:")[1]) for name in figures if "threads:" in name},
                     reverse=True)
    print("machine: %s CPUs, %s MHz" % (context.get("num_cpus"), context.get("mhz_per_cpu")))
    header = ["list", "L", "chunks", "plain ms", "numpy ms"]
    for t in threads:
        header += ["%d thr ms" % t, "x plain", "x numpy"]
    header += ["peak MB (ours / plain / numpy)"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for name in LISTS:
        plain = figures.get("plain/" + name)
        ours = numpy_results[name]
        if not plain:
            continue
        row = [name, "%d" % plain["samples"], "%d" % plain["chunks"],
               "%.1f" % (plain["seconds"] * 1e3), "%.1f" % (ours["seconds"] * 1e3)]
        if int(plain["samples"]) != ours["samples"] or int(plain["chunks"]) != ours["chunks"]:
            row[1] += " (numpy: %d, %d chunks)" % (ours["samples"], ours["chunks"])
        peak = "?"
        for t in threads:
            entry = figures.get("pattern/%s/threads:%d" % (name, t))
            if not entry:
                row += ["-", "-", "-"]
                continue
            row += ["%.1f" % (entry["seconds"] * 1e3),
                    "%.1f" % (plain["seconds"] / entry["seconds"]),
                    "%.1f" % (ours["seconds"] / entry["seconds"])]
            if t == threads[0]:
                peak = "%.0f" % entry["peak_MB"]
        row.append("%s / %.0f / %.0f" % (peak, plain["peak_MB"], ours["peak_MB"]))
        print("| " + " | ".join(row) + " |")
    print()
    print("| streaming tick | ms per tick (524288 words) | x real time (500000 words/s) |")
    print("|---|---|---|")
    for name, entry in sorted(figures.items()):
        if name.startswith("tick/"):
            print("| %s | %.2f | %.1f |" % (name[5:], entry["seconds"] * 1e3, entry["x_realtime"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per list, the best counts")
    parser.add_argument("--compare", metavar="BENCH.json", help="bench_sender's JSON output")
    arguments = parser.parse_args()
    results = measure(arguments.repeat)
    if arguments.compare:
        compare(arguments.compare, results)
    else:
        json.dump(results, sys.stdout, indent=2)
        print()


if __name__ == "__main__":
    main()
