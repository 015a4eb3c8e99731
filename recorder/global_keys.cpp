/*
 * Binds the recorder's start and stop shortcuts through the desktop's GlobalShortcuts portal on
 * the session bus. start() checks that the interface answers, subscribes to Activated and asks for
 * a session. session_created() then binds both shortcuts, keys_bound() records the outcome, and
 * activated() turns presses from this session into pressed(8) or pressed(9). Every portal call
 * goes through request(), which subscribes to the predicted Request path's Response before calling
 * and listens only to the latest request.
 */
#include "recorder/global_keys.hpp"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QList>

namespace {

const char* const kBus = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kKeys = "org.freedesktop.portal.GlobalShortcuts";
const char* const kStart = "lumivex-record-start";
const char* const kStop = "lumivex-record-stop";

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct Shortcut {
    QString id;
    QVariantMap properties;
};
using Shortcuts = QList<Shortcut>;

}  // namespace

Q_DECLARE_METATYPE(Shortcut)
Q_DECLARE_METATYPE(Shortcuts)

namespace {

// Shortcut is marshalled as a D-Bus structure (sa{sv}). The constructor registers these operators
// so that QVariant::fromValue(keys) can be sent.
QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& s) {
    out.beginStructure();
    out << s.id << s.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& s) {
    in.beginStructure();
    in >> s.id >> s.properties;
    in.endStructure();
    return in;
}

}  // namespace

namespace lumivex::recorder {

PortalGlobalKeys::PortalGlobalKeys(QObject* parent) : QObject(parent) {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<Shortcuts>();
}

PortalGlobalKeys::~PortalGlobalKeys() {
    if (session_.isEmpty()) return;
    // NoBlock lets destruction go on without waiting for the portal's reply.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(kBus, session_, "org.freedesktop.portal.Session", "Close"),
        QDBus::NoBlock);
}

bool PortalGlobalKeys::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // A portal without the interface answers the property with an error.
    QDBusMessage get =
        QDBusMessage::createMethodCall(kBus, kPath, "org.freedesktop.DBus.Properties", "Get");
    get << QString(kKeys) << QString("version");
    // A reply of any type other than ReplyMessage, an error or no answer within 2000 ms, means
    // there is no usable portal.
    if (bus.call(get, QDBus::Block, 2000).type() != QDBusMessage::ReplyMessage) return false;
    bus.connect(kBus, kPath, kKeys, "Activated", this, SLOT(activated(QDBusMessage)));
    QVariantMap options;
    // The process id keeps the session token apart from that of another running instance.
    options["session_handle_token"] = QString("lumivex%1").arg(::getpid());
    return request("CreateSession", {}, options, SLOT(session_created(uint, QVariantMap)));
}

bool PortalGlobalKeys::request(const QString& method, const QList<QVariant>& args_before_options,
                               QVariantMap options, const char* slot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The bus's unique name, such as ":1.42", becomes "1_42", which gives a path of the form
    // <kPath>/request/1_42/<token>.
    QString sender = bus.baseService().mid(1).replace('.', '_');
    const QString token = QString("lumivex%1_%2").arg(::getpid()).arg(++serial_);
    options["handle_token"] = token;
    const QString path = QString("%1/request/%2/%3").arg(kPath, sender, token);
    // Listened to before the call, so a quick answer is not missed.
    if (!waiting_on_.isEmpty())
        bus.disconnect(kBus, waiting_on_, "org.freedesktop.portal.Request", "Response", this,
                       nullptr);
    bus.connect(kBus, path, "org.freedesktop.portal.Request", "Response", this, slot);
    waiting_on_ = path;
    QDBusMessage call = QDBusMessage::createMethodCall(kBus, kPath, kKeys, method);
    QList<QVariant> args = args_before_options;
    args << options;
    call.setArguments(args);
    // True only means the call was taken. The outcome arrives later in `slot`.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void PortalGlobalKeys::session_created(uint code, const QVariantMap& results) {
    // On a non-zero code the keys stay unbound and bound_changed is not emitted.
    if (code != 0) return;
    session_ = results.value("session_handle").toString();
    if (session_.isEmpty()) return;
    Shortcuts keys;
    // F8 and F9 are only preferred triggers.
    keys << Shortcut{kStart, {{"description", QString("开始录制")}, {"preferred_trigger", "F8"}}}
         << Shortcut{kStop, {{"description", QString("停止录制")}, {"preferred_trigger", "F9"}}};
    request("BindShortcuts",
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(keys), QString()},
            {}, SLOT(keys_bound(uint, QVariantMap)));
}

void PortalGlobalKeys::keys_bound(uint code, const QVariantMap&) {
    // Emitted on every answer, failed ones included.
    bound_ = code == 0;
    emit bound_changed(bound_);
}

void PortalGlobalKeys::activated(const QDBusMessage& message) {
    // (session, shortcut, timestamp, options)
    const QList<QVariant> args = message.arguments();
    // Activations before binding, or from another session, are ignored.
    if (!bound_ || args.size() < 2 || args[0].value<QDBusObjectPath>().path() != session_) return;
    const QString id = args[1].toString();
    if (id == kStart) emit pressed(8);
    if (id == kStop) emit pressed(9);
}

}  // namespace lumivex::recorder
