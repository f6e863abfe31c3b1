// TomeletImportHandoffStore: the inbox through which the agent command line
// hands import jobs to the running window app, one small JSON file per job
// (<inbox>/<job uuid in lower case>.json). The command line submits; the
// app drains the inbox each time it polls.
//
// Thread-safe: operations run one at a time (a private mutex). Between the
// processes there is no lock: a hand-off file appears whole or not at all,
// and the app removes each file right after reading it.
#pragma once

#include "ingest/tomelet_import_handoff.h"
#include "platform/core/environment.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace tomelet {

class TomeletImportHandoffStore {
public:
    // A hand-off is about 200 bytes; a file above this in the inbox is not
    // one, and is dropped unread.
    static constexpr std::uintmax_t kMaximumFileBytes = 1 << 20;

    // The inbox: `location` when given, else <data folder>/ImportInbox
    // (no environment variable moves it); made absolute with "." and ".."
    // resolved. Creates nothing.
    explicit TomeletImportHandoffStore(std::optional<std::filesystem::path> location = std::nullopt,
                                       const Environment& env = Environment::process());
    static TomeletImportHandoffStore& shared();

    const std::filesystem::path& rootURL() const { return rootURL_; }

    // Writes the hand-off atomically, replacing an earlier one of the same
    // job. Throws the error of creating the inbox or writing, and
    // TomeletAgentError::invalidArguments for a job identifier that isn't a
    // UUID.
    void submit(const TomeletImportHandoff& handoff);

    // Takes every "*.json" file of the inbox (hidden ones and other names
    // stay untouched): each is read, removed, and kept when it decodes.
    // Oldest first, equal times in file-name order. Never fails; a missing
    // inbox reads as empty and is not created.
    std::vector<TomeletImportHandoff> drain();

private:
    std::filesystem::path rootURL_;
    std::mutex mutex_;
};

} // namespace tomelet
