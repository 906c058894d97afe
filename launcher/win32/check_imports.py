#!/usr/bin/env python3
"""Fails when the program imports a library or a function that is not on the list of what
Windows 7 SP1 (x64) provides, or when its header does not ask for Windows 6.1."""
import re
import subprocess
import sys


def imports(objdump, exe):
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    found, dll, versions = [], None, {}
    for line in text.splitlines():
        m = re.match(r"^(Major|Minor)(OSystem|Subsystem)Version\s+(\d+)", line)
        if m:
            versions[m.group(1) + m.group(2)] = int(m.group(3))
        m = re.match(r"^\s*DLL Name:\s*(\S+)", line)
        if m:
            dll = m.group(1).lower()
            continue
        if dll is None:
            continue
        if not line.strip():
            dll = None
            continue
        m = re.match(r"^\s*[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
        if m:
            found.append((dll, m.group(2)))
        elif re.match(r"^\s*[0-9a-f]+\s+<none>", line) or re.match(r"^\s*[0-9a-f]+\s+\d+\s*$", line):
            found.append((dll, "#ordinal"))
    return found, versions


def allowed(path):
    out = set()
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if line:
                dll, name = line.split()
                out.add((dll.lower(), name))
    return out


def main():
    objdump, exe, listfile = sys.argv[1:4]
    found, versions = imports(objdump, exe)
    ok = allowed(listfile)
    bad = sorted(set(f for f in found if f not in ok))
    problems = [f"not on the Windows 7 list: {dll} {name}" for dll, name in bad]
    for key in ("MajorOSystem", "MajorSubsystem"):
        if versions.get(key) != 6:
            problems.append(f"{key}Version is {versions.get(key)}, not 6")
    for key in ("MinorOSystem", "MinorSubsystem"):
        if versions.get(key) != 1:
            problems.append(f"{key}Version is {versions.get(key)}, not 1")
    if not found:
        problems.append("no imports found: objdump output not understood")
    for p in problems:
        print(p)
    print(f"{len(found)} imports checked from {len(set(d for d, _ in found))} libraries")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
