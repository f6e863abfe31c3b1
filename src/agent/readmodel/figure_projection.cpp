/*
 * Builds a flat list of figures from a document tree, taken either from the figure blocks on
 * picture and table items or from their annotations and the enrichment block. `figures` is the
 * entry that picks the source: it reads the item blocks first and turns to the annotations only
 * when those gave nothing and the document isn't v2. Both readers walk the items through
 * `forEachItem`, so pictures come before tables, and that order decides which of two figures with
 * the same identifier survives. Entries lacking a needed part are dropped one by one without
 * failing the rest.
 */
#include "agent/readmodel/figure_projection.h"

#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/lenient_json.h"

#include <algorithm>
#include <unordered_set>

namespace tomelet::TomeletDoclingProjection {

namespace {

using Json = nlohmann::json;

struct Collection {
    const char* name;  // "pictures" or "tables"
    bool isTable;
};
constexpr Collection kCollections[] = {{"pictures", false}, {"tables", true}};

// Falls back on the item's zero-based place in its array when it has no `self_ref`: the second
// table then gets "#/tables/1".
std::string elementReference(const Json& item, const Collection& collection, std::size_t index) {
    if (const auto* ref = lenient::string(item, "self_ref")) return *ref;
    return std::string("#/") + collection.name + "/" + std::to_string(index);
}

// Calls f(item, collection, index) for every picture, then every table.
template <class F>
void forEachItem(const Json& document, F&& f) {
    for (const auto& collection : kCollections) {
        // One element that isn't an object makes the whole collection read as absent, so it is
        // skipped; the other collection is still visited.
        const auto* items = lenient::objectArray(document, collection.name);
        if (!items) continue;
        for (std::size_t i = 0; i < items->size(); ++i) f((*items)[i], collection, i);
    }
}

} // namespace

std::vector<TomeletAgentFigure> figuresFromItems(const Json& document) {
    std::vector<TomeletAgentFigure> out;
    forEachItem(document, [&](const Json& item, const Collection& collection, std::size_t index) {
        const auto* meta = lenient::object(item, "meta");
        const auto* block = meta ? lenient::object(*meta, "tomelet__figure") : nullptr;
        if (!block) return;
        const auto* id = lenient::string(*block, "id");
        if (!id) return;
        // The block's own page wins. A missing value, or one that isn't whole such as 3.5, falls
        // back to the page of the item, and a figure with neither is dropped because the list is
        // sorted by page.
        auto page = lenient::integer(*block, "page_number");
        if (!page) page = pageNumber(item);
        if (!page) return;
        TomeletAgentFigure figure;
        figure.id = *id;
        figure.pageNumber = *page;
        figure.kind = lenient::optionalString(*block, "kind").value_or(collection.isTable ? "table" : "picture");
        figure.title = lenient::optionalString(*block, "title").value_or("");
        figure.caption = lenient::optionalString(*block, "caption").value_or("");
        figure.description = lenient::optionalString(*block, "description");
        // Only an absent description falls back to the text under `meta`; an empty string in the
        // block counts as present and stays.
        if (!figure.description) {
            if (const auto* docling = lenient::object(*meta, "description")) {
                figure.description = lenient::optionalString(*docling, "text");
            }
        }
        figure.purpose = lenient::optionalString(*block, "purpose");
        figure.imageSha256 = lenient::optionalString(*block, "image_sha256");
        figure.number = lenient::optionalString(*block, "number");
        figure.confidence = lenient::number(*block, "confidence");
        figure.elementRef = elementReference(item, collection, index);
        if (collection.isTable) figure.table = tableGrid(item);
        out.push_back(std::move(figure));
    });
    return out;
}

std::vector<TomeletAgentFigure> figuresFromEnrichment(const Json& document) {
    std::vector<TomeletAgentFigure> out;
    forEachItem(document, [&](const Json& item, const Collection& collection, std::size_t index) {
        const auto page = pageNumber(item);
        if (!page) return;
        const auto* annotations = lenient::objectArray(item, "annotations");
        if (!annotations) return;
        // A description annotation belongs to the next figure annotation of the same item, so
        // array order matters: description then figure pairs them, figure then description leaves
        // the figure without one. Being local to the item, it can't leak into the next.
        std::optional<std::string> pendingDescription;
        for (const auto& annotation : *annotations) {
            const auto* kind = lenient::string(annotation, "kind");
            if (!kind) continue;
            if (*kind == "description") {
                // A later description replaces a waiting one, and one without a string `text`
                // clears it.
                pendingDescription = lenient::optionalString(annotation, "text");
                continue;
            }
            if (*kind != "misc") continue;
            const auto* content = lenient::object(annotation, "content");
            const auto* space = content ? lenient::string(*content, "namespace") : nullptr;
            // Annotations of another namespace are passed over and leave the waiting description
            // in place.
            if (!space || *space != kFigureAnnotationNamespace) continue;
            TomeletAgentFigure figure;
            if (const auto* id = lenient::string(*content, "figure_id")) {
                figure.id = *id;
            } else if (const auto* ref = lenient::string(item, "self_ref")) {
                figure.id = *ref;
            } else {
                // The count runs over both collections, which keeps made-up identifiers apart: a
                // picture on page 4, with two figures already listed, becomes "pictures-4-3".
                figure.id = std::string(collection.name) + "-" + std::to_string(*page) + "-" +
                            std::to_string(out.size() + 1);
            }
            figure.pageNumber = *page;
            figure.kind = collection.isTable ? "table" : "picture";
            figure.caption = lenient::optionalString(*content, "caption").value_or("");
            // Uses the caption as the title when there is none, so the caption has to be set
            // first.
            figure.title = lenient::optionalString(*content, "title").value_or(figure.caption);
            figure.description = std::move(pendingDescription);
            // A moved-from optional still holds a value; without the reset, a second figure
            // annotation on this item would get a leftover string instead of no description.
            pendingDescription.reset();
            figure.purpose = lenient::optionalString(*content, "purpose");
            figure.imageSha256 = lenient::optionalString(*content, "image_sha256");
            figure.confidence = lenient::number(*content, "confidence");
            figure.elementRef = elementReference(item, collection, index);
            if (collection.isTable) figure.table = tableGrid(item);
            out.push_back(std::move(figure));
        }
    });
    // Unmatched figures have no item behind them, so `elementRef` and `table` are left unset. They
    // are appended last and thus lose to an annotated figure with the same identifier.
    const auto* block = enrichment(document);
    const auto* unmatched = block ? lenient::objectArray(*block, "unmatched_figures") : nullptr;
    if (!unmatched) return out;
    for (const auto& entry : *unmatched) {
        const auto* id = lenient::string(entry, "id");
        const auto page = lenient::integer(entry, "pageNumber");
        if (!id || !page) continue;
        TomeletAgentFigure figure;
        figure.id = *id;
        figure.pageNumber = *page;
        figure.kind = lenient::optionalString(entry, "kind").value_or("figure");
        figure.title = lenient::optionalString(entry, "title").value_or("");
        figure.caption = lenient::optionalString(entry, "caption").value_or("");
        figure.description = lenient::optionalString(entry, "description");
        figure.purpose = lenient::optionalString(entry, "purpose");
        figure.imageSha256 = lenient::optionalString(entry, "imageSha256");
        figure.number = lenient::optionalString(entry, "number");
        figure.confidence = lenient::number(entry, "confidence");
        out.push_back(std::move(figure));
    }
    return out;
}

std::map<std::string, std::vector<TomeletAgentFigure>> figuresById(const std::vector<TomeletAgentFigure>& figures) {
    std::map<std::string, std::vector<TomeletAgentFigure>> byId;
    for (const auto& figure : figures) byId[figure.id].push_back(figure);
    return byId;
}

std::vector<TomeletAgentFigure> figures(const Json& document) {
    auto all = figuresFromItems(document);
    // The two stores of figure results are never mixed: a v2 document keeps
    // its figures only in the item blocks.
    if (all.empty() && !hasEnrichmentV2(document)) all = figuresFromEnrichment(document);
    std::vector<TomeletAgentFigure> out;
    out.reserve(all.size());
    std::unordered_set<std::string> seen;
    for (auto& figure : all) {
        // Duplicates go before sorting, so the survivor is the first one read and not the one on
        // the lowest page: "a" on page 9 among the pictures beats "a" on page 2 among the tables.
        // The set keeps its own copy of the identifier, so moving the figure afterwards is
        // harmless.
        if (seen.insert(figure.id).second) out.push_back(std::move(figure));
    }
    // Identifiers are unique by now, so no two figures compare equal and the unstable sort still
    // gives one fixed order.
    std::sort(out.begin(), out.end(), [](const TomeletAgentFigure& a, const TomeletAgentFigure& b) {
        if (a.pageNumber != b.pageNumber) return a.pageNumber < b.pageNumber;
        return a.id < b.id;  // byte order of UTF-8 is code-point order
    });
    return out;
}

} // namespace tomelet::TomeletDoclingProjection
