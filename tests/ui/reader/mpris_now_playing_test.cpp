// The read-aloud's media display on a private session bus of its own
// (a dbus-daemon started for the test), read and driven over a second
// connection as a desktop's media controls would.
#include "platform/core/main_actor.h"
#include "qt_test_application.h"
#include "test_support.h"
#include "ui/reader/mpris_now_playing.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <unistd.h>

namespace tomelet {
namespace {

// Drives MprisNowPlaying over a real D-Bus daemon that the fixture starts for each test. The
// fixture opens two connections to it: `player` is handed to the object under test, and `remote`
// sends the calls and asks the bus who owns a name. A call travels from `remote` through the
// daemon to the player, which answers while the test thread pumps Qt's events; the action behind a
// key then waits in the ManualMainActor. Tests therefore call settle() before checking what an
// action did. The last test needs no daemon, as it starts from a connection that failed.
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");

class MprisNowPlayingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With --nofork the daemon stays the direct child of this QProcess, so terminate() and
        // kill() reach it. --print-address=1 writes the bus address to its standard output, where
        // readLine() picks it up.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // A skip here leaves out the test body but still runs TearDown, with both connection
        // pointers null.
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) GTEST_SKIP() << "no dbus-daemon here";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Qt keeps connections in a process-wide registry by name, and connectToBus with a name
        // already in use returns the old connection. The number keeps the names of each test
        // apart, as in player-1 and player-2.
        const auto id = QString::number(++connections);
        player = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "player-" + id));
        remote = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "remote-" + id));
        ASSERT_TRUE(player->isConnected());
        ASSERT_TRUE(remote->isConnected());
    }
    void TearDown() override {
        // Goes first, while its connection is still open, so that it can give up its bus name.
        nowPlaying.reset();
        if (player) QDBusConnection::disconnectFromBus(player->name());
        if (remote) QDBusConnection::disconnectFromBus(remote->name());
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    // Runs the call from the remote side while this thread serves the player.
    QDBusMessage call(const QString& service, const QString& interface, const QString& member,
                      const QVariantList& arguments = {}) {
        auto message = QDBusMessage::createMethodCall(service, kPath, interface, member);
        message.setArguments(arguments);
        // Asynchronous because the player answers on this same thread: a blocking call would stop
        // it from serving the request. The reply times out after 5000 ms, before the 6000 ms wait
        // ends, so a silent player yields an error reply.
        QDBusPendingCall pending = remote->asyncCall(message, 5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 6000));
        return pending.reply();
    }
    QVariant property(const QString& interface, const QString& name, const QString& service = {}) {
        // An empty service stands for the usual name; a test where the player runs under another
        // name passes that one.
        const auto reply = call(service.isEmpty() ? QString::fromLatin1(MprisNowPlaying::kServiceName) : service,
                                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {interface, name});
        // A failed Get becomes an invalid QVariant, which reads as an empty string or false.
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    bool hasOwner(const QString& name) {
        // The daemon itself answers this, not the player, so a blocking call is fine here.
        QDBusReply<bool> reply = remote->interface()->isServiceRegistered(name);
        return reply.isValid() && reply.value();
    }
    // Lets the bus deliver, then runs what reached the main actor.
    void settle() {
        // Signals have no reply to wait for, so time is given to the daemon instead. The actor
        // runs last because the handlers reached by these events are what queue work on it.
        QTest::qWait(30);
        testing::processQtEvents();
        actor.runUntilIdle();
    }

    QProcess daemon;
    QString address;
    // Static because googletest builds a new fixture object for each test; a plain member would
    // start at 0 again and repeat the names.
    static inline int connections = 0;
    std::unique_ptr<QDBusConnection> player;
    std::unique_ptr<QDBusConnection> remote;
    // Declared before nowPlaying, which is built on it, so it is destroyed after it.
    ManualMainActor actor;
    std::unique_ptr<MprisNowPlaying> nowPlaying;
};

// QtDBus may hand over a container still marshalled as a QDBusArgument or already converted; both
// forms are read.
QStringList stringList(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QStringList list;
        value.value<QDBusArgument>() >> list;
        return list;
    }
    return value.toStringList();
}

QVariantMap variantMap(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QVariantMap map;
        value.value<QDBusArgument>() >> map;
        return map;
    }
    return value.toMap();
}

TEST_F(MprisNowPlayingTest, ShowsTheSpeakingWindowAndRunsItsActions) {
    nowPlaying = std::make_unique<MprisNowPlaying>(actor, *player);
    const QString name = QString::fromLatin1(MprisNowPlaying::kServiceName);
    nowPlaying->update({"本", 12, 240, true});  // inactive: nothing
    EXPECT_FALSE(hasOwner(name));

    // PropertiesChanged reaches a slot without arguments.
    QAction changes;
    int changed = 0;
    // The string-based D-Bus connect needs a real slot. QAction::trigger() is one, and the signal
    // it emits runs the counting lambda.
    QObject::connect(&changes, &QAction::triggered, [&] { ++changed; });
    ASSERT_TRUE(remote->connect(QString(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("PropertiesChanged"), &changes, SLOT(trigger())));

    int firstToggles = 0, firstPlays = 0, secondToggles = 0, nexts = 0, previouses = 0, pauses = 0;
    // The order of the actions is play, pause, toggle, next, previous.
    nowPlaying->activate({[&] { ++firstPlays; }, [&] { ++pauses; }, [&] { ++firstToggles; }, [&] { ++nexts; },
                          [&] { ++previouses; }});
    EXPECT_TRUE(hasOwner(name));
    EXPECT_EQ(nowPlaying->busName(), name);
    EXPECT_EQ(property(kRoot, "Identity").toString(), "Tomelet");
    EXPECT_EQ(property(kRoot, "DesktopEntry").toString(), "tomelet");
    EXPECT_EQ(property(kRoot, "CanQuit").toBool(), false);
    EXPECT_EQ(property(kRoot, "CanRaise").toBool(), false);

    nowPlaying->update({"本", 12, 240, true});
    settle();
    EXPECT_EQ(property(kPlayer, "PlaybackStatus").toString(), "Playing");
    const auto metadata = variantMap(property(kPlayer, "Metadata"));
    EXPECT_EQ(stringList(metadata.value("xesam:artist")), QStringList{"12 / 240ページ"});
    EXPECT_EQ(metadata.value("xesam:title").toString(), "本");
    EXPECT_TRUE(metadata.contains("mpris:trackid"));
    EXPECT_TRUE(property(kPlayer, "CanPlay").toBool());
    EXPECT_TRUE(property(kPlayer, "CanGoNext").toBool());
    EXPECT_FALSE(property(kPlayer, "CanSeek").toBool());
    // A lower bound, since the number of change signals for one update is not fixed here.
    EXPECT_GE(changed, 1);
    // What no player offers is an error, and nothing can be written.
    EXPECT_EQ(call(name, "org.freedesktop.DBus.Properties", "Get", {kPlayer, "NoSuchThing"}).type(),
              QDBusMessage::ErrorMessage);
    EXPECT_EQ(call(name, "org.freedesktop.DBus.Properties", "Set",
                   {kPlayer, "Rate", QVariant::fromValue(QDBusVariant(2.0))})
                  .type(),
              QDBusMessage::ErrorMessage);
    // Play exists on the player interface, but the interface named here is a foreign one, so the
    // member name alone must not be enough.
    EXPECT_EQ(call(name, "org.example.Other", "Play").type(), QDBusMessage::ErrorMessage);
    const auto all = call(name, "org.freedesktop.DBus.Properties", "GetAll", {kRoot});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(variantMap(all.arguments().value(0)).value("Identity").toString(), "Tomelet");
    const auto introspection = call(name, "org.freedesktop.DBus.Introspectable", "Introspect");
    EXPECT_TRUE(introspection.arguments().value(0).toString().contains("org.mpris.MediaPlayer2.Player"));

    // The keys run the actions on the main actor, after the answer.
    const auto reply = call(name, kPlayer, "PlayPause");
    // The answer has arrived, so the request was handled, yet the counter still reads 0: the
    // action is only queued until settle() runs the actor.
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(firstToggles, 0);
    settle();
    EXPECT_EQ(firstToggles, 1);
    for (const char* member : {"Play", "Pause", "Next", "Previous"}) call(name, kPlayer, member);
    for (const char* member : {"Stop", "OpenUri"}) {
        // Comparing with a std::string compares the text rather than two pointers. Only OpenUri
        // takes an argument.
        const auto answer =
            call(name, kPlayer, member, member == std::string("OpenUri") ? QVariantList{"file:///x"} : QVariantList{});
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << member;
    }
    call(name, kPlayer, "Seek", {QVariant::fromValue(qlonglong(5))});
    settle();
    EXPECT_EQ(firstPlays, 1);
    // One from Pause alone: Stop was answered too, but ran no pause.
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(nexts, 1);
    EXPECT_EQ(previouses, 1);

    // Paused shows "Paused".
    nowPlaying->update({"本", 12, 240, false});
    settle();
    EXPECT_EQ(property(kPlayer, "PlaybackStatus").toString(), "Paused");

    // Window B's start while A's registration is in place: the keys reach B.
    nowPlaying->activate({{}, {}, [&] { ++secondToggles; }, {}, {}});
    call(name, kPlayer, "PlayPause");
    settle();
    EXPECT_EQ(secondToggles, 1);
    EXPECT_EQ(firstToggles, 1);

    // Deactivated: stopped, nothing to do, and the name leaves the bus.
    const int before = changed;
    nowPlaying->deactivate();
    settle();
    EXPECT_GT(changed, before);
    EXPECT_FALSE(hasOwner(name));
    EXPECT_TRUE(nowPlaying->busName().isEmpty());
    // An update alone must not bring the name back; only activate() does.
    nowPlaying->update({"本", 12, 240, true});
    EXPECT_FALSE(hasOwner(name));
    call(name, kPlayer, "PlayPause");
    settle();
    EXPECT_EQ(secondToggles, 1);
}

TEST_F(MprisNowPlayingTest, ATakenNameGivesThisInstanceItsOwn) {
    // Takes the usual name first, so activate() finds it owned by another connection.
    ASSERT_TRUE(remote->registerService(QString::fromLatin1(MprisNowPlaying::kServiceName)));
    nowPlaying = std::make_unique<MprisNowPlaying>(actor, *player);
    nowPlaying->activate({});
    // The fallback adds the process id, so process 4242 would end in .instance4242.
    const auto own = QString::fromLatin1(MprisNowPlaying::kServiceName) + ".instance" + QString::number(::getpid());
    EXPECT_EQ(nowPlaying->busName(), own);
    EXPECT_TRUE(hasOwner(own));
    EXPECT_EQ(property(kRoot, "Identity", own).toString(), "Tomelet");
    nowPlaying.reset();  // released while active: leaves the bus
    EXPECT_FALSE(hasOwner(own));
}

TEST_F(MprisNowPlayingTest, ABusThatGoesAwayLeavesReadAloudAlone) {
    nowPlaying = std::make_unique<MprisNowPlaying>(actor, *player);
    nowPlaying->activate({});
    nowPlaying->update({"本", 1, 2, true});
    daemon.kill();
    daemon.waitForFinished(5000);
    // The player's connection notices the dead daemon only while events are pumped. The calls
    // below then run on a closed connection and must still keep the active state right.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player->isConnected(); }, 3000));
    nowPlaying->update({"本", 2, 2, false});
    nowPlaying->activate({});
    nowPlaying->deactivate();
    EXPECT_FALSE(nowPlaying->isActive());
}

TEST(MprisNowPlayingWithoutBusTest, ReadAloudGoesOnWithoutASessionBus) {
    ManualMainActor actor;
    // Nothing listens on this path, so the result is a connection object that is not connected.
    auto none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/tomelet-test-bus"),
                                              QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    MprisNowPlaying nowPlaying(actor, none);
    int toggles = 0;
    nowPlaying.activate({{}, {}, [&] { ++toggles; }, {}, {}});
    // Being active follows activate() and deactivate(), not the bus: it is true here although no
    // name was obtained.
    EXPECT_TRUE(nowPlaying.isActive());
    EXPECT_TRUE(nowPlaying.busName().isEmpty());
    nowPlaying.update({"本", 1, 2, true});
    nowPlaying.deactivate();
    EXPECT_FALSE(nowPlaying.isActive());
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

} // namespace
} // namespace tomelet
