#!/usr/bin/python3
"""The figures of `import tervane` (docs/benchmarks.md), run by hand, not by ctest.

    bench/python_bench.py [BUILD_DIR] [--seconds 60] [--runs 7]

stream: eight channels at 62.5 kHz streamed from a Python script for --seconds on two loaded
        cores: the script runs under `taskset -c 0,1` while `stress-ng --cpu 2 --taskset 0,1`
        keeps both busy; the simulated service (the crate, not pinned) counts the underruns, and
        the script's process (its own threads and the core's: sender, worker pool) reports the
        CPU time it used while the output ran, as a share of one core.
plan:   plan() and samples() of a 2 M-word pattern (the eight mixed channels of bench_sender's
        mixed8_cyclic list: L x 8 = 2096888 words) against the window's own computation of the
        same pattern, bench_sender's pattern/mixed8_cyclic on every core, in the same run; the
        medians of --runs runs each: plan() alone, plan() with samples(out=) into an array used
        before (as the window computes into its buffers) and with samples() into a new array.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

STREAM_SCRIPT = r"""
import json, resource, sys, time, tervane
with tervane.open("VRT-0001", slot=2) as m:
    for n in range(1, 9):
        m.channel(n).ac(rms=0.5 + 0.25 * n, frequency=97.0 * n + 13.0, range="7V")
    m.start("stream")
    before, began = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
    m.wait(float(sys.argv[1]))
    after, ended = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
    plan = m.plan("stream")
    m.stop()
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(json.dumps({"cpu_percent": 100.0 * cpu / (ended - began), "seconds": ended - began,
                  "dac_rate": plan.dac_rate, "channels": len(plan.channels)}))
"""

# bench_sender's mixed8_cyclic list, as a script sets it up: custom channels of those shapes,
# amplitudes (V), frequencies (Hz) and offsets (V), on the direct range.
MIXED8 = [("sine", 7.0, 1234.567, 0.0), ("triangle", 2.0, 777.77, 0.5),
          ("saw", 3.0, 4321.5, -1.0), ("pulse", 1.0, 999.999, 0.0),
          ("sine", 0.5, 31.4159, 0.1), ("line", 0.0, 1.0, 0.3), ("sine", 9.9, 15625.3, 0.0),
          ("triangle", 1.0, 3.3, 0.0)]

PLAN_SCRIPT = r"""
import json, sys, time, tervane
shapes, runs = json.loads(sys.argv[1]), int(sys.argv[2])
m = tervane.Module()          # a plan needs no module: nothing is opened
m.accuracy_freq = 4
for n, (shape, amplitude, frequency, offset) in enumerate(shapes, 1):
    m.channel(n).custom(shape, frequency=frequency, amplitude=amplitude, offset=offset)
def median(job):
    times = []
    for _ in range(runs):
        began = time.perf_counter()
        job()
        times.append(time.perf_counter() - began)
    return 1000 * sorted(times)[len(times) // 2]
plan = m.plan("cyclic")
reused = plan.samples()
print(json.dumps({
    "plan_ms": median(lambda: m.plan("cyclic")),
    # As the window computes its blocks: into memory it has used before.
    "reused_ms": median(lambda: m.plan("cyclic").samples(out=reused)),
    # A new array each time: 16 MB of fresh pages, first touched here.
    "fresh_ms": median(lambda: m.plan("cyclic").samples()),
    "length": plan.length, "words": plan.length * len(plan.channels),
    "dac_rate": plan.dac_rate}))
"""


def start_service(build, folder):
    out = open(os.path.join(folder, "cratesim.out"), "w+")
    err = open(os.path.join(folder, "cratesim.log"), "w")
    service = subprocess.Popen([os.path.join(build, "cratesim", "cratesim"), "--port", "0"],
                               stdout=out, stderr=err)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        out.seek(0)
        line = out.readline()
        if line.startswith("port "):
            return service, int(line.split()[1])
        time.sleep(0.05)
    service.kill()
    sys.exit("python_bench: cratesim did not start")


def stream(build, seconds):
    with tempfile.TemporaryDirectory() as folder:
        service, port = start_service(build, folder)
        stress = subprocess.Popen(["stress-ng", "--cpu", "2", "--taskset", "0,1", "--quiet"])
        try:
            env = dict(os.environ, VRT_SERVICE_PORT=str(port),
                       PYTHONPATH=os.path.join(build, "python"))
            load_before = os.getloadavg()
            result = subprocess.run(["taskset", "-c", "0,1", "/usr/bin/python3", "-c",
                                     STREAM_SCRIPT, str(seconds)], env=env, check=True,
                                    capture_output=True, text=True)
            figures = json.loads(result.stdout.strip().splitlines()[-1])
            figures["loadavg_before"] = load_before
            figures["loadavg_after"] = os.getloadavg()
        finally:
            stress.terminate()
            stress.wait()
            service.terminate()
            service.wait()
        log = open(os.path.join(folder, "cratesim.log")).read()
    stops = re.findall(r"stop \([^)]*\) after ([\d.]+) s, (\d+) words received, (\d+) underruns",
                       log)
    # The first stop is the stream's; the zeroing after it is a ring of one block.
    figures["run_seconds"], figures["words"], figures["underruns"] = (float(stops[0][0]),
                                                                      int(stops[0][1]),
                                                                      int(stops[0][2]))
    return figures


def plan(build, runs):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    python = json.loads(subprocess.run(
        ["/usr/bin/python3", "-c", PLAN_SCRIPT, json.dumps(MIXED8), str(runs)], env=env,
        check=True, capture_output=True, text=True).stdout)
    listing = subprocess.run([os.path.join(build, "bench", "bench_sender"),
                              "--benchmark_list_tests"], check=True, capture_output=True,
                             text=True).stdout.split()
    # The window's own pool: every core this process may use (the largest thread count listed).
    names = [n for n in listing if n.startswith("pattern/mixed8_cyclic/threads:")]
    name = max(names, key=lambda n: int(re.search(r"threads:(\d+)", n).group(1)))
    window = json.loads(subprocess.run(
        [os.path.join(build, "bench", "bench_sender"), "--benchmark_filter=^%s$" % re.escape(name),
         "--benchmark_repetitions=%d" % runs, "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout)
    median = [b for b in window["benchmarks"] if b.get("aggregate_name") == "median"][0]
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[median["time_unit"]]
    window_ms = median["real_time"] * unit
    python.update(window_ms=window_ms, window_benchmark=name,
                  ratio_reused=python["reused_ms"] / window_ms,
                  ratio_fresh=python["fresh_ms"] / window_ms)
    return python


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=7)
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    figures = {"machine": os.uname().nodename, "cores": os.cpu_count(),
               "cpu": next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                            if l.startswith("model name")), "?")}
    figures["plan"] = plan(build, arguments.runs)
    figures["stream"] = stream(build, arguments.seconds)
    print(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
