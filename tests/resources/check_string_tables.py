"""Every English string table is merged into one lookup, so a Japanese text
given two different English texts in two tables would silently take one of
them depending on load order. Fails listing each such text."""
import json
import pathlib
import sys

folder = pathlib.Path(sys.argv[1])
seen = {}
clashes = []


def pairs(items):
    table = {}
    for key, value in items:
        if key in table and table[key] != value:
            clashes.append(f"{key!r} twice in one table: {table[key]!r} / {value!r}")
        table[key] = value
    return table


for path in sorted(folder.glob("*.json")):
    for key, value in json.loads(path.read_text(encoding="utf-8"), object_pairs_hook=pairs).items():
        if key in seen and seen[key][1] != value:
            clashes.append(f"{key!r}: {seen[key][0]} says {seen[key][1]!r}, {path.name} says {value!r}")
        seen.setdefault(key, (path.name, value))

for clash in clashes:
    print(clash)
sys.exit(1 if clashes else 0)
