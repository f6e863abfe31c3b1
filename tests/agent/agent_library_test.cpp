/*
 * Writes small documents into a temporary cache, then checks what the library lists from it, how a
 * selector picks one book, and what the projection reads out of a document. The fixture stores
 * through the same cache class that the library's root points at, so manifests and digests come
 * from real code, and the damage cases then alter those files on disk. The selector checks take
 * the list of books as an argument, which lets a test drop a book without touching the cache. The
 * availability and projection checks need no files at all.
 */
#include "agent/readmodel/agent_library.h"
#include "agent/readmodel/docling_projection.h"

#include "embeddings/docling_document_cache.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

// A cache written the way the application writes it.
struct Cache {
    // Declared before the cache because members are initialised in order and the cache's root is
    // built from this folder; it is also destroyed last.
    TemporaryDirectory folder;
    DoclingDocumentCache cache{folder / "DoclingDocument"};

    // Nothing here checks the document, so callers can store an array or broken text under a
    // digest that still matches. Returns the book's own folder, for tests that go on to damage it.
    fs::path store(const std::string& bookId, const std::string& document, bool upperCaseDigest = false) {
        const fs::path download = folder / "download.json";
        files::writeFileAtomically(download, document);
        std::string digest = crypto::sha256Hex(document);
        if (upperCaseDigest) {
            // In a hex digest this changes a to f and leaves the digits alone. The cast to
            // unsigned char is needed because toupper is undefined for negative values.
            for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        cache.store(download, {bookId, "docling", "DoclingDocument", "1.0.0", "backend", digest,
                               "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"});
        // Removing a path that no longer exists is not an error, so this works whether or not the
        // store left the download in place.
        fs::remove(download);
        return cache.bookDirectory(bookId);
    }

    // Both arguments are pasted in as raw JSON, so a string name must bring its own quotes: "Good"
    // in quotes gives a title, while a bare 42 gives a number.
    static std::string document(const std::string& name, const std::string& pages = R"({"1":{}})") {
        return R"({"schema_name":"DoclingDocument","name":)" + name + R"(,"pages":)" + pages + "}";
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& book : TomeletAgentLibrary(cache.rootURL()).books()) out.push_back(book.id);
        return out;
    }
};

TEST(AgentLibrary, ListsByTitleInNumericOrderAndReadsPageCounts) {
    Cache c;
    // With numeric page keys the count is the highest one, so 1, 2 and 10 give 10 rather than 3.
    // The next book has no numeric key and counts its entries, and the one after has no pages and
    // gives 0.
    c.store("ten", Cache::document(R"("Book 10")", R"({"1":{},"2":{},"10":{}})"));
    c.store("two", Cache::document(R"("book 2")", R"({"a":{},"b":{}})"));
    c.store("one", R"({"schema_name":"DoclingDocument","name":"Book 1"})");
    c.store("nameless", Cache::document("42"));
    auto books = TomeletAgentLibrary(c.cache.rootURL()).books();
    ASSERT_EQ(books.size(), 4u);
    EXPECT_EQ(books[0].title, "Book 1");
    EXPECT_EQ(books[1].title, "book 2");
    EXPECT_EQ(books[2].title, "Book 10");
    EXPECT_EQ(books[3].title, "nameless");  // a non-string name: the book id
    EXPECT_EQ(books[0].pageCount, 0);
    EXPECT_EQ(books[1].pageCount, 2);
    EXPECT_EQ(books[2].pageCount, 10);
    EXPECT_TRUE(books[2].isLocal);
    EXPECT_EQ(TomeletDoclingProjection::parseDocument(books[2].data())["name"], "Book 10");
}

TEST(AgentLibrary, BrokenFoldersAreSkippedSilently) {
    Cache c;
    c.store("good", Cache::document(R"("Good")"));
    c.store("upper", Cache::document(R"("Upper")"), /*upperCaseDigest=*/true);
    // Differs from the expected schema name just in its first letter, so the comparison has to
    // respect case.
    c.store("schema", R"({"schema_name":"doclingDocument","name":"Wrong case"})");
    c.store("array", "[1,2]");
    c.store("notjson", "{not json");
    // A digest that would name a file outside the folder must never be read.
    const fs::path escape = c.store("escape", Cache::document(R"("Escape")"));
    // With the suffix added, ../x leads from the book's folder to this file. It exists and holds a
    // well-formed document, so a reader following the path would find something there.
    files::writeFileAtomically(c.cache.rootURL() / "x.json", Cache::document(R"("Outside")"));
    files::writeFileAtomically(escape / "current.json",
                               R"({"bookId":"escape","format":"docling","schemaName":"DoclingDocument",)"
                               R"("schemaVersion":"1","source":"backend","documentSha256":"../x",)"
                               R"("createdAt":"a","updatedAt":"b"})");
    fs::create_directories(c.cache.rootURL() / "nomanifest");
    files::writeFileAtomically(c.cache.rootURL() / "plain-file", "x");
    const fs::path hidden = c.store("hidden", Cache::document(R"("Hidden")"));
    // The contents stay intact and just the folder's name changes, now starting with a dot.
    fs::rename(hidden, c.cache.rootURL() / ".hidden");
    const fs::path missing = c.store("missing", Cache::document(R"("Missing")"));
    // Leaves a manifest whose document is gone.
    for (const auto& entry : fs::directory_iterator(missing)) {
        if (entry.path().filename() != "current.json") fs::remove(entry.path());
    }
    EXPECT_EQ(c.ids(), (std::vector<std::string>{"good", "upper"}));

    TemporaryDirectory empty;
    // A root that is absent, or is a plain file, gives an empty list rather than an exception.
    EXPECT_TRUE(TomeletAgentLibrary(empty / "absent").books().empty());
    EXPECT_TRUE(TomeletAgentLibrary(c.cache.rootURL() / "plain-file").books().empty());
}

// A stored document another program cuts short in place while the reader
// or a command holds it mapped: its pages past the new end read as zeros
// instead of ending the program with a bus error, the holder can tell, and
// the next read of the stored document refuses it as damaged.
TEST(AgentLibrary, ADocumentCutShortWhileMappedReadsAsZerosAndIsThenRefused) {
    Cache c;
    // Several pages of the system's size, so the cut leaves whole pages
    // beyond the file's new end.
    const std::string document = Cache::document("\"Long\"", "{\"1\":{}}" + std::string(256 * 1024, ' '));
    // The long run of spaces sits between the pages and the closing brace, where JSON ignores it,
    // so the document is large yet still valid.
    const fs::path folder = c.store("long", document);
    const auto manifest = *c.cache.currentManifest("long");
    const auto held = c.cache.documentData("long", manifest);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->file());
    const fs::path path = folder / (manifest.documentSha256 + ".json");
    // A second, separate mapping of the same file, so the cut is checked for a holder outside the
    // cache as well.
    const auto alsoHeld = std::make_shared<const MappedFileBytes>(path);
    ASSERT_EQ(alsoHeld->bytes(), document);
    EXPECT_FALSE(alsoHeld->cutWhileMapped());

    // Shortens the same file in place. Replacing it by a rename would leave the old contents
    // mapped and show nothing.
    fs::resize_file(path, 100);
    for (const auto* bytes : {held->file().get(), alsoHeld.get()}) {
        const auto view = bytes->bytes();
        ASSERT_EQ(view.size(), document.size());
        EXPECT_EQ(view.substr(0, 100), document.substr(0, 100));
        // Counting starts 64 KiB in, well past the page that holds the new end at byte 100, and
        // expects every byte from there on to be zero.
        EXPECT_EQ(std::count(view.begin() + 64 * 1024, view.end(), '\0'), static_cast<std::ptrdiff_t>(view.size() - 64 * 1024));
        EXPECT_TRUE(bytes->cutWhileMapped());
        EXPECT_NE(crypto::sha256Hex(view), manifest.documentSha256);
    }
    EXPECT_FALSE(c.cache.documentData("long", manifest));
    EXPECT_TRUE(c.ids().empty());
    EXPECT_FALSE(MappedFileBytes::holding("in memory")->cutWhileMapped());
}

TEST(AgentLibrary, RootFromArgumentEnvironmentOrDefault) {
    TemporaryDirectory data;
    ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    {
        // An empty variable counts as unset, so the root falls back to the data home set above.
        ScopedEnvironment root("TOMELET_AGENT_DOCLING_ROOT", "");
        EXPECT_EQ(TomeletAgentLibrary().doclingRoot(), data / "Tomelet" / "OfflineBooks" / "DoclingDocument");
    }
    {
        // The spaces are kept, and a relative value is resolved against the current directory. The
        // explicit argument below wins while this variable is still set.
        ScopedEnvironment root("TOMELET_AGENT_DOCLING_ROOT", " rel ");
        EXPECT_EQ(TomeletAgentLibrary().doclingRoot(), fs::current_path() / " rel ");
        EXPECT_EQ(TomeletAgentLibrary(data / "given").doclingRoot(), data / "given");
    }
}

TEST(AgentLibrary, SelectorMatching) {
    Cache c;
    c.store("a", Cache::document(R"("Physics I")"));
    c.store("b", Cache::document(R"("Physics II")"));
    c.store("physics", Cache::document(R"("Chemistry")"));
    c.store("z", Cache::document(R"("Ärger im Labor")"));
    auto books = TomeletAgentLibrary(c.cache.rootURL()).books();
    // An identifier in another case names its book; it doesn't beat titles
    // that contain it, as in every other command.
    EXPECT_EQ(TomeletAgentLibrary::book("CHEM", books).id, "physics");
    // No title contains a z, so this can match by identifier alone.
    EXPECT_EQ(TomeletAgentLibrary::book("Z", books).id, "z");
    try {
        // Three books qualify: one by its identifier in another case, two by title. The message
        // lists them in the order of the books passed in, which is by title.
        TomeletAgentLibrary::book("PHYSICS", books);
        ADD_FAILURE();
    } catch (const TomeletAgentError& e) {
        EXPECT_EQ(e.description(), "Book selector is ambiguous (PHYSICS): Chemistry [physics], Physics I [a], Physics II [b]");
    }
    EXPECT_EQ(TomeletAgentLibrary::book("ii", books).id, "b");
    EXPECT_EQ(TomeletAgentLibrary::book("ärger", books).id, "z");
    try {
        // Without the book that has this identifier, the same word is left with two title matches
        // and becomes ambiguous.
        std::vector<TomeletAgentBook> withoutId;
        for (auto& book : books) {
            if (book.id != "physics") withoutId.push_back(book);
        }
        TomeletAgentLibrary::book("physics", withoutId);
        ADD_FAILURE();
    } catch (const TomeletAgentError& e) {
        EXPECT_EQ(e.description(), "Book selector is ambiguous (physics): Physics I [a], Physics II [b]");
    }
    try {
        // A title must contain the selector, not the reverse: "Physics II" is part of "Physics
        // III" but does not match.
        TomeletAgentLibrary::book("Physics III", books);
        ADD_FAILURE();
    } catch (const TomeletAgentError& e) {
        EXPECT_EQ(e.description(), "Book not found: Physics III");
    }
}

TEST(AgentLibrary, AvailabilityAndRecoveryTexts) {
    using S = TomeletAgentAvailabilityStatus;
    // Outline, context and figures stay on in each case, so differences in the results come from
    // the status and these three flags.
    const auto caps = [](bool search, bool markdown, bool source) {
        TomeletAgentCapabilities c;
        c.search = search;
        c.markdown = markdown;
        c.outline = c.context = c.figures = true;
        c.delivery.source = source;
        return c;
    };
    const std::string fetch =
        "Run tomelet --agent-cli markdown --book b-1 to fetch the canonical DoclingDocument; if it is unavailable, "
        "run tomelet --import-path <book.pdf>.";
    const std::string import = "Run tomelet --import-path <book.pdf> before reading it.";
    struct Case {
        std::string status;
        TomeletAgentCapabilities capabilities;
        S expected;
        std::vector<std::string> hint;
    };
    // Search and markdown together make a book readable, and the exact status "ready" raises that
    // to ready. Lacking either, a deliverable source gives source-only and the fetch hint;
    // otherwise the book is remote-only with the import hint. The hint is computed from the
    // capabilities without the status, and is empty when there is nothing to recover.
    const std::vector<Case> cases{
        {"ready", caps(true, true, false), S::ready, {}},
        {"Ready", caps(true, true, true), S::readable, {}},
        {"processing", caps(true, true, false), S::readable, {}},
        {"ready", caps(true, false, true), S::sourceOnly, {fetch}},
        {"ready", caps(false, true, false), S::remoteOnly, {import}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agentAvailabilityStatus(c.status, c.capabilities), c.expected) << c.status;
        EXPECT_EQ(TomeletAgentLibrary::recoveryHint("b-1", c.capabilities), c.hint);
    }
    EXPECT_EQ(json::rawValue(S::sourceOnly), "source-only");
    EXPECT_EQ(json::fromRawValue<S>("remote-only"), S::remoteOnly);
    EXPECT_EQ(json::fromRawValue<S>("Ready"), std::nullopt);
}

TEST(DoclingProjection, ParseAndPageCount) {
    // Text that is not JSON raises a decoding error, while valid JSON with the wrong root raises
    // the agent's own error below.
    EXPECT_THROW(TomeletDoclingProjection::parseDocument("nope"), json::DecodingError);
    for (const char* bad : {"[]", "{}", R"({"schema_name":1})", R"({"schema_name":"DOCLINGDOCUMENT"})"}) {
        try {
            TomeletDoclingProjection::parseDocument(bad);
            ADD_FAILURE() << bad;
        } catch (const TomeletAgentError& e) {
            EXPECT_EQ(e.description(), "Invalid DoclingDocument: root schema_name is not DoclingDocument");
        }
    }
    // Skips parseDocument, so these inputs need no schema_name.
    const auto count = [](const char* pages) {
        return TomeletDoclingProjection::pageCount(nlohmann::json::parse(pages));
    };
    EXPECT_EQ(count(R"({"pages":{"1":{},"2":{},"10":{}}})"), 10);
    // A leading plus sign is accepted as part of the number, and the key x is ignored once a
    // numeric key exists.
    EXPECT_EQ(count(R"({"pages":{"+3":{},"x":{}}})"), 3);
    EXPECT_EQ(count(R"({"pages":{"a":{},"b":{}}})"), 2);
    EXPECT_EQ(count(R"({"pages":{"99999999999999999999":{},"b":{}}})"), 2);  // beyond 64 bits: not a number
    EXPECT_EQ(count(R"({"pages":{}})"), 0);
    // Pages given as an array count as none, even with two elements.
    EXPECT_EQ(count(R"({"pages":[1,2]})"), 0);
    EXPECT_EQ(count(R"({})"), 0);
}

} // namespace
} // namespace tomelet
