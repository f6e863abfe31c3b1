// The system log of the application: syslog(3) with the ident "app.tomelet",
// one logger per category, the category written at the start of each line.
// Values a line marks private are masked, since syslog can't hide them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tomelet::platformlog {

inline constexpr const char* kIdent = "app.tomelet";
// What a private value shows in the system log.
inline constexpr const char* kPrivateMask = "<private>";

// Log types, mapped to syslog priorities: debug → LOG_DEBUG, info → LOG_INFO,
// notice (the default type) → LOG_NOTICE, error → LOG_ERR, fault → LOG_CRIT.
enum class LogType { debug, info, notice, error, fault };

struct LogRecord {
    LogType type;
    std::string category;
    std::string message;  // without the category prefix
};

// Thread-safe and never blocking: lines go to a bounded queue that one
// background thread hands to syslog(3); when the queue is full (a stalled
// log daemon), lines are dropped rather than holding up the caller. Without a
// log daemon syslog(3) discards them. A normal exit (return from main,
// exit()) waits up to a second for the lines still queued.
class Logger {
public:
    explicit Logger(std::string category) : category_(std::move(category)) {}
    const std::string& category() const { return category_; }
    void log(LogType type, std::string_view message) const;

private:
    std::string category_;
};

// The text a private value leaves in a line.
inline std::string privateValue(std::string_view) { return kPrivateMask; }

// Tests observe the records as they are logged (nullptr to stop). The
// observer runs on the thread that logs.
void setObserverForTesting(std::function<void(const LogRecord&)> observer);
// Tests stand in for the log daemon: `delivery` receives each line with its
// syslog priority on the writer thread, instead of syslog(3) (nullptr to stop).
void setDeliveryForTesting(std::function<void(int priority, const std::string& line)> delivery);

} // namespace tomelet::platformlog
