// The start-up sequence up to the main window: folders, settings, the checks
// that the program is complete, the work folder, ImageMagick and its self-test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "platform/settings.hpp"
#include "platform/work_folder.hpp"

namespace lumivex::platform {

struct Environment {
    std::string program_folder;
    std::string desktop_folder;
    std::string temp_folder;
    std::string work_folder;      // the user's private work folder
    std::string instance_folder;  // this run's subfolder of it ("" when none)
    std::string settings_file;
    std::string magick_config;
    bool self_test_ok = false;
    Settings settings;
};

// What the front end supplies to the start-up.
struct StartupHooks {
    // Starts this program again with the restart argument. Returns only when it
    // could not, with the error number.
    std::function<int()> restart;
    // Sends an error report of a kind to the product's service.
    std::function<void(const std::string& kind, const std::string& text)> report_error;
    // Opens a page of the product's web site in the browser.
    std::function<void(const std::string& url)> open_page;
};

// The unpacked checks' messages.
extern const char* const kMessageUnpackedM1;
extern const char* const kMessageUnpackedM2;
extern const char* const kMessageUnpackedM3;
// Shown when ImageMagick still fails after the restart.
extern const char* const kMessageMagickBroken;

// True when the folder is inside an archive viewer's temporary folder.
bool runs_from_archive(const std::string& program_folder);

// Starts this program again with the restart argument in front of the
// original arguments (`args` as main received them). Returns only when it
// could not, with the error number.
int restart_program(const std::vector<std::string>& args);

// Runs the sequence. `restarted` is the restart argument's presence. Every
// failure shows its message and ends the process.
Environment run_startup(bool restarted, const StartupHooks& hooks);

// The product web site's page of that name, or "" when the service is off.
std::string service_page(const Settings& s, const std::string& page);
// The settings store of this user.
RegistryStore settings_store();

}  // namespace lumivex::platform
