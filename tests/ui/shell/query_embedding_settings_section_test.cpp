/*
 * Drives the settings section as a user would, with real requests to the development backend. The
 * store runs each request on a worker thread, and the result waits in the manual main actor until
 * the test pumps it, which is what settle() does before widgets are checked. Faults and holds on
 * the backend fix what a load answers and when, and its log shows what was really sent. The last
 * test covers the text functions alone and needs no backend.
 */
#include "qt_test_application.h"
#include "ui/shell/query_embedding_settings_section.h"

#include "dev_backend_fixture.h"
#include "embeddings/api_client_query_embedding_settings.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>

namespace tomelet {
namespace {

using testing::DevBackendTest;

// The section against the development backend's settings endpoints, with its
// store's replies coming back through a manual main actor.
class QueryEmbeddingSectionTest : public DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        backend().clearFaults();
        backend().clearHolds();
        // Every test starts with no key registered.
        client_.deleteQueryEmbeddingSettings();
        // Cleared after the delete above, so the log holds only what the test itself causes; the
        // saving test counts exactly one DELETE.
        backend().clearLog();
        QueryEmbeddingSettingsSectionDependencies d;
        // The section calls this when it first needs its store, not on construction. started_ goes
        // up before the thread exists and finished_ only once its work has returned, so equal
        // counts mean that no worker is still busy.
        d.makeStore = [this] {
            return QueryEmbeddingSettingsStore::make(std::make_shared<APIClientQueryEmbeddingSettings>(api_), actor_,
                                                     [this](std::function<void()> work) {
                                                         ++started_;
                                                         workers_.emplace_back([this, work = std::move(work)] {
                                                             work();
                                                             ++finished_;
                                                         });
                                                     });
        };
        section_ = std::make_unique<QueryEmbeddingSettingsSection>(std::move(d));
        section_->resize(560, 320);
    }

    void TearDown() override {
        // A request still held would keep its worker waiting, and the wait below could not
        // succeed.
        backend().clearHolds();
        // A worker hands its result to the main actor and waits for it to be taken.
        EXPECT_TRUE(testing::runUntil(actor_, [this] { return finished_ == started_; }));
        // Joining has to come after the wait: this thread is the one that runs the actor's tasks,
        // so joining first would block both sides.
        for (auto& worker : workers_) worker.join();
        // The section goes before the last drain, so whatever is still queued runs now, while the
        // actor and the client exist.
        section_.reset();
        actor_.runUntilIdle();
        DevBackendTest::TearDown();
    }

    // Until the store is idle again.
    void settle() {
        // store() is null until the section has been shown, so a test must show it before
        // settling. The events are processed afterwards so that layouts and visibility match the
        // store's new state.
        ASSERT_TRUE(testing::runUntil(actor_, [this] { return !section_->store()->isBusy(); }));
        testing::processQtEvents();
    }

    void showAndLoad() {
        section_->show();
        settle();
    }

    // setText doesn't emit textEdited, which Qt keeps for edits by the user, so the signal is
    // raised by hand. This also works while the field is disabled or hidden, which real key
    // presses would not.
    void type(const QString& key) {
        section_->keyField()->setText(key);
        Q_EMIT section_->keyField()->textEdited(key);
    }

    // A fault can also carry a good answer: with status 200 the load takes this body as the
    // current setting. Add it just before the load it is meant for.
    void replyToGet(const nlohmann::json& body) {
        backend().addFault({{"method", "GET"},
                            {"path", "/settings/query-embedding"},
                            {"status", 200},
                            {"headers", {{"Content-Type", "application/json"}}},
                            {"body", body.dump()}});
    }

    std::vector<nlohmann::json> puts() const { return backend().logFor("PUT", "/settings/query-embedding"); }

    // The order of these members matters: client_ is built from api_, and section_ is last so that
    // it would be destroyed first if TearDown had not already released it.
    ManualMainActor actor_;
    APIClient api_{backend().baseURL(),
                   APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    APIClientQueryEmbeddingSettings client_{api_};
    std::vector<std::thread> workers_;
    std::atomic<int> started_{0};
    std::atomic<int> finished_{0};
    std::unique_ptr<QueryEmbeddingSettingsSection> section_;
};

TEST_F(QueryEmbeddingSectionTest, BeforeAndWhileTheFirstLoadThenNoKey) {
    // Not loaded: nothing asked yet.
    EXPECT_EQ(section_->store(), nullptr);
    EXPECT_EQ(section_->header()->text(), "意味検索");
    EXPECT_EQ(section_->statusTitleLabel()->text(), "確認中…");
    EXPECT_FALSE(section_->showsRegisteredSymbol());
    EXPECT_EQ(section_->saveButton()->text(), "keyを保存");
    EXPECT_TRUE(section_->explanation()->text().contains("BAAI/bge-m3"));

    // Holding the GET freezes the section between request and reply, so the checks of the loading
    // state don't race with a quick answer.
    auto hold = backend().hold({{"method", "GET"}, {"path", "/settings/query-embedding"}});
    section_->show();
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    actor_.runUntilIdle();
    testing::processQtEvents();
    // With a key typed, an empty field can't be the reason that save is disabled below; only the
    // running load is.
    type("typed-key");
    EXPECT_EQ(section_->statusTitleLabel()->text(), "確認中…");
    EXPECT_TRUE(section_->progress()->isVisible());
    EXPECT_FALSE(section_->servicePicker()->isEnabled());
    EXPECT_FALSE(section_->keyField()->isEnabled());
    EXPECT_FALSE(section_->saveButton()->isEnabled());
    EXPECT_TRUE(section_->explanation()->text().contains("BAAI/bge-m3"));
    backend().release(hold);
    settle();

    EXPECT_EQ(section_->statusTitleLabel()->text(), "未登録");
    EXPECT_FALSE(section_->progress()->isVisible());
    EXPECT_FALSE(section_->validatedAtLabel()->isVisible());
    EXPECT_TRUE(section_->servicePicker()->isEnabled());
    EXPECT_TRUE(section_->keyField()->isEnabled());
    // The key typed during the load has survived it, which is why save is enabled at once.
    EXPECT_TRUE(section_->saveButton()->isEnabled());
    EXPECT_FALSE(section_->deleteButton()->isVisible());
    EXPECT_FALSE(section_->messageLabel()->isVisible());
    EXPECT_EQ(section_->keyField()->objectName(), "query-embedding-api-key");
    EXPECT_EQ(section_->keyField()->echoMode(), QLineEdit::Password);
}

TEST_F(QueryEmbeddingSectionTest, SavingATrimmedKeyRegistersItAndEmptiesTheField) {
    showAndLoad();
    // Each of these is empty once trimmed, so there is no key to save.
    for (const QString blank : {"", "   ", " \n\t "}) {
        type(blank);
        EXPECT_FALSE(section_->saveButton()->isEnabled()) << blank.toStdString();
    }
    // setCurrentIndex doesn't emit activated, which Qt keeps for a choice by the user, so both
    // steps are needed to imitate one.
    section_->servicePicker()->setCurrentIndex(1);
    Q_EMIT section_->servicePicker()->activated(1);
    EXPECT_EQ(section_->store()->provider(), QueryEmbeddingProvider::huggingface);
    EXPECT_TRUE(puts().empty());  // choosing sends nothing

    type("  hf_secret \n");
    // Return in the field does nothing, also in a dialog, where it would
    // otherwise press the first button.
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(section_.get());
        dialog.show();  // showing loads again
        settle();
        section_->keyField()->setFocus();
        QTest::keyClick(section_->keyField(), Qt::Key_Return);
        actor_.runUntilIdle();
        EXPECT_TRUE(puts().empty());
        EXPECT_FALSE(section_->store()->isBusy());
        EXPECT_TRUE(dialog.isVisible());
        // addWidget made the dialog the section's parent, and a dialog deletes its children.
        // Without clearing the parent, the section would be deleted here and again by section_.
        layout->removeWidget(section_.get());
        section_->setParent(nullptr);
    }
    // setParent hides a widget, and the isVisible checks below need it shown. This loads once
    // more, and the typed key outlasts that load too.
    section_->show();
    settle();

    section_->saveButton()->click();
    settle();
    auto sent = puts();
    // One PUT in all: neither choosing the service, nor Return, nor the repeated loads sent any.
    // The spaces and line break around the key are gone, as the digest below shows.
    ASSERT_EQ(sent.size(), 1u);
    // The backend's log keeps only a digest of the key: SHA-256 of "hf_secret".
    EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>()),
              (nlohmann::json{{"provider", "huggingface"},
                              {"apiKey", "sha256:108bb086b4d27560850369270e94c892a27977da0772782a127962c0569b202e"}}));
    EXPECT_EQ(section_->keyField()->text(), "");
    EXPECT_FALSE(section_->saveButton()->isEnabled());
    EXPECT_EQ(section_->statusTitleLabel()->text(), "Hugging Faceを使用中");
    EXPECT_TRUE(section_->showsRegisteredSymbol());
    EXPECT_EQ(section_->saveButton()->text(), "keyを更新");
    EXPECT_TRUE(section_->deleteButton()->isVisible());
    EXPECT_TRUE(section_->messageLabel()->isVisible());
    EXPECT_EQ(section_->messageLabel()->text(), "keyを確認して保存しました。");
    EXPECT_TRUE(section_->validatedAtLabel()->isVisible());
    EXPECT_TRUE(section_->validatedAtLabel()->text().startsWith("確認: "));

    // Deleting asks nothing.
    section_->deleteButton()->click();
    settle();
    EXPECT_EQ(backend().logFor("DELETE", "/settings/query-embedding").size(), 1u);
    EXPECT_EQ(section_->statusTitleLabel()->text(), "未登録");
    EXPECT_FALSE(section_->deleteButton()->isVisible());
    EXPECT_EQ(section_->messageLabel()->text(), "keyを削除しました。");
}

TEST_F(QueryEmbeddingSectionTest, RepliesOfEveryStateShowAsTheyShould) {
    // Registered without a named service: the check mark, yet "未登録".
    replyToGet({{"available", true}, {"configured", true}, {"model", "intfloat/e5"}, {"dimension", 768}});
    showAndLoad();
    EXPECT_TRUE(section_->showsRegisteredSymbol());
    EXPECT_EQ(section_->statusTitleLabel()->text(), "未登録");
    EXPECT_EQ(section_->saveButton()->text(), "keyを更新");
    EXPECT_TRUE(section_->deleteButton()->isVisible());
    // The model named in the reply replaces the one that the explanation shows before any load.
    EXPECT_TRUE(section_->explanation()->text().contains("intfloat/e5"));
    EXPECT_FALSE(section_->explanation()->text().contains("BAAI/bge-m3"));

    // Every show loads again; a server without the feature disables the
    // picker and field, while a key typed before keeps save enabled.
    const auto* store = section_->store().get();
    // show() on a visible widget does nothing, so the section is hidden first to make the next
    // show load again.
    section_->hide();
    type("typed-before");
    replyToGet({{"available", false}, {"configured", false}, {"model", "m"}, {"dimension", 1}});
    showAndLoad();
    EXPECT_EQ(backend().logFor("GET", "/settings/query-embedding").size(), 2u);
    EXPECT_EQ(section_->store().get(), store);  // made once, kept
    EXPECT_EQ(section_->statusTitleLabel()->text(), "このサーバーでは使えません");
    EXPECT_FALSE(section_->showsRegisteredSymbol());
    EXPECT_FALSE(section_->servicePicker()->isEnabled());
    EXPECT_FALSE(section_->keyField()->isEnabled());
    EXPECT_TRUE(section_->saveButton()->isEnabled());

    // A failed load keeps the last setting and shows the store's text.
    section_->hide();
    backend().addFault({{"method", "GET"}, {"path", "/settings/query-embedding"}, {"status", 503}});
    showAndLoad();
    EXPECT_EQ(section_->messageLabel()->text(), "このサーバーでは、まだ意味検索の設定を使えません。");
    EXPECT_TRUE(section_->messageLabel()->isVisible());
}

TEST(QueryEmbeddingSectionTextTest, StatusTitlesAndConfirmationTimes) {
    QueryEmbeddingSettings s;
    EXPECT_EQ(QueryEmbeddingSettingsSection::statusTitle(std::nullopt), "確認中…");
    // Everything is set except availability, to show that it is looked at first: a registered
    // DeepInfra key doesn't count on a server without the feature.
    s.available = false;
    s.configured = true;
    s.provider = QueryEmbeddingProvider::deepinfra;
    EXPECT_EQ(QueryEmbeddingSettingsSection::statusTitle(s), "このサーバーでは使えません");
    s.available = true;
    EXPECT_EQ(QueryEmbeddingSettingsSection::statusTitle(s), "DeepInfraを使用中");
    // configured is still true here; without a provider to name, the title is that of no key.
    s.provider.reset();
    EXPECT_EQ(QueryEmbeddingSettingsSection::statusTitle(s), "未登録");

    // The time is shown in the local zone, so the zone is fixed; elsewhere 05:06 would appear as
    // another hour and the checks below would fail.
    testing::ScopedEnvironment zone("TZ", "UTC");
    const auto withFraction = QueryEmbeddingSettingsSection::validatedAtText("2026-03-04T05:06:07.123Z");
    const auto without = QueryEmbeddingSettingsSection::validatedAtText("2026-03-04T05:06:07Z");
    EXPECT_EQ(withFraction, without);
    EXPECT_NE(without, "2026-03-04T05:06:07Z");
    EXPECT_NE(without.find("2026"), std::string::npos) << without;
    EXPECT_NE(without.find("5:06"), std::string::npos) << without;
    // Text that isn't a full timestamp with a zone comes back unchanged; the third lacks only the
    // final "Z".
    for (const char* other : {"yesterday", "2026-03-04", "2026-03-04T05:06:07", ""}) {
        EXPECT_EQ(QueryEmbeddingSettingsSection::validatedAtText(other), other);
    }
}

} // namespace
} // namespace tomelet
