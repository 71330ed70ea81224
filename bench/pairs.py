#!/usr/bin/env python3
# Paired runs of one mp4split command from two build directories, pinned to one
# processor: the two in turn (the first of a pair alternating) after three warm-ups,
# the ratio taken pair by pair. Wall time around a plain run, task-clock and page
# faults from `perf stat` of a second run, peak memory (`/usr/bin/time -f %M`)
# the median of five more. OUT in the arguments is a directory emptied (and synced)
# before every run, for demux.
#
#   bench/pairs.py BEFORE_BUILD AFTER_BUILD CPU PAIRS COMMAND ARGS...
#   bench/pairs.py /tmp/before build 11 21 info samples/sample.mp4
#   bench/pairs.py /tmp/before build 11 15 demux movie_hevc_1080p.mp4 -o OUT --force
#
# Needs taskset, perf and /usr/bin/time. The registry is a file that does not
# exist, so that each build uses the module beside it.
import os, shutil, statistics, subprocess, sys, tempfile, time

if len(sys.argv) < 6:
    sys.exit("usage: bench/pairs.py BEFORE_BUILD AFTER_BUILD CPU PAIRS COMMAND ARGS...")
before, after, cpu, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
args = sys.argv[5:]
work = tempfile.mkdtemp(prefix="mp4split-pairs-")
env = dict(os.environ, MP4SPLIT_REGISTRY=os.path.join(work, "no-registry.txt"))
out = os.path.join(work, "out")
stat = os.path.join(work, "stat.txt")
def argv(tool): return [x.replace("OUT", out) for x in [tool + "/mp4split"] + args]
def run(tool):
    shutil.rmtree(out, ignore_errors=True)
    os.sync()
    t0 = time.perf_counter()
    p = subprocess.run(["taskset", "-c", cpu] + argv(tool), stdout=subprocess.DEVNULL, env=env)
    t = time.perf_counter() - t0
    assert p.returncode == 0, p.returncode
    shutil.rmtree(out, ignore_errors=True)
    os.sync()
    subprocess.run(["perf", "stat", "-x,", "-o", stat, "-e", "task-clock,page-faults", "taskset", "-c", cpu] + argv(tool),
                   stdout=subprocess.DEVNULL, env=env, check=True)
    v = {}
    for line in open(stat):
        f = line.strip().split(",")
        if len(f) > 2: v[f[2]] = float(f[0])
    return t * 1e3, v["task-clock"], v["page-faults"]
def rss(tool):
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stat] + argv(tool), stdout=subprocess.DEVNULL, env=env, check=True)
    return int(open(stat).read().split()[-1]) / 1024
for _ in range(3):
    run(before); run(after)
rows = {before: [], after: []}
ratios, cratios = [], []
for i in range(n):
    order = (before, after) if i % 2 == 0 else (after, before)
    r = {tool: run(tool) for tool in order}
    for tool in r: rows[tool].append(r[tool])
    ratios.append(r[after][0] / r[before][0])
    cratios.append(r[after][1] / r[before][1])
def med(tool, k): return statistics.median(x[k] for x in rows[tool])
print(" ".join(args), f"({n} pairs, cpu {cpu})")
for name, tool in (("before", before), ("after", after)):
    m = statistics.median(rss(tool) for _ in range(5))
    print(f"  {name:6}: wall {med(tool,0):7.2f} ms  task-clock {med(tool,1):7.2f} ms  page-faults {med(tool,2):6.0f}  max RSS {m:5.1f} MiB")
print(f"  after/before wall {statistics.median(ratios):.3f} ({min(ratios):.3f}-{max(ratios):.3f}), "
      f"task-clock {statistics.median(cratios):.3f} ({min(cratios):.3f}-{max(cratios):.3f})")
shutil.rmtree(work, ignore_errors=True)
