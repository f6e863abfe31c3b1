// The import road when the language model answers wrongly: the development
// model's faults make the page layout, the structure, the bibliography and
// the figure crops answer in ways the application's checks refuse, a set
// number of times. Once, and each is asked again with its reasons and the
// second answer taken; past the retries, each stage takes its fallback. The
// model's request log shows every faulty answer.
#include "import_road_fixture.h"

#include "agent/readmodel/section_projection.h"
#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace tomelet::testing {
namespace {

using Json = nlohmann::json;

struct RuleCount {
    int answers = 0;
    int faulty = 0;
    friend bool operator==(const RuleCount&, const RuleCount&) = default;
};

std::ostream& operator<<(std::ostream& out, const RuleCount& c) {
    return out << c.answers << " answers, " << c.faulty << " faulty";
}

class DevModelFaultsTest : public ImportRoadTest {
protected:
    void SetUp() override {
        ImportRoadTest::SetUp();
        model().clearLog();
        model().clearFaults();
    }
    void TearDown() override {
        model().clearFaults();
        ImportRoadTest::TearDown();
    }

    // Per rule: the chat answers it gave, and how many were faulty; the
    // first answer of each rule is `firstFaulty`.
    std::map<std::string, RuleCount> counts(std::map<std::string, bool>* firstFaulty = nullptr) const {
        std::map<std::string, RuleCount> out;
        for (const auto& entry : model().log()) {
            if (entry["path"] != "/api/chat" || !entry["rule"].is_string()) continue;
            const std::string rule = entry["rule"];
            const bool faulty = entry.value("fault", false);
            if (firstFaulty && !out.contains(rule)) (*firstFaulty)[rule] = faulty;
            ++out[rule].answers;
            if (faulty) ++out[rule].faulty;
        }
        return out;
    }

    // Imports text-book-ja; the ended job.
    ImportQueueItem imported(const std::string& name) {
        const auto id = importFile(copyOf("fixtures/text-book-ja.pdf", name));
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(runUntilEnded(id));
        const auto* done = item(id);
        return done ? *done : ImportQueueItem{};
    }

    static Json enrichmentOf(const std::string& bookId) {
        const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
        if (!document) return Json();
        return Json::parse(document->data)["body"]["meta"]["tomelet__enrichment"];
    }
};

TEST_F(DevModelFaultsTest, EachRuleFaultedOnceIsAskedAgainAndItsSecondAnswerTaken) {
    for (const char* rule : {"page-layout", "structure", "bibliography", "figure-crop"}) model().setFault(rule, 1);
    const auto done = imported("faulted-once.pdf");
    ASSERT_EQ(done.state, ImportQueueItemState::completed) << done.message;
    ASSERT_TRUE(done.bookId);

    std::map<std::string, bool> firstFaulty;
    const auto rules = counts(&firstFaulty);
    for (const char* rule : {"page-layout", "structure", "bibliography", "figure-crop"}) {
        SCOPED_TRACE(rule);
        ASSERT_TRUE(rules.contains(rule));
        EXPECT_EQ(rules.at(rule).faulty, 1);
        EXPECT_TRUE(firstFaulty[rule]);
    }
    EXPECT_EQ(rules.at("structure"), (RuleCount{2, 1}));
    EXPECT_EQ(rules.at("bibliography"), (RuleCount{2, 1}));

    // Every page got its layout; the one refused page was asked again.
    const auto enrichment = enrichmentOf(*done.bookId);
    ASSERT_TRUE(enrichment.is_object());
    EXPECT_TRUE(enrichment["page_layout_failures"].empty()) << enrichment["page_layout_failures"].dump();
    EXPECT_EQ(rules.at("page-layout").answers, static_cast<int>(enrichment["page_layouts"].size()) + 1);
    // The second structure answer is the stored one; the second bibliography
    // answer named the book.
    EXPECT_FALSE(enrichment["structure"]["sections"].empty());
    EXPECT_EQ(APIClient::shared().fetchBook(*done.bookId).title, "川のある風景");
    // No figure was kept without a valid answer.
    const auto events = bookEvents(*done.bookId);
    EXPECT_EQ(std::find(events.begin(), events.end(), "figures.validation-fallback"), events.end());
    EXPECT_FALSE(enrichment["figures"].empty());
}

TEST_F(DevModelFaultsTest, PastTheirRetriesPagesFallBackToRulesFiguresAreKeptAndTheMetadataStays) {
    model().setFault("page-layout", 1000);
    model().setFault("figure-crop", 1000);
    model().setFault("bibliography", 2);
    const auto done = imported("faulted-always.pdf");
    ASSERT_TRUE(done.bookId) << done.message;
    EXPECT_NE(done.state, ImportQueueItemState::failed) << done.message;

    const auto rules = counts();
    // Each page asked twice, both refused; the bibliography asked twice.
    const auto enrichment = enrichmentOf(*done.bookId);
    ASSERT_TRUE(enrichment.is_object());
    const auto& failures = enrichment["page_layout_failures"];
    ASSERT_FALSE(failures.empty());
    EXPECT_TRUE(enrichment["page_layouts"].empty());
    for (const auto& failure : failures) EXPECT_EQ(failure.value("reason", "").rfind("validation: ", 0), 0u) << failure.dump();
    EXPECT_EQ(rules.at("page-layout"), (RuleCount{2 * static_cast<int>(failures.size()), 2 * static_cast<int>(failures.size())}));
    EXPECT_EQ(rules.at("bibliography"), (RuleCount{2, 2}));
    EXPECT_EQ(rules.at("figure-crop").faulty, rules.at("figure-crop").answers);

    const auto events = bookEvents(*done.bookId);
    EXPECT_NE(std::find(events.begin(), events.end(), "bibliographic.skipped"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "figures.validation-fallback"), events.end());
    // The file's name stays the title; the figures are kept as detected.
    EXPECT_EQ(APIClient::shared().fetchBook(*done.bookId).title, "faulted-always");
    EXPECT_FALSE(enrichment["figures"].empty());
    // The structure still comes from the Docling headings the rules give.
    EXPECT_FALSE(enrichment["structure"]["sections"].empty());
}

TEST_F(DevModelFaultsTest, AStructureRefusedTwiceEndsAFirstImport) {
    model().setFault("structure", 2);
    const auto done = imported("structure-refused.pdf");
    EXPECT_NE(done.state, ImportQueueItemState::completed) << done.message;
    EXPECT_EQ(counts().at("structure"), (RuleCount{2, 2}));
}

} // namespace
} // namespace tomelet::testing
