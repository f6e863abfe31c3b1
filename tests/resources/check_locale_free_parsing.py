#!/usr/bin/python3
"""Fails on the two kinds of code that broke under a desktop locale or on hostile input:
- a direct parse of JSON through the library (outside the bounded parse and the codec's own
  parse), which has no bound on nesting, so a deep document overflows the stack later;
- strtod, stod, atof and friends, or a printf-style %f/%g/%e format: they follow the C
  library's LC_NUMERIC, which the window sets from the desktop (a comma in de_DE, tr_TR, ...).
Numbers go through platform/core/decimal_number.h (or the JSON writer) instead.

Usage: check_locale_free_parsing.py <source root>; scans src/ and tools/."""
import os
import re
import sys

JSON_PARSE = re.compile(r"\b(?:nlohmann::(?:ordered_)?json|json::Json|Json)::(?:sax_)?parse\s*\(")
C_NUMBER = re.compile(r"\b(?:std::)?(?:strto(?:d|f|ld)(?:_l)?|atof|sto(?:d|f|ld))\s*\(")
PRINTF = re.compile(r"\b(?:std::)?(?:[sfv]?n?printf|dprintf)\s*\(")
FLOAT_DIRECTIVE = re.compile(r"%[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:l|L)?[fFgGeEaA]")

# The one place each may stand, and why.
ALLOWED = {
    JSON_PARSE: {
        "src/platform/core/bounded_json.cpp": "the bounded parse itself",
        "src/model/json_codec.cpp": "the codec's parse, bounded by its own builder",
    },
    C_NUMBER: {},
    PRINTF: {},
}


def strip_comments(text):
    """Line comments and block comments out, string literals kept, line count unchanged."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def main(root):
    failures = []
    for folder in ("src", "tools"):
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    lines = strip_comments(handle.read()).split("\n")
                for number, line in enumerate(lines, 1):
                    found = []
                    if JSON_PARSE.search(line) and relative not in ALLOWED[JSON_PARSE]:
                        found.append("a JSON parse without the nesting bound (use parseBoundedJSON)")
                    if C_NUMBER.search(line) and relative not in ALLOWED[C_NUMBER]:
                        found.append("a number read in the C library's locale (use parseDecimalNumber)")
                    if PRINTF.search(line) and FLOAT_DIRECTIVE.search(line) and relative not in ALLOWED[PRINTF]:
                        found.append("a number written in the C library's locale (use formatDecimalNumber)")
                    for what in found:
                        failures.append(f"{relative}:{number}: {what}: {line.strip()}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
