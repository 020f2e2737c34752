#!/usr/bin/python3
"""The data sender's work done with numpy, for a side-by-side comparison with bench_sender.

For the same fixed lists as bench/bench_sender.cpp:
- pattern: what SignalPattern::build computes (period lengths and counts, the common length, the
  fitted frequencies and every sample), the way one would with numpy (vectorised
  period search, least common multiple, whole-array formulas at every sample's exact phase);
- prepare (cyclic lists): the whole job of prepareData(true), in the fastest honest numpy
  formulation found: one exact period per channel computed once and tiled, the frames that
  prepareData sends (the shortest part that repeats the pattern whole), each period converted
  once with out= arrays as VRD8_ProcessData does (bit-identical) and its words tiled into their
  column of the data words, and
  delivered with one VRD8_Send of the real client library (ctypes) to a simulated service
  (build/cratesim/cratesim) of its own, configured as bench_sender configures its module.
Every figure is the median of --repeat runs, as compare_sender.sh takes of bench_sender's
repetitions; --memory sets the allocator as bench_sender's option of that name does.
Prints the figures as JSON, or with --compare BENCH.json (bench_sender's JSON output) the tables
side by side; with --words-dir DIR checks each list's words against DIR/<list>.u32 (the words
bench_sender --words-dir saw prepareData send).

Usage: sender_numpy.py [--repeat N] [--memory fresh|reused] [--build DIR] [--only NAME ...]
                       [--words-dir DIR] [--compare BENCH.json]
Needs Debian's python3-numpy (run it with /usr/bin/python3).
"""
import argparse
import ctypes
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

from tvrd8layout import TVRD8

SINE, TRIANGLE, SAW, PULSE, LINE = range(5)
SINE_FACTOR = 6.283185307179586
CYCLIC_LIMIT = 2096895
STREAMING_LIMIT = 134217728

# The eight AC channels of bench_program's restart: effective millivolts and hertz.
RESTART = [(1000, 1234), (2000, 777), (3000, 4321), (1500, 999), (500, 31), (6000, 15625),
           (2500, 3), (700, 10007)]

# name: (dacFrequency, cyclic, [(shape, amplitude, frequency, offset)]) as in bench_sender.cpp
LISTS = {
    "restart8_cyclic": (62500.0, True, [
        (SINE, mv * 1.4142135623730951 / 1000.0, float(hz), 0.0) for mv, hz in RESTART]),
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
# Slots whose output goes through the 1:10 divider, as in bench_sender.cpp.
DIVIDER_SLOTS = {"mixed8_cyclic": (3, 5)}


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


def layout(dac, cyclic, records):
    """The common length L, each record's fitted samples per period and its fitted period
    count."""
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
    periods = [max(counts[i], math.floor(length / spp[i])) for i in range(n)]
    return length, [length / k for k in periods], periods


def repeat_of(shape, periods, length):
    """Samples after which a record's cyclic samples repeat exactly (SignalPattern::repeatOf):
    every shape takes sample i from its phase (i k) mod L, so its k periods in L repeat after
    L / gcd(L, k); a level after one."""
    if shape == LINE:
        return 1
    return length // math.gcd(length, periods)


# The sine of every sine sample, in place.
sine = np.sin


# Samples of a sine table computed at a time: each block's passes run in the processor's caches,
# and no index array as long as the table is made.
SINE_BLOCK = 65536


def sine_into(out, s, a, o):
    """out[p] = sin((p * 2 pi) / s) * a + o for every p, in place (out is contiguous)."""
    counting = np.arange(min(SINE_BLOCK, out.size), dtype=np.float64)
    for first in range(0, out.size, SINE_BLOCK):
        x = out[first:first + SINE_BLOCK]
        np.add(counting[:x.size], float(first), out=x)
        x *= SINE_FACTOR
        x /= s
        sine(x, out=x)
        x *= a
        x += o


def period_values(shape, a, o, k, length, m):
    """Samples of a triangle, saw or pulse at the phases m / k (m = (i k) mod L, int64) of their
    periods: the first half while 2 m < L; with a whole s = L / k the formulas at the whole index
    P = m / k, otherwise with P / s taken as the product m * (1 / L)."""
    first_half = 2 * m < length
    if length % k == 0:
        s = length / k
        p = m.astype(np.float64) / np.float64(k)
        if shape == TRIANGLE:
            return np.where(first_half, ((a + a) * p) / s + o, (1 - p / s) * (a + a) + o)
        if shape == SAW:
            return (p * a) / s + o
        return np.where(first_half, a + o, o)
    u = m.astype(np.float64) * (1.0 / length)
    if shape == TRIANGLE:
        return np.where(first_half, (a + a) * u + o, (1 - u) * (a + a) + o)
    if shape == SAW:
        return u * a + o
    return np.where(first_half, a + o, o)


def phases(first, count, k, length):
    """m = (i k) mod L for the samples first .. first + count - 1."""
    return (np.arange(first, first + count, dtype=np.int64) * k) % length


def pattern(dac, cyclic, records):
    """Every record's samples as its own table, as SignalPattern::build leaves them."""
    length, fitted, periods = layout(dac, cyclic, records)
    samples = []
    for (shape, a, _, o), s, k in zip(records, fitted, periods):
        if shape == SINE:
            x = np.empty(length)
            sine_into(x, s, a, o)
        elif shape == LINE:
            x = np.full(length, o)
        else:
            x = period_values(shape, a, o, k, length, phases(0, length, k, length))
        samples.append(x)
    return length, [dac / s for s in fitted], samples


# The largest double below one half: adding it with the value's sign and truncating rounds
# halves away from zero, as lround does, for every double below 2^52 (adding 0.5 would round
# 0.49999999999999994 up).
BELOW_HALF = 0.49999999999999994


def period_words(samples, scale, slot):
    """A channel's volts converted as VRD8_ProcessData does, bit for bit: scaled to codes,
    clipped to 32767 (before the rounding: adding 0.5 would round 0.49999999999999994 up),
    rounded halves away from zero, the code in the low 16 bits and the slot above."""
    samples *= scale
    np.minimum(samples, 32767.0, out=samples)  # np.clip costs three times as much
    np.maximum(samples, -32767.0, out=samples)
    halves = np.copysign(BELOW_HALF, samples)
    samples += halves
    words = np.empty(samples.size, dtype=np.uint32)
    np.copyto(words.view(np.int32), samples, casting="unsafe")  # truncates toward zero
    words &= 0xFFFF
    words |= np.uint32(slot << 16)
    return words


def data_words(dac, records, dividers):
    """The cyclic pattern's data words, as prepareData sends them: the shortest part of the
    pattern that repeats it whole (D frames, D the least common multiple of the records'
    exact repeats), interleaved frame after frame and converted as VRD8_ProcessData does, bit
    for bit. Each channel's one exact period (a sine's m = L / gcd(L, k) samples, read from the
    table of one period of that length) is computed and converted once, with out=
    arrays, and its words are tiled into their column of the words in one strided assignment:
    every distinct sample is computed and converted once, and only the words are ever whole.
    The formulas give no NaN, so the conversion's NaN rule (0 V) is left out."""
    length, fitted, periods = layout(dac, True, records)
    n = len(records)
    repeats = [repeat_of(shape, k, length) for (shape, _, _, _), k in zip(records, periods)]
    frames_sent = 1
    for m in repeats:
        frames_sent = frames_sent * m // math.gcd(frames_sent, m)
    words = np.empty(frames_sent * n, dtype=np.uint32)
    frames = words.reshape(frames_sent, n)
    tables = {}  # sin(2 pi j / m) for j below m, one table per period length
    for i, ((shape, a, _, o), s, m, k) in enumerate(zip(records, fitted, repeats, periods)):
        if shape == SINE:
            # Its m samples hold q = k m / L periods: sample p is sin(2 pi (p q mod m) / m), a
            # permutation of the table of its period length, which channels of that length
            # share (here two tables of 62 500 and 31 250 sines instead of 500 000 sines).
            if m not in tables:
                table = np.arange(m, dtype=np.float64)
                table *= SINE_FACTOR
                table /= m
                tables[m] = np.sin(table, out=table)
            q = k * m // length
            index = np.arange(m, dtype=np.int32 if m * q < 2**31 else np.int64)
            index *= q
            np.remainder(index, m, out=index)
            period = np.take(tables[m], index)
            period *= a
            period += o
        elif shape == LINE:
            period = np.full(m, o)
        else:
            period = period_values(shape, a, o, k, length, phases(0, m, k, length))
        scale = 32767 / 1.0 if i in dividers else 32767 / 10.0
        column = frames[:, i].reshape(frames_sent // m, m)
        column[...] = period_words(period, scale, i)
    return words


class Module:
    """A simulated service of its own (cratesim on a free port, the built-in crates) and its
    module VRT-0001 slot 2, opened with the real client library and configured for a list."""

    def __init__(self, build, name):
        dac, cyclic, records = LISTS[name]
        self.service = subprocess.Popen(
            [os.path.join(build, "cratesim", "cratesim"), "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.service.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError("cratesim did not start")
        port = int(line.split()[1])
        self.lib = ctypes.CDLL(os.path.join(build, "cratesim", "libvrd8api.so"))
        self.lib.VRD8_CreateLChannel.restype = ctypes.c_uint32
        self.lib.VRD8_CreateLChannel.argtypes = [ctypes.c_int, ctypes.c_bool]
        self.lib.VRD8_Open.argtypes = [ctypes.POINTER(TVRD8), ctypes.c_uint32, ctypes.c_uint16,
                                       ctypes.c_char_p, ctypes.c_int]
        self.lib.VRD8_Send.argtypes = [ctypes.POINTER(TVRD8), ctypes.c_void_p, ctypes.c_int,
                                       ctypes.c_int]
        self.d = TVRD8()
        self.lib.VRD8_Init(ctypes.byref(self.d))
        for _ in range(100):  # the service listens once it has printed its port
            if self.lib.VRD8_Open(ctypes.byref(self.d), 0x7F000001, port, b"VRT-0001", 2) == 0:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the module did not open")
        self.dividers = DIVIDER_SLOTS.get(name, ())
        for i in range(len(records)):
            self.d.channelTable[i] = self.lib.VRD8_CreateLChannel(i + 1, i in self.dividers)
        self.d.channelCount = len(records)
        self.d.frequencyDivider = 60
        self.d.configFlag1 = 1
        self.d.ringMode = 1 if cyclic else 0
        if self.config() != 0 or self.d.dacFrequency != dac:
            raise RuntimeError("the module was not configured for " + name)

    def config(self):
        """VRD8_Config: also empties the module's buffer."""
        return self.lib.VRD8_Config(ctypes.byref(self.d))

    def send(self, words):
        return self.lib.VRD8_Send(ctypes.byref(self.d), words.ctypes.data, words.size, 1000)

    def close(self):
        self.lib.VRD8_Close(ctypes.byref(self.d))
        self.service.terminate()
        self.service.wait()


def prepare(module, name):
    """The whole job of a cyclic start, delivered: the words sent."""
    dac, _, records = LISTS[name]
    words = data_words(dac, records, module.dividers)
    if module.send(words) != words.size:
        raise RuntimeError("a send was short")
    return words


def set_memory(memory):
    """The allocator as bench_sender sets it (mallopt through ctypes)."""
    libc = ctypes.CDLL(None)
    M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
    if memory == "fresh":
        libc.mallopt(M_MMAP_THRESHOLD, 1 << 20)
    else:
        libc.mallopt(M_MMAP_THRESHOLD, 32 << 20)
        libc.mallopt(M_TRIM_THRESHOLD, 1 << 30)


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


def measure(repeat, memory, build, only, words_dir):
    """Medians of repeat runs of each list's pattern and, for a cyclic list, of its whole job."""
    set_memory(memory)
    results = {}
    for name, (dac, cyclic, records) in LISTS.items():
        if only and name not in only:
            continue
        times = []
        baseline = status_kb("VmRSS:")
        reset_peak()
        for _ in range(repeat):
            start = time.perf_counter()
            length, _, samples = pattern(dac, cyclic, records)
            times.append(time.perf_counter() - start)
            del samples
        result = {"seconds": statistics.median(times), "samples": length,
                  "peak_MB": (status_kb("VmHWM:") - baseline) / 1024.0}
        if cyclic:
            module = Module(build, name)
            try:
                times = []
                # A warm-up outside the timing, as bench_sender has: the first send to a new
                # service pays its first touch of the module's buffer, no later one does.
                module.config()
                words = prepare(module, name)
                if words_dir:
                    theirs = np.fromfile(os.path.join(words_dir, name + ".u32"), dtype="<u4")
                    result["identical"] = bool(np.array_equal(words, theirs))
                    result["differing_words"] = int(np.count_nonzero(words != theirs)) \
                        if words.size == theirs.size else -1
                del words
                baseline = status_kb("VmRSS:")  # the peak counts from the timed runs' start
                reset_peak()
                for _ in range(repeat):
                    module.config()  # empties the ring buffer, outside the timing
                    start = time.perf_counter()
                    words = prepare(module, name)
                    times.append(time.perf_counter() - start)
                    words_sent = words.size
                    del words
                result["prepare_seconds"] = statistics.median(times)
                result["prepare_peak_MB"] = (status_kb("VmHWM:") - baseline) / 1024.0
                result["words"] = int(words_sent)
            finally:
                module.close()
        results[name] = result
    return results


def benchmark_figures(path):
    """Real time in seconds and counters of each benchmark, by name: the median of the
    repetitions, or the one run."""
    with open(path) as file:
        data = json.load(file)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    figures = {}
    for entry in data["benchmarks"]:
        aggregate = entry.get("aggregate_name")
        if aggregate not in (None, "median"):
            continue
        name = entry.get("run_name", entry["name"]).split("/iterations:")[0]
        name = name.replace("/real_time", "")
        entry = dict(entry)
        entry["seconds"] = entry["real_time"] * scale[entry.get("time_unit", "ns")]
        figures[name] = entry
    return figures, data.get("context", {})


def compare(path, numpy_results, memory):
    figures, context = benchmark_figures(path)
    threads = sorted({int(name.split("threads:")[1]) for name in figures if "threads:" in name},
                     reverse=True)
    print("machine: %d processors usable (%s in all), load average %s; memory %s" % (
        len(os.sched_getaffinity(0)), context.get("num_cpus"),
        " ".join(open("/proc/loadavg").read().split()[:3]), memory))
    print()
    print("Whole job, cyclic (prepareData against numpy, both delivering to a simulated service):")
    print("| list | words | words identical | ours ms | numpy ms | ours / numpy "
          "| peak MB ours / numpy |")
    print("|---|---|---|---|---|---|---|")
    for name, result in numpy_results.items():
        entry = figures.get("prepare/" + name)
        if not entry or "prepare_seconds" not in result:
            continue
        identical = {True: "yes", False: "NO (%d differ)" % result.get("differing_words", -1),
                     None: "not checked"}[result.get("identical")]
        print("| %s | %d | %s | %.1f | %.1f | %.2f | %.0f / %.0f |" % (
            name, result["words"], identical, entry["seconds"] * 1e3,
            result["prepare_seconds"] * 1e3, entry["seconds"] / result["prepare_seconds"],
            entry["peak_MB"], result["prepare_peak_MB"]))
    print()
    print("Pattern computation alone (plain: the literal evaluation, the correctness reference):")
    header = ["list", "L", "plain ms", "numpy ms"]
    for t in threads:
        header += ["%d thr ms" % t, "numpy / ours"]
    header += ["peak MB (ours / plain / numpy)"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for name, result in numpy_results.items():
        plain = figures.get("plain/" + name)
        if not plain:
            continue
        row = [name, "%d" % plain["samples"], "%.1f" % (plain["seconds"] * 1e3),
               "%.1f" % (result["seconds"] * 1e3)]
        if int(plain["samples"]) != result["samples"]:
            row[1] += " (numpy: %d)" % result["samples"]
        peak = "?"
        for t in threads:
            entry = figures.get("pattern/%s/threads:%d" % (name, t))
            if not entry:
                row += ["-", "-"]
                continue
            row += ["%.1f" % (entry["seconds"] * 1e3),
                    "%.1f" % (result["seconds"] / entry["seconds"])]
            if t == threads[0]:
                peak = "%.0f" % entry["peak_MB"]
        row.append("%s / %.0f / %.0f" % (peak, plain["peak_MB"], result["peak_MB"]))
        print("| " + " | ".join(row) + " |")
    print()
    print("| streaming tick | ms per tick (one 50 ms block, 25000 words) "
          "| x real time (500000 words/s) |")
    print("|---|---|---|")
    for name, entry in sorted(figures.items()):
        if name.startswith("tick/"):
            print("| %s | %.2f | %.1f |" % (name[5:], entry["seconds"] * 1e3, entry["x_realtime"]))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7, help="runs per list; the median counts")
    parser.add_argument("--memory", choices=("fresh", "reused"), default="fresh")
    parser.add_argument("--build", default=os.path.join(here, "..", "build"),
                        help="build directory (cratesim, libvrd8api.so)")
    parser.add_argument("--only", nargs="*", help="these lists only")
    parser.add_argument("--words-dir", help="bench_sender --words-dir's folder, to compare")
    parser.add_argument("--compare", metavar="BENCH.json", help="bench_sender's JSON output")
    arguments = parser.parse_args()
    results = measure(arguments.repeat, arguments.memory, arguments.build, arguments.only,
                      arguments.words_dir)
    if arguments.compare:
        compare(arguments.compare, results, arguments.memory)
    else:
        json.dump(results, sys.stdout, indent=2)
        print()


if __name__ == "__main__":
    main()
