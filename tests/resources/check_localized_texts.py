"""Every Japanese text the sources hand to the lookup (localized,
localizedFormat, localizedCount, or a file's own one-line wrapper around
them) must have an entry in the English tables, or the English interface
shows it in Japanese. Fails listing each text without one, with where it is
used."""
import json
import pathlib
import re
import sys

source_root = pathlib.Path(sys.argv[1])
table_folder = pathlib.Path(sys.argv[2])

english = {}
for path in sorted(table_folder.glob("*.json")):
    english.update(json.loads(path.read_text(encoding="utf-8")))

JAPANESE = re.compile(r"[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]")
# One or more adjacent string literals, as C++ joins them.
LITERALS = r'((?:\s*"(?:[^"\\\n]|\\.)*")+)'
WRAPPER = re.compile(
    r"\b(\w+)\(std::string_view (\w+)[^)]*\)\s*\{\s*return [^;]*?\b(?:tomelet::)?localized(?:Format)?\(\2\b")


def joined(literals):
    parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', literals)
    text = "".join(parts)
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode("utf-8") \
        if "\\" in text else text


sources = [p for p in source_root.rglob("*") if p.suffix in (".cpp", ".h")]
texts = {p: p.read_text(encoding="utf-8") for p in sources}

missing = []
for path, text in texts.items():
    names = {"localized", "localizedFormat"} | {m.group(1) for m in WRAPPER.finditer(text)}
    if path.name.endswith("_texts.h"):
        continue
    calls = re.compile(r"\b(" + "|".join(sorted(names)) + r")\(" + LITERALS)
    for match in calls.finditer(text):
        key = joined(match.group(2))
        if JAPANESE.search(key) and key not in english:
            line = text.count("\n", 0, match.start()) + 1
            missing.append(f"{path.relative_to(source_root)}:{line}: {key!r}")
    for match in re.finditer(r"\blocalizedCount\(" + LITERALS + r"\s*," + LITERALS, text):
        key = joined(match.group(2)) + "::" + joined(match.group(1))
        if key not in english:
            line = text.count("\n", 0, match.start()) + 1
            missing.append(f"{path.relative_to(source_root)}:{line}: {key!r}")

# The wrappers of a subsystem's shared header serve every file that includes it.
shared = set()
for path, text in texts.items():
    if path.name.endswith("_texts.h"):
        shared |= {m.group(1) for m in WRAPPER.finditer(text)}
if shared:
    calls = re.compile(r"\b(" + "|".join(sorted(shared)) + r")\(" + LITERALS)
    for path, text in texts.items():
        for match in calls.finditer(text):
            key = joined(match.group(2))
            if JAPANESE.search(key) and key not in english:
                line = text.count("\n", 0, match.start()) + 1
                missing.append(f"{path.relative_to(source_root)}:{line}: {key!r}")

for entry in sorted(set(missing)):
    print(entry)
print(f"{len(set(missing))} texts without an English entry", file=sys.stderr) if missing else None
sys.exit(1 if missing else 0)
