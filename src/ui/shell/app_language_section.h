// The Settings window's language section: the picker of the interface
// language, stored at every change, and the restart that applies it at once.
// The restart is a small shell script that waits for this instance to end
// and then starts the program again.
#pragma once

#include "platform/core/app_language.h"
#include "platform/core/settings.h"
#include "ui/shell/settings_form.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace tomelet {

struct AppLanguageSectionDependencies {
    // The shared settings when null.
    std::shared_ptr<Settings> settings;
    // Whether an import, a queue job or figure work is running; false when empty.
    std::function<bool()> hasUnfinishedWork;
    // Ends the application the ordinary way (the Quit command); nothing when empty.
    std::function<void()> quit;
    // Starts the restart process; false when it couldn't start. relaunchApp when empty.
    std::function<bool()> relaunch;
    // The language of this run; appLanguageLaunchValue() when none.
    std::optional<AppLanguage> launchLanguage;
};

// The restart script's wait for the old instance: `checks` tests of its
// process, `pause` seconds apart (a text for /bin/sleep).
struct RelaunchWait {
    int checks = 150;
    const char* pause = "0.2";
};

class AppLanguageSection final : public SettingsSection {
public:
    explicit AppLanguageSection(AppLanguageSectionDependencies dependencies = {}, QWidget* parent = nullptr);

    // The shell's arguments: "-c", the script, "tomelet-relaunch", then the
    // script's own arguments: the pid to wait for, the program to start, and
    // the title and message shown when it can't be started. They stay
    // positional arguments and never become part of the script's text.
    static QStringList relaunchArguments(qint64 pid, const QString& program, const QString& title,
                                         const QString& message, RelaunchWait wait = {});
    // The script text itself.
    static QString relaunchScript(RelaunchWait wait = {});
    // Starts /bin/sh detached with the arguments for this process and its
    // executable; it outlives the application. False when it can't start.
    static bool relaunchApp();
    // The same with a chosen shell, pid and program.
    static bool startRelaunch(const QString& shell, qint64 pid, const QString& program, RelaunchWait wait = {});

    AppLanguage selection() const { return selection_; }
    QComboBox* picker() const { return picker_; }
    QWidget* relaunchRow() const { return relaunchRow_; }
    QPushButton* relaunchButton() const { return relaunchButton_; }
    // The confirmation or the failure alert while one is showing.
    QMessageBox* confirmation() const { return confirmation_; }
    QMessageBox* failureAlert() const { return failureAlert_; }

private:
    void choose(AppLanguage language);
    void relaunchRequested();
    void relaunchNow();

    AppLanguageSectionDependencies dependencies_;
    AppLanguage launchLanguage_;
    AppLanguage selection_;
    QComboBox* picker_;
    QWidget* relaunchRow_;
    QPushButton* relaunchButton_;
    QMessageBox* confirmation_ = nullptr;
    QMessageBox* failureAlert_ = nullptr;
};

} // namespace tomelet
