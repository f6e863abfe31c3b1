"""Wall time and peak memory of `tomelet --agent-cli` beside jq doing the
same reading: the activity log filtered by level, and the titles of the
cached books. Medians of several runs; ratios above 1 mean tomelet is slower
or larger."""
import hashlib
import json
import os
import shutil
import statistics
import sys
import tempfile
import time
import uuid

RUNS = int(os.environ.get("AGENT_BENCH_RUNS", "5"))


def measure(arguments, env, stdout_path):
    """Runs a program to its end; returns (seconds, peak resident KiB)."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(fd, 1)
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


def median_of(arguments, env, out):
    results = [measure(arguments, env, out) for _ in range(RUNS)]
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


def report(name, ours, theirs):
    print("%-34s tomelet %.3f s %7d KiB | jq %.3f s %7d KiB | time x%.2f memory x%.2f"
          % (name, ours[0], ours[1], theirs[0], theirs[1], ours[0] / theirs[0], ours[1] / max(theirs[1], 1)))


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
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
