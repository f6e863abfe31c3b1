/*
 * Offers one fixed text for copying, for saving as a UTF-8 file or for a new mail. The constructor
 * first fills each empty service with a desktop default, so the action handlers can call all three
 * services without checking them. A failed save or a mail link that can't be opened goes to
 * reportError with the menu's parent as owner; a cancelled save ends without a message.
 */
#include "ui/annotations/share_menu.h"

#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/plain_text_clipboard.h"
#include "ui/qt/accessibility.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

namespace tomelet {

ShareMenu::ShareMenu(QString text, ShareServices services, QWidget* parent)
    : QMenu(parent), text_(std::move(text)), services_(std::move(services)) {
    setObjectName(QStringLiteral("reader-share-menu"));
    if (!services_.chooseSaveFile) {
        services_.chooseSaveFile = [](QWidget* owner) {
            const auto folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            return QFileDialog::getSaveFileName(owner, annotationText("ファイルに保存"), folder,
                                                annotationText("テキスト (*.txt *.md)"));
        };
    }
    if (!services_.openURL) services_.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!services_.reportError) {
        services_.reportError = [](QWidget* owner, const QString& message) {
            QMessageBox::warning(owner, annotationText("共有"), message);
        };
    }
    copy_ = addAction(annotationText("コピー"), this, [this] { copyPlainText(text_); });
    save_ = addAction(annotationText("ファイルに保存…"), this, [this] { saveToFile(); });
    mail_ = addAction(annotationText("メールで送る"), this, [this] {
        if (!services_.openURL(mailURL(text_)))
            services_.reportError(parentWidget(), annotationText("メールのプログラムを開けませんでした。"));
    });
}

QUrl ShareMenu::mailURL(const QString& text) {
    // Encoding the text first keeps characters such as & and # from ending the body: "a b&c"
    // becomes "a%20b%26c". fromEncoded then takes those escapes as they are, where a plain QUrl
    // setter could read the text differently.
    return QUrl::fromEncoded("mailto:?body=" + QUrl::toPercentEncoding(text), QUrl::StrictMode);
}

std::optional<QString> ShareMenu::saveText(const QString& path, const QString& text) {
    // QSaveFile writes to a temporary file and replaces the target only in commit, so an existing
    // file keeps its old content on every failure path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const auto bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting, which sets an error text of its own and would hide why the
        // write failed.
        const auto error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // What the reader exported is theirs alone, wherever they put it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

void ShareMenu::saveToFile() {
    const auto path = services_.chooseSaveFile(parentWidget());
    if (path.isEmpty()) return;
    if (auto error = saveText(path, text_))
        services_.reportError(parentWidget(), annotationText("ファイルに保存できませんでした: %@", {error->toStdString()}));
}

} // namespace tomelet
