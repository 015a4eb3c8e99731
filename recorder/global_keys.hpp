// F8 and F9 from anywhere on a Wayland desktop: a program there cannot grab
// keys, but a desktop may offer shortcuts through its GlobalShortcuts portal.
// Where it has none, nothing is bound and the recorder's buttons do.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace lumivex::recorder {

class PortalGlobalKeys : public QObject {
    Q_OBJECT
  public:
    explicit PortalGlobalKeys(QObject* parent = nullptr);
    ~PortalGlobalKeys() override;

    // Asks for F8 and F9; false at once when the desktop has no such portal.
    // The binding itself is answered later (see bound()).
    bool start();
    // The portal bound the keys.
    bool bound() const { return bound_; }

  signals:
    // 8 for F8 (start), 9 for F9 (stop).
    void pressed(int key);
    void bound_changed(bool bound);

  private slots:
    void session_created(uint code, const QVariantMap& results);
    void keys_bound(uint code, const QVariantMap& results);
    void activated(const QDBusMessage& message);

  private:
    // Calls a method answering through a Request; its Response goes to `slot`.
    bool request(const QString& method, const QList<QVariant>& args_before_options,
                 QVariantMap options, const char* slot);

    QString session_;
    QString waiting_on_;
    int serial_ = 0;
    bool bound_ = false;
};

}  // namespace lumivex::recorder
