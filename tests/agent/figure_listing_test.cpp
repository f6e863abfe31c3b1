// The figure lists of the figures and deliver commands: records and
// detected candidates turned into read-model figures, the page and text
// filter, and which figure's image is delivered.
#include "agent/cli/figure_listing.h"

#include "model/tomelet_agent_error.h"

#include <gtest/gtest.h>

namespace tomelet::TomeletAgentCLI {
namespace {

// 64 hexadecimal digits, the length of a SHA-256 written as text. The digest tests below rely on
// it being accepted as the name of an image file.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Fills in every field that the conversion test compares, with fixed values, and leaves the id,
// the number and the digest to the caller. The table is present but has no content, so a test can
// tell a kept table from a missing one.
BookFigureRecord record(std::string id, std::string number, std::optional<std::string> sha256 = std::nullopt) {
    BookFigureRecord r;
    r.id = std::move(id);
    r.bookId = "b";
    r.pageNumber = 3;
    r.kind = "図";
    r.number = std::move(number);
    r.title = "構成";
    r.caption = "図1 構成";
    r.description = "説明";
    r.purpose = "目的";
    r.confidence = 0.75;
    r.source = "codex";
    r.imageObject = "books/b/figures/x.webp";
    r.imageSha256 = std::move(sha256);
    r.elementRef = "#/pictures/0";
    r.table = BookFigureTable{};
    return r;
}

// Makes a read-model figure directly, without going through a record. Arguments left out give an
// empty caption and no description or digest, so a filter case finds its text just where the test
// put it.
TomeletAgentFigure figure(std::string id, std::int64_t page, std::string title, std::string caption = "",
                          std::optional<std::string> description = std::nullopt,
                          std::optional<std::string> sha256 = std::nullopt) {
    TomeletAgentFigure f;
    f.id = std::move(id);
    f.pageNumber = page;
    f.kind = "picture";
    f.title = std::move(title);
    f.caption = std::move(caption);
    f.description = std::move(description);
    f.imageSha256 = std::move(sha256);
    return f;
}

// Keeps the order of the figures, so comparing with a list checks the order as well as which
// figures are there.
std::vector<std::string> ids(const std::vector<TomeletAgentFigure>& figures) {
    std::vector<std::string> out;
    for (const auto& f : figures) out.push_back(f.id);
    return out;
}

TEST(FigureListingTest, RecordsKeepTheirFieldsAndOrderAndDropAnEmptyNumber) {
    // "f2" comes first on purpose: a conversion that sorted by id would turn the two round.
    auto figures = figuresFromRecords({record("f2", "1", kDigest), record("f1", "")});
    ASSERT_EQ(ids(figures), (std::vector<std::string>{"f2", "f1"}));
    const auto& f = figures[0];
    EXPECT_EQ(f.pageNumber, 3);
    EXPECT_EQ(f.kind, "図");
    EXPECT_EQ(f.title, "構成");
    EXPECT_EQ(f.caption, "図1 構成");
    EXPECT_EQ(f.description, "説明");
    EXPECT_EQ(f.purpose, "目的");
    EXPECT_EQ(f.confidence, 0.75);
    EXPECT_EQ(f.imageSha256, kDigest);
    EXPECT_EQ(f.number, "1");
    EXPECT_EQ(f.elementRef, "#/pictures/0");
    EXPECT_TRUE(f.table);
    EXPECT_EQ(figures[1].number, std::nullopt);
    // An absent number has no key in the JSON at all, where a null or an empty string would be
    // something for the reader to handle.
    EXPECT_FALSE(figures[1].toJSON().contains("number"));
}

TEST(FigureListingTest, DetectedCandidatesCarryNoNumberReferenceOrTable) {
    BookFigure c;
    c.id = "detected-1";
    c.pageNumber = 2;
    c.kind = "表";
    // The candidate does have a number, and the expected JSON below has none, so the conversion
    // must drop it. Comparing the whole object also shows that the source isn't passed on.
    c.number = "2-1";
    c.title = "比較";
    c.caption = "表2-1 比較";
    c.confidence = 0.5;
    c.source = "detected";
    auto figures = figuresFromDetected({c});
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].toJSON(), (nlohmann::json{{"id", "detected-1"}, {"pageNumber", 2}, {"kind", "表"},
                                                   {"title", "比較"}, {"caption", "表2-1 比較"}, {"confidence", 0.5}}));
}

TEST(FigureListingTest, FilterByPagesAndCaseFoldedText) {
    const std::vector<TomeletAgentFigure> all{
        figure("a", 3, "Network Layout"), figure("b", 4, "Other", "", "the NETWORK card"),
        figure("c", 5, "network"),        figure("d", 4, "Cache"),
        figure("e", 3, "Ａｂｃ"),          figure("f", 4, "title", "caption\nline"),
    };
    // A missing page selection or a missing query puts no limit on the list, while a page set
    // without a match, such as {9}, leaves nothing.
    struct Case {
        PageSelection pages;
        std::optional<std::string> query;
        std::vector<std::string> kept;
    };
    // Both conditions have to hold. For pages 3 and 4 with "network", "a" matches by its title and
    // "b" by its description, "c" has the word but is on page 5, and "d" is on page 4 without the
    // word.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, {"a", "b", "c", "d", "e", "f"}},
        {PageSet{3, 4}, std::nullopt, {"a", "b", "d", "e", "f"}},
        {PageSet{3, 4}, "network", {"a", "b"}},
        {std::nullopt, "NeTwOrK", {"a", "b", "c"}},
        {std::nullopt, "ａＢＣ", {"e"}},              // full-width letters fold too
        {std::nullopt, "caption\nline", {"f"}},      // the query isn't trimmed or split
        {std::nullopt, "title\ncaption", {"f"}},     // title and caption joined by a line feed
        {std::nullopt, " network", {"b"}},           // nor are its blanks dropped
        {PageSet{9}, std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(filterFigures(all, c.pages, c.query)), c.kept) << (c.query ? *c.query : "(no query)");
}

TEST(FigureListingTest, TheDeliveredFigureFollowsTheCandidateRule) {
    const std::string other(64, 'e');
    const std::vector<TomeletAgentFigure> document{
        figure("with", 1, "t", "", std::nullopt, kDigest),
        figure("without", 1, "t"),
        figure("upper", 1, "t", "", std::nullopt, "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"),
        figure("escape", 1, "t", "", std::nullopt, "../../x"),
        figure("short", 1, "t", "", std::nullopt, std::string(63, 'a')),
    };
    // "without" and "escape" are known to both sides, the two "remote" figures to the backend
    // alone. That separates a figure without an image from one that nobody knows.
    const std::vector<BookFigureRecord> backend{record("without", "", other), record("escape", "", "../../y"),
                                                record("remote", "", other), record("remote-bare", "")};
    using Cases = TomeletAgentError::Case;
    struct Case {
        std::string id;
        bool backendReached;
        std::optional<std::string> sha256;  // the delivered digest
        std::optional<Cases> error;
    };
    // For "without" the document has no digest, so the backend's is used; when the backend can't
    // be reached the image is missing, but the figure is still known. "remote" without the backend
    // isn't known at all, hence the other error.
    const std::vector<Case> cases{
        {"with", true, kDigest, {}},
        {"with", false, kDigest, {}},
        {"upper", false, "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", {}},
        {"without", true, other, {}},
        {"without", false, {}, Cases::localArtifactMissing},
        {"remote", true, other, {}},
        {"remote", false, {}, Cases::figureNotFound},
        {"remote-bare", true, {}, Cases::localArtifactMissing},
        {"nowhere", true, {}, Cases::figureNotFound},
        // A digest that can't name a file counts as none: the backend is
        // asked, and its equally unusable one is no image either.
        {"escape", true, {}, Cases::localArtifactMissing},
        {"short", false, {}, Cases::localArtifactMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + (c.backendReached ? " (backend)" : " (no backend)"));
        // An unreachable backend is passed as no list, which is different from an empty list given
        // by a backend that answered.
        const auto records = c.backendReached ? std::optional(backend) : std::nullopt;
        try {
            auto chosen = deliveredFigure(document, records, c.id);
            // Reaching this line means nothing was thrown, so a case that expects an error fails
            // here. The handler checks the reverse: an error in a case that expects none.
            EXPECT_FALSE(c.error);
            EXPECT_EQ(chosen.id, c.id);
            EXPECT_EQ(chosen.imageSha256, c.sha256);
        } catch (const TomeletAgentError& e) {
            ASSERT_TRUE(c.error) << e.description();
            EXPECT_EQ(e.errorCase(), *c.error);
        }
    }
    // Only a usable document digest spares the backend request.
    EXPECT_TRUE(documentFigureWithImage(document, "with"));
    EXPECT_FALSE(documentFigureWithImage(document, "without"));
    EXPECT_FALSE(documentFigureWithImage(document, "escape"));
    EXPECT_FALSE(documentFigureWithImage(document, "remote"));
}

} // namespace
} // namespace tomelet::TomeletAgentCLI
