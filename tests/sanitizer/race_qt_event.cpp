// Must be reported: a plain int written by a std::thread and by an event
// handler the Qt event loop calls, with nothing ordering the two writes. A
// suppression that names a frame of Qt's dispatch (or Qt's library) hides it.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <thread>

namespace {

int shared = 0;

class Receiver : public QObject {
protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        shared = 2;
        QCoreApplication::quit();
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Receiver receiver;
    std::thread writer([] { shared = 1; });
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    const int status = QCoreApplication::exec();
    writer.join();
    // Read after the join (ordered), so the two writes are not optimised away.
    return shared == 0 ? 3 : status;
}
