#!/usr/bin/env python3
"""Checks that outside text enters app/ only through the bounded parse.

Every JSON text from outside the module (core events, peers, services, files, programs'
output) is read by parseOutsideJson (app/bridge/outside_json.*), which limits depth and size
and keeps time linear. A plain parse of the JSON library, under its own name or under an
alias declared anywhere in app/ (`using Json = nlohmann::ordered_json;`), or Qt's JSON reader,
is a fault here, in the way a wrong include is one for the layer test. Tests and the fixtures
under app/testing may parse their own texts.
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
app = os.path.join(root, "app")
# The one parse itself.
ALLOWED = {os.path.join("bridge", "outside_json.cpp")}
EXEMPT_DIRS = ("testing",)

SOURCE = re.compile(r"\.(cpp|h|hpp|cc)$")
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:::)?(?:nlohmann::)?(?:basic_json\b[^;]*|ordered_json|json)\s*;")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'R"(\w*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"')


def is_test(name):
    return name.endswith("_test.cpp") or "fixture" in name


def code_of(text):
    """The text without comments and string literals, lines kept in place."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = STRING.sub(blank, text)
    return COMMENT.sub(blank, text)


files = []
for folder, _, names in os.walk(app):
    rel_folder = os.path.relpath(folder, app)
    if rel_folder.split(os.sep)[0] in EXEMPT_DIRS:
        continue
    for name in names:
        if SOURCE.search(name) and not is_test(name):
            files.append(os.path.join(folder, name))

codes = {}
names = {"json", "ordered_json", "basic_json"}
for path in files:
    with open(path, encoding="utf-8", errors="replace") as f:
        codes[path] = code_of(f.read())
    names.update(m.group(1) for m in ALIAS.finditer(codes[path]))

alternatives = "|".join(sorted(re.escape(n) for n in names))
READER = re.compile(
    r"\b(?:(?:%s)(?:\s*<[^;(){}]*>)?\s*::\s*(?:parse|sax_parse|from_cbor|from_msgpack|from_bson|from_ubjson|"
    r"from_bjdata)|QJsonDocument\s*::\s*fromJson)\s*\(" % alternatives)

faults = []
for path, code in sorted(codes.items()):
    rel = os.path.relpath(path, app)
    if rel in ALLOWED:
        continue
    for m in READER.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        faults.append("app/%s:%d: a plain parse of outside text; read it with parseOutsideJson" % (rel, line))

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
