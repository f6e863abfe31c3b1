"""Writes the encoder test fixtures into a folder:
  tokenizer/  spm.model (trained on the corpus) and tokenizer.json
  small-model/  converted tensor names, float16, one file
  small-model-upstream/  "roberta."-prefixed upstream names, float32, two files
  tiny-model/  hidden size 64
  reference.json  token rows and the numpy forward pass's states for them
Usage: make_fixtures.py CORPUS OUT"""

import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xlmr_fixture as fx  # noqa: E402


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.join(out, "tokenizer"), exist_ok=True)
    model = fx.train_sentencepiece(corpus, os.path.join(out, "tokenizer", "spm"), 1200)
    pieces, charsmap = fx.read_sentencepiece_model(model)
    tokenizer = fx.tokenizer_json(pieces, charsmap)
    with open(os.path.join(out, "tokenizer", "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)

    vocab_size = len(tokenizer["model"]["vocab"])
    config = fx.model_config(vocab_size, layers=2, hidden=1024, heads=16, intermediate=256, positions=514)
    weights = fx.random_weights(config, seed=12)
    fx.write_model_folder(os.path.join(out, "small-model"), config,
                          {fx.converted_name(k): v for k, v in weights.items()}, tokenizer)
    fx.write_model_folder(os.path.join(out, "small-model-upstream"), config,
                          {"roberta." + k: v.astype(np.float32) for k, v in weights.items()}, tokenizer,
                          split_files=2)

    # A model whose vectors are too short for the contract.
    tiny = fx.model_config(vocab_size, layers=1, hidden=64, heads=4, intermediate=32, positions=514)
    fx.write_model_folder(os.path.join(out, "tiny-model"), tiny, fx.random_weights(tiny, seed=3), tokenizer)

    rng = np.random.default_rng(7)
    rows = []
    for length in [1, 5, 17, 40, 3]:
        rows.append([0] + [int(t) for t in rng.integers(4, vocab_size - 1, size=length)] + [2])
    ids, mask, positions = fx.padded_batch(rows)
    states = fx.reference_forward(config, weights, ids, mask, positions)
    first = states[:, 0, :]
    first = first / np.maximum(np.linalg.norm(first, axis=1, keepdims=True), 1e-12)
    reference = {
        "rows": rows,
        "firstTokenUnit": first.tolist(),
        # Every real position of the first two rows, before normalisation.
        "states": [states[i, :len(rows[i]), :].tolist() for i in range(2)],
    }
    with open(os.path.join(out, "reference.json"), "w") as f:
        json.dump(reference, f)


if __name__ == "__main__":
    main()
