// Work handed to the thread of Qt's event loop from any thread.
//
// The work waits in a queue of ours, taken under our own lock, and only a
// call of a slot by name crosses Qt's event queue: Qt hands its events over
// under locks the thread sanitizer can't see, so a function object of ours
// inside an event (a queued invokeMethod functor) would be written on one
// thread and read on the other with nothing ordering them in its view, while
// our lock orders what the poster did before the work runs in a way it sees.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace tomelet {

// Runs `work` on the event loop's thread, in the order posted, one Qt event
// each (the windows' events run in between), always later, even when posted
// from that thread. Dropped when `context` is gone by then (make the pointer
// on `context`'s thread, which is the event loop's). Needs the
// QCoreApplication (made by the program that links this, on the thread
// that runs its event loop).
void postToApplicationThread(QPointer<QObject> context, std::function<void()> work);

// Runs `work` at once when called on the event loop's thread, else posts it
// as above.
void runOnApplicationThread(QPointer<QObject> context, std::function<void()> work);

} // namespace tomelet
