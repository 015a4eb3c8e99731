// The main window as the tests drive it: a scripted prompter and file
// chooser, settings in a temporary folder, the service off.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "platform/registry.hpp"
#include "platform/startup.hpp"
#include "support/prompter.hpp"
#include "tests/test_util.hpp"

namespace lumivex::test {

class ScriptedChooser : public app::FileChooser {
  public:
    std::vector<std::string> open_files(QWidget* owner, const std::string& title,
                                        const std::vector<app::FileFilter>& filters,
                                        std::string* folder, bool several) override;
    std::string save_file(QWidget* owner, const std::string& title,
                          const std::vector<app::FileFilter>& filters, std::string* folder,
                          const std::string& file_name, int* filter_index) override;
    std::deque<std::vector<std::string>> opens;
    std::deque<std::string> saves;
    std::deque<int> save_types;  // the file type chosen in the save dialog (from 1)
    std::vector<std::string> titles;
    // What the last save dialog was opened with.
    struct Offered {
        std::vector<std::string> filters;  // descriptions
        std::string folder;
        std::string file_name;
        int type = 0;
    } offered;
};

// Runs `act` with the next modal dialog once it is up (a modal dialog's exec
// does not return to the test before it is closed).
void when_dialog_opens(std::function<void(QWidget*)> act);

// One window per test, over a fresh settings folder and work folder.
struct WindowFixture {
    WindowFixture();
    ~WindowFixture();
    // A w x h picture of one colour in the fixture's folder.
    std::string picture(const std::string& name, int w = 40, int h = 30,
                        const std::string& color = "#ff0000");
    // The frame list's file names in order.
    std::vector<std::string> names();
    // Stored setting number, or -1.
    int stored(const std::string& name);
    // Runs the event loop until the window's worker is done (its end arrives
    // through the loop); false when it is still running after `timeout_ms`.
    bool wait_idle(int timeout_ms);
    // The files chosen in "添加图片"'s dialog, and the adding waited for.
    bool add_pictures(const std::vector<std::string>& files, int timeout_ms);

    TempDir dir;
    RecordingPrompter prompter;
    ScriptedChooser chooser;
    platform::Environment env;
    std::unique_ptr<platform::RegistryStore> store;
    std::unique_ptr<app::MainWindow> window;
};

}  // namespace lumivex::test
