"""The document script's modules: layout heuristics, recognition, enrichment and encoding."""
