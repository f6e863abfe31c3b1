/*
 * Reads a Docling JSON export into a flat list of items, an index from reference to position, and
 * the reading order of the body. parse works in a fixed order: page sizes first, since the item
 * boxes are scaled by them, then the items of each collection, and last the tree, whose references
 * can be resolved only when the items are all indexed. Structural errors end in the one exception
 * thrown by invalid, and no partial document is returned.
 */
#include "local/docling_document.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/text.h"

#include <algorithm>
#include <set>

namespace tomelet {

namespace {

using Json = json::Json;

// The order of this list is the order of the items in the document, and thus of the items
// itemsLabelled adds after the reading order.
constexpr const char* kCollections[] = {"groups", "texts", "pictures", "tables", "key_value_items", "form_items",
                                        "field_regions", "field_items"};

[[noreturn]] void invalid() { throw TomeletError::invalidDoclingDocument(); }

// A JSON null is treated like a missing key, and so is any key looked up in something that is not
// an object.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Lenient on purpose of the fallback: a value of another type is read as the fallback, not
// rejected. Members that must be strings are checked by their callers.
std::string stringMember(const Json& object, const char* key, std::string fallback = {}) {
    auto* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

std::string pointerOf(const Json& reference) {
    auto* pointer = member(reference, "$ref");
    if (!pointer || !pointer->is_string()) invalid();
    return pointer->get<std::string>();
}

// A missing list is an empty one, but a list of the wrong type or an entry without a "$ref" string
// rejects the document.
std::vector<std::string> pointers(const Json& node, const char* key) {
    std::vector<std::string> out;
    auto* list = member(node, key);
    if (!list) return out;
    if (!list->is_array()) invalid();
    for (const auto& reference : *list) out.push_back(pointerOf(reference));
    return out;
}

double number(const Json& object, const char* key) {
    auto* value = member(object, key);
    if (!value || !value->is_number()) invalid();
    return value->get<double>();
}

// A number that may be left out (read as 0), but not given as anything else.
double optionalNumber(const Json& object, const char* key) {
    return member(object, key) ? number(object, key) : 0.0;
}

// The page number and the four box edges are required. The box stays unset when the page is
// unknown or has no positive size, which also avoids a division by zero.
DoclingProvenance readProvenance(const Json& entry, const std::map<std::int64_t, DoclingPageSize>& pages) {
    if (!entry.is_object()) invalid();
    DoclingProvenance prov;
    auto* page = member(entry, "page_no");
    if (!page || !page->is_number_integer()) invalid();
    prov.pageNumber = page->get<std::int64_t>();
    auto* bbox = member(entry, "bbox");
    if (!bbox || !bbox->is_object()) invalid();
    double l = number(*bbox, "l"), t = number(*bbox, "t"), r = number(*bbox, "r"), b = number(*bbox, "b");
    // A missing origin is taken as bottom-left, the origin of Docling's item boxes.
    bool topLeft = text::lowercased(stringMember(*bbox, "coord_origin", "BOTTOMLEFT")) == "topleft";
    if (auto size = pages.find(prov.pageNumber); size != pages.end() && size->second.width > 0 && size->second.height > 0) {
        double width = size->second.width, height = size->second.height;
        NormalizedRect rect;
        // Edges may come in either order, hence min and abs. The result has its origin at the
        // bottom left: on a page 800 high, a top-left box with t = 80 and b = 160 gives y = 1 -
        // 160/800 = 0.8 and height 0.1; the same box given from the bottom left, t = 720 and b =
        // 640, gives y = 640/800 = 0.8 too.
        rect.x = std::min(l, r) / width;
        rect.width = std::abs(r - l) / width;
        rect.height = std::abs(t - b) / height;
        rect.y = topLeft ? 1 - std::max(t, b) / height : std::min(t, b) / height;
        prov.rect = rect;
    }
    // The character range is optional; anything but a pair of integers is ignored without
    // rejecting the document.
    if (auto* span = member(entry, "charspan"); span && span->is_array() && span->size() == 2 &&
                                                 (*span)[0].is_number_integer() && (*span)[1].is_number_integer()) {
        prov.charStart = (*span)[0].get<std::int64_t>();
        prov.charEnd = (*span)[1].get<std::int64_t>();
    }
    return prov;
}

} // namespace

DoclingDocument DoclingDocument::parse(std::string_view text) {
    auto root = json::parse(text);
    if (!root.is_object()) invalid();
    // A missing schema name is accepted, a different one is not.
    if (auto* schema = member(root, "schema_name"); schema && (!schema->is_string() || *schema != "DoclingDocument")) {
        invalid();
    }
    auto* name = member(root, "name");
    if (!name || !name->is_string()) invalid();

    DoclingDocument document;
    document.name_ = name->get<std::string>();
    document.version_ = stringMember(root, "version");

    if (auto* pages = member(root, "pages")) {
        if (!pages->is_object()) invalid();
        for (const auto& [key, page] : pages->items()) {
            auto* size = member(page, "size");
            auto number = parseDecimalPage(key);
            if (!number || !size || !size->is_object()) invalid();
            // A size without width or height is kept as 0, and readProvenance then leaves the
            // boxes of that page unset.
            document.pages_[*number] = {.width = optionalNumber(*size, "width"), .height = optionalNumber(*size, "height")};
        }
    }

    for (const char* collection : kCollections) {
        auto* list = member(root, collection);
        if (!list) continue;
        if (!list->is_array()) invalid();
        for (std::size_t i = 0; i < list->size(); ++i) {
            const auto& node = (*list)[i];
            if (!node.is_object()) invalid();
            DoclingItem item;
            item.collection = collection;
            // An item without a reference of its own gets the one its place implies, such as
            // "#/texts/3" for the fourth text.
            item.ref = stringMember(node, "self_ref", "#/" + std::string(collection) + "/" + std::to_string(i));
            item.label = text::lowercased(stringMember(node, "label"));
            item.contentLayer = text::lowercased(stringMember(node, "content_layer", "body"));
            item.text = stringMember(node, "text");
            if (auto* level = member(node, "level"); level && level->is_number_integer()) item.level = level->get<std::int64_t>();
            if (auto* parent = member(node, "parent")) item.parent = pointerOf(*parent);
            item.children = pointers(node, "children");
            item.captions = pointers(node, "captions");
            if (auto* prov = member(node, "prov")) {
                if (!prov->is_array()) invalid();
                for (const auto& entry : *prov) item.provenance.push_back(readProvenance(entry, document.pages_));
            }
            if (auto* data = member(node, "data"); data && data->is_object()) {
                if (auto* rows = member(*data, "num_rows"); rows && rows->is_number_integer()) item.numRows = rows->get<std::int64_t>();
                if (auto* cols = member(*data, "num_cols"); cols && cols->is_number_integer()) item.numCols = cols->get<std::int64_t>();
                if (auto* cells = member(*data, "table_cells"); cells && cells->is_array()) item.cellCount = cells->size();
            }
            // The index takes the position the item is about to get, so this must come before the
            // push_back, which also moves the reference away. Two items with the same reference
            // make the document invalid.
            if (!document.index_.emplace(item.ref, document.items_.size()).second) invalid();
            document.items_.push_back(std::move(item));
        }
    }

    // The tree: every child resolves and names its lister as parent; no node is
    // reached twice.
    std::set<std::string> visited;
    auto rootChildren = [&](const char* key) {
        auto* node = member(root, key);
        return node ? pointers(*node, "children") : std::vector<std::string>{};
    };
    // The lambda receives itself as an argument in order to recurse. It goes depth first and
    // records a parent before its children, which is the reading order.
    auto walk = [&](auto&& self, const std::string& parent, const std::vector<std::string>& children,
                    bool record) -> void {
        for (const auto& child : children) {
            const auto* item = document.item(child);
            // The visited set also ends cycles: a node that lists one of its ancestors fails here
            // instead of recursing forever.
            if (item == nullptr || !visited.insert(child).second) invalid();
            // An item that gives no parent is accepted under whichever node lists it.
            if (item->parent && *item->parent != parent) invalid();
            if (record) document.readingOrder_.push_back(child);
            self(self, child, item->children, record);
        }
    };
    walk(walk, "#/body", rootChildren("body"), true);
    // Furniture is checked like the body but left out of the reading order. Both walks share the
    // visited set, so an item listed under both is rejected. Items reached by neither walk stay in
    // the document.
    walk(walk, "#/furniture", rootChildren("furniture"), false);
    for (const auto& item : document.items_) {
        // A caption only has to exist; it need not be a child of the item it describes.
        for (const auto& caption : item.captions) {
            if (document.item(caption) == nullptr) invalid();
        }
    }
    return document;
}

// Takes plain digits only, without sign or blanks. The limit of nine digits keeps the value at
// 999999999 or less, so it can't overflow.
std::optional<std::int64_t> DoclingDocument::parseDecimalPage(std::string_view key) {
    if (key.empty() || key.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The pointer leads into the document's own items, so it must not outlive the document.
const DoclingItem* DoclingDocument::item(const std::string& ref) const {
    auto found = index_.find(ref);
    return found == index_.end() ? nullptr : &items_[found->second];
}

// Items in the reading order come first, then the remaining ones, such as furniture, in the order
// they were read. Labels were lowercased by parse and are compared exactly, so the argument has to
// be in lower case.
std::vector<const DoclingItem*> DoclingDocument::itemsLabelled(std::string_view label) const {
    std::vector<const DoclingItem*> out;
    std::set<std::string> seen;
    for (const auto& ref : readingOrder_) {
        // No null check is needed, as parse records a reference only after resolving it.
        const auto* found = item(ref);
        if (found->label == label) {
            out.push_back(found);
            seen.insert(ref);
        }
    }
    for (const auto& candidate : items_) {
        if (candidate.label == label && !seen.count(candidate.ref)) out.push_back(&candidate);
    }
    return out;
}

} // namespace tomelet
