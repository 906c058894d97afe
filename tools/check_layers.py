#!/usr/bin/env python3
"""Checks the layering of app/: no folder includes or links a folder above it.

LAYERS goes from the bottom up; a folder may include and link itself and the folders
before it, never one after it. Each top-level folder of app/ is one layer or a run of layers
that stand together, so the order reads as the list of top-level folders; a folder's
sub-folders are parts of its layer unless the order names them (foundation/, dialogs/,
input/ and session/ keep an inner order). Folders in one group (a tuple) stand side by side and
reach neither each other nor anything above. Every header of app/ is included with its
folder (`#include "session/ffi.h"`), so an include names its layer. Tests and the
fixtures under app/testing may reach anything.
"""
import os
import re
import sys

LAYERS = [
    "bridge",
    "foundation/core", "foundation/async", "foundation/ffi", "foundation/options", "foundation/util",
    "foundation/state", "foundation/services", "foundation/theme", "foundation/window", "foundation/ui",
    "foundation/links", "foundation/server", "foundation/http", "foundation/multiwindow", "foundation/startup",
    ("dialogs/controls", "dialogs/menu", "dialogs/manager"), "dialogs/prompts", "dialogs/tabs", "dialogs/overlays", "dialogs/settings",
    "peers",
    "render",
    "input", "input/shortcuts", "input/touch",
    "session", "session/adapters",
    ("remote", "home"),
    ("workspace", "cm", "transfer", "admin", "peer_views"),
    "access",  # the account's administration: on the workspace's service client
    "",  # the module's entry point
]
# Interfaces only: they may include nothing but the scope's core.
ONLY = {"foundation/services": {"foundation/core", "foundation/services"}}
EXEMPT = ("testing",)


def picture():
    """The layer order as docs/architecture.md shows it: the top layer first."""
    rows = []
    for layer in reversed(LAYERS):
        names = layer if isinstance(layer, tuple) else (layer,)
        rows.append("  " + " | ".join(f"{n}/" if n else "entry.cpp" for n in names))
    return "\n".join(rows) + "\n"


args = [a for a in sys.argv[1:] if not a.startswith("--")]
if "--picture" in sys.argv[1:]:
    sys.stdout.write(picture())
    sys.exit(0)
root = os.path.abspath(args[0] if args else ".")
app = os.path.join(root, "app")

rank = {}
for i, layer in enumerate(LAYERS):
    for name in layer if isinstance(layer, tuple) else (layer,):
        rank[name] = i


def layer_of(rel_path):
    """The deepest layer folder that holds `rel_path` (a path relative to app/)."""
    folder = os.path.dirname(rel_path)
    while True:
        if folder in rank:
            return folder
        if not folder:
            return None
        folder = os.path.dirname(folder)


def is_test(name):
    return name.endswith("_test.cpp") or "fixture" in name


faults = []
# The layers of one top-level folder stand together: the order is the list of folders.
tops = []
for layer in LAYERS:
    for top in dict.fromkeys(n.split("/")[0] for n in (layer if isinstance(layer, tuple) else (layer,))):
        if tops and tops[-1] == top:
            continue
        if top in tops:
            faults.append(f"the layers of {top}/ do not stand together in the layer order")
        tops.append(top)
for entry in sorted(os.listdir(app)):
    if os.path.isdir(os.path.join(app, entry)) and entry not in EXEMPT and entry not in tops:
        faults.append(f"{entry}/: a top-level folder not in the layer order of tools/check_layers.py")
headers = set()
for folder, _, files in os.walk(app):
    for name in files:
        if name.endswith((".h", ".inc")):
            headers.add(os.path.relpath(os.path.join(folder, name), app))

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
for folder, _, files in os.walk(app):
    rel_folder = os.path.relpath(folder, app)
    rel_folder = "" if rel_folder == "." else rel_folder
    if rel_folder.split(os.sep)[0] in EXEMPT:
        continue
    for name in files:
        if not name.endswith((".h", ".cpp")) or is_test(name):
            continue
        rel = os.path.join(rel_folder, name)
        own = layer_of(rel)
        if own is None:
            faults.append(f"{rel}: folder not in the layer order of tools/check_layers.py")
            continue
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        for target in include.findall(text):
            if target not in headers:
                if os.path.basename(target) in {os.path.basename(h) for h in headers}:
                    faults.append(f"{rel} includes {target}: name the header's folder")
                continue  # generated, of the platform or of a library
            other = layer_of(target)
            if other is None or other.split("/")[0] in EXEMPT:
                if other is None or not is_test(name):
                    faults.append(f"{rel} includes {target}, outside the layer order")
                continue
            allowed = ONLY.get(own)
            if allowed is not None and other not in allowed:
                faults.append(f"{rel} includes {target}: {own}/ may include only {sorted(allowed)}")
            elif other != own and rank[other] >= rank[own]:
                faults.append(f"{rel} includes {target}, a folder {'beside' if rank[other] == rank[own] else 'above'} {own or 'app'}/")

# Libraries: each lives in one layer and links only libraries of the layers below it.
library_folder = {}
links = {}
add_library = re.compile(r"add_library\(\s*(\w+)")
link = re.compile(r"target_link_libraries\(\s*(\w+)([^)]*)\)", re.S)
for folder, _, files in os.walk(app):
    if "CMakeLists.txt" not in files:
        continue
    rel_folder = os.path.relpath(folder, app)
    rel_folder = "" if rel_folder == "." else rel_folder
    text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
    for lib in add_library.findall(text):
        library_folder[lib] = rel_folder
    for lib, rest in link.findall(text):
        links.setdefault(lib, set()).update(re.findall(r"\bzr_\w+", rest))


def span(folder):
    """The layers a library of `folder` spans: its own, or those of the folders beneath it."""
    if folder in rank:
        return rank[folder], rank[folder]
    under = [r for name, r in rank.items() if name.startswith(folder + "/")]
    return (min(under), max(under)) if under else (None, None)


for lib, deps in sorted(links.items()):
    folder = library_folder.get(lib)
    if folder is None or folder.split("/")[0] in EXEMPT or "fixture" in lib:
        continue
    low, _ = span(folder)
    for dep in sorted(deps):
        dep_folder = library_folder.get(dep)
        if dep_folder is None or dep_folder == folder or dep_folder.startswith(folder + "/"):
            continue
        if dep_folder.split("/")[0] in EXEMPT:
            faults.append(f"library {lib} ({folder}/) links the test library {dep}")
            continue
        _, high = span(dep_folder)
        if low is not None and high is not None and high >= low:
            faults.append(f"library {lib} ({folder or 'app'}/) links {dep} ({dep_folder}/), a folder not below it")

for f in faults:
    print(f)
sys.exit(1 if faults else 0)
