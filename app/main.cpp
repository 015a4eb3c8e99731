// lumivexgif: the window program. Start-up as the core does it, then the main
// window, the update check after it is shown, and the files given.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_start.hpp"
#include "app/key_routing.hpp"
#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "net/service.hpp"
#include "output/gif_build.hpp"
#include "platform/browser.hpp"
#include "platform/crash_handler.hpp"
#include "platform/folders.hpp"
#include "platform/startup.hpp"
#include "platform/work_folder.hpp"
#include "recorder/x11_capture.hpp"
#include "support/product.hpp"
#include "support/text.hpp"

using namespace lumivex;

namespace {

std::vector<std::string> g_args;

}  // namespace

int main(int argc, char** argv) {
    // Answered without a window (or a display).
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0)) {
        std::printf("lumivexgif %s\n", kVersionText);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "用法: lumivexgif [--recorder] [图片或工程文件...]\n"
            "      lumivexgif --version | --help\n\n"
            "打开 Lumivexgif动态图制作工具的窗口。给出的图片加入帧列表，.lvproj 工程文件被打开；\n"
            "--recorder 直接打开屏幕录制工具。命令行的工具是 lumivexgif-cli（见 man "
            "lumivexgif-cli）。\n");
        return 0;
    }
    // The recorder talks to the X server from its own threads, each on its own connection.
    recorder::init_x_threads();
    // The command-line tool beside this program reports a crash and tells the user.
    platform::install_crash_handler(platform::program_folder() + "/lumivexgif-cli");
    g_args.assign(argv, argv + argc);

    QApplication app(argc, argv);
    // An X error on the recorder's own connections is counted, never fatal.
    // After the application: Qt's X11 connection sets its own handler when it
    // opens, and leaves it alone afterwards.
    if (QGuiApplication::platformName() == "xcb") recorder::install_x_error_handler();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(kProductTitle);
    QApplication::setWindowIcon(QIcon(":/icons/program.svg"));
    app::load_qt_translations();
    app::UiPorts ports;

    std::vector<std::string> files;
    bool restarted = false;
    bool recorder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i == 1 && support::equals_nocase(a, kRestartArgument))
            restarted = true;
        else if (a == "--recorder")
            recorder = true;
        else
            files.push_back(a);
    }

    platform::StartupHooks hooks;
    hooks.restart = [] { return platform::restart_program(g_args); };
    hooks.open_page = [](const std::string& url) { platform::open_in_browser(url); };
    hooks.report_error = [](const std::string& kind, const std::string& text) {
        platform::RegistryStore store = platform::settings_store();
        net::report_error(platform::service_url_setting(store), kind, text);
    };
    platform::Environment env = platform::run_startup(restarted, hooks);
    platform::RegistryStore store = platform::settings_store();

    app::DialogFileChooser chooser;
    int rc = 0;
    {
        app::MainWindow window(env, store, chooser, image::FontTable::build());
        app.installEventFilter(new app::KeyRouter(&window));
        new app::ExitOnSignals(&window);
        window.show();
        window.start_update_check();
        QTimer::singleShot(0, &window, [&window, files, recorder] {
            // A session that ended without its normal exit is offered first.
            window.offer_recoveries([&window, files, recorder] {
                window.open_arguments(files);
                if (recorder) window.open_recorder();
            });
        });
        rc = QApplication::exec();
    }
    platform::release_instance_folder();
    if (IsMagickWandInstantiated() == MagickTrue) MagickWandTerminus();
    return rc;
}
