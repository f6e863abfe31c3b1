"""Builds small XLM-RoBERTa-shaped model folders for the encoder tests and
benchmarks: a Unigram tokenizer.json converted from a sentencepiece model, a
config.json, random weights as safetensors, and an independent numpy forward
pass that serves as the numeric reference."""

import base64
import json
import os
import struct
import subprocess

import numpy as np

SPECIALS = ["<s>", "<pad>", "</s>", "<unk>"]


def _varint(data, pos):
    result = shift = 0
    while True:
        b = data[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return result, pos


def _fields(data):
    """(field number, wire type, value) of a protobuf message."""
    pos = 0
    while pos < len(data):
        key, pos = _varint(data, pos)
        field, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = _varint(data, pos)
        elif wire == 1:
            value = data[pos:pos + 8]
            pos += 8
        elif wire == 2:
            length, pos = _varint(data, pos)
            value = data[pos:pos + length]
            pos += length
        elif wire == 5:
            value = data[pos:pos + 4]
            pos += 4
        else:
            raise ValueError("unsupported wire type %d" % wire)
        yield field, wire, value


def read_sentencepiece_model(path):
    """Pieces as (text, score) and the normaliser's precompiled map."""
    data = open(path, "rb").read()
    pieces, charsmap = [], b""
    for field, _, value in _fields(data):
        if field == 1:
            text, score = "", 0.0
            for f, _, v in _fields(value):
                if f == 1:
                    text = v.decode("utf-8")
                elif f == 2:
                    score = struct.unpack("<f", v)[0]
            pieces.append((text, score))
        elif field == 3:
            for f, _, v in _fields(value):
                if f == 2:
                    charsmap = v
    return pieces, charsmap


def train_sentencepiece(corpus, prefix, vocab_size):
    subprocess.run([
        "spm_train", "--input=" + corpus, "--model_prefix=" + prefix, "--model_type=unigram",
        "--vocab_size=%d" % vocab_size, "--hard_vocab_limit=false", "--character_coverage=0.995",
        "--minloglevel=2", "--num_threads=1",
    ], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return prefix + ".model"


def tokenizer_json(pieces, charsmap):
    """The tokenizer.json of XLM-RoBERTa's conventions: <s>=0, <pad>=1, </s>=2,
    <unk>=3, the sentencepiece pieces after its own three specials shifted by
    one, and <mask> last."""
    vocab = [[t, 0.0] for t in SPECIALS] + [[t, s] for t, s in pieces[3:]] + [["<mask>", 0.0]]
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i, t in enumerate(SPECIALS)]
    added.append({"id": len(vocab) - 1, "content": "<mask>", "single_word": False, "lstrip": True,
                  "rstrip": False, "normalized": False, "special": True})
    special = lambda t: {"SpecialToken": {"id": t, "type_id": 0}}
    seq = lambda t: {"Sequence": {"id": t, "type_id": 0}}
    metaspace = {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(charsmap).decode("ascii")},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
        ]},
        "pre_tokenizer": metaspace,
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [special("<s>"), seq("A"), special("</s>")],
            "pair": [special("<s>"), seq("A"), special("</s>"), special("</s>"), seq("B"), special("</s>")],
            "special_tokens": {t: {"id": t, "ids": [SPECIALS.index(t)], "tokens": [t]} for t in ["<s>", "</s>"]},
        },
        "decoder": metaspace,
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False},
    }


def model_config(vocab_size, layers, hidden, heads, intermediate, positions):
    return {
        "architectures": ["XLMRobertaModel"], "model_type": "xlm-roberta",
        "hidden_size": hidden, "num_hidden_layers": layers, "num_attention_heads": heads,
        "intermediate_size": intermediate, "hidden_act": "gelu", "layer_norm_eps": 1e-5,
        "vocab_size": vocab_size, "max_position_embeddings": positions, "type_vocab_size": 1,
        "pad_token_id": 1, "bos_token_id": 0, "eos_token_id": 2,
    }


def random_weights(config, seed):
    """Upstream-named weights, rounded to float16 values."""
    rng = np.random.default_rng(seed)
    H, I = config["hidden_size"], config["intermediate_size"]

    def normal(*shape, scale=0.02, mean=0.0):
        return (mean + scale * rng.standard_normal(shape, dtype=np.float32)).astype(np.float16)

    w = {
        "embeddings.word_embeddings.weight": normal(config["vocab_size"], H),
        "embeddings.position_embeddings.weight": normal(config["max_position_embeddings"], H),
        "embeddings.token_type_embeddings.weight": normal(config["type_vocab_size"], H),
        "embeddings.LayerNorm.weight": normal(H, scale=0.1, mean=1.0),
        "embeddings.LayerNorm.bias": normal(H),
    }
    for i in range(config["num_hidden_layers"]):
        p = "encoder.layer.%d." % i
        for part in ["query", "key", "value"]:
            w[p + "attention.self.%s.weight" % part] = normal(H, H, scale=0.05)
            w[p + "attention.self.%s.bias" % part] = normal(H)
        w[p + "attention.output.dense.weight"] = normal(H, H, scale=0.03)
        w[p + "attention.output.dense.bias"] = normal(H)
        w[p + "attention.output.LayerNorm.weight"] = normal(H, scale=0.1, mean=1.0)
        w[p + "attention.output.LayerNorm.bias"] = normal(H)
        w[p + "intermediate.dense.weight"] = normal(I, H, scale=0.03)
        w[p + "intermediate.dense.bias"] = normal(I)
        w[p + "output.dense.weight"] = normal(H, I, scale=0.03)
        w[p + "output.dense.bias"] = normal(H)
        w[p + "output.LayerNorm.weight"] = normal(H, scale=0.1, mean=1.0)
        w[p + "output.LayerNorm.bias"] = normal(H)
    return w


CONVERTED_NAMES = [
    ("encoder.layer.", "encoder.layers."),
    (".attention.self.query.", ".attention.query_proj."),
    (".attention.self.key.", ".attention.key_proj."),
    (".attention.self.value.", ".attention.value_proj."),
    (".attention.output.dense.", ".attention.out_proj."),
    (".attention.output.LayerNorm.", ".ln1."),
    (".output.LayerNorm.", ".ln2."),
    (".intermediate.dense.", ".linear1."),
    (".output.dense.", ".linear2."),
    ("embeddings.LayerNorm.", "embeddings.norm."),
]


def converted_name(name):
    for old, new in CONVERTED_NAMES:
        name = name.replace(old, new)
    return name


def write_safetensors(path, tensors):
    """tensors: name -> numpy array of float16 or float32."""
    header, offset, blobs = {}, 0, []
    for name, array in tensors.items():
        data = np.ascontiguousarray(array).tobytes()
        dtype = {np.dtype(np.float16): "F16", np.dtype(np.float32): "F32"}[array.dtype]
        header[name] = {"dtype": dtype, "shape": list(array.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    header["__metadata__"] = {"format": "pt"}
    encoded = json.dumps(header).encode("utf-8")
    encoded += b" " * ((8 - len(encoded) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(encoded)))
        f.write(encoded)
        for data in blobs:
            f.write(data)


def reference_forward(config, weights, ids, mask, positions):
    """Final hidden states, float64, of rows of ids with padding mask."""
    w = {k: v.astype(np.float64) for k, v in weights.items()}
    H, heads = config["hidden_size"], config["num_attention_heads"]
    d = H // heads
    eps = config["layer_norm_eps"]

    def norm(x, g, b):
        mu = x.mean(-1, keepdims=True)
        var = ((x - mu) ** 2).mean(-1, keepdims=True)
        return (x - mu) / np.sqrt(var + eps) * g + b

    def erf(x):
        # math.erf per element: exact reference for GELU.
        import math
        return np.vectorize(math.erf)(x)

    x = w["embeddings.word_embeddings.weight"][ids] + w["embeddings.position_embeddings.weight"][positions] \
        + w["embeddings.token_type_embeddings.weight"][np.zeros_like(ids)]
    x = norm(x, w["embeddings.LayerNorm.weight"], w["embeddings.LayerNorm.bias"])
    B, L = ids.shape
    additive = np.where(mask[:, None, None, :] == 1, 0.0, -1e30)
    for i in range(config["num_hidden_layers"]):
        p = "encoder.layer.%d." % i
        lin = lambda t, n: t @ w[p + n + ".weight"].T + w[p + n + ".bias"]
        split = lambda t: t.reshape(B, L, heads, d).transpose(0, 2, 1, 3)
        q, k, v = (split(lin(x, "attention.self." + n)) for n in ["query", "key", "value"])
        scores = q @ k.transpose(0, 1, 3, 2) / np.sqrt(d) + additive
        scores = np.exp(scores - scores.max(-1, keepdims=True))
        probs = scores / scores.sum(-1, keepdims=True)
        context = (probs @ v).transpose(0, 2, 1, 3).reshape(B, L, H)
        a = norm(lin(context, "attention.output.dense") + x, w[p + "attention.output.LayerNorm.weight"],
                 w[p + "attention.output.LayerNorm.bias"])
        h = lin(a, "intermediate.dense")
        h = 0.5 * h * (1.0 + erf(h / np.sqrt(2.0)))
        x = norm(lin(h, "output.dense") + a, w[p + "output.LayerNorm.weight"], w[p + "output.LayerNorm.bias"])
    return x


def padded_batch(rows, minimum=16):
    L = max(minimum, max(len(r) for r in rows))
    ids = np.ones((len(rows), L), dtype=np.int64)
    mask = np.zeros((len(rows), L), dtype=np.int64)
    positions = np.ones((len(rows), L), dtype=np.int64)
    for i, r in enumerate(rows):
        ids[i, :len(r)] = r
        mask[i, :len(r)] = 1
        positions[i, :len(r)] = np.arange(2, len(r) + 2)
    return ids, mask, positions


def write_model_folder(folder, config, tensors, tokenizer, split_files=1):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.json"), "w") as f:
        json.dump(config, f, indent=2)
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    names = list(tensors)
    for part in range(split_files):
        chosen = {n: tensors[n] for n in names[part::split_files]}
        suffix = "" if split_files == 1 else "-%05d-of-%05d" % (part + 1, split_files)
        write_safetensors(os.path.join(folder, "model%s.safetensors" % suffix), chosen)
