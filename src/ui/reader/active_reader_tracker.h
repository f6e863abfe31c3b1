// Which reader window is in front: the reader view of the window that has
// the keyboard focus, none while another window (the library, a settings
// window) or no window is in front. Tells its listeners when the front
// reader changes and when that reader's commands may have changed.
// Main thread only.
#pragma once

#include "platform/core/signal.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace tomelet {

class ReaderView;

class ActiveReaderTracker : public QObject {
public:
    explicit ActiveReaderTracker(QObject* parent = nullptr);
    ~ActiveReaderTracker() override;

    // The front reader as last seen.
    ReaderView* reader() const;
    // Looks at the front window again and returns its reader.
    ReaderView* currentReader();
    // The reader view shown in a top-level window, or null.
    static ReaderView* readerIn(QWidget* window);

    Signal<> changed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(ReaderView* reader);

    // The reader in front: its address beside a guard on its QObject, so that
    // nothing casts a view that is part way through its destruction (its
    // window still sends events then).
    ReaderView* reader_ = nullptr;
    QPointer<QObject> readerGuard_;
    Connection readerCommands_;
};

} // namespace tomelet
