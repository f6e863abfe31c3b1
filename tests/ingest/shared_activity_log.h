// The stages write to the process's shared activity log. A suite points it at
// a file of its own before anything logs, and each test reads back only the
// entries of its own book.
#pragma once

#include "diagnostics/activity_log.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

#include "test_support.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tomelet::testing {

class SharedActivityLogFile {
public:
    // Call from SetUpTestSuite, before the shared log is first used.
    static void pointSharedLogHere() {
        if (!folder()) folder() = std::make_unique<TemporaryDirectory>();
        ::setenv("TOMELET_AGENT_LOG_PATH", (*folder() / "events.ndjson").c_str(), 1);
    }

    // The shared log's entries of `bookId` with the given event, oldest first.
    static std::vector<TomeletLogEntry> entries(const std::string& bookId, const std::string& event) {
        TomeletLogQuery query;
        query.bookId = bookId;
        query.limit = 10000;
        std::vector<TomeletLogEntry> out;
        for (auto& entry : TomeletActivityLog::shared().entries(query)) {
            if (entry.event == event && entry.bookId == bookId) out.push_back(std::move(entry));
        }
        return out;
    }

    // A book identifier no other test shares.
    static std::string uniqueBookId() { return "book-" + text::lowercased(makeUUID()); }

private:
    static std::unique_ptr<TemporaryDirectory>& folder() {
        static std::unique_ptr<TemporaryDirectory> value;
        return value;
    }
};

} // namespace tomelet::testing
