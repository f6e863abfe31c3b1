/*
 * Offers a choice of display language and, while the choice differs from the language the app was
 * launched in, a button to restart. A choice is stored at once, and the row's visibility follows
 * from comparing it with the launch language. A restart asks first if work is unfinished, then
 * starts a detached shell script that waits for this process to end before it opens the program
 * again. The app is told to quit only after that script has started; otherwise an alert is shown
 * and the app keeps running.
 */
#include "ui/shell/app_language_section.h"

#include "model/platform_texts.h"
#include "platform/core/localization.h"
#include "ui/qt/accessibility.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

namespace tomelet {

namespace {

QString uiText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// The old instance is gone when `kill -0` fails. The program is started on
// its own, in a session of its own with the standard streams on /dev/null,
// so nothing ties it to the script or to the terminal the old one had.
// Only that program is started; when it is missing the user is told with
// whatever dialog program the desktop has, else on standard error.
constexpr const char* kScript = R"(i=0
while /bin/kill -0 "$1" 2>/dev/null; do
  i=$((i + 1))
  if [ "$i" -ge %1 ]; then exit 0; fi
  /bin/sleep %2
done
if [ -f "$2" ] && [ -x "$2" ]; then
  exec /usr/bin/setsid -f "$2" </dev/null >/dev/null 2>&1
fi
if command -v zenity >/dev/null 2>&1; then
  zenity --error --no-markup --title="$3" --text="$4"
elif command -v kdialog >/dev/null 2>&1; then
  kdialog --title "$3" --error "$4"
else
  printf '%s\n%s\n' "$3" "$4" >&2
fi
exit 1
)";

} // namespace

AppLanguageSection::AppLanguageSection(AppLanguageSectionDependencies dependencies, QWidget* parent)
    : SettingsSection(uiText("言語"), parent), dependencies_(std::move(dependencies)) {
    // Filled in before anything else, because the lines below and choose() dereference it.
    if (!dependencies_.settings) dependencies_.settings = Settings::shared();
    // Stays fixed while the section lives: it is the value each later choice is compared with.
    launchLanguage_ = dependencies_.launchLanguage.value_or(appLanguageLaunchValue());
    selection_ = currentAppLanguage(*dependencies_.settings);
    setFooter(uiText(platformTexts::appLanguageFooter));

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = new QLabel(uiText("表示の言語"), this);
    picker_ = new QComboBox(this);
    for (auto language : kAllAppLanguages) {
        picker_->addItem(QString::fromStdString(pickerTitle(language)), QString::fromStdString(rawValue(language)));
    }
    setAccessibility(picker_, "app-language-picker", pickerLabel->text());
    pickerLabel->setBuddy(picker_);
    // The enum value doubles as the row number, so kAllAppLanguages has to list the languages in
    // enumerator order from 0. Another order would select the wrong row.
    picker_->setCurrentIndex(static_cast<int>(selection_));
    pickerRow->addWidget(pickerLabel);
    pickerRow->addStretch();
    pickerRow->addWidget(picker_);
    rows()->addLayout(pickerRow);

    relaunchRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(relaunchRow_);
    row->setContentsMargins(0, 0, 0, 0);
    // The text takes the room the button leaves, so it wraps only when it must.
    row->addWidget(makeCaption(uiText("再起動すると反映されます。"), relaunchRow_), 1);
    relaunchButton_ = new QPushButton(uiText("今すぐ再起動"), relaunchRow_);
    setAccessibility(relaunchButton_, "app-language-relaunch", relaunchButton_->text());
    row->addWidget(relaunchButton_);
    rows()->addWidget(relaunchRow_);
    // Can be visible from the start: a language chosen earlier in this run is already stored but
    // not yet in use.
    relaunchRow_->setVisible(selection_ != launchLanguage_);

    // Connected after the initial value is set, so showing the section stores nothing.
    QObject::connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the box has no current item, so the range is checked before it is
        // used on the array.
        if (index >= 0 && index < static_cast<int>(kAllAppLanguages.size())) choose(kAllAppLanguages[index]);
    });
    QObject::connect(relaunchButton_, &QPushButton::clicked, this, [this] { relaunchRequested(); });
    keepReturnInFields(this);
}

void AppLanguageSection::choose(AppLanguage language) {
    selection_ = language;
    try {
        storeAppLanguage(language, *dependencies_.settings);
    } catch (const std::exception&) {
        // The settings file can't be written: the picker shows the stored choice again.
        selection_ = currentAppLanguage(*dependencies_.settings);
        // Without the block, moving the picker back would call choose() again and try another
        // write.
        QSignalBlocker block(picker_);
        picker_->setCurrentIndex(static_cast<int>(selection_));
    }
    // Runs after success and failure alike. Choosing the launch language again hides the row,
    // since there is nothing left to apply.
    relaunchRow_->setVisible(selection_ != launchLanguage_);
}

void AppLanguageSection::relaunchRequested() {
    // An unset callback counts as no unfinished work, and the restart goes ahead without a
    // question.
    if (dependencies_.hasUnfinishedWork && dependencies_.hasUnfinishedWork()) {
        // A second click while the question is open does not stack another box.
        if (confirmation_) return;
        confirmation_ = new QMessageBox(QMessageBox::Warning, uiText("Tomeletを再起動しますか？"),
                                        uiText("Tomeletを再起動しますか？"), QMessageBox::NoButton, this);
        confirmation_->setObjectName("app-language-relaunch-confirmation");
        confirmation_->setInformativeText(uiText("本の取り込みや図表の処理の途中です。再起動すると、いまの処理は中断されます。"));
        auto* restart = confirmation_->addButton(uiText("再起動"), QMessageBox::DestructiveRole);
        auto* cancel = confirmation_->addButton(uiText("キャンセル"), QMessageBox::RejectRole);
        // Return and Escape both land on cancel, so interrupting the work takes a deliberate
        // click.
        confirmation_->setDefaultButton(cancel);
        confirmation_->setEscapeButton(cancel);
        QObject::connect(confirmation_, &QMessageBox::finished, this, [this, restart] {
            // The answer is read before the box is given up. Deletion is deferred because this
            // runs inside the box's own signal, and the pointer is cleared so that a later request
            // can ask again.
            bool confirmed = confirmation_->clickedButton() == restart;
            confirmation_->deleteLater();
            confirmation_ = nullptr;
            if (confirmed) relaunchNow();
        });
        // Returns at once; the answer arrives through the handler above.
        confirmation_->open();
        return;
    }
    relaunchNow();
}

void AppLanguageSection::relaunchNow() {
    // True means the waiting script has started, not that the app has come back. The script waits
    // for this process, so quitting has to follow, or it gives up at its limit.
    bool started = dependencies_.relaunch ? dependencies_.relaunch() : relaunchApp();
    if (started) {
        if (dependencies_.quit) dependencies_.quit();
        return;
    }
    if (failureAlert_) return;
    failureAlert_ = new QMessageBox(QMessageBox::Critical, uiText("Tomeletを再起動できませんでした"),
                                    uiText("Tomeletを再起動できませんでした"), QMessageBox::NoButton, this);
    failureAlert_->setObjectName("app-language-relaunch-failure");
    failureAlert_->setInformativeText(uiText("Tomeletを終了してから、もう一度開いてください。"));
    auto* ok = failureAlert_->addButton(uiText("OK"), QMessageBox::RejectRole);
    failureAlert_->setEscapeButton(ok);
    QObject::connect(failureAlert_, &QMessageBox::finished, this, [this] {
        failureAlert_->deleteLater();
        failureAlert_ = nullptr;
    });
    failureAlert_->open();
}

// Fills %1 with the number of checks and %2 with the pause; the %s in the script's printf has no
// digit and is left alone. The count goes up before it is tested, so 3 checks with a pause of 1
// second sleep twice. At the third check a process still running ends the script quietly, with no
// second copy opened.
QString AppLanguageSection::relaunchScript(RelaunchWait wait) {
    return QString::fromUtf8(kScript).arg(wait.checks).arg(QString::fromLatin1(wait.pause));
}

QStringList AppLanguageSection::relaunchArguments(qint64 pid, const QString& program, const QString& title,
                                                  const QString& message, RelaunchWait wait) {
    // The item after the script becomes $0, so the process id is $1, the program $2, the title $3
    // and the message $4. As separate arguments, a path or text with spaces or quotes reaches the
    // script unchanged.
    return {"-c", relaunchScript(wait), "tomelet-relaunch", QString::number(pid), program, title, message};
}

bool AppLanguageSection::startRelaunch(const QString& shell, qint64 pid, const QString& program, RelaunchWait wait) {
    // The texts are translated now, because the script shows them after this process has ended.
    auto arguments = relaunchArguments(pid, program, uiText("Tomeletを再起動できませんでした"),
                                       uiText("Tomeletを終了してから、もう一度開いてください。"), wait);
    return QProcess::startDetached(shell, arguments);
}

bool AppLanguageSection::relaunchApp() {
    // The executable as the kernel resolved it, not a link or a relative path.
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // The path is empty when the file no longer exists, for instance after it was moved while
    // running. False then leads to the failure alert, and the app stays open.
    if (program.isEmpty()) return false;
    return startRelaunch("/bin/sh", QCoreApplication::applicationPid(), program);
}

} // namespace tomelet
