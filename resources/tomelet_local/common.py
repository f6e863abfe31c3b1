"""Shared pieces of the document script: its error kind, JSON files and text joining."""

import contextlib
import ctypes
import hashlib
import json
import os
import shutil
import signal
import tempfile
import unicodedata

DOCLING_SCHEMA_NAME = "DoclingDocument"
DOCLING_SCHEMA_VERSION = "1.10.0"
ENRICHMENT_SCHEMA = "tomelet.docling-enrichment.v2"
ENRICHMENT_PREFIX = "#/body/meta/tomelet__enrichment"


class ScriptError(Exception):
    """A failure reported to the application as a message and exit status 1."""


# ---------------------------------------------------------------------------------------------
# Small helpers


def readable(text):
    """A text from the command line (a file name of raw Shift-JIS bytes arrives with surrogate
    escapes) as UTF-8 can hold it: its readable part kept, each byte that isn't UTF-8 a U+FFFD."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


@contextlib.contextmanager
def utf8_named(path, folder):
    """A name of the file at `path` that libraries taking UTF-8 file names can open: the path
    itself when it is UTF-8, else a link to it named source.pdf in a private folder inside `folder`
    (the work folder), for as long as the block runs."""
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        with tempfile.TemporaryDirectory(prefix=".source-", dir=folder) as private:
            link = os.path.join(private, "source.pdf")
            os.symlink(os.path.abspath(path), link)
            yield link
        return
    yield path


def output_folders(*paths):
    """Makes the folders the files at `paths` go in, as a command starts. Only then: a folder that
    is gone later was removed by the application (or the next start's sweep of what a killed one
    left), and writing goes no further rather than making it again."""
    for path in paths:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)


def gone_folder_error(path):
    return ScriptError(f"the folder to write in is gone: {os.path.dirname(os.path.abspath(path))}")


_PR_SET_PDEATHSIG = 1
# The process that started this one, read as the script's first module is imported: the
# interpreter's start takes a good part of a second on a busy machine and the imports as long
# again, and a parent that dies in that time is no longer this one's by the time the script asks
# to be told of its death. Compared then, the change ends the script (a forked worker is handed
# its own parent instead).
STARTING_PARENT = os.getppid()


def killed_with_parent(parent):
    """Has the kernel kill this process (SIGKILL) the moment the process that started it ends:
    what it makes is for that process alone, and a gentler ending would unwind Python wherever it
    stands, where a library's threads can finish every queued piece of work first or hold the
    process up for ever. `parent` is the starting process's id, read before this one could be
    orphaned: gone already, the request came too late to act, and this process ends at once.
    False where the request can't be made."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        return False
    if os.getppid() != parent:
        os._exit(1)
    return True


def dying_with_this_process(command):
    """`command` run so that the kernel kills it when the thread that starts it ends (the thread
    waits for it; a killed script ends with its threads): a recognition run or a copy left running
    would outlive the conversion it belongs to. As it is where setpriv is missing, or the program
    is (starting it then fails as it would without setpriv)."""
    program = shutil.which("setpriv")
    if program is None or shutil.which(command[0]) is None:
        return list(command)
    return [program, "--pdeathsig", "KILL", "--", *command]


def write_atomically(path, write):
    """Writes a file atomically: `write` fills a temporary file beside `path`, then a rename; a
    failure leaves the older file and no partial one."""
    folder = os.path.dirname(os.path.abspath(path)) or "."
    try:
        fd, temporary = tempfile.mkstemp(prefix=".tomelet-", suffix=".json", dir=folder)
    except FileNotFoundError:
        raise gone_folder_error(path)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as handle:
            write(handle)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def write_json(path, value, indent=None):
    """Writes JSON atomically: a temporary file beside `path`, then a rename."""
    def write(handle):
        json.dump(value, handle, ensure_ascii=False, indent=indent, allow_nan=False,
                  sort_keys=indent is None)
        handle.write("\n")
    write_atomically(path, write)


def write_json_with_list(path, value, marker, items_path):
    """Writes `value` as write_json does, with the string `marker`, found once in it, replaced by a
    list whose items' JSON texts, apart by ", ", are the contents of the file at `items_path`:
    a long list is copied from its file rather than held in memory."""
    text = json.dumps(value, ensure_ascii=False, allow_nan=False, sort_keys=True)
    quoted = json.dumps(marker)
    at = text.find(quoted)
    if at < 0 or text.find(quoted, at + 1) >= 0:
        raise ScriptError("the merged document's list could not be placed")

    def write(handle):
        handle.write(text[:at])
        handle.write("[")
        with open(items_path, "r", encoding="utf-8") as items:
            while True:
                piece = items.read(1 << 20)
                if not piece:
                    break
                handle.write(piece)
        handle.write("]")
        handle.write(text[at + len(quoted):])
        handle.write("\n")
    write_atomically(path, write)


def write_ndjson(path, records):
    try:
        handle = open(path, "w", encoding="utf-8")
    except FileNotFoundError:
        raise gone_folder_error(path)
    with handle:
        for record in records:
            handle.write(json.dumps(record, ensure_ascii=False, sort_keys=True, allow_nan=False))
            handle.write("\n")


def read_json_object(path, what):
    try:
        with open(path, "rb") as handle:
            value = json.loads(handle.read().decode("utf-8"))
    except FileNotFoundError:
        raise ScriptError(f"{what} not found: {path}")
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ScriptError(f"{what} is not valid JSON ({path}): {error}")
    except RecursionError:
        raise ScriptError(f"{what} is nested too deeply to be read: {path}")
    if not isinstance(value, dict):
        raise ScriptError(f"{what} is not a JSON object: {path}")
    return value


def binary_hash(path):
    """The low 64 bits of the file's SHA-256, as Docling records the source file."""
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return int(digest.hexdigest()[-16:], 16)


def is_wide(character):
    return unicodedata.east_asian_width(character) in ("W", "F")


def join_pieces(pieces):
    """Joins line texts: no space between East Asian characters, one space between words."""
    result = ""
    for piece in pieces:
        piece = piece.strip()
        if not piece:
            continue
        if result and not is_wide(result[-1]) and not is_wide(piece[0]) and result[-1] != "-":
            result += " "
        result += piece
    return result


def ref(kind, index):
    return {"$ref": f"#/{kind}/{index}"}


