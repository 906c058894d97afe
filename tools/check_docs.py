#!/usr/bin/env python3
"""Checks that what the README and the guide in docs/ name is there.

- every link and picture of a page points at a file of the tree (pictures also are PNG files);
- every path of the tree a page names in backticks exists (`app/...`, `scripts/run`, ...), and every
  script it names is executable;
- every program it names under build/*/bin/ is a target of the build;
- every test it names as `Suite.Name` is a test of the tree;
- the picture of the layers in docs/architecture.md is the order tools/check_layers.py checks.
Placeholders (`<id>`, `*`, `...`) are left alone. Prints one line per fault and exits 1 on any.
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
pages = [os.path.join(root, "README.md")]
docs = os.path.join(root, "docs")
if os.path.isdir(docs):
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))

TOP = ("app/", "platform/", "launcher/", "tools/", "bench/", "fuzz/", "scripts/", "docs/", "cmake/", ".ci/")
link = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
code = re.compile(r"`([^`\n]+)`")
test_name = re.compile(r"^([A-Z][A-Za-z0-9]*)\.([A-Z][A-Za-z0-9]*)$")


def tree_sources():
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in (".git", "build") and not d.startswith(".cache")]
        for name in files:
            if name.endswith((".cpp", ".h", ".txt", ".cmake", ".sh")):
                yield os.path.join(folder, name)


sources = {}
for path in tree_sources():
    try:
        sources[path] = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        pass
cmake_text = "\n".join(t for p, t in sources.items() if p.endswith(("CMakeLists.txt", ".cmake")))
test_text = "\n".join(t for p, t in sources.items() if p.endswith(("_test.cpp", ".cmake", "CMakeLists.txt")))


def is_target(name):
    pattern = r"(add_executable|add_library|OUTPUT_NAME|zr_add_\w+)\s*\(?\s*" + re.escape(name) + r"\b"
    return re.search(pattern, cmake_text) is not None or re.search(r"\b" + re.escape(name) + r"\b", cmake_text) is not None


def is_test(suite, name):
    return (re.search(r"TEST(_F|_P)?\(\s*" + suite + r"\s*,\s*" + name + r"\s*\)", test_text) is not None
            or (suite + "." + name) in test_text)


faults = []
for page in pages:
    rel_page = os.path.relpath(page, root)
    text = open(page, encoding="utf-8").read()
    base = os.path.dirname(page)
    for target in link.findall(text):
        if re.match(r"^[a-z]+:", target) or target.startswith("#"):
            continue
        path = os.path.normpath(os.path.join(base, target.split("#")[0]))
        if not os.path.exists(path):
            faults.append(f"{rel_page}: link to {target}, which is not there")
        elif target.lower().endswith(".png"):
            with open(path, "rb") as f:
                if f.read(8) != b"\x89PNG\r\n\x1a\n":
                    faults.append(f"{rel_page}: picture {target} is not a PNG file")
    for span in code.findall(text):
        for word in span.split():
            word = word.strip("'\"(),;:")
            if any(c in word for c in "<>*$=…") or "..." in word:
                continue
            m = re.match(r"^build/[a-z]+/bin/([A-Za-z0-9_.\-]+)$", word)
            if m:
                if not is_target(m.group(1)):
                    faults.append(f"{rel_page}: names the program {word}, which the build does not make")
                continue
            if word.startswith(TOP):
                path = os.path.join(root, word.rstrip("/"))
                if not os.path.exists(path):
                    faults.append(f"{rel_page}: names {word}, which is not in the tree")
                elif word.startswith("scripts/") and os.path.isfile(path) and not os.access(path, os.X_OK):
                    faults.append(f"{rel_page}: names the script {word}, which is not executable")
                continue
            m = test_name.match(word)
            if m and not is_test(m.group(1), m.group(2)):
                faults.append(f"{rel_page}: names the test {word}, which the tree does not have")

# The architecture note's picture of the layers is the layer check's own.
arch = os.path.join(docs, "architecture.md")
if os.path.exists(arch):
    import subprocess
    want = subprocess.run([sys.executable, os.path.join(root, "tools", "check_layers.py"), "--picture"],
                          capture_output=True, text=True, check=True).stdout
    m = re.search(r"<!-- layers -->\n```\n(.*?)```\n<!-- /layers -->", open(arch, encoding="utf-8").read(), re.S)
    if not m:
        faults.append("docs/architecture.md: no picture of the layers between <!-- layers --> and <!-- /layers -->")
    elif m.group(1) != want:
        faults.append("docs/architecture.md: the picture of the layers is not the order of tools/check_layers.py "
                      "(python3 tools/check_layers.py --picture prints it)")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
