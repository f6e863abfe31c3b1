"""Every Japanese text the sources hand to the lookup (localized,
localizedFormat, localizedCount, or a file's own one-line wrapper around
them) must have an entry in the English tables, or the English interface
shows it in Japanese. Three ways around the lookup are reported too: in the
interface's own code (ui/, reader/) a Japanese literal joined to other text
with + or += (a sentence built in pieces can't be translated; the lookup's
placeholders can); anywhere, a raw Japanese literal given to a status or
error message; and anywhere, one handed to a function as its fallback text.
Fails listing each, with where it is."""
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

# Text built in pieces in the interface's code, and raw Japanese given to the
# messages the windows show.
INTERFACE = ("ui", "reader")
LITERAL = r'"(?:[^"\\\n]|\\.)*"'
JOINED = re.compile(r"(?:\+=?\s*(" + LITERAL + r"))|(?:(" + LITERAL + r")\s*\+(?![+=]))")
MESSAGE = re.compile(r"(?<![\w])(?:status|error)(?:Message|Text|Line)_?\s*=\s*(" + LITERAL + r")")


def without_comments(text):
    # Comments out, strings kept (a "//" inside a literal stays), lines kept.
    out, i = [], 0
    for match in re.finditer(LITERAL + r"|//[^\n]*|/\*.*?\*/", text, re.S):
        out.append(text[i:match.start()])
        token = match.group(0)
        out.append(token if token.startswith('"') else "\n" * token.count("\n"))
        i = match.end()
    out.append(text[i:])
    return "".join(out)


for path, text in texts.items():
    code = without_comments(text)
    relative = path.relative_to(source_root)
    if relative.parts[0] in INTERFACE:
        for match in JOINED.finditer(code):
            literal = match.group(1) or match.group(2)
            if JAPANESE.search(literal):
                line = code.count("\n", 0, match.start()) + 1
                missing.append(f"{relative}:{line}: built from pieces: {literal}")
    for match in MESSAGE.finditer(code):
        if JAPANESE.search(match.group(1)):
            line = code.count("\n", 0, match.start()) + 1
            missing.append(f"{relative}:{line}: raw Japanese message: {match.group(1)}")

# A raw Japanese literal handed to a function as its fallback text (the text
# shown when nothing better is known): the functions are those that declare a
# text parameter named so, and the literal is one whole argument of a call.
FALLBACK_DECLARATION = re.compile(
    r"\b(\w+)\s*\([^;{}()]*\bstd::string(?:_view)?\s*(?:const\s*)?&?\s*\w*[Ff]allback\b")
taking_fallback = set()
for path, text in texts.items():
    taking_fallback |= {m.group(1) for m in FALLBACK_DECLARATION.finditer(without_comments(text))}
WHOLE_LITERALS = re.compile(r"\s*(?:" + LITERAL + r"\s*)+")


def arguments(code, open_at):
    # The arguments of the call whose "(" is at open_at, each with its offset;
    # literals are masked so that their brackets and commas don't count.
    masked = re.sub(LITERAL, lambda m: '"' + "x" * (len(m.group(0)) - 2) + '"', code)
    depth, start, found = 0, open_at + 1, []
    for i in range(open_at, len(masked)):
        c = masked[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                found.append((start, code[start:i]))
                return found
        elif c == "," and depth == 1:
            found.append((start, code[start:i]))
            start = i + 1
        elif c == ";" and depth <= 1:
            return found
    return found


if taking_fallback:
    call = re.compile(r"(?<![\w.])(?:(?:\w+::)*)(" + "|".join(sorted(taking_fallback)) + r")\s*\(")
    for path, text in texts.items():
        code = without_comments(text)
        relative = path.relative_to(source_root)
        for match in call.finditer(code):
            before = code[:match.start()].rstrip()
            # A declaration or definition, not a call.
            if re.search(r"(?:\b(?:void|std::string|auto|bool|int)|[>&*])\s*(?:\w+::)*$", before):
                continue
            for offset, argument in arguments(code, match.end() - 1):
                if WHOLE_LITERALS.fullmatch(argument) and JAPANESE.search(argument):
                    line = code.count("\n", 0, offset + len(argument) - len(argument.lstrip())) + 1
                    missing.append(f"{relative}:{line}: raw Japanese fallback: {argument.strip()}")

for entry in sorted(set(missing)):
    print(entry)
print(f"{len(set(missing))} texts without an English entry or built around the lookup", file=sys.stderr) if missing else None
sys.exit(1 if missing else 0)
