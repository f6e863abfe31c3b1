/*
 * Converts saved positions to journal text and back, one JSON object a line, leaving the file
 * handling to journal_file; reading and appending build the header through the same function, so
 * both agree on which file a journal belongs to.
 */
#include "offline/reading_position_journal.h"

#include "model/json_writer.h"
#include "platform/core/journal_file.h"

namespace tomelet::reading_position_journal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileKey = "journalOf";

std::string headerLine(std::string_view fileDigest) {
    return json::write(json::ObjectWriter().set(kFileKey, std::string(fileDigest)).result()) + "\n";
}

std::string lineText(const Line& line) {
    return json::write(json::ObjectWriter().set("bookId", line.first).set("position", line.second).result()) + "\n";
}

} // namespace

fs::path pathFor(const fs::path& file) {
    auto journal = file;
    // Adds to the whole name, where replace_extension would drop ".json".
    journal += ".journal";
    return journal;
}

std::optional<std::vector<Line>> lines(std::string_view journal, std::string_view fileDigest) {
    auto texts = journal_file::lines(journal, headerLine(fileDigest));
    // No value means the journal isn't this file's, and a whole write then removes it; an empty
    // list still means it belongs.
    if (!texts) return std::nullopt;
    std::vector<Line> out;
    for (auto text : *texts) {
        try {
            auto value = json::parse(text);
            json::Reader r(value);
            r.requireObject();
            // A book may occur twice: order is kept, so the store's later assignment wins.
            out.emplace_back(r.required<std::string>("bookId"), r.required<StoredReadingPosition>("position"));
        } catch (const Error&) {
            // Cut short by a crash and followed by a later append.
        }
    }
    return out;
}

files::FileIdentity append(const fs::path& file, std::string_view fileDigest, const std::vector<Line>& lines) {
    auto path = pathFor(file);
    std::string body;
    for (const auto& line : lines) body += lineText(line);
    auto appended = journal_file::append(path, headerLine(fileDigest), body);
    // Throws before an identity is returned, so the store never records an append that failed to
    // sync.
    journal_file::makeDurable(appended, path);
    return appended.identity;
}

} // namespace tomelet::reading_position_journal
