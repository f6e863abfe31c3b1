"""The same XLM-RoBERTa forward pass in PyTorch, for the encoder benchmark:
loads a model folder's safetensors, runs batches of random tokens and prints
tokens per second for each (batch, length) and the peak resident memory, as
one JSON object.

Usage: torch_reference.py MODEL_FOLDER THREADS BATCH:LENGTH...

PyTorch is large and never installed by a benchmark: without it this prints
what is missing and how to install it, and the benchmark runs without the
reference. `scripts/install-deps scripts/debian-packages-bench.txt` installs
the benchmarks' peers, PyTorch among them."""

import json
import math
import os
import resource
import struct
import sys
import time


def have_torch():
    try:
        import torch  # noqa: F401
        return True
    except ImportError:
        return False


def load_weights(folder, torch):
    import numpy as np
    weights = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".safetensors"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            (length,) = struct.unpack("<Q", f.read(8))
            header = json.loads(f.read(length))
            data = f.read()
        for key, entry in header.items():
            if key == "__metadata__":
                continue
            begin, end = entry["data_offsets"]
            dtype = {"F16": np.float16, "F32": np.float32}[entry["dtype"]]
            array = np.frombuffer(data, dtype=dtype, count=(end - begin) // np.dtype(dtype).itemsize, offset=begin)
            weights[canonical(key)] = torch.from_numpy(array.astype(np.float32).reshape(entry["shape"]))
        del data
    return weights


RENAMES = [
    ("encoder.layers.", "encoder.layer."), (".attention.query_proj.", ".attention.self.query."),
    (".attention.key_proj.", ".attention.self.key."), (".attention.value_proj.", ".attention.self.value."),
    (".attention.out_proj.", ".attention.output.dense."), (".ln1.", ".attention.output.LayerNorm."),
    (".ln2.", ".output.LayerNorm."), (".linear1.", ".intermediate.dense."), (".linear2.", ".output.dense."),
    ("embeddings.norm.", "embeddings.LayerNorm."),
]


def canonical(name):
    if name.startswith("roberta."):
        name = name[len("roberta."):]
    for old, new in RENAMES:
        name = name.replace(old, new)
    return name


def forward(torch, F, w, config, ids, positions, mask):
    """Eager attention, the way the upstream model runs on the CPU."""
    H, heads = config["hidden_size"], config["num_attention_heads"]
    d = H // heads
    eps = config["layer_norm_eps"]
    B, L = ids.shape
    x = F.embedding(ids, w["embeddings.word_embeddings.weight"]) \
        + F.embedding(positions, w["embeddings.position_embeddings.weight"]) \
        + w["embeddings.token_type_embeddings.weight"][0]
    x = F.layer_norm(x, (H,), w["embeddings.LayerNorm.weight"], w["embeddings.LayerNorm.bias"], eps)
    additive = (1.0 - mask[:, None, None, :].to(torch.float32)) * torch.finfo(torch.float32).min
    for i in range(config["num_hidden_layers"]):
        p = "encoder.layer.%d." % i
        lin = lambda t, n: F.linear(t, w[p + n + ".weight"], w[p + n + ".bias"])
        split = lambda t: t.view(B, L, heads, d).transpose(1, 2)
        q = split(lin(x, "attention.self.query"))
        k = split(lin(x, "attention.self.key"))
        v = split(lin(x, "attention.self.value"))
        scores = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(d) + additive
        context = torch.matmul(torch.softmax(scores, dim=-1), v).transpose(1, 2).reshape(B, L, H)
        a = F.layer_norm(lin(context, "attention.output.dense") + x, (H,),
                         w[p + "attention.output.LayerNorm.weight"], w[p + "attention.output.LayerNorm.bias"], eps)
        h = F.gelu(lin(a, "intermediate.dense"))
        x = F.layer_norm(lin(h, "output.dense") + a, (H,), w[p + "output.LayerNorm.weight"],
                         w[p + "output.LayerNorm.bias"], eps)
    return x


def main():
    folder, threads, shapes = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    if not have_torch():
        print(json.dumps({"skipped": "PyTorch (Debian package python3-torch) is not installed; "
                                     "install it with: scripts/install-deps scripts/debian-packages-bench.txt"}))
        return
    import torch
    import torch.nn.functional as F
    torch.set_num_threads(threads)
    config = json.load(open(os.path.join(folder, "config.json")))
    w = load_weights(folder, torch)
    generator = torch.Generator().manual_seed(1)
    results = {"torch": torch.__version__, "threads": torch.get_num_threads(), "runs": []}
    with torch.inference_mode():
        for shape in shapes:
            B, L = (int(v) for v in shape.split(":"))
            ids = torch.randint(4, config["vocab_size"], (B, L), generator=generator)
            ids[:, 0], ids[:, -1] = 0, 2
            positions = torch.arange(2, L + 2).expand(B, L)
            mask = torch.ones(B, L, dtype=torch.int64)
            start = time.perf_counter()
            forward(torch, F, w, config, ids, positions, mask)  # warm-up
            once = time.perf_counter() - start
            repetitions = max(1, min(10, math.ceil(4.0 / max(once, 1e-3))))
            start = time.perf_counter()
            for _ in range(repetitions):
                out = forward(torch, F, w, config, ids, positions, mask)
                _ = out[:, 0].contiguous()
            seconds = (time.perf_counter() - start) / repetitions
            results["runs"].append({"batch": B, "length": L, "seconds": seconds, "tokensPerSecond": B * L / seconds})
    results["peakResidentBytes"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps(results))


if __name__ == "__main__":
    main()
