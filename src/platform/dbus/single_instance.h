// One running instance per session. The first windowed launch owns the
// session-bus name "app.tomelet" (never queued for it, never replaced) and
// serves org.freedesktop.Application at /app/tomelet: Activate, Open (with
// or without the a{sv} platform data) and ActivateAction, which answers
// NotSupported. A later launch hands its URIs to that owner and ends.
//
// Needs a QCoreApplication; lives on the thread that made it, and the
// handlers run there, from its event loop, after the caller has its reply.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tomelet::dbus {

inline constexpr const char* kApplicationBusName = "app.tomelet";
inline constexpr const char* kApplicationObjectPath = "/app/tomelet";
inline constexpr const char* kApplicationInterface = "org.freedesktop.Application";
inline constexpr const char* kNotAnsweringMessage = "tomelet: Tomelet is already running but does not answer";
inline constexpr const char* kNoSessionBusWarning =
    "tomelet: no D-Bus session bus; this launch runs on its own and other launches can't reach it";
inline constexpr std::chrono::milliseconds kForwardLimit{5000};

class SingleInstance {
public:
    struct Handlers {
        std::function<void()> activate;
        std::function<void(const std::vector<std::string>& uris)> open;
    };

    enum class Outcome {
        owner,         // this launch owns the name and serves the object
        forwarded,     // the running instance took the URIs: exit 0
        notAnswering,  // it holds the name but gave no answer in time: exit 1
        alone,         // no session bus: run without single-instance support
    };

    explicit SingleInstance(Handlers handlers, std::string busName = kApplicationBusName);
    // Releases the name after every reply already queued has gone out.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Claims the name, or forwards `uris` (Activate when there are none) to
    // its owner, waiting at most `limit` for the answer. `alone` and
    // `notAnswering` write their one line to standard error.
    Outcome claimOrForward(const std::vector<std::string>& uris, std::chrono::milliseconds limit = kForwardLimit);

    bool ownsName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tomelet::dbus
