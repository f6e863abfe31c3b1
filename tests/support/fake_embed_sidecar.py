#!/usr/bin/python3
# A stand-in for the embedding program in tests of its client. It speaks the
# line protocol and misbehaves on request, chosen by FAKE_EMBED_MODE:
#   normal     one 1024-value vector per text
#   exit3      600 bytes on standard error, then exit status 3
#   flood      1 MB of empty lines on stdout and 1 MB on stderr before reading
#   error      answers the first request, then an error line
#   duplicate  answers every request twice, the second time with other values
#   stray      answers with id "5" instead of the request's id
#   extra      one vector too many
#   short      1024 announced, 768 values sent
#   version    another contract version
#   zero       all-zero vectors
#   huge       1e300 in every component
#   leak       an error line quoting a key and a token
# Each received line, the arguments and HF_HUB_CACHE are appended to the file
# FAKE_EMBED_LOG when it is set.
import json
import os
import sys

mode = os.environ.get("FAKE_EMBED_MODE", "normal")
log_path = os.environ.get("FAKE_EMBED_LOG")


def log(line):
    if log_path:
        with open(log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def vector(text, salt=0):
    # Deterministic and distinct per text: a few hashed positions set.
    values = [0.0] * 1024
    for i, ch in enumerate(text or " "):
        values[(ord(ch) * 31 + i * 7 + salt) % 1024] += 1.0
    # Of unit length, as the contract promises.
    norm = sum(v * v for v in values) ** 0.5
    return [v / norm for v in values]


def answer(request_id, texts, salt=0, size=1024, version="bge-m3-xlm-roberta-cls-l2-v2"):
    vectors = [vector(t, salt)[:size] for t in texts]
    return {"id": request_id, "provider": "mlx", "model": "fake", "dimension": 1024,
            "version": version, "embeddings": vectors}


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


log("args " + " ".join(sys.argv[1:]))
log("HF_HUB_CACHE " + os.environ.get("HF_HUB_CACHE", ""))

if mode == "exit3":
    sys.stderr.write("x" * 100 + "E" * 500)
    sys.stderr.flush()
    sys.exit(3)

if mode == "flood":
    block = "\n" * 65536
    for _ in range(16):
        sys.stdout.write(block)
        sys.stderr.write(block)
    sys.stdout.flush()
    sys.stderr.flush()

count = 0
for raw in sys.stdin:
    line = raw.strip()
    if not line:
        continue
    log("request " + line)
    request = json.loads(line)
    rid, texts = request.get("id"), request["texts"]
    count += 1
    if mode == "error" and count > 1:
        emit({"id": rid, "error": "model exploded"})
    elif mode == "duplicate":
        emit(answer(rid, texts, salt=1))
        emit(answer(rid, texts))
    elif mode == "stray":
        emit(answer("5", texts))
    elif mode == "extra":
        emit(answer(rid, texts + ["more"]))
    elif mode == "short":
        emit(answer(rid, texts, size=768))
    elif mode == "zero":
        emit(dict(answer(rid, texts), embeddings=[[0.0] * 1024 for _ in texts]))
    elif mode == "huge":
        emit(dict(answer(rid, texts), embeddings=[[1e300] * 1024 for _ in texts]))
    elif mode == "leak":
        emit({"id": rid, "error": "auth failed: Bearer ghp_ABCDEFGHIJKLMNOPQRSTuvwx and sk-ant-api03-abcdefghijklmnopqrstuvwxyz"})
    elif mode == "version":
        emit(answer(rid, texts, version="other"))
    else:
        emit(answer(rid, texts))
sys.exit(0)
