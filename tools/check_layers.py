#!/usr/bin/env python3
"""Checks that the folders of app/foundation include only folders below them.

The order below is the layering: a folder may include itself and the folders
before it, never one after it. services/ holds interfaces and may include only
the scope's core. Tests may reach anything.
"""
import os
import re
import sys

ORDER = ["core", "async", "ffi", "options", "util", "state", "services", "theme", "window", "ui",
         "links", "server", "http", "multiwindow", "startup"]
ONLY = {"services": {"core", "services"}}

root = os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "app", "foundation")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
faults = []
for folder, _, files in os.walk(root):
    rel = os.path.relpath(folder, root)
    if rel == ".":
        continue
    layer = rel.split(os.sep)[0]
    if layer not in ORDER:
        if any(f.endswith((".h", ".cpp")) for f in files):
            faults.append(f"{rel}: folder not in the layer order of tools/check_layers.py")
        continue
    for name in files:
        if not name.endswith((".h", ".cpp")) or name.endswith("_test.cpp"):
            continue
        path = os.path.join(folder, name)
        for target in include.findall(open(path, encoding="utf-8").read()):
            first = target.split("/")[0]
            if "/" not in target or first not in ORDER:
                continue  # a header of the bridge, of the same folder or of a library
            allowed = ONLY.get(layer)
            if allowed is not None and first not in allowed:
                faults.append(f"{os.path.join(rel, name)} includes {target}: {layer}/ may include only {sorted(allowed)}")
            elif ORDER.index(first) > ORDER.index(layer):
                faults.append(f"{os.path.join(rel, name)} includes {target}, a folder above {layer}/")
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
