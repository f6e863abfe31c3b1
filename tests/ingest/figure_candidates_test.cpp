// The final figure candidates from a real PDF and a DoclingDocument: which
// figures stay, where their page image and page text come from, and what is
// cleared.
#include "ingest/pdf_ingestor.h"

#include "platform/core/files.h"

#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tomelet {
namespace {

using nlohmann::json;

// A DoclingDocument whose pages are 1000 × 1000 units, with pictures given by
// their box (bottom-left origin).
struct Docling {
    json doc = {{"pages", json::object()}, {"texts", json::array()}, {"tables", json::array()},
                {"pictures", json::array()}};
    explicit Docling(std::initializer_list<int> pages) {
        for (int page : pages) doc["pages"][std::to_string(page)] = {{"size", {{"width", 1000}, {"height", 1000}}}};
    }
    Docling& picture(int page, double l, double t, double r, double b) {
        doc["pictures"].push_back(
            {{"prov", json::array({{{"page_no", page}, {"bbox", {{"l", l}, {"t", t}, {"r", r}, {"b", b}, {"coord_origin", "BOTTOMLEFT"}}}}})},
             {"captions", json::array()}});
        return *this;
    }
    std::string dump() const { return doc.dump(); }
};

FigureAnalysisCandidate input(const std::string& id, std::int64_t page, std::vector<std::uint8_t> fullPage,
                              std::string context) {
    FigureAnalysisCandidate c;
    c.figure.id = id;
    c.figure.pageNumber = page;
    c.figure.kind = "図";
    c.figure.number = "1";
    c.figure.crop = {0.1, 0.3, 0.72, 0.45};
    c.figure.captionRect = NormalizedRect{0.12, 0.712, 0.3, 0.02};
    c.figure.source = "detected";
    c.jpeg = {0xAA};
    c.fullPageJPEG = std::move(fullPage);
    c.pageContext = std::move(context);
    c.sequencePosition = 1;
    c.sequenceTotal = 2;
    c.previousLabel = "図0";
    c.nextLabel = "図2";
    return c;
}

class FigureCandidatesTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory dir;
    std::shared_ptr<pdf::Document> document;

    // Pages 1 to 4 of A4 with ink all over the figure area; page 3 is in
    // landscape; page 4's box is empty.
    void SetUp() override {
        const std::string ink = "0 0 0 rg 40 40 515 760 re f";
        files::writeFileAtomically(dir / "book.pdf",
                                   testing::tinyPdf({{"0 0 595 842", {}, 0, ink},
                                                     {"0 0 595 842", {}, 0, ink},
                                                     {"0 0 842 595", {}, 0, "0 0 0 rg 40 40 760 515 re f"},
                                                     {"0 0 0 842", {}, 0, ink}}));
        document = pdf::Document::open(dir / "book.pdf");
    }

    std::vector<FigureAnalysisCandidate> detect(const std::vector<FigureAnalysisCandidate>& candidates,
                                                const std::string& docling,
                                                const std::map<std::int64_t, std::string>& texts = {},
                                                const std::map<std::int64_t, std::filesystem::path>& pageFiles = {}) {
        return PDFIngestor::detectFigureCandidates(candidates, docling, *document, texts, pageFiles);
    }

    static void expectNoSequence(const FigureAnalysisCandidate& c) {
        EXPECT_FALSE(c.sequencePosition);
        EXPECT_FALSE(c.sequenceTotal);
        EXPECT_FALSE(c.previousLabel);
        EXPECT_FALSE(c.nextLabel);
    }
};

TEST_F(FigureCandidatesTest, PageImagesAndTextsComeFromTheMatchingCandidateOrTheFirstOfItsPage) {
    Docling docling({1, 2, 3, 9});
    docling.picture(1, 150, 700, 750, 350);  // fits under page 1's caption
    docling.picture(2, 150, 950, 750, 800);  // no caption claims these two
    docling.picture(2, 150, 300, 750, 100);
    docling.picture(9, 150, 700, 750, 350);  // beyond the PDF's last page
    const std::vector<FigureAnalysisCandidate> candidates{
        input("1-0-図-1", 1, {1, 2, 3}, "一頁の候補"),
        // Its crop fits none of its page's pictures, so the detector drops it;
        // the pictures of its page still take its page image.
        [] {
            auto c = input("2-0-図-1", 2, {9, 9}, "二頁の候補");
            c.figure.crop = {0.1, 0.45, 0.72, 0.3};
            c.figure.captionRect = NormalizedRect{0.12, 0.73, 0.3, 0.02};
            return c;
        }(),
    };
    const auto out = detect(candidates, docling.dump(), {{2, "二頁の本文"}, {5, "五頁"}});

    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].figure.id, "1-0-図-1");
    EXPECT_EQ(out[0].fullPageJPEG, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(out[0].pageContext, "一頁の候補") << "no page text for page 1";
    for (int i : {1, 2}) {
        EXPECT_EQ(out[i].figure.pageNumber, 2);
        EXPECT_EQ(out[i].figure.id.rfind("docling-picture-", 0), 0u) << out[i].figure.id;
        EXPECT_EQ(out[i].fullPageJPEG, (std::vector<std::uint8_t>{9, 9}));
        EXPECT_EQ(out[i].pageContext, "二頁の本文");
    }
    for (const auto& c : out) {
        expectNoSequence(c);
        const auto [width, height] = testing::jpegSize(c.jpeg);
        EXPECT_GT(width, 0) << "the crop is rendered from the PDF";
        EXPECT_GT(height, 0);
    }
}

TEST_F(FigureCandidatesTest, APageWithoutAPageImageIsRenderedOnceWithALongEdgeOf2200) {
    Docling docling({2, 3});
    docling.picture(3, 100, 900, 450, 600).picture(3, 550, 500, 900, 100);
    docling.picture(2, 150, 700, 750, 350);
    // Page 2's candidate has no page image: its figure gets a rendered one and
    // keeps the candidate's text.
    const auto out = detect({input("2-0-図-1", 2, {}, "候補の文")}, docling.dump());
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].figure.pageNumber, 2);
    EXPECT_EQ(testing::jpegSize(out[0].fullPageJPEG), std::make_pair(1555, 2200));
    EXPECT_EQ(out[0].pageContext, "候補の文");
    ASSERT_EQ(out[1].figure.pageNumber, 3);
    ASSERT_EQ(out[2].figure.pageNumber, 3);
    EXPECT_EQ(testing::jpegSize(out[1].fullPageJPEG), std::make_pair(2200, 1554));
    EXPECT_EQ(out[1].fullPageJPEG, out[2].fullPageJPEG);
    EXPECT_EQ(out[1].pageContext, "") << "no text and no candidate";
    EXPECT_NE(out[1].jpeg, out[2].jpeg);
}

TEST_F(FigureCandidatesTest, ACandidateWithoutItsPageImageTakesThePageStagesFileOrARenderedOne) {
    // The page stage kept page 1's JPEG on disk instead of in its candidate;
    // page 2's file is gone by now, so that page is drawn as before.
    files::writeFileAtomically(dir / "000001.jpg", std::string("\xff\xd8 page one"));
    Docling docling({1, 2});
    docling.picture(1, 150, 700, 750, 350);
    docling.picture(2, 150, 700, 750, 350);
    const auto out = detect({input("1-0-図-1", 1, {}, "一頁"), input("2-0-図-1", 2, {}, "二頁")}, docling.dump(), {},
                            {{1, dir / "000001.jpg"}, {2, dir / "000002.jpg"}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].figure.pageNumber, 1);
    const std::string kept = "\xff\xd8 page one";
    EXPECT_EQ(out[0].fullPageJPEG, std::vector<std::uint8_t>(kept.begin(), kept.end()));
    EXPECT_EQ(out[1].figure.pageNumber, 2);
    EXPECT_EQ(testing::jpegSize(out[1].fullPageJPEG), std::make_pair(1555, 2200));
}

TEST_F(FigureCandidatesTest, TheDetectorRunsWithoutCandidatesAndFiguresThatCannotBeRenderedAreLeftOut) {
    Docling docling({1, 4, 7});
    docling.picture(1, 150, 700, 750, 350);
    docling.picture(4, 150, 700, 750, 350); // page 4's box is empty
    docling.picture(7, 150, 700, 750, 350); // the PDF has 4 pages
    const auto out = detect({}, docling.dump(), {{1, "一頁"}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].figure.pageNumber, 1);
    EXPECT_EQ(out[0].pageContext, "一頁");
    EXPECT_EQ(testing::jpegSize(out[0].fullPageJPEG), std::make_pair(1555, 2200));
}

TEST_F(FigureCandidatesTest, ADocumentThatIsNotJSONLeavesTheCaptionCandidatesAsTheyAre) {
    const auto candidate = input("1-0-図-1", 1, {5}, "文");
    for (const std::string& docling : {std::string("{\"pages\": "), std::string("\xff\xfe"), std::string()}) {
        const auto out = detect({candidate}, docling);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].figure, candidate.figure);
        EXPECT_EQ(out[0].fullPageJPEG, candidate.fullPageJPEG);
        EXPECT_NE(out[0].jpeg, candidate.jpeg) << "the crop is rendered afresh";
        expectNoSequence(out[0]);
    }
}

} // namespace
} // namespace tomelet
