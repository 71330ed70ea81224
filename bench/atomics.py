#!/usr/bin/env python3
# Counts the atomic read-modify-write operations a run executed, function by function:
# the instructions with a lock prefix, and xchg with a memory operand (locked without
# one). Instruction counts hide them (one instruction each), while each waits for the
# processor's stores to drain; on the splitter's per-sample path they were most of the
# time.
#
#   valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file=OUT mp4split play FILE
#   bench/atomics.py OUT [TOP]
#
# Needs objdump and nm (binutils). Callgrind records run-time addresses; each object's
# load address is found by matching its functions' first addresses against nm.
import collections, re, subprocess, sys

if len(sys.argv) < 2:
    sys.exit("usage: bench/atomics.py CALLGRIND_OUT [TOP]")
top = int(sys.argv[2]) if len(sys.argv) > 2 else 25

names = {"ob": {}, "fn": {}}
def name(line):
    m = re.match(r"^c?(ob|fn)=\((\d+)\)(?: (.*))?$", line)
    if not m:
        return None
    if m.group(3):
        names[m.group(1)][m.group(2)] = m.group(3)
    return names[m.group(1)][m.group(2)]

cost = collections.Counter()  # (object, address, function) -> instructions executed
ob = fn = None
last = 0
call = False
for line in open(sys.argv[1], errors="replace"):
    line = line.rstrip("\n")
    if line.startswith(("ob=", "fn=")):
        v = name(line)
        if line.startswith("ob="):
            ob = v
        else:
            fn = v
        continue
    if line.startswith(("cob=", "cfn=")):
        name(line)
        continue
    if line.startswith("calls="):
        call = True
        continue
    # "address line cost", the address absolute, relative (+N, -N) or the last (*).
    m = re.match(r"^(0x[0-9a-f]+|[+-]\d+|\*)\s+\S+\s+(\d+)", line)
    if not m:
        continue
    a = m.group(1)
    last = int(a, 16) if a.startswith("0x") else last if a == "*" else last + int(a)
    if call:  # the cost of a call line is the callee's
        call = False
        continue
    cost[(ob, last, fn)] += int(m.group(2))

atomic = re.compile(r"^\s*([0-9a-f]+):\s+(lock\s|xchg\s+%\w+,.*\(|xchg\s+.*\(.*\),%)")
found = collections.Counter()
for obj in sorted({k[0] for k in cost if k[0] and k[0].startswith("/")}):
    dis = subprocess.run(["objdump", "-d", "--no-show-raw-insn", obj], capture_output=True, text=True).stdout
    locked = {int(m.group(1), 16) for m in map(atomic.match, dis.splitlines()) if m}
    if not locked:
        continue
    symbols = {}
    for l in subprocess.run(["nm", "-C", "--defined-only", obj], capture_output=True, text=True).stdout.splitlines():
        p = l.split(" ", 2)
        if len(p) == 3:
            symbols.setdefault(p[2], int(p[0], 16))
    first = {}
    for (o, addr, f), _ in cost.items():
        if o == obj:
            first[f] = min(first.get(f, addr), addr)
    bases = collections.Counter(a - symbols[f] for f, a in first.items() if f in symbols)
    if not bases:
        continue
    base = bases.most_common(1)[0][0]
    for (o, addr, f), c in cost.items():
        if o == obj and addr - base in locked:
            found[(f, obj.rsplit("/", 1)[-1])] += c

for (f, obj), n in found.most_common(top):
    print("%10d  %s  [%s]" % (n, f, obj))
print("%10d  in all" % sum(found.values()))
