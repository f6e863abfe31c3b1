#!/usr/bin/python3
"""A scripted stand-in for the Codex app-server, for the client's tests.

It speaks the app-server's JSON lines on stdin/stdout. The test writes a
script (JSON) and names it in FAKE_CODEX_SCRIPT; every line received, and
every launch, is appended to FAKE_CODEX_LOG as JSON so the test can check
what the client sent.

Script keys (all optional):
  version        text printed for --version
  versionHangs   true: --version never answers
  account        the account object of "account/read" (null: not signed in)
  accountAfterReads  n: "account/read" answers null until the n-th read
  login          result of "account/login/start"
  modelPages     list of "model/list" results, taken in order by cursor index
  methods        per-method overrides: {"delay": s, "noReply": true,
                 "error": "message", "result": value, "exit": code,
                 "split": true (write the reply in two pieces),
                 "deepLineBefore": n (first a notification nested n deep)}
  turn           {"notifications": [...], "status": "completed", "items": [...],
                  "error": {...}, "delay": s, "exit": code,
                  "completeBeforeResponse": true}
  threadRead     result of "thread/read"
  afterHandshake {"read": n, "exit": code}: once "initialized" arrives, read
                 n more bytes of input and exit (a child that stops reading)
The text "$THREAD" and "$TURN" in notifications, items and threadRead are
replaced by the ids of the current thread and turn.
"""
import json
import os
import sys
import threading
import time

script = {}
if os.environ.get("FAKE_CODEX_SCRIPT"):
    with open(os.environ["FAKE_CODEX_SCRIPT"], encoding="utf-8") as f:
        script = json.load(f)

log_path = os.environ.get("FAKE_CODEX_LOG")
log_lock = threading.Lock()
out_lock = threading.Lock()


def log(entry):
    if not log_path:
        return
    with log_lock, open(log_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


if sys.argv[1:] == ["--version"]:
    if script.get("versionHangs"):
        time.sleep(3600)
    print(script.get("version", "codex-cli 0.46.0"))
    sys.exit(0)
if sys.argv[1:] != ["app-server"]:
    sys.exit(2)

log({"launch": os.getpid(), "codexHome": os.environ.get("CODEX_HOME")})
sys.stderr.write("fake app-server starting\n" * 100)
sys.stderr.flush()


def send(obj, split=False):
    data = (json.dumps(obj) + "\n").encode("utf-8")
    with out_lock:
        if split:
            half = len(data) // 2
            sys.stdout.buffer.write(data[:half])
            sys.stdout.buffer.flush()
            time.sleep(0.05)
            sys.stdout.buffer.write(data[half:])
        else:
            sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()


def fill(value, thread, turn):
    text = json.dumps(value).replace("$THREAD", thread).replace("$TURN", turn)
    return json.loads(text)


reads = 0
threads = 0
turns = 0


def run_turn(thread, turn):
    spec = script.get("turn", {})
    for n in spec.get("notifications", []):
        send(fill(n, thread, turn))
    if "delay" in spec:
        time.sleep(spec["delay"])
    if "exit" in spec:
        sys.stdout.flush()
        os._exit(spec["exit"])
    body = {"id": turn, "status": spec.get("status", "completed"), "items": fill(spec.get("items", []), thread, turn)}
    if "error" in spec:
        body["error"] = spec["error"]
    send({"method": "turn/completed", "params": {"threadId": thread, "turn": body}})


for raw in sys.stdin:
    line = raw.strip()
    if not line:
        continue
    message = json.loads(line)
    log({"received": message})
    method = message.get("method")
    if method == "initialized" and "afterHandshake" in script:
        os.read(0, script["afterHandshake"]["read"])
        os._exit(script["afterHandshake"]["exit"])
    if "id" not in message:
        continue
    ident = message["id"]
    override = script.get("methods", {}).get(method, {})
    if "exit" in override:
        os._exit(override["exit"])
    if "deepLineBefore" in override:
        n = override["deepLineBefore"]
        with out_lock:
            sys.stdout.buffer.write(b'{"method":"item/completed","params":{"threadId":"t","item":' +
                                    b"[" * n + b"]" * n + b"}}\n")
            sys.stdout.buffer.flush()
    if "delay" in override:
        delay = override["delay"]
        reply_later = override.get("noReply", False)
        if reply_later:
            # Answer much later from another thread, as a server that stalls.
            def late(i=ident, d=delay):
                time.sleep(d)
                send({"id": i, "result": {"late": True}})
            threading.Thread(target=late, daemon=True).start()
            continue
        time.sleep(delay)
    elif override.get("noReply"):
        continue
    if "error" in override:
        reply = {"id": ident, "error": {"code": -1, "message": override["error"]}}
        if "result" in override:
            reply["result"] = override["result"]
        send(reply, override.get("split", False))
        continue
    if "result" in override:
        send({"id": ident, "result": override["result"]}, override.get("split", False))
        continue
    params = message.get("params") or {}
    if method == "initialize":
        result = {"userAgent": "fake"}
    elif method == "account/read":
        reads += 1
        account = script.get("account")
        after = script.get("accountAfterReads")
        if after is not None and reads < after:
            account = None
        result = {"account": account, "requiresOpenaiAuth": True}
    elif method == "account/login/start":
        result = script.get("login", {"type": "chatgpt", "authUrl": "https://auth.invalid/login", "loginId": "l1"})
    elif method == "model/list":
        pages = script.get("modelPages", [{"data": []}])
        index = int(params.get("cursor", "0"))
        result = pages[index]
    elif method == "thread/start":
        threads += 1
        result = {"thread": {"id": "thread-%d" % threads}}
    elif method == "turn/start":
        turns += 1
        thread = params["threadId"]
        turn = "turn-%d" % turns
        result = {"turn": {"id": turn}}
        if script.get("turn", {}).get("completeBeforeResponse"):
            run_turn(thread, turn)
            send({"id": ident, "result": result})
            continue
        send({"id": ident, "result": result}, override.get("split", False))
        threading.Thread(target=run_turn, args=(thread, turn), daemon=True).start()
        continue
    elif method == "thread/read":
        result = fill(script.get("threadRead", {"thread": {"turns": []}}), params.get("threadId", ""), "turn-%d" % turns)
    else:
        result = {}
    send({"id": ident, "result": result}, override.get("split", False))
