/*
 * Keeps a folder of pending import jobs: submit writes one file per job, and drain empties the
 * folder into a list ordered by submission time. Both hold the store's mutex, so within one store
 * a submit never lands in the middle of a drain.
 */
#include "ingest/tomelet_import_handoff_store.h"

#include "ingest/tomelet_import_file_store.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

std::string lowercaseASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

TomeletImportHandoffStore::TomeletImportHandoffStore(std::optional<fs::path> location, const Environment& env)
    : rootURL_(standardizedPath(location ? *location : storage::applicationSupportDirectory(env) / "ImportInbox")) {}

TomeletImportHandoffStore& TomeletImportHandoffStore::shared() {
    static TomeletImportHandoffStore store;
    return store;
}

void TomeletImportHandoffStore::submit(const TomeletImportHandoff& handoff) {
    // The identifier names the file: only a UUID can't reach outside the inbox.
    if (!isUUID(handoff.jobId)) throw TomeletAgentError::invalidArguments("Import job identifier must be a UUID");
    std::lock_guard lock(mutex_);
    files::createDirectories(rootURL_, fs::perms(0700));
    files::markExcludedFromBackup(rootURL_);
    auto bytes = encodeHandoffFile(handoff);
    // Lower case gives a job the same file name whichever case its identifier came in, so a second
    // submit replaces the first. The write must be atomic because drain removes even what it can't
    // decode: a half-written file would be lost.
    files::writeFileAtomically(rootURL_ / (lowercaseASCII(handoff.jobId) + ".json"), bytes, fs::perms(0600));
}

std::vector<TomeletImportHandoff> TomeletImportHandoffStore::drain() {
    std::lock_guard lock(mutex_);
    // The paths are collected before any file is removed, since a directory iterator needn't
    // reflect changes made while it runs.
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(rootURL_, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (it->path().extension() != ".json") continue;
        files.push_back(it->path());
    }
    // A listing that broke off removes nothing, so the files wait for the next call.
    if (ec) return {};
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    std::vector<TomeletImportHandoff> handoffs;
    for (const auto& file : files) {
        std::optional<TomeletImportHandoff> handoff;
        std::error_code sizeError;
        auto size = fs::file_size(file, sizeError);
        // The limit is 1,048,576 bytes: a file of exactly that size is still read, one byte more
        // is removed unread.
        if (!sizeError && size <= kMaximumFileBytes) {
            try {
                handoff = decodeHandoffFile(files::readFile(file));
            } catch (const std::exception&) {
            }
        }
        // Taken whether or not it decoded: a damaged file is not read again.
        // (Not recursive: a folder named "*.json" stays unless empty.)
        std::error_code removeError;
        fs::remove(file, removeError);
        if (handoff) handoffs.push_back(std::move(*handoff));
    }
    // Must be stable: of two jobs submitted in the same second, the one whose file name sorts
    // first stays first, as the sort above left them.
    std::stable_sort(handoffs.begin(), handoffs.end(),
                     [](const auto& a, const auto& b) { return a.submittedAt < b.submittedAt; });
    return handoffs;
}

} // namespace tomelet
