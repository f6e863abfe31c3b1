"""Writes a full-size random XLM-RoBERTa model folder for the encoder
benchmark: 24 layers, hidden size 1024, 16 heads, intermediate size 4096, a
250002-piece vocabulary and 8194 positions, float16 weights in the converted
tensor layout. Usage: make_full_model.py OUT_FOLDER"""

import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
# The fixture module lives in the source tree, which a benchmark leaves as it
# found it: no __pycache__ beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "embed-sidecar", "encoder", "scripts"))
import xlmr_fixture as fx  # noqa: E402


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    config = fx.model_config(250002, layers=24, hidden=1024, heads=16, intermediate=4096, positions=8194)
    weights = fx.random_weights(config, seed=24)
    fx.write_safetensors(os.path.join(out, "model.safetensors"),
                         {fx.converted_name(k): v for k, v in weights.items()})
    with open(os.path.join(out, "config.json"), "w") as f:
        json.dump(config, f, indent=2)


if __name__ == "__main__":
    main()
