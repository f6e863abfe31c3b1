/*
 * Drives the settings section that picks the application's language, first through its widgets and
 * then through the shell script that restarts the program. The widget tests build a section on a
 * settings file in a temporary folder, with callbacks that only count restarts and quits, so
 * nothing really ends or starts. A choice is stored at once, the restart row then compares it with
 * the language this run was launched in, and the button asks first if work is unfinished. The
 * script tests run real processes: a shell waits for a process id to go away, then starts the
 * given program or prints an error.
 */
#include "qt_test_application.h"
#include "ui/shell/app_language_section.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// The callbacks given to a section capture this fixture, so a section has to be gone before the
// fixture is. Sections held in a test's local variables are, since the test body ends first.
class AppLanguageSectionTest : public ::testing::Test {
protected:
    // Declared before the settings that live in it, so the folder is destroyed after the fixture's
    // own reference to them.
    testing::TemporaryDirectory dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    // Read through the callback at the moment of the click, so a test may change it after the
    // section is built. The same goes for relaunchStarts.
    bool working = false;
    bool relaunchStarts = true;
    int relaunches = 0;
    int quits = 0;

    std::unique_ptr<AppLanguageSection> make(AppLanguage launch = AppLanguage::system) {
        AppLanguageSectionDependencies d;
        d.settings = settings;
        d.hasUnfinishedWork = [this] { return working; };
        d.quit = [this] { ++quits; };
        // Counts the attempt before giving its result, so a start that fails is counted as well.
        d.relaunch = [this] {
            ++relaunches;
            return relaunchStarts;
        };
        d.launchLanguage = launch;
        auto section = std::make_unique<AppLanguageSection>(std::move(d));
        // A child widget reports isVisible() only while its parents are shown. Without this the
        // restart row would look hidden in every test.
        section->show();
        testing::processQtEvents();
        return section;
    }

    // Finds a button by its exact text, and gives null if the box has none with it.
    static QPushButton* button(QMessageBox* box, const QString& title) {
        for (auto* b : box->buttons()) {
            if (b->text() == title) return qobject_cast<QPushButton*>(b);
        }
        return nullptr;
    }
};

TEST_F(AppLanguageSectionTest, ThePickerShowsTheStoredValueAndStoresEveryChoiceAtOnce) {
    // No value means the key is absent. The first language in the list decides, with its region
    // ignored: en-GB before ja shows English. A language the picker doesn't offer, such as fr,
    // shows as following the system.
    const std::pair<std::optional<nlohmann::json>, QString> rows[] = {
        {std::nullopt, "システムに従う"},
        {nlohmann::json::array({"en-GB", "ja"}), "English"},
        {nlohmann::json::array({"fr"}), "システムに従う"},
        {nlohmann::json::array({"ja"}), "日本語"},
    };
    for (const auto& [stored, shown] : rows) {
        if (stored) settings->set(kAppLanguageSettingsKey, *stored);
        else settings->remove(kAppLanguageSettingsKey);
        auto section = make();
        EXPECT_EQ(section->picker()->currentText(), shown);
        // Showing the section wrote nothing.
        EXPECT_EQ(settings->value(kAppLanguageSettingsKey), stored);
    }

    auto section = make();
    EXPECT_EQ(section->picker()->objectName(), "app-language-picker");
    ASSERT_EQ(section->picker()->count(), 3);
    EXPECT_EQ(section->picker()->itemText(1), "日本語");
    EXPECT_EQ(section->picker()->itemText(2), "English");
    EXPECT_EQ(section->header()->text(), "言語");
    EXPECT_EQ(section->footer()->text(), "「システムに従う」を選ぶと、システムの言語設定に従います。");
    section->picker()->setCurrentIndex(2);
    EXPECT_EQ(settings->value(kAppLanguageSettingsKey), nlohmann::json::array({"en"}));
    // Following the system is stored as no key at all, not as a value of its own.
    section->picker()->setCurrentIndex(0);
    EXPECT_FALSE(settings->value(kAppLanguageSettingsKey));
    EXPECT_EQ(relaunches, 0);
}

TEST_F(AppLanguageSectionTest, TheRestartRowShowsWhileTheChoiceDiffersFromThisRun) {
    settings->set(kAppLanguageSettingsKey, nlohmann::json::array({"ja"}));
    auto section = make(AppLanguage::japanese);
    EXPECT_FALSE(section->relaunchRow()->isVisible());
    section->picker()->setCurrentIndex(2);
    EXPECT_TRUE(section->relaunchRow()->isVisible());
    EXPECT_EQ(section->relaunchButton()->objectName(), "app-language-relaunch");
    EXPECT_EQ(section->relaunchButton()->text(), "今すぐ再起動");
    // Following the system is a choice apart from Japanese, so the row stays for a run launched as
    // Japanese. Only going back to index 1, the launch language, hides it.
    section->picker()->setCurrentIndex(0);
    EXPECT_TRUE(section->relaunchRow()->isVisible());
    section->picker()->setCurrentIndex(1);
    EXPECT_FALSE(section->relaunchRow()->isVisible());

    // A stored choice that already differs from this run shows the row at once.
    storeAppLanguage(AppLanguage::english, *settings);
    // The temporary section lives until the end of this statement, long enough for its row to be
    // asked.
    EXPECT_TRUE(make(AppLanguage::japanese)->relaunchRow()->isVisible());
}

TEST_F(AppLanguageSectionTest, RunningWorkAsksFirstAndCancelChangesNothing) {
    working = true;
    auto section = make();
    section->picker()->setCurrentIndex(2);
    section->relaunchButton()->click();
    auto* confirmation = section->confirmation();
    ASSERT_TRUE(confirmation);
    EXPECT_TRUE(confirmation->isVisible());
    EXPECT_EQ(confirmation->text(), "Tomeletを再起動しますか？");
    EXPECT_EQ(confirmation->informativeText(), "本の取り込みや図表の処理の途中です。再起動すると、いまの処理は中断されます。");
    ASSERT_TRUE(button(confirmation, "再起動"));
    EXPECT_EQ(confirmation->buttonRole(button(confirmation, "再起動")), QMessageBox::DestructiveRole);
    button(confirmation, "キャンセル")->click();
    testing::processQtEvents();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(quits, 0);
    // Cancel calls off the restart only; the language chosen before it stays stored.
    EXPECT_EQ(settings->value(kAppLanguageSettingsKey), nlohmann::json::array({"en"}));

    // The first confirmation is gone after Cancel, so the new one is fetched from the section
    // again rather than through the old pointer.
    section->relaunchButton()->click();
    ASSERT_TRUE(section->confirmation());
    button(section->confirmation(), "再起動")->click();
    testing::processQtEvents();
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(AppLanguageSectionTest, NoWorkRestartsWithoutAskingAndAFailedStartShowsTheAlert) {
    auto section = make();
    section->picker()->setCurrentIndex(1);
    section->relaunchButton()->click();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(quits, 1);

    // The same section now meets a start that fails: the attempts go from 1 to 2 while quits stays
    // at 1, so the running program isn't closed with nothing to replace it.
    relaunchStarts = false;
    section->relaunchButton()->click();
    EXPECT_EQ(relaunches, 2);
    EXPECT_EQ(quits, 1);
    auto* alert = section->failureAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Tomeletを再起動できませんでした");
    EXPECT_EQ(alert->informativeText(), "Tomeletを終了してから、もう一度開いてください。");
    ASSERT_TRUE(button(alert, "OK"));
    button(alert, "OK")->click();
    testing::processQtEvents();
    EXPECT_EQ(section->failureAlert(), nullptr);
    // The choice stays stored for the next manual start.
    EXPECT_EQ(settings->value(kAppLanguageSettingsKey), nlohmann::json::array({"ja"}));
}

// A settings file that can't be written keeps what it had, and the picker
// shows that again rather than a choice that was never stored.
TEST_F(AppLanguageSectionTest, AChoiceThatCannotBeStoredIsUndone) {
    settings->set(kAppLanguageSettingsKey, nlohmann::json::array({"ja"}));
    // An ordinary file stands where the settings' folder would have to be, so nothing can be
    // created beneath it, whatever rights the user running the test has.
    std::ofstream(dir / "not-a-folder") << "x";
    // Built by hand because make() always passes the fixture's writable settings. The restart
    // callbacks stay unset, as the button is never clicked here.
    AppLanguageSectionDependencies d;
    d.settings = std::make_shared<Settings>(dir / "not-a-folder" / "settings.json");
    d.launchLanguage = AppLanguage::system;
    AppLanguageSection section(std::move(d));
    section.show();
    section.picker()->setCurrentIndex(2);
    EXPECT_EQ(section.picker()->currentIndex(), 0);
    EXPECT_EQ(section.selection(), AppLanguage::system);
    EXPECT_FALSE(section.relaunchRow()->isVisible());
}

// The section with the restart row showing, and the confirmation, for review by eye.
TEST_F(AppLanguageSectionTest, Screenshot) {
    // With work unfinished, the click below opens the confirmation instead of restarting at once.
    working = true;
    auto section = make();
    section->resize(560, 150);
    section->picker()->setCurrentIndex(2);
    testing::saveScreenshot(*section, "settings-language-restart-row");
    section->relaunchButton()->click();
    ASSERT_TRUE(section->confirmation());
    testing::saveScreenshot(*section->confirmation(), "settings-language-restart-confirmation");
}

TEST(AppLanguageRelaunchTest, ArgumentsAreTheScriptAndItsPositionalValues) {
    // After "-c" and the script, the shell takes the next argument as $0 and the rest as $1
    // onwards: here the process id, the program, the title and the message.
    auto arguments = AppLanguageSection::relaunchArguments(4242, "/opt/tomelet/bin/tomelet", "題", "本文");
    ASSERT_EQ(arguments.size(), 7);
    EXPECT_EQ(arguments[0], "-c");
    EXPECT_EQ(arguments[1], AppLanguageSection::relaunchScript());
    EXPECT_EQ(arguments[2], "tomelet-relaunch");
    EXPECT_EQ(arguments[3], "4242");
    EXPECT_EQ(arguments[4], "/opt/tomelet/bin/tomelet");
    EXPECT_EQ(arguments[5], "題");
    EXPECT_EQ(arguments[6], "本文");
    const auto script = arguments[1];
    EXPECT_TRUE(script.contains("-ge 150")) << script.toStdString();
    EXPECT_TRUE(script.contains("/bin/sleep 0.2"));
    // It starts the program it was given and nothing else.
    EXPECT_FALSE(script.contains("/usr/bin/open"));
    // The program's path reaches the script as a parameter, not pasted into its text, so spaces or
    // quotes in a path are never parsed as shell code.
    EXPECT_FALSE(script.contains("/opt/tomelet"));
}

// A small program that records it ran by creating a file.
fs::path toucher(const testing::TemporaryDirectory& dir, const fs::path& marker) {
    auto program = dir / "program.sh";
    // The stream is a temporary, closed at the end of the statement, so the script is complete
    // before it is run. The marker's path stands in single quotes and must not contain one. The
    // redirection is the shell's own work and needs no other program.
    std::ofstream(program) << "#!/bin/sh\n: > '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// Until `done` holds, however long a busy machine takes: the test's own time
// limit is what ends a wait that never would.
bool waitFor(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

TEST(AppLanguageRelaunchTest, TheProgramStartsOnceTheOldProcessHasEnded) {
    testing::TemporaryDirectory dir;
    auto marker = dir / "started";
    auto program = toucher(dir, marker);
    // The child plays the old process: it sleeps until a signal ends it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        // Leaves without running destructors or exit handlers, which in the child would act on its
        // copy of the test's state, such as removing the temporary folder.
        _exit(0);
    }
    // 200 checks 0.05 seconds apart allow about 10 seconds, far beyond the 300 milliseconds the
    // child is kept alive below.
    bool started = AppLanguageSection::startRelaunch("/bin/sh", child, QString::fromStdString(program.string()),
                                                     RelaunchWait{200, "0.05"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool early = fs::exists(marker);
    // The child is ended before the first assertion that can leave the test, so a failure doesn't
    // leave it paused forever.
    kill(child, SIGTERM);
    // An ended child keeps its process id until its parent collects it, so without this the script
    // could go on seeing the old process.
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_FALSE(early) << "started while the old process still ran";
    EXPECT_TRUE(waitFor([&] { return fs::exists(marker); }));
}

TEST(AppLanguageRelaunchTest, AProcessThatStaysEndsTheScriptSilently) {
    testing::TemporaryDirectory dir;
    auto marker = dir / "started";
    auto program = toucher(dir, marker);
    QProcess shell;
    // The test's own process is the one waited for, and it outlives the script for certain. After
    // 3 short checks the script gives up with exit code 0 and no output.
    shell.start("/bin/sh", AppLanguageSection::relaunchArguments(getpid(), QString::fromStdString(program.string()),
                                                                 "題", "本文", RelaunchWait{3, "0.01"}));
    ASSERT_TRUE(shell.waitForFinished(20000));
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 0);
    EXPECT_TRUE(shell.readAllStandardError().isEmpty());
    EXPECT_FALSE(fs::exists(marker));
}

// Title and message are data: quotes and command substitutions in them are
// printed, never run.
TEST(AppLanguageRelaunchTest, AMissingProgramIsReportedOnStandardErrorWithoutADialogProgram) {
    testing::TemporaryDirectory dir;
    auto marker = dir / "ran";
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    // Once collected, the child's id no longer names a running process, so the script goes
    // straight on to the start.
    waitpid(gone, nullptr, 0);
    // Run as a command, the title would create the marker file, which the test then looks for.
    const QString title = QString("再起動できません $(touch %1)").arg(QString::fromStdString(marker.string()));
    const QString message = "終了してから'\"開いて`true`";
    QProcess shell;
    auto environment = QProcessEnvironment::systemEnvironment();
    // The search path names a folder that was never created, so a command called by bare name is
    // found only if it is built into the shell.
    environment.insert("PATH", QString::fromStdString((dir / "empty-path").string()));
    shell.setProcessEnvironment(environment);
    shell.start("/bin/sh", AppLanguageSection::relaunchArguments(gone, QString::fromStdString((dir / "missing").string()),
                                                                 title, message, RelaunchWait{3, "0.01"}));
    ASSERT_TRUE(shell.waitForFinished(20000));
    EXPECT_NE(shell.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardError()), title + "\n" + message + "\n");
    EXPECT_FALSE(fs::exists(marker));

    // A file that is there but can't be run is reported the same way.
    auto plain = dir / "plain";
    // Written without the execute permission that toucher() adds, so the file exists but can't be
    // started.
    std::ofstream(plain) << "#!/bin/sh\n";
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start("/bin/sh", AppLanguageSection::relaunchArguments(gone, QString::fromStdString(plain.string()), "題", "本文",
                                                                 RelaunchWait{3, "0.01"}));
    ASSERT_TRUE(again.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(again.readAllStandardError()), "題\n本文\n");
}

TEST(AppLanguageRelaunchTest, AShellThatCannotStartReportsFailure) {
    // The result tells whether the shell itself started. None does here, so the wait values play
    // no part.
    EXPECT_FALSE(AppLanguageSection::startRelaunch("/nonexistent/sh", getpid(), "/bin/true", RelaunchWait{1, "0"}));
}

} // namespace
} // namespace tomelet
