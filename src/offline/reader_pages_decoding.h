// A stored page list ("pages.json": {"cacheKey": …, "payload": [pages]})
// decoded straight from its bytes: a 1,000-page book's list holds a million
// character boxes, and building them as a JSON tree first and decoding the
// tree took seconds of a reader's first open. The pages read are exactly
// those the codec reads from the same bytes; anything the codec might read
// otherwise or refuse (a value of another kind, a member missing, a key met
// twice, bytes that aren't JSON, nesting deeper than a page list has) gives
// nothing, and the caller decodes the file the codec's way, which gives its
// own answer.
#pragma once

#include "model/reader_page.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// The payload's pages when `bytes` is an envelope whose key is
// `expectedKey` (any key without one) and whose every page reads as above;
// nothing otherwise.
std::optional<std::vector<ReaderPage>> decodeStoredReaderPages(std::string_view bytes,
                                                               const std::optional<std::string>& expectedKey);

// The same pages, read as plainly, each without its lines' characters, and
// beside them each page's characters packed as ReaderPageCharacters packs
// them: what a reader's open holds of a long book.
struct StoredReaderPageOutlines {
    std::vector<ReaderPage> pages;
    std::vector<std::string> characters;
};
std::optional<StoredReaderPageOutlines> decodeStoredReaderPageOutlines(std::string_view bytes,
                                                                       const std::optional<std::string>& expectedKey);
// The same of the file's bytes; nothing when it can't be read either.
std::optional<StoredReaderPageOutlines> readStoredReaderPageOutlines(const std::filesystem::path& file,
                                                                     const std::optional<std::string>& expectedKey);

} // namespace tomelet
