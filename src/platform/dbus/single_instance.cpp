#include "platform/dbus/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdio>
#include <utility>

namespace tomelet::dbus {

namespace {

constexpr const char* kNotSupported = "org.freedesktop.DBus.Error.NotSupported";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

const char* kIntrospection = R"(  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
)";

// The exported object. A virtual object needs no generated meta-object code;
// each call is answered at once and its work is queued to this object's
// thread, so the caller never waits for windows to open.
class ApplicationObject : public QDBusVirtualObject {
public:
    explicit ApplicationObject(SingleInstance::Handlers handlers) : handlers_(std::move(handlers)) {}

    QString introspect(const QString&) const override { return QString::fromUtf8(kIntrospection); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(kApplicationInterface)) return false;
        const QString member = message.member();
        const QString signature = message.signature();
        if (member == QLatin1String("Activate")) {
            if (signature != QLatin1String("a{sv}") && !signature.isEmpty()) return invalid(message, connection);
            if (callerHasLeft(message, connection)) return true;
            connection.send(message.createReply());
            queue([this] {
                if (handlers_.activate) handlers_.activate();
            });
            return true;
        }
        if (member == QLatin1String("Open")) {
            if (signature != QLatin1String("as") && signature != QLatin1String("asa{sv}"))
                return invalid(message, connection);
            std::vector<std::string> uris;
            for (const QString& uri : message.arguments().value(0).toStringList()) uris.push_back(uri.toStdString());
            if (callerHasLeft(message, connection)) return true;
            connection.send(message.createReply());
            queue([this, uris = std::move(uris)] {
                if (handlers_.open) handlers_.open(uris);
            });
            return true;
        }
        if (member == QLatin1String("ActivateAction")) {
            connection.send(message.createErrorReply(QString::fromLatin1(kNotSupported),
                                                     QStringLiteral("Tomelet has no application actions")));
            return true;
        }
        return false;
    }

private:
    // A launch waits a few seconds for its answer, then tells its user that
    // the running instance does not answer and exits, leaving the bus. Its
    // call may still be queued here (this instance was stopped or busy):
    // carried out now, the file would be imported although the user was
    // told it wasn't, and a retry would import it twice. So a call whose
    // caller has gone is dropped.
    static bool callerHasLeft(const QDBusMessage& message, const QDBusConnection& connection) {
        const QString caller = message.service();
        if (caller.isEmpty() || !connection.interface()) return false;
        auto registered = connection.interface()->isServiceRegistered(caller);
        return registered.isValid() && !registered.value();
    }

    bool invalid(const QDBusMessage& message, const QDBusConnection& connection) {
        connection.send(message.createErrorReply(QString::fromLatin1(kInvalidArgs),
                                                 QStringLiteral("Unexpected arguments: ") + message.signature()));
        return true;
    }

    // Qt calls handleMessage on this object's thread, so the queued work is
    // made and run on one thread and hands nothing over between threads.
    template <class F>
    void queue(F work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    SingleInstance::Handlers handlers_;
};

std::atomic<int> gConnectionCounter{0};

} // namespace

struct SingleInstance::Impl {
    std::string busName;
    QString connectionName;
    std::unique_ptr<ApplicationObject> object;
    bool connected = false;
    bool ownsName = false;
    bool objectRegistered = false;

    QDBusConnection connection() const { return QDBusConnection(connectionName); }
};

SingleInstance::SingleInstance(Handlers handlers, std::string busName) : impl_(std::make_unique<Impl>()) {
    impl_->busName = std::move(busName);
    impl_->object = std::make_unique<ApplicationObject>(std::move(handlers));
    // A connection of its own, so the name goes when this object does.
    impl_->connectionName = QStringLiteral("tomelet-single-instance-%1").arg(++gConnectionCounter);
    impl_->connected =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, impl_->connectionName).isConnected();
}

SingleInstance::~SingleInstance() {
    QDBusConnection connection = impl_->connection();
    if (impl_->ownsName) {
        // A blocking call on the same connection: replies queued before it
        // leave first, so a caller never loses its answer to the release.
        connection.interface()->unregisterService(QString::fromStdString(impl_->busName));
    }
    if (impl_->objectRegistered) connection.unregisterObject(QString::fromLatin1(kApplicationObjectPath));
    QDBusConnection::disconnectFromBus(impl_->connectionName);
}

bool SingleInstance::ownsName() const { return impl_->ownsName; }

SingleInstance::Outcome SingleInstance::claimOrForward(const std::vector<std::string>& uris,
                                                       std::chrono::milliseconds limit) {
    if (impl_->ownsName) return Outcome::owner;
    QDBusConnection connection = impl_->connection();
    if (!impl_->connected || !connection.interface()) {
        std::fprintf(stderr, "%s\n", kNoSessionBusWarning);
        return Outcome::alone;
    }
    const QString name = QString::fromStdString(impl_->busName);
    if (!impl_->objectRegistered) {
        // Served before the name is taken, so the first call finds it.
        impl_->objectRegistered = connection.registerVirtualObject(QString::fromLatin1(kApplicationObjectPath),
                                                                   impl_->object.get());
    }
    // Two rounds: an owner that leaves between our claim and our call frees
    // the name for us.
    for (int round = 0; round < 2; ++round) {
        auto claim = connection.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                             QDBusConnectionInterface::DontAllowReplacement);
        if (claim.isValid() && claim.value() == QDBusConnectionInterface::ServiceRegistered) {
            impl_->ownsName = true;
            return Outcome::owner;
        }
        if (!claim.isValid() && claim.error().type() == QDBusError::AccessDenied) break;

        QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kApplicationObjectPath),
                                                           QString::fromLatin1(kApplicationInterface),
                                                           uris.empty() ? QStringLiteral("Activate")
                                                                        : QStringLiteral("Open"));
        QList<QVariant> arguments;
        if (!uris.empty()) {
            QStringList list;
            for (const std::string& uri : uris) list << QString::fromStdString(uri);
            arguments << list;
        }
        arguments << QVariantMap();
        call.setArguments(arguments);
        QDBusMessage reply = connection.call(call, QDBus::Block, static_cast<int>(limit.count()));
        if (reply.type() == QDBusMessage::ReplyMessage) return Outcome::forwarded;
        // The owner left in between: claim again.
        const QString error = reply.errorName();
        if (error != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") &&
            error != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            break;
    }
    std::fprintf(stderr, "%s\n", kNotAnsweringMessage);
    return Outcome::notAnswering;
}

} // namespace tomelet::dbus
