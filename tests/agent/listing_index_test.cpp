// The cached-book listing takes titles and page counts from each folder's
// listing index. Whatever state the folders are in, the listing and the
// --book resolution must be exactly those of a listing that parses every
// document (one of a copy of the cache without any index).
#include "agent/readmodel/agent_library.h"
#include "agent/readmodel/docling_projection.h"

#include "embeddings/docling_document_cache.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/files.h"
#include "platform/core/sealed_record.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

std::string document(const std::string& name, int pages) {
    nlohmann::json pageMap = nlohmann::json::object();
    for (int p = 1; p <= pages; ++p) pageMap[std::to_string(p)] = nlohmann::json::object();
    return nlohmann::json{{"schema_name", "DoclingDocument"}, {"name", name}, {"pages", pageMap}}.dump();
}

std::string manifestText(const std::string& bookId, const std::string& digest) {
    return nlohmann::json{{"bookId", bookId},          {"format", "docling"},
                          {"schemaName", "DoclingDocument"}, {"schemaVersion", "1.0.0"},
                          {"source", "backend"},       {"documentSha256", digest},
                          {"createdAt", "2026-01-01T00:00:00Z"}, {"updatedAt", "2026-01-02T00:00:00Z"}}
        .dump();
}

// A cache written the way the application writes it.
struct WrittenCache {
    TemporaryDirectory folder;
    DoclingDocumentCache cache{folder / "DoclingDocument"};

    fs::path store(const std::string& bookId, const std::string& text) {
        const fs::path download = folder / "download.json";
        files::writeFileAtomically(download, text);
        cache.store(download, {bookId, "docling", "DoclingDocument", "1.0.0", "backend", crypto::sha256Hex(text),
                               "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"});
        fs::remove(download);
        return cache.bookDirectory(bookId);
    }
    fs::path root() const { return cache.rootURL(); }
    // The document file "current.json" names.
    fs::path documentFile(const std::string& bookId) const {
        const auto manifest = nlohmann::json::parse(files::readFile(cache.bookDirectory(bookId) / "current.json"));
        return cache.bookDirectory(bookId) / (manifest["documentSha256"].get<std::string>() + ".json");
    }
    fs::path index(const std::string& bookId) const {
        return cache.bookDirectory(bookId) / TomeletAgentLibrary::kListingIndexFileName;
    }
};

// The index's JSON, inside its seal.
nlohmann::json indexJSON(const fs::path& index) {
    const auto bytes = files::readFile(index);
    const auto body = binary::unseal(bytes, bytes.substr(0, bytes.find('\n')));
    EXPECT_TRUE(body) << index;
    return body ? nlohmann::json::parse(*body) : nlohmann::json();
}

// The index changed to say `json`, sealed again as a sound index is.
void rewriteIndexJSON(const fs::path& index, const nlohmann::json& json) {
    const auto bytes = files::readFile(index);
    files::writeFileAtomically(index, binary::seal(bytes.substr(0, bytes.find('\n')), json.dump()));
}

// What the listing shows of each book, in order.
std::vector<std::string> rows(const std::vector<TomeletAgentBook>& books) {
    std::vector<std::string> out;
    for (const auto& book : books) {
        out.push_back(book.id + " | " + book.title + " | " + std::to_string(book.pageCount) + " | " +
                      book.manifest.documentSha256);
    }
    return out;
}

// The full parse: a copy of the folders without any listing index.
std::vector<TomeletAgentBook> parsedListing(const fs::path& root, const fs::path& scratch) {
    const fs::path copy = scratch / "parsed";
    fs::remove_all(copy);
    fs::create_directories(copy);
    std::error_code ec;
    if (fs::is_directory(root)) fs::copy(root, copy, fs::copy_options::recursive, ec);
    std::vector<fs::path> indexes;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (entry.path().filename().string().starts_with(TomeletAgentLibrary::kListingIndexFileName))
            indexes.push_back(entry.path());
    }
    for (const auto& path : indexes) fs::remove(path);
    return TomeletAgentLibrary(copy).books();
}

// The book a selector names, or the error a reading command would print.
std::string resolution(const std::string& selector, const std::vector<TomeletAgentBook>& books) {
    try {
        return "book " + TomeletAgentLibrary::book(selector, books).id;
    } catch (const TomeletAgentError& e) {
        return "error " + e.description();
    }
}

void expectSameAsFullParse(const WrittenCache& c, const std::vector<std::string>& selectors, const std::string& when) {
    SCOPED_TRACE(when);
    const auto listed = TomeletAgentLibrary(c.root()).books();
    const auto parsed = parsedListing(c.root(), c.folder.path());
    EXPECT_EQ(rows(listed), rows(parsed));
    for (const auto& selector : selectors) {
        EXPECT_EQ(resolution(selector, listed), resolution(selector, parsed)) << "--book " << selector;
    }
}

// Replaces the file's bytes without a rename, as an editor or a copy in
// place would: same inode, new content.
void rewriteInPlace(const fs::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Puts `bytes` in the file, as damage on disk would: no rename, no sync.
void overwrite(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

struct FolderCase {
    std::string name;
    std::function<void(WrittenCache&)> change;
};

TEST(ListingIndex, EveryFolderStateListsAndResolvesAsAFullParse) {
    const std::vector<std::string> selectors{"river", "RIVER", "Mountain", "Sea", "Sea of", "stars",
                                             "twin",  "Twin", "missing",  "nothing at all", "Volume"};
    const std::vector<FolderCase> cases{
        {"ordinary books", [](WrittenCache&) {}},
        {"a manifest that doesn't decode",
         [](WrittenCache& c) { files::writeFileAtomically(c.cache.bookDirectory("river") / "current.json", "{\"bookId\":"); }},
        {"a missing document", [](WrittenCache& c) { fs::remove(c.documentFile("river")); }},
        {"a document that isn't JSON, stored as such", [](WrittenCache& c) { c.store("broken", "{not json"); }},
        {"a document that stops being JSON in place",
         [](WrittenCache& c) { rewriteInPlace(c.documentFile("river"), "{\"schema_name\": \"DoclingDocument\""); }},
        {"a wrong schema_name",
         [](WrittenCache& c) { c.store("schema", R"({"schema_name":"doclingdocument","name":"Schema Volume"})"); }},
        {"a document replaced under a new digest",
         [](WrittenCache& c) { c.store("river", document("Sea of Trees, Volume 1", 12)); }},
        {"a document rewritten in place with new content of the same size",
         [](WrittenCache& c) {
             const fs::path file = c.documentFile("mountain");
             struct stat before {};
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             const std::string now = document("Mountain Stars.", 7);
             ASSERT_EQ(now.size(), static_cast<std::size_t>(before.st_size));
             rewriteInPlace(file, now);
             // The modification time put back: the change time still tells.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         }},
        {"a missing index", [](WrittenCache& c) { fs::remove(c.index("river")); }},
        {"a corrupt index", [](WrittenCache& c) { files::writeFileAtomically(c.index("river"), "{\"version\":1,"); }},
        {"an index of another kind of JSON", [](WrittenCache& c) { files::writeFileAtomically(c.index("river"), "[1,2,3]"); }},
        {"an index written by another version",
         [](WrittenCache& c) {
             auto index = indexJSON(c.index("river"));
             index["version"] = 1;
             index["title"] = "Another Version";
             index["pageCount"] = 999;
             files::writeFileAtomically(c.index("river"), index.dump());
         }},
        {"an unsealed index of the layout before, its title damaged",
         [](WrittenCache& c) {
             // As that version wrote it: the JSON alone, which a flipped
             // byte leaves a valid JSON of another title.
             auto index = indexJSON(c.index("river"));
             index["version"] = 2;
             index["title"] = "RIver Volume";
             files::writeFileAtomically(c.index("river"), index.dump());
         }},
        {"a sealed index of another layout",
         [](WrittenCache& c) {
             auto index = indexJSON(c.index("river"));
             index["title"] = "Another Layout";
             files::writeFileAtomically(c.index("river"), binary::seal("tomelet agent listing index 2", index.dump()));
         }},
        {"the index of another folder",
         [](WrittenCache& c) { fs::copy_file(c.index("sea"), c.index("river"), fs::copy_options::overwrite_existing); }},
        {"two folders naming the same bookId",
         [](WrittenCache& c) {
             const std::string text = document("Twin Rivers", 4);
             const fs::path other = c.root() / "second-folder";
             fs::create_directories(other);
             files::writeFileAtomically(other / (crypto::sha256Hex(text) + ".json"), text);
             files::writeFileAtomically(other / "current.json", manifestText("twin", crypto::sha256Hex(text)));
         }},
    };
    for (const auto& folderCase : cases) {
        SCOPED_TRACE(folderCase.name);
        WrittenCache c;
        c.store("river", document("River Volume", 3));
        c.store("mountain", document("Mountain Volume", 7));
        c.store("sea", document("Sea Volume", 5));
        c.store("twin", document("Twin Peaks", 2));
        // Listed once, so every folder has an index describing it.
        (void)TomeletAgentLibrary(c.root()).books();
        folderCase.change(c);
        // The first listing finds the index stale; the second the one it made.
        expectSameAsFullParse(c, selectors, "first listing after the change");
        expectSameAsFullParse(c, selectors, "second listing");
    }
}

TEST(ListingIndex, ADocumentTheIndexDescribesIsNotReadAgain) {
    WrittenCache c;
    c.store("river", document("River Volume", 3));
    // The store made the index: it names the document and what a parse found.
    ASSERT_TRUE(fs::exists(c.index("river")));
    auto index = indexJSON(c.index("river"));
    EXPECT_EQ(index["documentSha256"], crypto::sha256Hex(document("River Volume", 3)));
    EXPECT_EQ(index["title"], "River Volume");
    EXPECT_EQ(index["pageCount"], 3);
    EXPECT_EQ(fs::status(c.index("river")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A sound index that matches the file is taken as it stands: the
    // listing shows what it says without parsing the document.
    index["title"] = "From the index";
    index["pageCount"] = 42;
    rewriteIndexJSON(c.index("river"), index);
    auto books = TomeletAgentLibrary(c.root()).books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].title, "From the index");
    EXPECT_EQ(books[0].pageCount, 42);
    // The bytes a command reads are still the document's.
    EXPECT_EQ(TomeletDoclingProjection::parseDocument(books[0].data())["name"], "River Volume");

    // Its old document pruned, the folder keeps its index.
    c.store("river", document("River Volume, second edition", 4));
    c.cache.pruneDocuments("river", *c.cache.currentManifest("river"));
    EXPECT_TRUE(fs::exists(c.index("river")));
    EXPECT_EQ(rows(TomeletAgentLibrary(c.root()).books()), rows(parsedListing(c.root(), c.folder.path())));
}

// A flipped byte in a title once listed "multI_page" for "multi_page".
TEST(ListingIndex, AnIndexChangedOrCutOnDiskIsNotBelievedAndTheListingIsMadeFromItsDocument) {
    WrittenCache c;
    const fs::path folder = c.store("multi", document("multi_page", 3));
    c.store("single", document("single_page", 1));
    const auto expected = rows(parsedListing(c.root(), c.folder.path()));
    ASSERT_EQ(rows(TomeletAgentLibrary(c.root()).books()), expected);
    const std::string sound = files::readFile(c.index("multi"));
    const auto stored = [&] {
        std::map<std::string, std::string> out;
        for (const auto& name : {std::string("current.json"), c.documentFile("multi").filename().string()})
            out[name] = files::readFile(folder / name);
        return out;
    };
    const auto storedBefore = stored();

    const auto listsAsItsDocuments = [&](const std::string& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        overwrite(c.index("multi"), bytes);
        EXPECT_EQ(rows(TomeletAgentLibrary(c.root()).books()), expected);
        // Made again from the document, as it was.
        EXPECT_EQ(files::readFile(c.index("multi")), sound);
    };
    // One bit each (the one between "i" and "I"): each listing after one
    // makes the folder's indexes again, which costs a file system's renames.
    for (std::size_t at = 0; at < sound.size(); ++at) {
        auto damaged = sound;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        listsAsItsDocuments(damaged, "byte " + std::to_string(at) + " changed");
    }
    for (std::size_t size = 0; size < sound.size(); ++size)
        listsAsItsDocuments(sound.substr(0, size), "cut to " + std::to_string(size));
    listsAsItsDocuments(sound + "x", "a byte more");
    EXPECT_EQ(stored(), storedBefore);
}

// The version before wrote the index unsealed. Its title may be damaged, but
// a digest and file identity that match the document in every point still
// vouch for the document's bytes: the first listing takes title and page
// count from the checked read index, without making that again.
TEST(ListingIndex, AnUnsealedIndexOfTheLayoutBeforeIsMadeAgainFromTheCheckedReadIndex) {
    WrittenCache c;
    const fs::path folder = c.store("multi", document("multi_page", 3));
    auto index = indexJSON(c.index("multi"));
    index["version"] = 2;
    index["title"] = "multI_page";
    index["pageCount"] = 9;
    files::writeFileAtomically(c.index("multi"), index.dump());
    const auto readIndex = files::fileIdentity(folder / "read.index");
    ASSERT_TRUE(readIndex);

    const auto books = TomeletAgentLibrary(c.root()).books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].title, "multi_page");
    EXPECT_EQ(books[0].pageCount, 3);
    EXPECT_EQ(files::fileIdentity(folder / "read.index"), readIndex);
    // Sealed from now on, saying what the document says.
    index.erase("version");
    index["title"] = "multi_page";
    index["pageCount"] = 3;
    EXPECT_EQ(indexJSON(c.index("multi")), index);
    EXPECT_EQ(rows(TomeletAgentLibrary(c.root()).books()), rows(parsedListing(c.root(), c.folder.path())));
}

// A command killed while it wrote one of a book folder's files left its
// temporary file: the next command that lists the folder, or the reader's
// next open of the book, removes it, and nothing else.
TEST(ListingIndex, WhatAKilledWriteLeftInABookFolderGoesWhenTheFolderIsNextOpened) {
    const std::vector<std::pair<std::string, std::function<void(WrittenCache&)>>> opens{
        {"a listing", [](WrittenCache& c) { (void)TomeletAgentLibrary(c.root()).books(); }},
        {"the reader's open",
         [](WrittenCache& c) { ASSERT_TRUE(c.cache.documentData("river", *c.cache.currentManifest("river"))); }},
    };
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        WrittenCache c;
        const fs::path folder = c.store("river", document("River Volume", 3));
        (void)TomeletAgentLibrary(c.root()).books();
        const std::vector<std::string> left{"read.index.tmp-6F9619FF-8B86-4011-B42D-00C04FC964FF",
                                            "reader-pages.list.tmp-0B6A1B58-0000-4000-8000-000000000000",
                                            "listing.index.tmp-1D7A0F5C-3F4E-4B7A-9C1D-2E3F4A5B6C7D"};
        const std::vector<std::string> kept{"notes.tmp", "read.index.tmp-12345",
                                            "young.index.tmp-2E3F4A5B-6C7D-4B7A-9C1D-1D7A0F5C3F4E"};
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const timespec old{now.tv_sec - 2 * 3600, 0};
        const timespec times[2] = {old, old};
        for (const auto& file : left) {
            files::writeFileAtomically(folder / file, "part of an index");
            ASSERT_EQ(::utimensat(AT_FDCWD, (folder / file).c_str(), times, 0), 0);
        }
        for (const auto& file : kept) files::writeFileAtomically(folder / file, "not a leftover");
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / kept[1]).c_str(), times, 0), 0);
        std::set<std::string> before;
        for (const auto& entry : fs::directory_iterator(folder)) before.insert(entry.path().filename().string());

        open(c);
        for (const auto& file : left) {
            EXPECT_FALSE(fs::exists(folder / file)) << file;
            before.erase(file);
        }
        for (const auto& name : before) EXPECT_TRUE(fs::exists(folder / name)) << name;
        for (const auto& file : kept) EXPECT_EQ(files::readFile(folder / file), "not a leftover") << file;
    }
}

TEST(ListingIndex, BooksStoredWhileTheCommandLineListsAreListedAsTheirDocumentsSay) {
    WrittenCache c;
    c.store("steady", document("Steady Volume", 2));
    c.store("moving", document("Moving Volume 0", 1));
    std::atomic<bool> done{false};
    std::thread application([&] {
        for (int version = 1; version <= 60; ++version) {
            c.store("moving", document("Moving Volume " + std::to_string(version), version + 1));
            if (version % 3 == 0) c.store("new-" + std::to_string(version), document("New " + std::to_string(version), 1));
            if (version % 5 == 0) c.cache.pruneDocuments("moving", *c.cache.currentManifest("moving"));
        }
        done = true;
    });
    int listings = 0;
    while (!done || listings < 3) {
        ++listings;
        const auto books = TomeletAgentLibrary(c.root()).books();
        std::set<std::string> ids;
        for (const auto& book : books) {
            ids.insert(book.id);
            // Each book as the very document its listing hands out says.
            const auto parsed = TomeletDoclingProjection::parseDocument(book.data());
            EXPECT_EQ(book.title, parsed["name"].get<std::string>()) << book.id;
            EXPECT_EQ(book.pageCount, TomeletDoclingProjection::pageCount(parsed)) << book.id;
            EXPECT_EQ(crypto::sha256Hex(book.data()), book.manifest.documentSha256) << book.id;
        }
        // A folder whose document is pruned between its manifest and its
        // file being read drops out of that one listing, as in a full parse.
        EXPECT_TRUE(ids.count("steady")) << "listing " << listings;
    }
    application.join();
    EXPECT_EQ(rows(TomeletAgentLibrary(c.root()).books()), rows(parsedListing(c.root(), c.folder.path())));
}

} // namespace
} // namespace tomelet
