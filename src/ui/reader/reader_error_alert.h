// The reader window's error alert: a window-modal message box shown while
// the store holds an error message, with one "閉じる" button; closing it in
// any way clears the message, and a new message raises it again. Titled
// "本を開けませんでした" while no document is open, "エラーが発生しました"
// once the book is open (a failed figure save doesn't mean the book failed
// to open).
//
// Main actor (the GUI thread) only.
#pragma once

#include "platform/core/signal.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QWidget;

namespace tomelet {

class NativeReaderStore;

class ReaderErrorAlert : public QObject {
public:
    // Follows `store` over `window` (its parent) from now on.
    ReaderErrorAlert(std::shared_ptr<NativeReaderStore> store, QWidget* window);
    ~ReaderErrorAlert() override;

    // The box shown now, or null.
    QMessageBox* box() const { return box_; }

private:
    void update();

    std::weak_ptr<NativeReaderStore> store_;
    QWidget* window_;
    QPointer<QMessageBox> box_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
