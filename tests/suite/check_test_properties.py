"""Checks what ctest knows of every test of the suite: each has a time limit
of its own, each environment entry it runs with is one NAME=value pair, and
each has a temporary folder (TMPDIR) of its own that no other test shares.

Run by ctest from the build folder: python3 check_test_properties.py CTEST."""
import json
import os
import re
import subprocess
import sys

ENTRY = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")


def problems(tests):
    found = []
    owners = {}
    for test in tests:
        name = test["name"]
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if name.endswith("_NOT_BUILT"):
            found.append(f"{name}: the test program is not built")
            continue
        timeout = properties.get("TIMEOUT")
        if not isinstance(timeout, (int, float)) or timeout <= 0:
            found.append(f"{name}: no time limit of its own")
        temporary = None
        for entry in properties.get("ENVIRONMENT", []):
            if not ENTRY.match(entry):
                found.append(f"{name}: environment entry {entry!r} is not NAME=value")
            elif entry.startswith("TMPDIR="):
                temporary = entry[len("TMPDIR="):]
        if temporary is None:
            found.append(f"{name}: no temporary folder of its own (TMPDIR)")
        elif temporary in owners:
            found.append(f"{name}: shares its temporary folder with {owners[temporary]}")
        elif not os.path.isdir(temporary):
            found.append(f"{name}: its temporary folder {temporary} is missing")
        if temporary is not None:
            owners.setdefault(temporary, name)
    return found


def main():
    listing = subprocess.run([sys.argv[1], "--show-only=json-v1"], check=True, capture_output=True, text=True)
    tests = json.loads(listing.stdout)["tests"]
    found = problems(tests)
    for line in found:
        print(line)
    print(f"{len(tests)} tests, {len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
