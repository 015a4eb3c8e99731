/*
 * Sets up the parts around the main window. UiPorts installs its owner-thread prompter for the
 * whole process while it lives. load_qt_translations adds Qt's zh_CN texts if they are found.
 * ExitOnSignals routes SIGTERM, SIGHUP and SIGINT through a socket pair: the handler writes one
 * byte, and a notifier on the other end calls the window's exit path on the window's thread.
 */
#include "app/app_start.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>
#include <csignal>

#include "app/main_window.hpp"

namespace lumivex::app {

namespace {

// Both ends stay -1 until socketpair succeeds. The handler writes to [0], and the notifier reads
// from [1].
int g_signal_fds[2] = {-1, -1};

extern "C" void on_exit_signal(int) {
    const char byte = 1;
    // Nothing else is safe here: the window hears it through the socket.
    [[maybe_unused]] ssize_t n = ::write(g_signal_fds[0], &byte, 1);
}

}  // namespace

// prompter_ keeps references to boxes_ and owner_, so the declaration order of the members, which
// sets their construction order, must stay as it is.
UiPorts::UiPorts() : owner_(queued_post()), prompter_(boxes_, owner_) {
    support::set_prompter(&prompter_);
}

UiPorts::~UiPorts() {
    support::set_prompter(nullptr);
}

// The translator is parented to qApp, so it lives as long as the application. If the load fails,
// nothing is installed and the translator is freed at once.
void load_qt_translations() {
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

ExitOnSignals::ExitOnSignals(MainWindow* window) : QObject(window) {
    // If no socket pair can be made, neither the notifier nor the handlers are set up, and the
    // signals keep their earlier handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) return;
    notifier_ = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [window] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signal_fds[1], &byte, 1);
        window->exit_program(true);
    });
    struct sigaction sa {};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
}

// Puts back the default handling, so a signal that arrives after this object is gone no longer
// writes to the sockets.
ExitOnSignals::~ExitOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace lumivex::app
