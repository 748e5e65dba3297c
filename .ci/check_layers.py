#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a file under src/ includes a header from a layer above its own
or beside it, or when a binding includes anything of the project's but the
public interface. The layers, from the bottom: platform; core and text, side
by side; reader; filter. Every layer may include the public interface,
<loan_balance.h>, and a binding (python/, postgresql/) that and its own files
alone. Every header's guard is named for its folder and file.

Usage: check_layers.py [SRC_DIR [BINDING_DIR...]]
       (default: src, python and postgresql beside this script's folder)"""
import os
import re
import sys

RANK = {"platform": 0, "core": 1, "text": 1, "reader": 2, "filter": 3}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
GUARD = re.compile(r'^#ifndef (\w+)\n#define (\w+)\n', re.MULTILINE)


def guard_fault(layer, name, text):
    """What is wrong with a header's include guard, or None."""
    want = f"LOAN_BALANCE_{layer}_{name[:-2]}_H".upper()
    found = GUARD.search(text)
    if found is None:
        return f"{layer}/{name} has no include guard {want}"
    if found.group(1) != want or found.group(2) != want:
        return f"{layer}/{name} has the include guard {found.group(1)}, not {want}"
    return None


def violations(src):
    found = []
    for layer in sorted(os.listdir(src)):
        folder = os.path.join(src, layer)
        if not os.path.isdir(folder):
            continue
        if layer not in RANK:
            found.append(f"{layer}/: not a known layer")
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as source:
                text = source.read()
            if name.endswith(".h") and (fault := guard_fault(layer, name, text)):
                found.append(fault)
            for header in INCLUDE.findall(text):
                target = header.split("/")[0] if "/" in header else None
                if target is None or target not in RANK:
                    continue  # the standard library, or the public interface
                if target != layer and RANK[target] >= RANK[layer]:
                    found.append(f"{layer}/{name} includes {header}: {target} is not below {layer}")
    return found


def binding_violations(folder):
    """A binding sees the public header and its own files: no layer of src/,
    by name or by a path that climbs out of the binding's folder."""
    found = []
    binding = os.path.basename(os.path.normpath(folder))
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".h", ".cpp")):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as source:
            text = source.read()
        if name.endswith(".h") and (fault := guard_fault(binding, name, text)):
            found.append(fault)
        for header in INCLUDE.findall(text):
            parts = header.replace("\\", "/").split("/")
            if parts[0] in RANK or ".." in parts or "src" in parts:
                found.append(f"{binding}/{name} includes {header}: a binding includes the public header alone")
    return found


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "src")
    bindings = sys.argv[2:] if len(sys.argv) > 1 else [os.path.join(here, "python"), os.path.join(here, "postgresql")]
    found = violations(src)
    for folder in bindings:
        found += binding_violations(folder)
    for line in found:
        print(line)
    if found:
        sys.exit(1)
    print("includes point down the layers (filter, reader, then core and text, then platform), bindings include "
          "the public header alone, and every guard is named for its header")


if __name__ == "__main__":
    main()
