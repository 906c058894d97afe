#!/usr/bin/env python3
"""Finds conditional expressions in the full-expression of a `co_await`.

g++ 12 miscompiles a temporary made by a conditional expression (`a ? b : c`) inside an
expression that holds a `co_await`: the temporary is destroyed twice or not at all across
the suspension, and the heap breaks later somewhere else. The value is built in a named
local first, and this check keeps such expressions out of the tree.

The check is textual and conservative: it strips comments, strings and characters, then
looks at every statement that holds `co_await` (from the statement's start to its end, or
for a condition of `if`/`while`/`switch`/`for`, that condition) and reports a `?` in it.

Usage: check_await_conditionals.py ROOT [FOLDER...]   (FOLDER defaults to app platform launcher)
       check_await_conditionals.py --file PATH         (checks one file, for the check's own test)
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".inc")
CONDITION_KEYWORDS = ("if", "while", "switch", "for")


def strip(text):
    """`text` with comments, string and character literals blanked; newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            j = n if end < 0 else end + len(delim) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j])[2:])
            i = j
        elif c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def statement_bounds(code, at):
    """The start and end of the full-expression around position `at`."""
    # Backwards: to the statement's start, or to the open parenthesis of a condition.
    depth = 0
    start = 0
    i = at - 1
    while i >= 0:
        c = code[i]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                before = code[:i].rstrip()
                word = re.search(r"(\w+)$", before)
                if c == "(" and word and word.group(1) in CONDITION_KEYWORDS:
                    start = i + 1
                    break
            else:
                depth -= 1
        elif c in ";{}" and depth == 0:
            start = i + 1
            break
        i -= 1
    # Forwards: to the statement's end, or to the close of the condition it stands in.
    depth = 0
    end = len(code)
    i = at
    while i < len(code):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                end = i
                break
            depth -= 1
        elif c == ";" and depth == 0:
            end = i
            break
        i += 1
    return start, end


def faults_in(path, text):
    code = strip(text)
    found = []
    seen = set()
    for m in re.finditer(r"\bco_await\b", code):
        start, end = statement_bounds(code, m.start())
        if (start, end) in seen:
            continue
        seen.add((start, end))
        expression = code[start:end]
        if "?" in expression:
            line = code.count("\n", 0, start + len(expression) - len(expression.lstrip())) + 1
            found.append(f"{path}:{line}: a conditional expression in a co_await expression; build the value in a local first")
    return found


def main(argv):
    if len(argv) == 3 and argv[1] == "--file":
        faults = faults_in(argv[2], open(argv[2], encoding="utf-8").read())
    else:
        root = os.path.abspath(argv[1] if len(argv) > 1 else ".")
        folders = argv[2:] or ["app", "platform", "launcher"]
        faults = []
        for top in folders:
            for folder, _, files in os.walk(os.path.join(root, top)):
                for name in sorted(files):
                    if name.endswith(SOURCE_SUFFIXES):
                        path = os.path.join(folder, name)
                        faults += faults_in(os.path.relpath(path, root), open(path, encoding="utf-8").read())
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
