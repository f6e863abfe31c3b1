// The stored page list read straight from its bytes gives what the codec
// gives, and anything unusual is left to the codec, so a damaged file is
// still removed and one of another key still kept.
#include "offline/reader_pages_decoding.h"

#include "model/json_codec.h"
#include "model/json_writer.h"
#include "offline/reader_content_cache.h"
#include "offline/reader_page_characters.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
// Serves as the key in the envelopes built below and as the one asked for, so a test that names no
// other key gets a match.
const std::string kKey = "2026-01-02T00:00:00Z";

// Two pages with everything a recognised page may hold: characters, every
// optional member present and absent, numbers written as the writer
// writes them.
std::vector<ReaderPage> fullPages() {
    std::vector<ReaderPage> pages(2);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto& p = pages[i];
        // Ids run 7, 8 while page numbers run 1, 2, so a reader that mixed up the two members
        // would give different pages.
        p.id = static_cast<std::int64_t>(i) + 7;
        p.bookId = "b";
        p.pageNumber = static_cast<std::int64_t>(i) + 1;
        p.width = 1240;
        p.height = 1754;
        p.imageObject = "books/b/pages/" + std::to_string(i + 1) + ".webp";
        // Newline, quote, backslash and tab must be escaped in JSON, and the slash may be, so this
        // text can't be taken over from the file byte for byte.
        p.text = "川のある風景\n\"引用\" \\ / \t";
        OCRLine line;
        line.text = i ? "縦書きの列" : "川のある風景";
        line.confidence = 0.98;
        line.x = 0.1;
        // Doubles compare -0.0 and 0.0 as equal, so comparing pages by value doesn't show whether
        // the sign was kept.
        line.y = -0.0;
        line.width = 1e-7;
        line.height = 3;
        for (const auto& c : {"川", "の"}) line.characters.push_back({c, 0.1, 0.5, 0.025, 0.03});
        // The second page alone sets the optional members; the first leaves them unset, so one
        // list covers both forms.
        if (i) {
            line.role = OCRRegionRole::unknown;
            line.writingMode = OCRWritingMode::vertical;
            line.geometrySource = OCRGeometrySource::tesseractWord;
            p.ocr.engine = "tesseract";
        }
        // The default line adds an entry with no characters after a filled one, so anything
        // carried over from the line before would show.
        p.ocr.lines = {line, OCRLine{}};
    }
    return pages;
}

// Joins the parts as plain text without escaping or checking them. That lets a case pass a
// malformed payload, but a key must not hold characters that JSON would need escaped.
std::string envelope(const std::string& payload, const std::string& key = kKey) {
    return R"({"cacheKey":")" + key + R"(","payload":)" + payload + "}";
}

// The pages read without their characters, each then given its own: what
// a reader that reads a page's characters only when it is shown ends with.
std::optional<std::vector<ReaderPage>> outlinesMadeWhole(std::string_view bytes, const std::optional<std::string>& key) {
    auto read = decodeStoredReaderPageOutlines(bytes, key);
    if (!read) return std::nullopt;
    EXPECT_EQ(read->characters.size(), read->pages.size());
    for (std::size_t i = 0; i < read->pages.size(); ++i) {
        for (const auto& line : read->pages[i].ocr.lines) EXPECT_TRUE(line.characters.empty());
        EXPECT_TRUE(ReaderPageCharacters::decodeInto(read->characters[i], read->pages[i].ocr.lines));
    }
    return std::move(read->pages);
}

class StoredReaderPagesTest : public ::testing::Test {
protected:
    // The file's pages as the cache reads them now, and as the codec read
    // them before (each from a file of its own), with whether the file stayed.
    struct Read {
        // Empty when the load gave nothing, which differs from a load that gave a list of no
        // pages.
        std::optional<std::vector<ReaderPage>> pages;
        bool kept = false;
    };
    Read readBothWays(const std::string& bytes, const std::optional<std::string>& key, Read& byCodec) {
        write(quick, bytes);
        write(codec, bytes);
        // Braced initialisers are evaluated from left to right, so the load has finished before
        // the file is looked for. The other order would report every file as kept.
        Read now{quick.loadPages("b", key), fs::exists(quick.pagesFile("b"))};
        // Calls the generic envelope load directly, with the same kind, book and key, so that the
        // result to compare with doesn't depend on the direct reading of bytes.
        byCodec = {codec.loadEnvelope<std::vector<ReaderPage>>(ReaderContentCache::kPages, "b", key),
                   fs::exists(codec.pagesFile("b"))};
        return now;
    }
    // The book's folder doesn't exist before the first write, as nothing has been saved through
    // the cache. Later writes replace the whole content of the file.
    static void write(ReaderContentCache& cache, const std::string& bytes) {
        fs::create_directories(cache.pagesFile("b").parent_path());
        std::ofstream(cache.pagesFile("b"), std::ios::binary) << bytes;
    }

    testing::TemporaryDirectory folder;
    ReaderContentCache quick{folder / "quick"};
    ReaderContentCache codec{folder / "codec"};
    ReaderContentCache outlined{folder / "outlined"};
};

TEST_F(StoredReaderPagesTest, PagesReadStraightFromTheBytesAreTheCodecs) {
    const auto pages = fullPages();
    const auto saved = envelope(json::write(json::encode(pages)));
    const auto decoded = decodeStoredReaderPages(saved, kKey);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, pages);
    EXPECT_EQ(*decoded, json::decode<std::vector<ReaderPage>>(json::parse(saved)["payload"]));
    EXPECT_TRUE(decodeStoredReaderPages(saved, std::nullopt));
    // A list the cache saved itself.
    quick.savePages(pages, "b", kKey);
    EXPECT_EQ(quick.loadPages("b", kKey), pages);

    // A large book's list, read in parts: the same pages in their order, and
    // one page that doesn't read plainly, in whichever part, fails the whole.
    std::vector<ReaderPage> many;
    for (int i = 0; i < 301; ++i) {
        many.push_back(fullPages()[static_cast<std::size_t>(i % 2)]);
        many.back().pageNumber = i + 1;
    }
    const auto large = json::write(json::encode(many));
    EXPECT_EQ(decodeStoredReaderPages(envelope(large), kKey), many);
    EXPECT_EQ(outlinesMadeWhole(envelope(large), kKey), many);
    for (const std::size_t bad : {0u, 150u, 300u}) {
        auto tree = json::encode(many);
        tree[bad]["ocr"]["lines"][0]["confidence"] = "high";
        EXPECT_FALSE(decodeStoredReaderPages(envelope(json::write(tree)), kKey)) << bad;
        EXPECT_FALSE(decodeStoredReaderPageOutlines(envelope(json::write(tree)), kKey)) << bad;
    }
    // A page's characters that don't belong to its lines don't read.
    auto lines = fullPages()[0].ocr.lines;
    const auto block = ReaderPageCharacters::encode(lines);
    const auto before = lines;
    for (const auto& other : {block.substr(0, block.size() - 1), block + "x", ReaderPageCharacters::encode({lines[0]})}) {
        EXPECT_FALSE(ReaderPageCharacters::decodeInto(other, lines));
        EXPECT_EQ(lines, before);
    }
}

// Each file read the new way and the codec's way: the same pages (or none),
// and the file removed or kept alike.
TEST_F(StoredReaderPagesTest, UnusualAndDamagedFilesAreReadAsTheCodecReadsThem) {
    const auto whole = envelope(json::write(json::encode(fullPages())));
    const std::string line = R"({"text":"川","confidence":1,"x":0,"y":0,"width":1,"height":1,"characters":[]})";
    auto onePage = [](const std::string& members, const std::string& ocr = R"({"lines":[]})") {
        return envelope(R"([{"id":1,"bookId":"b","pageNumber":1,"width":10,"height":10,"imageObject":"i","text":"t","ocr":)" +
                        ocr + members + "}]");
    };
    std::string deep = "1";
    for (int i = 0; i < 40; ++i) deep = "[" + deep + "]";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"not JSON", "{\"cacheKey\":"},
        {"empty", ""},
        {"no envelope", "[]"},
        {"no payload", R"({"cacheKey":")" + kKey + "\"}"},
        {"payload not a list", envelope("{}")},
        {"payload null", envelope("null")},
        {"key twice", R"({"cacheKey":"other","cacheKey":")" + kKey + R"(","payload":[]})"},
        {"member twice", onePage(R"(,"text":"後")")},
        {"extra member", onePage(R"(,"note":[1,{"a":null}])")},
        {"an extra member nested deep", onePage(",\"note\":" + deep)},
        {"integral double as integer", envelope(R"([{"id":1.0,"bookId":"b","pageNumber":2e0,"width":10,"height":10,"imageObject":"i","text":"t","ocr":{"lines":[]}}])")},
        {"fraction as integer", envelope(R"([{"id":1.5,"bookId":"b","pageNumber":1,"width":10,"height":10,"imageObject":"i","text":"t","ocr":{"lines":[]}}])")},
        {"integer past 64 bits", envelope(R"([{"id":18446744073709551616,"bookId":"b","pageNumber":1,"width":10,"height":10,"imageObject":"i","text":"t","ocr":{"lines":[]}}])")},
        {"unsigned past INT64_MAX", envelope(R"([{"id":9223372036854775808,"bookId":"b","pageNumber":1,"width":10,"height":10,"imageObject":"i","text":"t","ocr":{"lines":[]}}])")},
        {"negative zero", envelope(R"([{"id":-0,"bookId":"b","pageNumber":1,"width":10,"height":10,"imageObject":"i","text":"t","ocr":{"lines":[]}}])")},
        {"required null", envelope(R"([{"id":null,"bookId":"b","pageNumber":1,"width":10,"height":10,"imageObject":"i","text":"t","ocr":{"lines":[]}}])")},
        {"required missing", envelope(R"([{"bookId":"b","pageNumber":1,"width":10,"height":10,"imageObject":"i","text":"t","ocr":{"lines":[]}}])")},
        {"string for number", onePage("", R"({"lines":[{"text":"川","confidence":"1","x":0,"y":0,"width":1,"height":1,"characters":[]}]})")},
        {"optional null", onePage("", R"({"lines":[{"text":"川","confidence":1,"x":0,"y":0,"width":1,"height":1,"characters":[],"role":null}],"engine":null})")},
        {"unknown role", onePage("", R"({"lines":[{"text":"川","confidence":1,"x":0,"y":0,"width":1,"height":1,"characters":[],"role":"aside"}]})")},
        {"engine not text", onePage("", R"({"lines":[],"engine":3})")},
        {"escaped text", onePage("", R"({"lines":[{"text":"\u5ddd\n\/","confidence":1,"x":0,"y":0,"width":1,"height":1,"characters":[]}]})")},
        {"lone surrogate", onePage("", R"({"lines":[{"text":"\ud800","confidence":1,"x":0,"y":0,"width":1,"height":1,"characters":[]}]})")},
        {"ill-formed UTF-8", onePage("", "{\"lines\":[{\"text\":\"\xff\",\"confidence\":1,\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"characters\":[]}]}")},
        {"character without a box", onePage("", R"({"lines":[{"text":"川","confidence":1,"x":0,"y":0,"width":1,"height":1,"characters":[{"text":"川"}]}]})")},
        {"trailing bytes", whole + "x"},
        {"trailing white space", whole + " \n"},
        {"an envelope member of its own", whole.substr(0, whole.size() - 1) + R"(,"note":{"a":[1]}})"},
        {"payload before the key", R"({"payload":[],"cacheKey":")" + kKey + "\"}"},
        {"two lines", onePage("", "{\"lines\":[" + line + "," + line + "]}")},
    };
    for (const auto& [name, bytes] : cases) {
        for (const auto& key : {std::optional<std::string>(kKey), std::optional<std::string>("another key"),
                                std::optional<std::string>()}) {
            Read byCodec;
            const auto now = readBothWays(bytes, key, byCodec);
            EXPECT_EQ(now.pages, byCodec.pages) << name << " / " << key.value_or("no key");
            // Read without the characters, then each page given its own:
            // the same pages, or nothing where the codec's way is left to.
            const auto outlines = outlinesMadeWhole(bytes, key);
            if (outlines) {
                EXPECT_EQ(outlines, byCodec.pages) << name << " / " << key.value_or("no key");
            }
            EXPECT_EQ(outlines.has_value(), decodeStoredReaderPages(bytes, key).has_value()) << name;
            // The cache's read of the file without the characters, the
            // codec's way where that is left to it.
            write(outlined, bytes);
            auto fromFile = outlined.loadPageOutlines("b", key);
            std::optional<std::vector<ReaderPage>> fromFileWhole;
            if (fromFile) {
                for (std::size_t i = 0; i < fromFile->pages.size(); ++i)
                    EXPECT_TRUE(ReaderPageCharacters::decodeInto(fromFile->characters[i], fromFile->pages[i].ocr.lines));
                fromFileWhole = std::move(fromFile->pages);
            }
            EXPECT_EQ(fromFileWhole, byCodec.pages) << name << " / " << key.value_or("no key");
            EXPECT_EQ(fs::exists(outlined.pagesFile("b")), byCodec.kept) << name << " / " << key.value_or("no key");
            EXPECT_EQ(now.kept, byCodec.kept) << name << " / " << key.value_or("no key");
        }
    }
}

} // namespace
} // namespace tomelet
