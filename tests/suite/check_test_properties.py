"""Checks what ctest knows of every test of the suite: each has a time limit
of its own, and each environment entry it runs with is one NAME=value pair.

Run by ctest from the build folder: python3 check_test_properties.py CTEST."""
import json
import re
import subprocess
import sys

ENTRY = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")


def problems(tests):
    found = []
    for test in tests:
        name = test["name"]
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if name.endswith("_NOT_BUILT"):
            found.append(f"{name}: the test program is not built")
            continue
        timeout = properties.get("TIMEOUT")
        if not isinstance(timeout, (int, float)) or timeout <= 0:
            found.append(f"{name}: no time limit of its own")
        for entry in properties.get("ENVIRONMENT", []):
            if not ENTRY.match(entry):
                found.append(f"{name}: environment entry {entry!r} is not NAME=value")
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
