#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The lanes' month loop keeps its chains in registers at every vector level:
read from the compiler's assembly of the lanes, for x86-64 (each level) and
for aarch64 (NEON, by the cross compiler, where no machine runs it here).
The loop is found in the function's control flow, as the cycle that holds
the months' multiplies, and must hold no store to the stack (a balance that
leaves its register), nor, on aarch64, which has no memory operands, any
load from it either. Registers taken from the compiler show the check finds
a spill when there is one."""
import os
import re
import shutil
import subprocess
import unittest

from ctest_entry import SOURCE, main

CXX = os.environ.get("CONSUMER_CXX", "c++")
PROCESSOR = os.environ.get("LOAN_BALANCE_TARGET_PROCESSOR", "")
SYSTEM = os.environ.get("LOAN_BALANCE_TARGET_SYSTEM", "")
LEVEL = os.environ.get("LOAN_BALANCE_VECTOR_LEVEL", "")
AARCH64_CXX = "aarch64-linux-gnu-g++"
# The release build's own: the loop as it ships.
FLAGS = ["-std=c++20", "-O3", "-DNDEBUG", "-ffp-contract=off", "-fno-fast-math",
         f"-I{SOURCE}/src", f"-I{SOURCE}/include", "-S", "-o", "-", f"{SOURCE}/src/core/lanes.cpp"]

X86 = {
    "label": re.compile(r"^(\.L\w+):"),
    "branch": re.compile(r"^\s+(j\w+)\s+(\.L\w+)"),
    "ends": re.compile(r"^\s+(ret|jmp\s+\*)"),
    "multiply": re.compile(r"^\s+v?mul[sp]d\b"),
    "spill": re.compile(r"^\s+\S+\s+.*,\s*-?\w*\(%(rsp|rbp)\)\s*$"),  # a store: the stack is the destination
}
AARCH64 = {
    "label": re.compile(r"^(\.L\w+):"),
    "branch": re.compile(r"^\s+(b\w*|b\.\w+|cbn?z|tbn?z)\s+(?:[wx]\d+,\s*)?(?:#\d+,\s*)?(\.L\w+)"),
    "ends": re.compile(r"^\s+(ret|br)\b"),
    "multiply": re.compile(r"^\s+fmul\s+v\d+\.2d"),
    "spill": re.compile(r"\[(sp|x29)\b"),  # any load or store of the stack
}


def functions(assembly, name):
    """The instructions of each function whose symbol holds `name`."""
    found, current = {}, None
    for line in assembly.splitlines():
        start = re.match(r"^(_Z\w+):$", line)
        if start:
            current = start.group(1) if name in start.group(1) else None
            if current:
                found[current] = []
        elif current and re.match(r"^\s+\.size\s", line):
            current = None
        elif current and not re.match(r"^\s+\.(cfi|p2align|align|loc)", line):
            found[current].append(line)
    return found


def month_loops(lines, syntax):
    """The instructions of each cycle of the control flow that multiplies."""
    blocks, labels = [[]], {}
    for line in lines:
        label = syntax["label"].match(line)
        if label:
            blocks.append([])
            labels[label.group(1)] = len(blocks) - 1
        blocks[-1].append(line)
        if syntax["branch"].match(line) or syntax["ends"].match(line):
            blocks.append([])
    edges = {}
    for i, block in enumerate(blocks):
        last = next((line for line in reversed(block) if line.strip() and not syntax["label"].match(line)), "")
        branch = syntax["branch"].match(last)
        edges[i] = []
        if branch and branch.group(2) in labels:
            edges[i].append(labels[branch.group(2)])
        unconditional = branch and branch.group(1) in ("jmp", "b")
        if not unconditional and not syntax["ends"].match(last) and i + 1 < len(blocks):
            edges[i].append(i + 1)
    # Tarjan's strongly connected components.
    index, low, stack, on_stack, components = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            components.append(component)

    for v in edges:
        if v not in index:
            visit(v)
    loops = []
    for component in components:
        cyclic = len(component) > 1 or component[0] in edges[component[0]]
        body = [line for b in sorted(component) for line in blocks[b]]
        if cyclic and any(syntax["multiply"].match(line) for line in body):
            loops.append(body)
    return loops


def spills(compiler, extra, name, syntax):
    assembly = subprocess.run([compiler, *extra, *FLAGS], capture_output=True, text=True, check=True).stdout
    kernels = functions(assembly, name)
    if not kernels:
        raise AssertionError(f"no {name} in the assembly")
    found = {}
    for symbol, lines in kernels.items():
        loops = month_loops(lines, syntax)
        if not loops:
            raise AssertionError(f"no month loop found in {symbol}")
        found[symbol] = [line.strip() for loop in loops for line in loop if syntax["spill"].search(line)]
    return found


class LanesRegisters(unittest.TestCase):
    def check(self, compiler, extra, levels, syntax, taken):
        for level in levels:
            found = spills(compiler, extra, f"{level}_lanes10step_group", syntax)
            self.assertTrue(found, f"no {level} level in the assembly")
            for symbol, stack in found.items():
                self.assertEqual(stack, [], f"{level}: the month loop of {symbol} goes through the stack")
            # With registers taken, the same loop must be seen to spill.
            found = spills(compiler, extra + taken, f"{level}_lanes10step_group", syntax)
            self.assertTrue(any(found.values()), f"{level}: no spill found with {len(taken)} registers taken")

    def test_x86_levels_keep_their_chains_in_registers(self):
        if PROCESSOR not in ("x86_64", "AMD64") or shutil.which(CXX) is None or "clang" in os.path.basename(CXX):
            self.skipTest(f"reads GCC's x86-64 assembly; this build is for {PROCESSOR} with {CXX}")
        # Every x86 level where they are chosen at run time (x86-64 Linux), else the one built.
        if LEVEL:
            levels = [{"sse2": "baseline"}.get(LEVEL, LEVEL)]
        else:
            levels = ["avx512", "avx2", "baseline", "generic"] if SYSTEM == "Linux" else ["baseline", "generic"]
        flags = {"avx512": ["-march=x86-64-v4", "-DLOAN_BALANCE_VECTOR_LEVEL_AVX512"],
                 "avx2": ["-march=x86-64-v3", "-DLOAN_BALANCE_VECTOR_LEVEL_AVX2"],
                 "sse2": ["-DLOAN_BALANCE_VECTOR_LEVEL_SSE2"], "generic": ["-DLOAN_BALANCE_VECTOR_LEVEL_GENERIC"]}
        extra = flags.get(LEVEL, [])
        taken = [f"-ffixed-xmm{r}" for r in range(3, 32)]
        self.check(CXX, extra, levels, X86, taken)

    def test_neon_keeps_balances_factors_and_payments_in_registers(self):
        if shutil.which(AARCH64_CXX) is None:
            self.skipTest(f"needs the aarch64 cross compiler (Debian: g++-aarch64-linux-gnu)")
        taken = [f"-ffixed-v{r}" for r in range(16, 28)]
        self.check(AARCH64_CXX, [], ["baseline"], AARCH64, taken)


if __name__ == "__main__":
    main()
