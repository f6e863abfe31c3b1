"""Wall time and peak memory of `tomelet --agent-cli` beside jq doing the
same reading: the short calls an agent makes one after another (`help`
beside `jq --version` and `python3 -c pass`; the outline and a search of one
cached 300-page book; the outline of a book named by a piece of its title
among 100 cached books), the activity log filtered by level, the titles of
the cached books, the outline and the Markdown of a 1,000-page book, and a
search over 100 cached books (also beside an SQLite FTS5 trigram index of
the same texts, what an index would buy). Medians of AGENT_BENCH_RUNS runs
(20 by default); ratios above 1 mean tomelet is slower or larger. Each
tomelet row also gives how many shared libraries the command maps."""
import hashlib
import json
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time
import uuid

RUNS = int(os.environ.get("AGENT_BENCH_RUNS", "20"))


def measure(arguments, env, stdout_path, stdin_path=None):
    """Runs a program to its end; returns (seconds, peak resident KiB)."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(fd, 1)
        if stdin_path:
            os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
        errors = os.open(stdout_path + ".err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(errors, 2)
        try:
            os.execve(arguments[0], arguments, env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        with open(stdout_path + ".err", errors="replace") as f:
            diagnostics = f.read()[-2000:]
        raise SystemExit(f"{arguments[0]} failed ({os.waitstatus_to_exitcode(status)}): {arguments}\n{diagnostics}")
    return seconds, usage.ru_maxrss


def mapped_libraries(arguments, env, out, stdin_path=None):
    """How many shared libraries the run maps, over every program image it
    becomes (the loader's own account, LD_DEBUG=files)."""
    folder = tempfile.mkdtemp(prefix="agent-bench-ld-")
    try:
        measure(arguments, dict(env, LD_DEBUG="files", LD_DEBUG_OUTPUT=os.path.join(folder, "ld")), out, stdin_path)
        names = set()
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), errors="replace") as f:
                for line in f:
                    line = line.strip()
                    if "file=" in line and "needed by" in line:
                        names.add(line.split("file=", 1)[1].split(" ", 1)[0])
        return len(names)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def peak_memory(arguments, env, out, stdin_path=None):
    """The program's own peak resident KiB. A child forked from this script
    starts with the script's pages, and the kernel counts them in its peak
    across the exec; /usr/bin/time, small itself, forks the program afresh.
    Without it, the figure of the fork from here (a floor of this script's
    size)."""
    timer = "/usr/bin/time"
    if not os.path.exists(timer):
        return measure(arguments, env, out, stdin_path)[1]
    report_path = out + ".peak"
    measure([timer, "-f", "%M", "-o", report_path] + arguments, env, out, stdin_path)
    with open(report_path) as f:
        return int(f.read().split()[-1])


def median_of(arguments, env, out, stdin_path=None):
    seconds = statistics.median(measure(arguments, env, out, stdin_path)[0] for _ in range(RUNS))
    return seconds, peak_memory(arguments, env, out, stdin_path)


def write_log(path, target_bytes):
    levels = ["debug", "info", "info", "warning", "error"]
    written = 0
    i = 0
    with open(path, "w", encoding="utf-8") as out:
        while written < target_bytes:
            entry = {
                "event": "bench.event",
                "id": str(uuid.uuid4()).upper(),
                "level": levels[i % len(levels)],
                "message": "entry %d %s" % (i, "x" * 120),
                "metadata": {"index": str(i)},
                "subsystem": "bench",
                "timestamp": "2026-01-01T00:%02d:%02dZ" % ((i // 60) % 60, i % 60),
            }
            line = json.dumps(entry, separators=(",", ":"), sort_keys=True) + "\n"
            out.write(line)
            written += len(line.encode())
            i += 1


def write_books(root, count, target_bytes):
    page = {"size": {"width": 595, "height": 842}, "page_no": 1}
    text = {"label": "text", "text": "本文" * 40, "prov": [{"page_no": 1}]}
    for n in range(count):
        book_id = "bench-book-%03d" % n
        texts = []
        size = 0
        while size < target_bytes:
            texts.append(text)
            size += 260
        document = {"schema_name": "DoclingDocument", "name": "Book %d" % n,
                    "pages": {str(p): page for p in range(1, 301)}, "texts": texts}
        data = json.dumps(document, ensure_ascii=False).encode()
        digest = hashlib.sha256(data).hexdigest()
        folder = os.path.join(root, hashlib.sha256(book_id.encode()).hexdigest())
        os.makedirs(folder, mode=0o700)
        with open(os.path.join(folder, digest + ".json"), "wb") as f:
            f.write(data)
        manifest = {"bookId": book_id, "format": "docling", "schemaName": "DoclingDocument",
                    "schemaVersion": "1.0.0", "source": "bench", "documentSha256": digest,
                    "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z"}
        with open(os.path.join(folder, "current.json"), "w") as f:
            json.dump(manifest, f)


def store_book(root, book_id, document):
    """Puts a document into the cache folder the way the application does."""
    data = json.dumps(document, ensure_ascii=False).encode()
    digest = hashlib.sha256(data).hexdigest()
    folder = os.path.join(root, hashlib.sha256(book_id.encode()).hexdigest())
    os.makedirs(folder, mode=0o700)
    path = os.path.join(folder, digest + ".json")
    with open(path, "wb") as f:
        f.write(data)
    manifest = {"bookId": book_id, "format": "docling", "schemaName": "DoclingDocument",
                "schemaVersion": "1.0.0", "source": "bench", "documentSha256": digest,
                "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z"}
    with open(os.path.join(folder, "current.json"), "w") as f:
        json.dump(manifest, f)
    return path


def chunked_book(name, pages, chunk_text, chunks_per_page, sections_every):
    """A processed book: section groups and the enrichment's semantic chunks."""
    groups = []
    for n, start in enumerate(range(1, pages + 1, sections_every)):
        groups.append({"self_ref": "#/groups/%d" % n, "parent": {"$ref": "#/body"}, "children": [],
                       "label": "chapter", "name": "Chapter %d" % (n + 1),
                       "meta": {"tomelet__section": {"id": "s%d" % n, "level": 1, "title": "Chapter %d" % (n + 1),
                                                     "start_page": start,
                                                     "end_page": min(pages, start + sections_every - 1)}}})
    chunks = []
    for page in range(1, pages + 1):
        for k in range(chunks_per_page):
            chunks.append({"text": chunk_text(page, k), "pages": [page],
                           "section_id": "s%d" % ((page - 1) // sections_every)})
    return {"schema_name": "DoclingDocument", "name": name,
            "pages": {str(p): {"page_no": p, "size": {"width": 595, "height": 842}} for p in range(1, pages + 1)},
            "groups": groups,
            "body": {"self_ref": "#/body", "children": [{"$ref": g["self_ref"]} for g in groups],
                     "meta": {"tomelet__enrichment": {"schema_version": "tomelet.docling-enrichment.v2",
                                                      "semantic_chunks": chunks}}}}


def filler(page, k):
    return "第%d頁の%d段落。川は山から海へ流れ、町の暮らしを支えてきた。%s" % (page, k, "水田と堤防の話。" * 12)


def report(name, ours, theirs, peer="jq", libraries=None):
    mapped = " %3d libs" % libraries if libraries is not None else ""
    print("%-40s tomelet %.3f s %7d KiB%s | %s %.3f s %7d KiB | time x%.2f memory x%.2f"
          % (name, ours[0], ours[1], mapped, peer, theirs[0], theirs[1], ours[0] / theirs[0],
             ours[1] / max(theirs[1], 1)))


def short_calls(tomelet, jq, work, env, out):
    """The calls an agent makes many times in a row, each beside its peers."""
    python = "/usr/bin/python3"
    help_call = [tomelet, "--agent-cli", "help"]
    ours = median_of(help_call, env, out)
    libraries = mapped_libraries(help_call, env, out)
    report("help", ours, median_of([jq, "--version"], env, out), peer="jq --version", libraries=libraries)
    report("help", ours, median_of([python, "-c", "pass"], env, out), peer="python3 -c pass", libraries=libraries)

    root = os.path.join(work, "OneBook")
    os.makedirs(root)
    book = store_book(root, "one-book", chunked_book("Rivers of the plain", 300, filler, 4, 20))
    one_env = dict(env, TOMELET_AGENT_DOCLING_ROOT=root)
    outline = [tomelet, "--agent-cli", "outline", "--book", "one-book"]
    report("outline --book <id> (300 pages)", median_of(outline, one_env, out),
           median_of([jq, "-c", ".groups[]"], one_env, out, stdin_path=book),
           libraries=mapped_libraries(outline, one_env, out))

    search = [tomelet, "--agent-cli", "search", "--query", "堤防", "--book", "one-book"]
    ours = median_of(search, one_env, out)
    libraries = mapped_libraries(search, one_env, out)
    selection = ".body.meta.tomelet__enrichment.semantic_chunks[] | select(.text | contains(\"堤防\"))"
    report("search --query --book <id> (300 pages)", ours,
           median_of([jq, "-c", selection], one_env, out, stdin_path=book), libraries=libraries)
    sqlite = shutil.which("sqlite3")
    if sqlite:
        index = os.path.join(work, "one-book.sqlite")
        connection = sqlite3.connect(index)
        connection.execute("CREATE VIRTUAL TABLE chunks USING fts5(page, text, tokenize='trigram')")
        with open(book, encoding="utf-8") as f:
            document = json.load(f)
        connection.executemany("INSERT INTO chunks VALUES (?, ?)",
                               [(c["pages"][0], c["text"])
                                for c in document["body"]["meta"]["tomelet__enrichment"]["semantic_chunks"]])
        connection.commit()
        connection.close()
        report("search --query --book <id> (300 pages)", ours,
               median_of([sqlite, index, "SELECT page FROM chunks WHERE chunks MATCH '堤防' LIMIT 20"], one_env, out),
               peer="sqlite3", libraries=libraries)

    shelf = os.path.join(work, "HundredBooks")
    os.makedirs(shelf)
    wanted = None
    for n in range(100):
        path = store_book(shelf, "shelf-%03d" % n, chunked_book("Shelf volume %03d" % n, 300, filler, 4, 20))
        if n == 57:
            wanted = path
    shelf_env = dict(env, TOMELET_AGENT_DOCLING_ROOT=shelf)
    by_title = [tomelet, "--agent-cli", "outline", "--book", "volume 057"]
    # The first call may write the listing index, as the first call after an
    # upgrade would; every measured call finds it in place.
    measure(by_title, shelf_env, out)
    report("outline --book <title> (100 books)", median_of(by_title, shelf_env, out),
           median_of([jq, "-c", ".groups[]"], shelf_env, out, stdin_path=wanted),
           libraries=mapped_libraries(by_title, shelf_env, out))


def reading_comparisons(tomelet, jq, work, env, out):
    """outline and markdown of one 1,000-page book; search over 100 books."""
    root = os.path.join(work, "ReadingDocuments")
    os.makedirs(root)
    big = store_book(root, "big-book", chunked_book("Big book", 1000, filler, 4, 20))
    read_env = dict(env, TOMELET_AGENT_DOCLING_ROOT=root)

    outline = [tomelet, "--agent-cli", "outline", "--book", "big-book"]
    ours = median_of(outline, read_env, out)
    theirs = median_of([jq, "-c", ".groups[]"], read_env, out, stdin_path=big)
    report("outline (1,000 pages)", ours, theirs, libraries=mapped_libraries(outline, read_env, out))

    markdown = [tomelet, "--agent-cli", "markdown", "--book", "big-book", "--pages", "1-1000"]
    ours = median_of(markdown, read_env, out)
    # Each chunk text on its own line (jq's own join is quadratic).
    theirs = median_of([jq, "-r", ".body.meta.tomelet__enrichment.semantic_chunks[].text"], read_env, out, stdin_path=big)
    report("markdown --pages 1-1000", ours, theirs, libraries=mapped_libraries(markdown, read_env, out))

    many = os.path.join(work, "SearchDocuments")
    os.makedirs(many)
    paths = []
    for n in range(100):
        def text(page, k, n=n):
            rare = " 灯台守の記録。" if (page * 7 + n) % 397 == 0 and k == 0 else ""
            return filler(page, k) + rare
        paths.append(store_book(many, "search-%03d" % n, chunked_book("Search %03d" % n, 400, text, 16, 40)))
    search_env = dict(env, TOMELET_AGENT_DOCLING_ROOT=many)
    search = [tomelet, "--agent-cli", "search", "--query", "灯台守", "--limit", "20"]
    ours = median_of(search, search_env, out)
    libraries = mapped_libraries(search, search_env, out)
    theirs = median_of([jq, "-c", ".body.meta.tomelet__enrichment.semantic_chunks[] | select(.text | contains(\"灯台守\"))"]
                       + paths, search_env, out)
    report("search (100 x %.1f MB)" % (os.path.getsize(paths[0]) / 1e6), ours, theirs, libraries=libraries)

    sqlite = shutil.which("sqlite3")
    if sqlite:
        index = os.path.join(work, "chunks.sqlite")
        connection = sqlite3.connect(index)
        connection.execute("CREATE VIRTUAL TABLE chunks USING fts5(book, page, text, tokenize='trigram')")
        for path in paths:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
            connection.executemany("INSERT INTO chunks VALUES (?, ?, ?)",
                                   [(document["name"], c["pages"][0], c["text"])
                                    for c in document["body"]["meta"]["tomelet__enrichment"]["semantic_chunks"]])
        connection.commit()
        connection.close()
        theirs = median_of([sqlite, index, "SELECT book, page FROM chunks WHERE chunks MATCH '灯台守' LIMIT 20"],
                           search_env, out)
        report("search beside an FTS5 trigram index", ours, theirs, peer="sqlite3", libraries=libraries)


def main():
    tomelet = os.path.abspath(sys.argv[1])
    jq = shutil.which("jq")
    if not jq:
        print("jq missing: nothing to compare")
        return
    work = tempfile.mkdtemp(prefix="agent-bench-")
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        log = os.path.join(work, "events.ndjson")
        write_log(log + ".1", 16 * 1024 * 1024)
        write_log(log, 16 * 1024 * 1024)
        books = os.path.join(work, "DoclingDocument")
        os.makedirs(books)
        write_books(books, 200, 5 * 1024 * 1024)
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "LC_ALL": "C.UTF-8",
               "PATH": "/usr/bin:/bin", "TOMELET_AUTH_MODE": "disabled",
               "TOMELET_API_URL": "http://127.0.0.1:9", "TOMELET_AGENT_LOG_PATH": log,
               "TOMELET_AGENT_DOCLING_ROOT": books}
        out = os.path.join(work, "out")

        short_calls(tomelet, jq, work, env, out)

        logs = [tomelet, "--agent-cli", "logs", "--level", "warning", "--limit", "10000"]
        ours = median_of(logs, env, out)
        theirs = median_of([jq, "-c", 'select(.level=="warning" or .level=="error")', log + ".1", log], env, out)
        report("logs --level warning (2x16 MiB)", ours, theirs, libraries=mapped_libraries(logs, env, out))

        documents = [os.path.join(books, d, f) for d in sorted(os.listdir(books))
                     for f in os.listdir(os.path.join(books, d)) if f.endswith(".json") and f != "current.json"]
        # Until the library command exists, doctor lists the same cached books
        # (plus one refused backend request).
        listing = [tomelet, "--agent-cli", "library", "--local-only"]
        try:
            measure(listing, env, out)
            name = "library --local-only (200 x 5 MB)"
        except SystemExit:
            listing = [tomelet, "--agent-cli", "doctor"]
            name = "doctor listing (200 x 5 MB)"
        ours = median_of(listing, env, out)
        theirs = median_of([jq, "-r", ".name"] + documents, env, out)
        report(name, ours, theirs, libraries=mapped_libraries(listing, env, out))

        reading_comparisons(tomelet, jq, work, env, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
