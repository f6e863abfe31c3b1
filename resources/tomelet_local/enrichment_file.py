"""The enrichment document read with its OCR pages one at a time.

The application writes the enrichment document compact with its keys sorted, so that it opens
with its OCR pages, '{"apple_ocr_pages":[': the book's every line and character box, nearly all of
its bytes. A long book's pages as Python objects would take several times the file, so they are
read and handed on one at a time, and the rest of the document, small, is read whole. A document
that doesn't open so is read whole and its pages handed on the same way.
"""

import codecs
import json

from .common import ScriptError, read_json_object

PAGES_KEY = "apple_ocr_pages"
PAGES_OPENING = '{"%s":[' % PAGES_KEY
# How much of the file is read at a time.
READ_SIZE = 1 << 20


def read_enrichment(path, what, each_page):
    """The enrichment document without its OCR pages, each of which is handed to `each_page` (in
    order, with its index) first. When "apple_ocr_pages" is not a list it stays in the document
    and no page is handed on. Fails as read_json_object does."""
    try:
        with open(path, "rb") as handle:
            streamed = handle.read(len(PAGES_OPENING)) == PAGES_OPENING.encode("ascii")
            if streamed:
                return _read_streamed(handle, path, what, each_page)
    except FileNotFoundError:
        raise ScriptError(f"{what} not found: {path}")
    value = read_json_object(path, what)
    pages = value.get(PAGES_KEY)
    if isinstance(pages, list):
        del value[PAGES_KEY]
        for index, page in enumerate(pages):
            each_page(index, page)
    return value


def _read_streamed(handle, path, what, each_page):
    decoder = json.JSONDecoder()
    utf8 = codecs.getincrementaldecoder("utf-8")()
    state = {"text": "", "at": 0, "ended": False}

    def invalid(message):
        return ScriptError(f"{what} is not valid JSON ({path}): {message}")

    def fill():
        """Reads more of the file; False once it has all been read."""
        if state["ended"]:
            return False
        chunk = handle.read(READ_SIZE)
        try:
            more = utf8.decode(chunk, final=not chunk)
        except UnicodeDecodeError as error:
            raise invalid(error)
        state["text"] = state["text"][state["at"]:] + more
        state["at"] = 0
        state["ended"] = not chunk
        return True

    def next_character():
        """The next character that is not white space, not consumed; "" at the end."""
        while True:
            text, at = state["text"], state["at"]
            while at < len(text) and text[at] in " \t\n\r":
                at += 1
            state["at"] = at
            if at < len(text):
                return text[at]
            if not fill():
                return ""

    index = 0
    while True:
        character = next_character()
        if character == "]":
            state["at"] += 1
            break
        if index > 0:
            if character != ",":
                raise invalid(f"expected ',' or ']' after page {index}")
            state["at"] += 1
            next_character()
        while True:
            try:
                page, end = decoder.raw_decode(state["text"], state["at"])
                # A number may go on in the part not read yet.
                if end < len(state["text"]) or state["ended"]:
                    break
            except json.JSONDecodeError as error:
                if state["ended"]:
                    raise invalid(error)
            except RecursionError:
                raise ScriptError(f"{what} is nested too deeply to be read: {path}")
            fill()
        state["at"] = end
        each_page(index, page)
        index += 1

    # The rest: nothing but '}', or ',' and the other entries of the object.
    while fill():
        pass
    rest = state["text"][state["at"]:].lstrip(" \t\n\r")
    if rest.startswith(","):
        rest = "{" + rest[1:]
    try:
        value = json.loads(rest)
    except json.JSONDecodeError as error:
        raise invalid(error)
    except RecursionError:
        raise ScriptError(f"{what} is nested too deeply to be read: {path}")
    if not isinstance(value, dict):
        raise ScriptError(f"{what} is not a JSON object: {path}")
    if PAGES_KEY in value:
        raise invalid(f'"{PAGES_KEY}" given twice')
    return value
