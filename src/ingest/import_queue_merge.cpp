#include "ingest/import_queue_merge.h"

#include "platform/core/text.h"

#include <map>
#include <set>
#include <string>

namespace tomelet {

namespace {

using ItemsByID = std::map<std::string, const ImportQueueItem*>;

// Item ids are UUIDs; the decoder makes them upper-case, and so do we here
// for items made in memory, so that a lower-case id still matches.
std::string key(const ImportQueueItem& item) { return text::uppercased(item.id); }

ItemsByID index(const std::vector<ImportQueueItem>& items) {
    ItemsByID out;
    for (const auto& item : items) out.emplace(key(item), &item);  // the first of a repeated id counts
    return out;
}

} // namespace

QueueState mergeQueueEdit(const QueueState& base, const QueueState& ours, const QueueState& theirs) {
    const ItemsByID baseItems = index(base.items);
    const ItemsByID ourItems = index(ours.items);
    const ItemsByID theirItems = index(theirs.items);

    // What the other writer did, relative to the state the app built on.
    std::set<std::string> removedByThem;
    for (const auto& [id, item] : baseItems) {
        if (!theirItems.contains(id)) removedByThem.insert(id);
    }
    std::set<std::string> takenFromThem;
    for (const auto& [id, item] : theirItems) {
        auto inBase = baseItems.find(id);
        if (inBase != baseItems.end()) {
            if (!(*inBase->second == *item)) takenFromThem.insert(id);
        } else if (!ourItems.contains(id)) {
            takenFromThem.insert(id);  // added by the other writer
        }
    }

    QueueState merged;
    merged.isPaused = theirs.isPaused != base.isPaused ? theirs.isPaused : ours.isPaused;
    std::vector<std::string> mergedKeys;  // parallel to merged.items
    std::set<std::string> placed;
    for (const auto& item : ours.items) {
        auto id = key(item);
        if (removedByThem.contains(id) || takenFromThem.contains(id) || placed.contains(id)) continue;
        merged.items.push_back(item);
        mergedKeys.push_back(id);
        placed.insert(id);
    }
    // Each item of theirs goes right after the nearest item before it in
    // their order that is already in the result (or first when none is).
    std::vector<std::string> theirKeys;
    for (const auto& item : theirs.items) theirKeys.push_back(key(item));
    for (std::size_t i = 0; i < theirs.items.size(); ++i) {
        const auto& id = theirKeys[i];
        if (!takenFromThem.contains(id) || placed.contains(id)) continue;
        std::size_t position = 0;
        for (std::size_t j = i; j-- > 0;) {
            if (!placed.contains(theirKeys[j])) continue;
            for (std::size_t k = 0; k < mergedKeys.size(); ++k) {
                if (mergedKeys[k] == theirKeys[j]) {
                    position = k + 1;
                    break;
                }
            }
            break;
        }
        merged.items.insert(merged.items.begin() + static_cast<std::ptrdiff_t>(position), theirs.items[i]);
        mergedKeys.insert(mergedKeys.begin() + static_cast<std::ptrdiff_t>(position), id);
        placed.insert(id);
    }
    return merged;
}

} // namespace tomelet
