/*
 * Test doubles and a fixture for driving the main window: a chooser that answers open and save
 * dialogs from queued lists, a helper that acts on the next modal dialog, and a fixture that
 * builds the window over temporary folders. add_pictures queues files for the chooser, triggers
 * the window's add action, then waits in wait_idle until the worker stops. The constructor
 * registers the prompter and the work folder before the window is built, and the destructor drops
 * the window before clearing the prompter.
 */
#include "tests/app/window_fixture.hpp"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/key_routing.hpp"
#include "image/overlay.hpp"
#include "platform/settings.hpp"
#include "platform/work_folder.hpp"
#include "tests/image_fixtures.hpp"

namespace lumivex::test {

void when_dialog_opens(std::function<void(QWidget*)> act) {
    // This polls every 10 ms by scheduling itself again, so it keeps polling for as long as the
    // event loop runs if no modal dialog ever opens.
    QTimer::singleShot(10, qApp, [act] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            act(w);
            return;
        }
        when_dialog_opens(act);
    });
}

std::vector<std::string> ScriptedChooser::open_files(QWidget* owner, const std::string& title,
                                                     const std::vector<app::FileFilter>&,
                                                     std::string* folder, bool several) {
    titles.push_back(title);
    // An empty queue answers like a cancelled dialog, with no files.
    if (opens.empty()) return {};
    std::vector<std::string> files = opens.front();
    opens.pop_front();
    files = app::checked_choice(owner, std::move(files), several);
    // The folder becomes the first file's path up to its last slash, so "/t/pics/a.png" gives
    // "/t/pics". A name with no slash makes rfind give npos, and substr then keeps the whole name.
    if (!files.empty() && folder) *folder = files.front().substr(0, files.front().rfind('/'));
    return files;
}

std::string ScriptedChooser::save_file(QWidget*, const std::string& title,
                                       const std::vector<app::FileFilter>& filters,
                                       std::string* folder, const std::string& file_name,
                                       int* filter_index) {
    titles.push_back(title);
    // This is reset first so that nothing from an earlier save dialog survives.
    offered = Offered();
    for (const app::FileFilter& f : filters) offered.filters.push_back(f.description);
    offered.folder = folder ? *folder : std::string();
    offered.file_name = file_name;
    offered.type = filter_index ? *filter_index : 0;
    // The type queue is used up on its own, even when the saves queue is empty and the dialog
    // returns nothing.
    if (!save_types.empty()) {
        if (filter_index) *filter_index = save_types.front();
        save_types.pop_front();
    }
    if (saves.empty()) return {};
    std::string f = saves.front();
    saves.pop_front();
    if (folder) *folder = f.substr(0, f.rfind('/'));
    return f;
}

WindowFixture::WindowFixture() {
    start_magick();
    support::set_prompter(&prompter);
    make_dirs(dir / "desk");
    make_dirs(dir / "pics");
    // Imports write their frames here; each test has its own.
    make_dirs(dir / "work");
    platform::set_work_folder(dir / "work");
    store = std::make_unique<platform::RegistryStore>(dir / "cfg");
    env.program_folder = dir.path();
    env.desktop_folder = dir / "desk";
    env.work_folder = dir / "work";
    env.settings = platform::load_settings(*store, {dir / "prog", dir / "desk", dir / "pics"});
    // This is set after loading, so it overrides any stored value.
    env.settings.service_url = "off";
    window = std::make_unique<app::MainWindow>(env, *store, chooser, image::FontTable::build());
    // The router is installed on the whole application, so it sees every widget's events before
    // the widget does.
    qApp->installEventFilter(new app::KeyRouter(window.get()));
}

WindowFixture::~WindowFixture() {
    // The window goes first, while the prompter it may call is still registered.
    window.reset();
    support::set_prompter(nullptr);
}

std::string WindowFixture::picture(const std::string& name, int w, int h,
                                   const std::string& color) {
    const std::string path = dir / name;
    write_solid(path, static_cast<size_t>(w), static_cast<size_t>(h), color);
    return path;
}

std::vector<std::string> WindowFixture::names() {
    std::vector<std::string> out;
    window->frames().for_each(
        [&](int, const frames::FrameEntry& e) { out.push_back(e.item->file_name); });
    return out;
}

int WindowFixture::stored(const std::string& name) {
    return store->read_number(platform::kSettingsKey, name).value_or(-1);
}

bool WindowFixture::wait_idle(int timeout_ms) {
    QElapsedTimer waited;
    waited.start();
    while (window->worker_running()) {
        if (waited.elapsed() > timeout_ms) return false;
        // This blocks up to 50 ms for events, since the worker's end arrives through the loop. The
        // timeout is only checked between waits, so it can run about 50 ms over.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // One more pass handles what was posted as the worker finished.
    QApplication::processEvents();
    return true;
}

bool WindowFixture::add_pictures(const std::vector<std::string>& files, int timeout_ms) {
    chooser.opens.push_back(files);
    // The chooser answers this action's open dialog with the files queued just above.
    window->action(35100)->trigger();  // 添加图片
    return wait_idle(timeout_ms);
}

}  // namespace lumivex::test
