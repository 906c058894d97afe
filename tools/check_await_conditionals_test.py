#!/usr/bin/env python3
"""Cases for check_await_conditionals.py: what it must report and what it must let pass."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_await_conditionals import faults_in  # noqa: E402

REPORTED = [
    'co_await bind.set("k", v ? "Y" : "N");',
    'auto r = co_await api.request(email ? a : b, std::move(body));',
    'std::string s = co_await get(id,\n    local ? "local_dir" : "remote_dir");',
    'if (co_await check(flag ? x : y)) { run(); }',
    'auto v = flag ? std::string("a") : co_await fetch();',
    'call(a ? b : c, co_await f());',
    'co_await show([&] { return ok ? 1 : 2; });',
]
PASSED = [
    'const std::string stored = v ? "Y" : "N";\nco_await bind.set("k", stored);',
    'co_await bind.set("k", "what?");',
    "co_await bind.set('?', x);",
    'co_await f(x); // why? because\n',
    'co_await f(x); /* a ? b : c */',
    'co_await f(R"(a ? b : c)");',
    'if (flag) co_await f(x); else co_await g(y ? 1 : 2 /* no await here */ );'.replace('co_await g', 'g'),
    'const int n = 1\'000; co_await f(n);',
    'for (int i = 0; i < (a ? 1 : 2); ++i) { co_await f(i); }',
]

failures = []
for code in REPORTED:
    if not faults_in("case.cpp", code):
        failures.append(f"not reported: {code!r}")
for code in PASSED:
    found = faults_in("case.cpp", code)
    if found:
        failures.append(f"reported in error: {code!r}: {found}")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
