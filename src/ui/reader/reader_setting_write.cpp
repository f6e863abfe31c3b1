/*
 * Saves a setting, turning a thrown Error into a log entry and a false result, and runs a refresh
 * on the application thread when one chosen key changes.
 */
#include "ui/reader/reader_setting_write.h"

#include "platform/core/error.h"
#include "platform/log/platform_log.h"
#include "ui/qt/application_thread.h"

#include <QObject>
#include <QPointer>

namespace tomelet {

namespace {

const platformlog::Logger kLog("Reader");

} // namespace

bool writeReaderSetting(Settings& settings, const std::string& key, nlohmann::json value) {
    try {
        settings.set(key, std::move(value));
        return true;
    } catch (const Error& error) {
        kLog.log(platformlog::LogType::error, "the setting " + key + " could not be saved: " + error.what());
        return false;
    }
}

Connection observeReaderSetting(Settings& settings, const std::string& key, QObject* context,
                                std::function<void()> refresh) {
    // The callback can outlive the context, so it holds a guarded pointer and does nothing once
    // the object is gone.
    QPointer<QObject> guard(context);
    return settings.changed.connect([key, guard, refresh = std::move(refresh)](const std::string& changed) {
        if (changed != key || !guard) return;
        runOnApplicationThread(guard, refresh);
    });
}

} // namespace tomelet
