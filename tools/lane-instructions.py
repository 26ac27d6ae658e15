#!/usr/bin/env python3
"""Instructions per sample of the Lite at each level of the engine: the
compiler's code for the plain form and each wide-form level, counted as the
processor runs it, on the Lite's sound (zarnet-lane-count: Clean 24 dB
low-pass, synced sine LFO, the host parameters' defaults).

Method: every instruction executed by the engine's run() on one 128-sample
stereo slice in steady state (the fourth), its callees included, divided by
128 (the effect frame around it, the same plain code at every level, is left
out: it reads the clock for its load figure). Levels
the build machine's processor runs (x86-64: plain, sse2, avx2, avx512) are
single-stepped under gdb (which agrees with valgrind's count); the arm64
build's (plain, neon, portable) run under qemu's user-mode emulator, counted
from its trace of every translated block and how often it ran (which agrees
with single-stepping under gdb through qemu's debugger stub). No speed is
measured.

Usage: lane-instructions.py [--x86 BUILD] [--arm64 BUILD] (each holding
zarnet-lane-count; a build that lacks it is left out)"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

BLOCK = 128
WARM = 3  # blocks before the one counted
# The engine's work on one slice (the frame around it reads the clock for its
# load figure, which no count could repeat); the frame calls it once a block.
RUN = "zarnet::EngineT<%s>::run(double*, double*, int)"
CALLER = "bm::fx::Processor::render("


def run_of(level):
    return RUN % ("true" if level == "plain" else "false")

GDB_SCRIPT = r"""
import gdb
gdb.execute("set pagination off")
gdb.execute("set confirm off")
# At its first instruction, so the count starts where qemu's does.
bp = gdb.Breakpoint("*'" + RUN + "'", internal=True)
gdb.execute("run", to_string=True)
for _ in range(WARM):
    gdb.execute("continue", to_string=True)
bp.enabled = False
ret = gdb.newest_frame().older().pc()
sp0 = int(gdb.parse_and_eval("$sp"))
n = 0
pc = int(gdb.parse_and_eval("$pc"))
while True:
    gdb.execute("stepi", to_string=True)
    was, pc = pc, int(gdb.parse_and_eval("$pc"))
    # A repeated string instruction stops after each of its rounds; it is one
    # instruction, as qemu counts it.
    if pc != was:
        n += 1
    if pc == ret and int(gdb.parse_and_eval("$sp")) > sp0:
        break
print("COUNTED", n)
gdb.execute("kill", to_string=True)
"""


def samples():
    return (WARM + 2) * BLOCK


def by_gdb(program, level):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write("RUN = %r\nWARM = %d\n" % (run_of(level), WARM) + GDB_SCRIPT)
    try:
        out = subprocess.run(["gdb", "-q", "-batch", "-x", f.name, "--args", program, level, str(samples())],
                             capture_output=True, text=True, timeout=3600).stdout
    finally:
        os.unlink(f.name)
    m = re.search(r"^COUNTED (\d+)$", out, re.M)
    if not m:
        raise SystemExit(f"gdb could not count {program} {level}:\n{out}")
    return int(m.group(1))


def symbols(objdump, program, run):
    """run()'s address, and the addresses the frame's calls through the
    engine's table of virtual functions return to (run() is one of them)."""
    code = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", program], capture_output=True, text=True,
                          check=True).stdout
    entry, returns, inside, previous_call = None, set(), False, False
    for line in code.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            inside = m.group(2).startswith(CALLER)
            if m.group(2) == run:
                entry = int(m.group(1), 16)
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not m:
            continue
        if previous_call:
            returns.add(int(m.group(1), 16))
        previous_call = inside and (m.group(2) == "blr" or (m.group(2) == "call" and m.group(3).startswith("*")))
    return entry, returns


def by_qemu(qemu, objdump, program, level):
    """Counts from qemu's trace: each translated block's instructions (in_asm)
    times each time it runs (exec, with chaining off so every run shows)."""
    entry, returns = symbols(objdump, program, run_of(level))
    # qemu names where the program's code went (start_code): the executable
    # segment's address plus the program's load address.
    segments = subprocess.run(["readelf", "-lW", program], capture_output=True, text=True, check=True).stdout
    code_at = next(int(m.group(1), 16) for m in re.finditer(r"^\s+LOAD\s+\S+\s+(0x[0-9a-f]+)\s+\S+\s+\S+\s+\S+\s+(.*)$",
                                                              segments, re.M) if "E" in m.group(2))
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "trace")
        cpu = ["-cpu", "max"] if "x86_64" in qemu else []
        subprocess.run([qemu] + cpu + ["-d", "page,in_asm,exec,nochain", "-D", log, program, level, str(samples())],
                       check=True, timeout=3600)
        sizes, base, calls, counting, total = {}, None, 0, False, 0
        current, count, last = None, 0, None
        with open(log, errors="replace") as f:
            for line in f:
                if line.startswith("IN:"):
                    current, count = None, 0
                    continue
                m = re.match(r"^0x([0-9a-f]+):\s", line)
                if m:
                    pc = int(m.group(1), 16)
                    if current is None:
                        current = pc
                    count += 1
                    sizes[current] = count
                    continue
                m = re.match(r"^start_code\s+0x([0-9a-f]+)", line)
                if m:
                    base = int(m.group(1), 16) - code_at
                    continue
                m = re.match(r"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/", line)
                if not m:
                    continue
                pc = int(m.group(1), 16)
                if not counting and pc == base + entry:
                    calls += 1
                    counting = calls == WARM + 1
                if counting:
                    if pc - base in returns:
                        return total
                    # x86's repeated string instructions run as a block of
                    # their own once per round: one instruction, as gdb counts.
                    if not (pc == last and sizes[pc] == 1):
                        total += sizes[pc]
                last = pc
    raise SystemExit(f"qemu's trace of {program} {level} did not show the block counted")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--x86", default="build")
    ap.add_argument("--arm64", default="build-arm64")
    args = ap.parse_args()
    rows = []
    x86 = os.path.join(args.x86, "zarnet-lane-count")
    arm = os.path.join(args.arm64, "zarnet-lane-count")
    if os.path.exists(x86):
        for level in ("plain", "sse2", "avx2", "avx512"):
            r = subprocess.run([x86, level, "1"], capture_output=True, text=True)
            if r.returncode != 0:
                rows.append(("x86-64", level, None))
                continue
            rows.append(("x86-64", level, by_gdb(x86, level)))
    if os.path.exists(arm):
        for level in ("plain", "neon", "portable"):
            rows.append(("aarch64", level, by_qemu("qemu-aarch64", "aarch64-linux-gnu-objdump", arm, level)))
    print("architecture  level     instructions per sample (one 128-sample stereo block)")
    for arch, level, count in rows:
        figure = "not on this processor" if count is None else f"{count / BLOCK:.0f}"
        print(f"{arch:13} {level:9} {figure}")


if __name__ == "__main__":
    sys.exit(main())
