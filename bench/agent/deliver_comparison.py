"""Wall time and peak memory of `tomelet --agent-cli deliver --artifact
source` beside `cat` of the stored file: a 200 MB source PDF of a cached book,
handed out of the local source-PDF store with no backend. Medians of several
runs; ratios above 1 mean tomelet is slower or larger."""
import hashlib
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

RUNS = int(os.environ.get("AGENT_BENCH_RUNS", "5"))
PDF_BYTES = int(os.environ.get("AGENT_BENCH_PDF_BYTES", str(200 * 1000 * 1000)))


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


def write_cached_book(offline, book_id):
    """A small cached DoclingDocument, so the book is found without a backend."""
    document = {"schema_name": "DoclingDocument", "name": "Bench", "pages": {"1": {"page_no": 1}},
                "texts": [{"label": "text", "text": "本文", "prov": [{"page_no": 1}]}]}
    data = json.dumps(document, ensure_ascii=False).encode()
    digest = hashlib.sha256(data).hexdigest()
    folder = os.path.join(offline, "DoclingDocument", hashlib.sha256(book_id.encode()).hexdigest())
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, digest + ".json"), "wb") as f:
        f.write(data)
    manifest = {"bookId": book_id, "format": "docling", "schemaName": "DoclingDocument",
                "schemaVersion": "1.0.0", "source": "bench", "documentSha256": digest,
                "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z"}
    with open(os.path.join(folder, "current.json"), "w") as f:
        json.dump(manifest, f)


def write_source_pdf(offline, book_id, size):
    folder = os.path.join(offline, "SourcePDF", hashlib.sha256(book_id.encode()).hexdigest())
    os.makedirs(folder, mode=0o700)
    path = os.path.join(folder, "source.pdf")
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n")
        written = 9
        while written < size:
            piece = block[: min(len(block), size - written)]
            f.write(piece)
            written += len(piece)
    return path


def main():
    tomelet = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="deliver-bench-")
    try:
        home = os.path.join(work, "home")
        data = os.path.join(home, "data")
        offline = os.path.join(data, "Tomelet", "OfflineBooks")
        book_id = "bench-source-book"
        write_cached_book(offline, book_id)
        stored = write_source_pdf(offline, book_id, PDF_BYTES)
        env = {"HOME": home, "XDG_DATA_HOME": data, "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin",
               "TOMELET_AUTH_MODE": "disabled", "TOMELET_API_URL": "http://127.0.0.1:9",
               "TOMELET_AGENT_LOG_PATH": os.path.join(work, "events.ndjson")}
        out = os.path.join(work, "out")

        ours = median_of([tomelet, "--agent-cli", "deliver", "--book", book_id, "--artifact", "source"], env, out)
        if os.path.getsize(out) != PDF_BYTES:
            raise SystemExit("deliver wrote %d bytes, expected %d" % (os.path.getsize(out), PDF_BYTES))
        theirs = median_of([shutil.which("cat") or "/bin/cat", stored], env, out)
        print("%-34s tomelet %.3f s %7d KiB | cat %.3f s %7d KiB | time x%.2f memory x%.2f"
              % ("deliver --artifact source (%d MB)" % (PDF_BYTES // 1000000), ours[0], ours[1], theirs[0],
                 theirs[1], ours[0] / theirs[0], ours[1] / max(theirs[1], 1)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
