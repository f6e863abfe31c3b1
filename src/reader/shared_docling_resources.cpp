#include "reader/shared_docling_resources.h"

#include "reader/native_reader_store.h"

#include <future>
#include <map>
#include <mutex>

namespace tomelet {

namespace {

using Resources = std::shared_ptr<const ReaderDoclingResources>;

struct Entry {
    std::shared_future<Resources> pending;  // while it is built
    std::weak_ptr<const ReaderDoclingResources> built;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
    // The last build, kept so a book closed and opened again need not be built again.
    Resources last;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

Resources SharedDoclingResources::get(const std::string& key, const std::function<ReaderDoclingResources()>& build) {
    auto& r = registry();
    std::promise<Resources> promise;
    {
        std::unique_lock lock(r.mutex);
        auto found = r.entries.find(key);
        if (found != r.entries.end()) {
            if (auto held = found->second.built.lock()) return held;
            if (found->second.pending.valid()) {
                auto pending = found->second.pending;
                lock.unlock();
                return pending.get();
            }
        }
        r.entries[key] = Entry{promise.get_future().share(), {}};
    }
    try {
        auto resources = std::make_shared<const ReaderDoclingResources>(build());
        std::lock_guard lock(r.mutex);
        r.entries[key] = Entry{{}, resources};
        // Entries of released builds go when another is kept.
        std::erase_if(r.entries, [](const auto& e) { return !e.second.pending.valid() && e.second.built.expired(); });
        r.last = resources;
        promise.set_value(resources);
        return resources;
    } catch (...) {
        {
            std::lock_guard lock(r.mutex);
            r.entries.erase(key);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

} // namespace tomelet
