// The first-run card for a library holding nothing but the installed
// sample: four steps through the main features, the address of the remote
// MCP endpoint to register in an AI client, a button opening the sample and
// one closing the card for good. The card decides nothing about when it
// shows; the window does.
#pragma once

#include "library/library_store.h"
#include "model/book.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace tomelet {

class LibraryOnboardingView final : public QWidget {
public:
    LibraryOnboardingView(LibraryStore& store, const LibrarySample& sample, QWidget* parent = nullptr);

    const LibrarySample& sample() const { return sample_; }
    QLabel* message() const { return message_; }
    QLabel* endpointLine() const { return endpoint_; }
    QPushButton* openButton() const { return open_; }
    QToolButton* dismissButton() const { return dismiss_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LibraryStore& store_;
    LibrarySample sample_;
    QLabel* message_;
    QLabel* endpoint_;
    QPushButton* open_;
    QToolButton* dismiss_;
};

} // namespace tomelet
