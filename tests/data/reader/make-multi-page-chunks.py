# Generates multi-page-chunks.json: ../docling/multi_page.json with one
# semantic chunk per text element in the application's enrichment, so the
# local index can search it by meaning.
import json

with open("../docling/multi_page.json", encoding="utf-8") as f:
    doc = json.load(f)
chunks = [{"item_refs": [t["self_ref"]], "text": t["text"]} for t in doc["texts"] if t.get("prov") and t.get("text")]
doc.setdefault("body", {}).setdefault("meta", {})["tomelet__enrichment"] = {"semantic_chunks": chunks}
with open("multi-page-chunks.json", "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False)
print(len(chunks))
