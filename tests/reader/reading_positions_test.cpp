// Reading positions of an open book: saved a second after the last page
// change and at once when the window goes away or the application quits,
// restored at open; and exchanged with the user's other devices through two
// annotation engines of one account, each a device of its own.
#include "reader_store_fixture.h"

#include "platform/core/application_termination.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

namespace tomelet {
namespace {

using namespace std::chrono_literals;
using testing::ReaderStoreTest;

// The positions file's store, with every save it was asked for.
class RecordingPositions final : public ReadingPositionStoring {
public:
    explicit RecordingPositions(ReadingPositionStore& store) : store_(store) {}
    std::optional<StoredReadingPosition> position(const std::string& bookId) override { return store_.position(bookId); }
    void save(const StoredReadingPosition& position, const std::string& bookId) override {
        saves.push_back(position);
        store_.save(position, bookId);
    }
    std::vector<StoredReadingPosition> saves;

private:
    ReadingPositionStore& store_;
};

class ReadingPositionsTest : public ReaderStoreTest {
protected:
    void SetUp() override {
        ReaderStoreTest::SetUp();
        recording.emplace(*positions);
        positionStore = &*recording;
    }

    // The page the positions file holds for the book, read afresh.
    std::optional<std::int64_t> filePage(const std::string& bookId) {
        auto stored = ReadingPositionStore(positionsFile()).position(bookId);
        if (!stored) return std::nullopt;
        return stored->current.pageNumber;
    }

    std::optional<RecordingPositions> recording;
};

TEST_F(ReadingPositionsTest, PageChangesAreSavedOnceASecondAfterTheLastAndAtOnceWhenTheWindowGoesAway) {
    const auto book = bookWithPages(40);
    auto store = openStore(book);
    for (std::int64_t page = 2; page <= 11; ++page) {
        store->goToPage(page);
        actor.advance(90ms);
    }
    EXPECT_TRUE(recording->saves.empty());
    actor.advance(1s);
    ASSERT_EQ(recording->saves.size(), 1u);
    EXPECT_EQ(recording->saves[0].current.pageNumber, 11);
    EXPECT_EQ(recording->saves[0].furthestRead, (ReaderLocation{11, std::nullopt}));
    EXPECT_EQ(filePage(book.id), 11);

    // Hidden window, inactive scene and the quit: each saves at once.
    store->goToPage(12);
    store->updateReaderVisibility(false, true);
    EXPECT_EQ(filePage(book.id), 12);
    store->goToPage(13);
    store->updateReaderVisibility(true, false);
    EXPECT_EQ(filePage(book.id), 13);
    store->goToPage(14);
    applicationWillTerminate().emit();
    EXPECT_EQ(filePage(book.id), 14);
    const auto saved = recording->saves.size();
    actor.advance(2s);  // the pending save was taken by the flush
    EXPECT_EQ(recording->saves.size(), saved);

    // While the slider previews a page the committed page is stored.
    store->positionSession().isScrubbingPageSlider = true;
    store->scrubPageSlider(30);
    store->saveReadingPositionNow();
    EXPECT_EQ(filePage(book.id), 14);

    // A store that is gone saves nothing and no longer hears the quit.
    store.reset();
    applicationWillTerminate().emit();
    EXPECT_EQ(recording->saves.size(), saved + 1);
}

TEST_F(ReadingPositionsTest, AStoredPositionIsWhereTheBookOpensAndWhereADeepLinkReturnsTo) {
    const auto book = bookWithPages(50);
    const ReaderLocation stored{12, ReaderViewport{1.25, 0.2, 0.4}};
    positions->save({stored, ReaderLocation{20, std::nullopt}, SystemTime{} + 1000h}, book.id);

    auto resumed = openStore(book);
    EXPECT_EQ(resumed->currentPage.get(), 12);
    EXPECT_EQ(resumed->positionSession().viewport->pendingRestore(), stored);  // for the view when it attaches
    EXPECT_EQ(resumed->readingPosition->furthestRead, (ReaderLocation{20, std::nullopt}));
    EXPECT_TRUE(resumed->readingPosition->returnHistory.back.empty());
    EXPECT_EQ(resumed->positionSession().localUpdatedAt, SystemTime{} + 1000h);
    EXPECT_FALSE(resumed->positionSession().movesToRemoteAutomatically);
    resumed.reset();

    auto linked = openStore(book, 40);
    EXPECT_EQ(linked->currentPage.get(), 40);
    EXPECT_EQ(linked->readingPosition->current, (ReaderLocation{40, std::nullopt}));
    EXPECT_EQ(linked->readingPosition->furthestRead, (ReaderLocation{40, std::nullopt}));
    linked->goBack();
    EXPECT_EQ(linked->currentPage.get(), 12);
    EXPECT_EQ(linked->positionSession().viewport->pendingRestore(), stored);
    EXPECT_EQ(linked->readingPosition->returnHistory.forward.size(), 1u);

    // Nothing stored and nothing asked for: the only open that may follow
    // another device without asking.
    auto fresh = openStore(bookWithPages(3));
    EXPECT_TRUE(fresh->positionSession().movesToRemoteAutomatically);
    EXPECT_FALSE(fresh->positionSession().localUpdatedAt);
}

// Two devices of one account: "this" one opens the book in a reader store,
// the other publishes through an engine and a cache folder of its own.
class ReadingPositionDevicesTest : public ReadingPositionsTest {
protected:
    void SetUp() override {
        ReadingPositionsTest::SetUp();
        local.emplace(api, AnnotationCacheStore(folder() / "this-device"));
        other.emplace(api, AnnotationCacheStore(folder() / "other-device"));
        here = std::make_shared<SyncedReadingPositionSource>(*local, "this-device-id");
        there = std::make_shared<SyncedReadingPositionSource>(*other, "other-device-id");
        // The other device published a while ago: this computer's clock is an
        // hour further on.
        actor.advance(1h);
    }

    // Reading-position requests of this device (the other one's syncs ask too).
    std::vector<nlohmann::json> requestsOfThisDevice(const std::string& method, const std::string& bookId) {
        std::vector<nlohmann::json> mine;
        for (const auto& entry : backend().logFor(method, "/books/" + bookId + "/reading-position")) {
            const bool byTarget = entry["target"].get<std::string>().find("deviceId=this-device-id") != std::string::npos;
            const bool byBody = entry.contains("body") && entry["body"].is_string() &&
                                entry["body"].get<std::string>().find("\"this-device-id\"") != std::string::npos;
            if (byTarget || byBody) mine.push_back(entry);
        }
        return mine;
    }
    std::size_t lookUps(const std::string& bookId) { return requestsOfThisDevice("GET", bookId).size(); }

    std::optional<AnnotationSyncEngine> local;
    std::optional<AnnotationSyncEngine> other;
    std::shared_ptr<SyncedReadingPositionSource> here;
    std::shared_ptr<SyncedReadingPositionSource> there;
};

TEST_F(ReadingPositionDevicesTest, AFreshOpenFollowsTheOtherDeviceUntilItsFirstSave) {
    const auto book = bookWithPages(80);
    there->publish(book.id, {57, ReaderViewport{2, 0.3, 0.6}});

    auto store = openStore(book, std::nullopt, here);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->currentPage.get() == 57; }));
    EXPECT_TRUE(store->readingPosition->returnHistory.back.empty());
    EXPECT_FALSE(store->readingPosition->remoteOffer);
    EXPECT_EQ(store->positionSession().viewport->pendingRestore(), (ReaderLocation{57, ReaderViewport{2, 0.3, 0.6}}));
    EXPECT_FALSE(store->positionSession().movesToRemoteAutomatically);
    store.reset();

    // The look-up lands after the first save (a second after the first page
    // was shown): this computer's date is newer, nothing happens.
    const auto second = bookWithPages(80);
    there->publish(second.id, {57, std::nullopt});
    const auto held = backend().hold({{"method", "GET"}, {"path", "/books/" + second.id + "/reading-position"}});
    store = openStore(second, std::nullopt, here);
    ASSERT_TRUE(backend().waitUntilHeld(held));
    actor.advance(1s);
    ASSERT_EQ(recording->saves.size(), 1u);
    backend().release(held);
    // The save's publication follows the look-up in the book's sync queue.
    settle();
    EXPECT_EQ(store->currentPage.get(), 1);
    EXPECT_FALSE(store->readingPosition->remoteOffer);

    // What this device published names it "Linux", with its viewport form.
    const auto puts = requestsOfThisDevice("PUT", second.id);
    ASSERT_EQ(puts.size(), 1u);
    const auto body = nlohmann::json::parse(puts[0]["body"].get<std::string>());
    EXPECT_EQ(body["deviceName"], "Linux");
    EXPECT_EQ(body["deviceId"], "this-device-id");
    EXPECT_EQ(body["pageNumber"], 1);
    EXPECT_FALSE(body.contains("position") && !body["position"].is_null());
}

TEST_F(ReadingPositionDevicesTest, ANewerPositionElsewhereIsOfferedAndCanBeTakenOrDismissed) {
    // A requested page: offered, not taken, even on a fresh open.
    const auto linked = bookWithPages(80);
    there->publish(linked.id, {57, std::nullopt});
    auto store = openStore(linked, 3, here);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->readingPosition->remoteOffer.has_value(); }));
    EXPECT_EQ(store->currentPage.get(), 3);
    EXPECT_EQ(store->readingPosition->remoteOffer->deviceName, "Linux");
    store.reset();

    // Stored here on page 12 earlier than the other device reached 57.
    const auto book = bookWithPages(80);
    positions->save({{12, ReaderViewport{std::nullopt, 0.5, 0.5}}, std::nullopt, actor.clock().wallNow() - 3h}, book.id);
    there->publish(book.id, {57, ReaderViewport{1.5, 0.25, 0.75}});
    store = openStore(book, std::nullopt, here);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->readingPosition->remoteOffer.has_value(); }));
    const auto offer = *store->readingPosition->remoteOffer;
    EXPECT_EQ(offer.location, (ReaderLocation{57, ReaderViewport{1.5, 0.25, 0.75}}));
    EXPECT_EQ(store->currentPage.get(), 12);

    store->acceptRemoteReadingPosition();
    EXPECT_EQ(store->currentPage.get(), 57);
    EXPECT_FALSE(store->readingPosition->remoteOffer);
    EXPECT_EQ(store->readingPosition->returnHistory.back,
              (std::vector<ReaderReturnEntry>{{{12, std::nullopt}, ReaderJumpReason::otherDevice}}));
    EXPECT_EQ(store->positionSession().viewport->pendingRestore(), offer.location);
    EXPECT_EQ(store->positionSession().remoteSeenAt, offer.updatedAt.date);
    store->acceptRemoteReadingPosition();  // nothing offered any more
    EXPECT_EQ(store->readingPosition->returnHistory.back.size(), 1u);
    store.reset();

    // Dismissed: the same position isn't offered again 20 s later; look-ups
    // 19 s apart contact the service once.
    const auto dismissed = bookWithPages(80);
    positions->save({{12, std::nullopt}, std::nullopt, actor.clock().wallNow() - 3h}, dismissed.id);
    there->publish(dismissed.id, {57, std::nullopt});
    store = openStore(dismissed, std::nullopt, here);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->readingPosition->remoteOffer.has_value(); }));
    store->dismissRemoteReadingPosition();
    EXPECT_FALSE(store->readingPosition->remoteOffer);
    EXPECT_EQ(lookUps(dismissed.id), 1u);
    actor.advance(19s);
    store->updateReaderVisibility(true, true);
    settle();
    EXPECT_EQ(lookUps(dismissed.id), 1u);
    actor.advance(1s);
    store->updateReaderVisibility(true, true);
    settle();
    EXPECT_EQ(lookUps(dismissed.id), 2u);
    EXPECT_FALSE(store->readingPosition->remoteOffer);
}

// This computer's clock set differently from the server's, which dates every
// device's position: what another device stored after this device's last
// save is offered, what it stored before is not, and a fresh open follows it
// only when the first look-up lands before the first save.
TEST_F(ReadingPositionDevicesTest, ThisComputersClockSetDifferentlyFromTheServers) {
    for (auto skew : {-10min, 0min, 10min, 60min}) {
        SCOPED_TRACE(std::to_string(skew.count()) + " min");
        // The backend runs on the real clock of this machine.
        const auto now = std::chrono::system_clock::now();
        actor.manualClock().shiftWall(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            now + skew - actor.clock().wallNow()));
        auto lookUpLater = [&](NativeReaderStore& store) {
            actor.advance(20s);
            store.updateReaderVisibility(true, true);
            settle();
        };

        // Saved here, then the other device moves on: offered.
        const auto later = bookWithPages(80);
        positions->save({{12, std::nullopt}, std::nullopt, actor.clock().wallNow() - 3h}, later.id);
        auto store = openStore(later, std::nullopt, here);
        settle();
        store->goToPage(20);
        actor.advance(1s);
        settle();
        ASSERT_EQ(requestsOfThisDevice("PUT", later.id).size(), 1u);
        there->publish(later.id, {57, std::nullopt});
        lookUpLater(*store);
        ASSERT_TRUE(store->readingPosition->remoteOffer);
        EXPECT_EQ(store->readingPosition->remoteOffer->location.pageNumber, 57);
        EXPECT_EQ(store->currentPage.get(), 20);
        store.reset();

        // The other device, then a save here: not offered.
        const auto earlier = bookWithPages(80);
        positions->save({{12, std::nullopt}, std::nullopt, actor.clock().wallNow() - 3h}, earlier.id);
        store = openStore(earlier, std::nullopt, here);
        settle();
        there->publish(earlier.id, {57, std::nullopt});
        store->goToPage(20);
        actor.advance(1s);
        settle();
        ASSERT_EQ(requestsOfThisDevice("PUT", earlier.id).size(), 1u);
        lookUpLater(*store);
        EXPECT_FALSE(store->readingPosition->remoteOffer);
        EXPECT_EQ(store->currentPage.get(), 20);
        store.reset();

        // A fresh open whose first look-up lands first follows the other device.
        const auto fresh = bookWithPages(80);
        there->publish(fresh.id, {57, std::nullopt});
        store = openStore(fresh, std::nullopt, here);
        ASSERT_TRUE(testing::runUntil(actor, [&] { return store->currentPage.get() == 57; }));
        store.reset();

        // One whose first save comes first stays.
        const auto saved = bookWithPages(80);
        there->publish(saved.id, {57, std::nullopt});
        const auto held = backend().hold({{"method", "GET"}, {"path", "/books/" + saved.id + "/reading-position"}});
        store = openStore(saved, std::nullopt, here);
        ASSERT_TRUE(backend().waitUntilHeld(held));
        actor.advance(1s);
        backend().release(held);
        settle();
        EXPECT_EQ(store->currentPage.get(), 1);
        EXPECT_FALSE(store->readingPosition->remoteOffer);
        store.reset();
    }
}

TEST_F(ReadingPositionDevicesTest, ANamelessDeviceAndTheDeviceIdentifier) {
    const auto book = bookWithPages(80);
    PutReadingPositionBody body;
    body.deviceId = "nameless-device";
    body.deviceName = "";
    body.pageNumber = 44;
    other->recordReadingPosition(book.id, body, AnnotationTimestamp(std::chrono::system_clock::now()));
    other->sync(book.id, body.deviceId);
    auto store = openStore(book, 2, here);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->readingPosition->remoteOffer.has_value(); }));
    EXPECT_EQ(store->readingPosition->remoteOffer->deviceName, "ほかの端末");
    EXPECT_EQ(store->readingPosition->remoteOffer->location, (ReaderLocation{44, std::nullopt}));
    // Reaching the offered page by any way clears the offer.
    store->goToPage(44);
    EXPECT_FALSE(store->readingPosition->remoteOffer);
    store.reset();

    // A page this copy of the book doesn't have: its last page, viewport kept.
    const auto shorter = bookWithPages(30);
    there->publish(shorter.id, {500, ReaderViewport{std::nullopt, 0.5, 0.5}});
    store = openStore(shorter, std::nullopt, here);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->currentPage.get() == 30; }));
    EXPECT_EQ(store->positionSession().viewport->pendingRestore(),
              (ReaderLocation{30, ReaderViewport{std::nullopt, 0.5, 0.5}}));

    Settings settings(folder() / "device-settings.json");
    settings.set(SyncedReadingPositionSource::kDeviceIdKey, "");
    const auto id = readingDeviceId(settings);
    EXPECT_TRUE(isUUID(id));
    EXPECT_EQ(id, text::lowercased(id));
    EXPECT_EQ(Settings(folder() / "device-settings.json").string(SyncedReadingPositionSource::kDeviceIdKey), id);
    EXPECT_EQ(readingDeviceId(settings), id);
}

TEST(ReadingPositionJSON, ViewportsTravelInTheirOwnForm) {
    EXPECT_FALSE(makeReadingPositionJSON(std::nullopt));
    const auto unscaled = makeReadingPositionJSON(ReaderViewport{std::nullopt, 0.25, 0.5});
    ASSERT_TRUE(unscaled);
    EXPECT_EQ(*unscaled, JSONValue(JSONValue::Object{
                             {"viewport", JSONValue(JSONValue::Object{{"originX", 0.25}, {"originY", 0.5}})}}));
    EXPECT_EQ(parseReadingPositionJSON(makeReadingPositionJSON(ReaderViewport{2, 0.1, 0.9})),
              (ReaderViewport{2, 0.1, 0.9}));

    struct Case {
        std::optional<JSONValue> position;
        std::optional<ReaderViewport> viewport;
    };
    using Object = JSONValue::Object;
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {JSONValue("viewport"), std::nullopt},
        {JSONValue(Object{{"viewport", JSONValue(Object{{"originX", 0.1}})}}), std::nullopt},
        {JSONValue(Object{{"viewport", JSONValue(Object{{"originX", 0.1}, {"originY", "0.2"}})}}), std::nullopt},
        {JSONValue(Object{{"viewport", JSONValue(Object{{"originX", 0.1}, {"originY", 0.2}, {"scale", "big"}})}}),
         ReaderViewport{std::nullopt, 0.1, 0.2}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseReadingPositionJSON(c.position), c.viewport);
}

} // namespace
} // namespace tomelet
