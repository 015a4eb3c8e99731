// The Wayland recorder's strip with a desktop portal that offers global
// shortcuts (tests/wayland/fake_portal.py "keys", on a bus of its own): F8
// and F9 are bound through it, its F8 starts a recording (the portal is
// asked for the screen), and the strip says so.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "platform/registry.hpp"
#include "recorder/global_keys.hpp"
#include "recorder/wayland_recorder.hpp"

class WaylandRecorderTest : public QObject {
    Q_OBJECT
  private slots:
    void portalShortcutsStartARecording() {
        lumivex::platform::RegistryStore store(QDir::tempPath().toStdString() + "/config");
        lumivex::recorder::WaylandRecorder rec(store, lumivex::recorder::SaveActions{});
        rec.open();
        QVERIFY(rec.global_keys());
        QTRY_VERIFY_WITH_TIMEOUT(rec.global_keys()->bound(), 5000);
        QVERIFY(rec.status()->text().contains("F8"));
        // The portal presses the first key it bound: F8 asks for the screen.
        QTRY_VERIFY_WITH_TIMEOUT(calls().contains("ScreenCast.CreateSession"), 5000);
        QVERIFY(calls().contains("GlobalShortcuts.BindShortcuts"));
        // The fake portal's chooser is cancelled: the strip is idle again.
        QTRY_VERIFY_WITH_TIMEOUT(rec.record_button()->isEnabled(), 5000);
        QVERIFY(!rec.recording());
    }

  private:
    static QString calls() {
        QFile f(qEnvironmentVariable("FAKE_PORTAL_LOG"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

QTEST_MAIN(WaylandRecorderTest)
#include "test_wayland_recorder.moc"
