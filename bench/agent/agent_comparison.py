"""Wall time and peak memory of `tomelet --agent-cli` beside jq doing the
same reading: the activity log filtered by level, the titles of the cached
books, the outline and the Markdown of a 1,000-page book, and a search over
100 cached books (also beside an SQLite FTS5 trigram index of the same texts,
what an index would buy). Medians of several runs; ratios above 1 mean
tomelet is slower or larger."""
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

RUNS = int(os.environ.get("AGENT_BENCH_RUNS", "5"))


def measure(arguments, env, stdout_path, stdin_path=None):
    """Runs a program to its end; returns (seconds, peak resident KiB)."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(fd, 1)
        if stdin_path:
            os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        try:
            os.execve(arguments[0], arguments, env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{arguments[0]} failed: {arguments}")
    return seconds, usage.ru_maxrss


def median_of(arguments, env, out, stdin_path=None):
    results = [measure(arguments, env, out, stdin_path) for _ in range(RUNS)]
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)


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


def report(name, ours, theirs, peer="jq"):
    print("%-40s tomelet %.3f s %7d KiB | %s %.3f s %7d KiB | time x%.2f memory x%.2f"
          % (name, ours[0], ours[1], peer, theirs[0], theirs[1], ours[0] / theirs[0], ours[1] / max(theirs[1], 1)))


def reading_comparisons(tomelet, jq, work, env, out):
    """outline and markdown of one 1,000-page book; search over 100 books."""
    root = os.path.join(work, "ReadingDocuments")
    os.makedirs(root)
    big = store_book(root, "big-book", chunked_book("Big book", 1000, filler, 4, 20))
    read_env = dict(env, TOMELET_AGENT_DOCLING_ROOT=root)

    ours = median_of([tomelet, "--agent-cli", "outline", "--book", "big-book"], read_env, out)
    theirs = median_of([jq, "-c", ".groups[]"], read_env, out, stdin_path=big)
    report("outline (1,000 pages)", ours, theirs)

    ours = median_of([tomelet, "--agent-cli", "markdown", "--book", "big-book", "--pages", "1-1000"], read_env, out)
    # Each chunk text on its own line (jq's own join is quadratic).
    theirs = median_of([jq, "-r", ".body.meta.tomelet__enrichment.semantic_chunks[].text"], read_env, out, stdin_path=big)
    report("markdown --pages 1-1000", ours, theirs)

    many = os.path.join(work, "SearchDocuments")
    os.makedirs(many)
    paths = []
    for n in range(100):
        def text(page, k, n=n):
            rare = " 灯台守の記録。" if (page * 7 + n) % 397 == 0 and k == 0 else ""
            return filler(page, k) + rare
        paths.append(store_book(many, "search-%03d" % n, chunked_book("Search %03d" % n, 400, text, 16, 40)))
    search_env = dict(env, TOMELET_AGENT_DOCLING_ROOT=many)
    ours = median_of([tomelet, "--agent-cli", "search", "--query", "灯台守", "--limit", "20"], search_env, out)
    theirs = median_of([jq, "-c", ".body.meta.tomelet__enrichment.semantic_chunks[] | select(.text | contains(\"灯台守\"))"]
                       + paths, search_env, out)
    report("search (100 x %.1f MB)" % (os.path.getsize(paths[0]) / 1e6), ours, theirs)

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
        report("search beside an FTS5 trigram index", ours, theirs, peer="sqlite3")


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

        ours = median_of([tomelet, "--agent-cli", "logs", "--level", "warning", "--limit", "10000"], env, out)
        theirs = median_of([jq, "-c", 'select(.level=="warning" or .level=="error")', log + ".1", log], env, out)
        report("logs --level warning (2x16 MiB)", ours, theirs)

        documents = [os.path.join(books, d, f) for d in sorted(os.listdir(books))
                     for f in os.listdir(os.path.join(books, d)) if f != "current.json"]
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
        report(name, ours, theirs)

        reading_comparisons(tomelet, jq, work, env, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
