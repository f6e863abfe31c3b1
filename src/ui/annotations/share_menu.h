// The share menu of the annotation views: a text copied, saved to a file the
// user picks, or handed to the mail program as the body of a new message.
#pragma once

#include <QMenu>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tomelet {

// How sharing reaches the desktop; empty members take the desktop's own
// (the save dialog, the URL handler, a warning box).
struct ShareServices {
    // The file to write, or empty when the user cancelled.
    std::function<QString(QWidget* parent)> chooseSaveFile;
    std::function<bool(const QUrl&)> openURL;
    std::function<void(QWidget* parent, const QString& message)> reportError;
};

class ShareMenu : public QMenu {
public:
    ShareMenu(QString text, ShareServices services = {}, QWidget* parent = nullptr);

    QAction* copyAction() const { return copy_; }
    QAction* saveAction() const { return save_; }
    QAction* mailAction() const { return mail_; }

    // "mailto:?body=" and the text's UTF-8, every reserved byte percent-encoded.
    static QUrl mailURL(const QString& text);
    // Writes the text's UTF-8 whole or not at all; the error's text on failure.
    static std::optional<QString> saveText(const QString& path, const QString& text);

private:
    void saveToFile();

    QString text_;
    ShareServices services_;
    QAction* copy_ = nullptr;
    QAction* save_ = nullptr;
    QAction* mail_ = nullptr;
};

} // namespace tomelet
