#!/usr/bin/env python3
"""Writes the package's build record (compact JSON)."""
import json
import sys

output, version, build, commit = sys.argv[1:5]
record = {
    "build": int(build),
    "nativeSourceCommit": commit,
    "portable": True,
    "profile": "readyassist",
    "sourceCommit": commit,
    "version": version,
}
with open(output, "w", encoding="utf-8") as out:
    out.write(json.dumps(record, separators=(",", ":"), sort_keys=True))
