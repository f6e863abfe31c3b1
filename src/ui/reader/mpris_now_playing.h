// Read-aloud on the desktop's media display and media keys: an MPRIS 2
// player on the session bus ("org.mpris.MediaPlayer2.tomelet", with
// ".instance" and the process id when another instance holds that name),
// present only while a window reads aloud. Its Play, Pause, PlayPause, Next
// and Previous run the speaking window's actions on the main actor; Stop,
// Seek, SetPosition and OpenUri do nothing. Without a session bus it logs a
// warning once and read-aloud goes on without it.
#pragma once

#include "reader/reader_speech_coordinator.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace tomelet {

class MainActor;

class MprisNowPlaying final : public ReaderNowPlayingControlling {
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.tomelet";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // Main actor only. `connection` is the session bus in the application.
    MprisNowPlaying(MainActor& actor, QDBusConnection connection);
    explicit MprisNowPlaying(MainActor& actor);
    // Leaves the bus when still active.
    ~MprisNowPlaying() override;
    MprisNowPlaying(const MprisNowPlaying&) = delete;
    MprisNowPlaying& operator=(const MprisNowPlaying&) = delete;

    // Takes the bus name and publishes the player; while active it only
    // replaces the actions, so the keys reach the window that speaks now.
    void activate(ReaderSpeechRemoteCommands commands) override;
    // Metadata and playback status, announced with PropertiesChanged;
    // nothing while inactive.
    void update(const ReaderSpeechNowPlayingInfo& info) override;
    // "Stopped", no metadata, nothing can be done; announced, then the name
    // and the object leave the bus. Nothing while inactive.
    void deactivate() override;

    bool isActive() const;
    // The bus name held; empty while inactive or without a bus.
    QString busName() const;

    // Puts one MPRIS player on the process's coordinator; later calls do
    // nothing. The window app calls it when it makes its first reader window.
    static void installOnSharedCoordinator(MainActor& actor);

private:
    class Player;
    std::shared_ptr<Player> player_;
};

} // namespace tomelet
