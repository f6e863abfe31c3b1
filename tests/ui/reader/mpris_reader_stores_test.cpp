// Two reader windows' stores reading aloud with the media display on a
// private session bus: the keys drive the window that speaks now.
#include "platform/process/subprocess.h"
#include "qt_test_application.h"
#include "reader_store_fixture.h"
#include "scripted_speech_synthesizer.h"
#include "test_support.h"
#include "ui/reader/mpris_now_playing.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QTest>

#include <chrono>
#include <optional>

namespace tomelet {
namespace {

using State = ReaderSpeechController::State;

// Runs two reader stores that share one ReaderSpeechCoordinator, which in turn holds the
// MprisNowPlaying published on a private bus. Speech started in a store passes through the
// coordinator to the media display, and a key sent from the `remote` connection comes back the
// same way to the store speaking at that moment. The fixture adds the bus, both connections and
// the coordinator to the ReaderStoreTest base. The stores must be given the coordinator through
// their services before they are created. Results are read after settleWithBus(), because each
// step crosses the bus, Qt's events and the actor.
class MprisReaderStoresTest : public testing::ReaderStoreTest {
protected:
    void SetUp() override {
        ReaderStoreTest::SetUp();
        // Started through our own process layer: the development backend's
        // threads already run, and a child forked by QProcess then would be
        // a fork of a threaded process.
        std::optional<std::string> line;
        try {
            process::Options options;
            options.arguments = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
            options.standardInput = process::Redirect::discard;
            options.standardError = process::Redirect::discard;
            daemon.emplace(std::move(options));
            // Waits at most five seconds for the address. An Error thrown on the way and a missing
            // line both leave `line` empty, and both end in the skip below.
            line = daemon->readLine(process::Stream::standardOutput, {}, std::chrono::seconds(5));
        } catch (const Error&) {
        }
        if (!line) GTEST_SKIP() << "no dbus-daemon here";
        const auto address = QString::fromStdString(*line).trimmed();
        // These names are fixed, so TearDown has to hand them back to Qt's registry of
        // connections.
        player.emplace(QDBusConnection::connectToBus(address, QStringLiteral("stores-player")));
        remote.emplace(QDBusConnection::connectToBus(address, QStringLiteral("stores-remote")));
        ASSERT_TRUE(player->isConnected() && remote->isConnected());
        nowPlaying = std::make_shared<MprisNowPlaying>(actor, *player);
        // One coordinator for both stores: this is how the start of one can stop the other.
        coordinator = std::make_shared<ReaderSpeechCoordinator>(nowPlaying);
    }
    void TearDown() override {
        // The coordinator was given a share of nowPlaying, so it goes first; only then does the
        // next reset drop the last share held here, while the bus is still up. After a skip all of
        // these are empty and nothing happens.
        coordinator.reset();
        nowPlaying.reset();
        if (player) QDBusConnection::disconnectFromBus(QStringLiteral("stores-player"));
        if (remote) QDBusConnection::disconnectFromBus(QStringLiteral("stores-remote"));
        daemon.reset();
        ReaderStoreTest::TearDown();
    }

    Book textBook() {
        // The counter gives each book a file of its own, book-1.pdf and then book-2.pdf, so the
        // second copy does not collide with the first.
        const auto path = folder() / ("book-" + std::to_string(++copies) + ".pdf");
        std::filesystem::copy_file(testing::testDataPath("reader/five-pages.pdf"), path);
        testing::StoredBookSpec stored;
        stored.sourcePDF = path;
        stored.uploadPages = false;
        stored.process = false;
        // Read back through the API, so the store opens the record as the backend returns it.
        return api.fetchBook(books.store(stored).id);
    }
    std::shared_ptr<NativeReaderStore> openReading(const Book& book) {
        auto s = services();
        // Each store gets its own synthesizer, so the two windows share nothing but the
        // coordinator when they speak.
        s.speechSynthesizer = std::make_shared<testing::ScriptedSpeechSynthesizer>();
        s.speechCoordinator = coordinator;
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, std::move(s));
        open(*store);
        settle();
        return store;
    }
    void settleWithBus() {
        // One pass is not enough for a round trip: a key has to arrive, its action has to run on
        // the actor, and the changed properties have to travel back. Three passes of 20 ms leave
        // room for that.
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(20);
            testing::processQtEvents();
            settle();
        }
    }
    QDBusMessage call(const QString& interface, const QString& member, const QVariantList& arguments = {}) {
        auto message = QDBusMessage::createMethodCall(QString::fromLatin1(MprisNowPlaying::kServiceName),
                                                      QString::fromLatin1(MprisNowPlaying::kObjectPath), interface,
                                                      member);
        message.setArguments(arguments);
        // The player is served by this thread, so the call must not block; the event loop runs
        // until the reply or its 5000 ms timeout, which comes before the 6000 ms limit.
        QDBusPendingCall pending = remote->asyncCall(message, 5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 6000));
        return pending.reply();
    }
    QVariant playerProperty(const QString& name) {
        const auto reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {QStringLiteral("org.mpris.MediaPlayer2.Player"), name});
        // An error reply, for example when nobody owns the name, gives an invalid value.
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    bool nameOnBus() {
        QDBusReply<bool> reply =
            remote->interface()->isServiceRegistered(QString::fromLatin1(MprisNowPlaying::kServiceName));
        return reply.isValid() && reply.value();
    }

    std::optional<process::Subprocess> daemon;
    std::optional<QDBusConnection> player;
    std::optional<QDBusConnection> remote;
    std::shared_ptr<MprisNowPlaying> nowPlaying;
    std::shared_ptr<ReaderSpeechCoordinator> coordinator;
    int copies = 0;
};

TEST_F(MprisReaderStoresTest, TheKeysReachTheWindowThatSpeaksNow) {
    auto first = openReading(textBook());
    auto second = openReading(textBook());
    // Opening books does not publish a player; only speech does.
    EXPECT_FALSE(nameOnBus());

    first->toggleSpeech();
    settleWithBus();
    ASSERT_EQ(first->speech().state.get(), State::playing);
    EXPECT_TRUE(nameOnBus());
    EXPECT_EQ(playerProperty("PlaybackStatus").toString(), "Playing");
    QVariantMap metadata;
    playerProperty("Metadata").value<QDBusArgument>() >> metadata;
    // toStringList() gives nothing for a list that is still marshalled, so that form is streamed
    // out below.
    QStringList artist = metadata.value("xesam:artist").toStringList();
    if (metadata.value("xesam:artist").canConvert<QDBusArgument>())
        metadata.value("xesam:artist").value<QDBusArgument>() >> artist;
    // Page 1 of the five pages in five-pages.pdf.
    EXPECT_EQ(artist, QStringList{"1 / 5ページ"});
    EXPECT_EQ(metadata.value("xesam:title").toString().toStdString(), first->book().title);

    // Window B starts: A stops, and PlayPause over the bus pauses B.
    second->toggleSpeech();
    settleWithBus();
    ASSERT_EQ(second->speech().state.get(), State::playing);
    EXPECT_EQ(first->speech().state.get(), State::idle);
    call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlayPause"));
    settleWithBus();
    EXPECT_EQ(second->speech().state.get(), State::paused);
    // Still idle: the key paused B and did not start A again.
    EXPECT_EQ(first->speech().state.get(), State::idle);
    EXPECT_EQ(playerProperty("PlaybackStatus").toString(), "Paused");
    // Play on a paused reader resumes B, which is still the one registered.
    call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Play"));
    settleWithBus();
    EXPECT_EQ(second->speech().state.get(), State::playing);

    // Stopping takes the player off the bus.
    second->stopSpeech();
    settleWithBus();
    EXPECT_FALSE(nameOnBus());
}

} // namespace
} // namespace tomelet
