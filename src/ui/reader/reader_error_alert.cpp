/*
 * Keeps at most one message box in step with the store's error message. update() runs at
 * construction and when the message or the document changes: it opens a box, rewrites the open one
 * or closes it. Dismissing the box goes the other way and clears the message.
 */
#include "ui/reader/reader_error_alert.h"

#include "platform/core/localization.h"
#include "reader/native_reader_store.h"

#include <QMessageBox>
#include <QPushButton>

namespace tomelet {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString ql(std::string_view japanese) { return qs(localized(japanese)); }
} // namespace

ReaderErrorAlert::ReaderErrorAlert(std::shared_ptr<NativeReaderStore> store, QWidget* window)
    : QObject(window), store_(store), window_(window) {
    connections_.push_back(store->errorMessage.changed.connect([this] { update(); }));
    connections_.push_back(store->document.changed.connect([this] { update(); }));
    update();
}

ReaderErrorAlert::~ReaderErrorAlert() {
    connections_.clear();
    if (box_) box_->deleteLater();
}

void ReaderErrorAlert::update() {
    auto store = store_.lock();
    // The alert holds the store weakly; once it is gone there is nothing to show or clear.
    if (!store) return;
    const auto& message = store->errorMessage.get();
    if (!message) {
        if (box_) {
            // `box_` is emptied before close(), because closing emits finished; the handler below
            // then sees another box and leaves the message and the deletion alone.
            QPointer<QMessageBox> box = box_;
            box_ = nullptr;
            box->close();
            box->deleteLater();
        }
        return;
    }
    const QString title = ql(store->document.get() ? "エラーが発生しました" : "本を開けませんでした");
    if (!box_) {
        auto* box = new QMessageBox(window_);
        box->setObjectName("reader-error-alert");
        box->setIcon(QMessageBox::Warning);
        box->setWindowModality(Qt::WindowModal);
        auto* close = box->addButton(ql("閉じる"), QMessageBox::RejectRole);
        close->setObjectName("reader-error-alert-close");
        box->setEscapeButton(close);
        box->setDefaultButton(close);
        box_ = box;
        // Any way out (the button, Escape, the window's close) clears the message.
        connect(box, &QDialog::finished, this, [this, box] {
            if (box_ != box) return;
            // Emptied before the message is cleared: that assignment re-enters update(), which
            // must find no box to close.
            box_ = nullptr;
            box->deleteLater();
            if (auto store = store_.lock()) store->errorMessage = std::nullopt;
        });
        // The message may quote a server or a file: never read as markup.
        box->setTextFormat(Qt::PlainText);
        box->setWindowTitle(title);
        box->setText(qs(*message));
        // open() returns at once, so update() never blocks its caller.
        box->open();
        return;
    }
    // A box already open is reused, so a second error replaces the first text instead of stacking
    // another dialog.
    box_->setWindowTitle(title);
    box_->setText(qs(*message));
}

} // namespace tomelet
