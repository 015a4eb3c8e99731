/*
 * Runs the start-up sequence and either returns a filled Environment or ends the process. Settings
 * are loaded before any check so that failure messages can open a page of the configured service.
 * The completeness checks run next, each ending through exit_unpacked. After them come the work
 * and instance folders, ImageMagick's start and its self-test. On a first run a failed self-test
 * leads to a restart; on the restarted run a failure is reported and the process ends.
 */
#include "platform/startup.hpp"

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/allocator.hpp"
#include "platform/folders.hpp"
#include "platform/magick_setup.hpp"
#include "support/files.hpp"
#include "support/product.hpp"
#include "support/prompter.hpp"
#include "support/text.hpp"

namespace lumivex::platform {

using support::PromptIcon;

const char* const kMessageUnpackedM1 =
    "请先对软件压缩包进行解压缩后再启动软件。\n\n点击[确定]按钮，查看正确的解压缩方式。";
const char* const kMessageUnpackedM2 =
    "软件无法正常启动，可能是没有对下载的软件压缩包进行正确的解压缩。\n\n点击[确定]按钮，"
    "查看正确的解压缩方式。";
const char* const kMessageUnpackedM3 =
    "缺少文件：thresholds.xml\n\n软件无法正常启动，可能是没有对下载的软件压缩包进行正确的解压缩。"
    "\n\n点击[确定]按钮，查看正确的解压缩方式。";
const char* const kMessageMagickBroken =
    "图像处理组件 ImageMagick 无法正常工作，软件无法启动。\n\n点击[确定]按钮，查看解决方法。";

namespace {

// E1: the unpacking help page, then the end.
[[noreturn]] void exit_unpacked(const char* message, const Settings& s, const StartupHooks& hooks) {
    // Shows the error, opens the help page only when the service is on and a hook exists, then
    // exits with -1.
    support::prompt(message, "提示", PromptIcon::Error);
    std::string url = service_page(s, "unzip.html");
    if (!url.empty() && hooks.open_page) hooks.open_page(url);
    support::fatal_exit(-1);
}

}  // namespace

bool runs_from_archive(const std::string& program_folder) {
    // Both a '$' and "/Temp/" must appear in the folder path.
    return program_folder.find('$') != std::string::npos &&
           program_folder.find("/Temp/") != std::string::npos;
}

std::string service_page(const Settings& s, const std::string& page) {
    // An empty or "off" address yields "", so callers skip opening a page.
    if (s.service_url.empty() || s.service_url == "off") return std::string();
    return support::join_path(s.service_url, page);
}

RegistryStore settings_store() {
    return RegistryStore(config_folder());
}

int restart_program(const std::vector<std::string>& original) {
    const std::string exe = program_file();
    // argv[0] is kept from the original arguments, or is the program file when there are none, and
    // the restart argument goes second: {"lumivex","a.gif"} becomes {"lumivex", restart argument,
    // "a.gif"}.
    std::vector<std::string> args{original.empty() ? exe : original[0], kRestartArgument};
    for (size_t i = 1; i < original.size(); ++i) args.push_back(original[i]);
    std::vector<char*> argv;
    // The pointers stay valid because args is not changed after this.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Flushes stdio buffers, which execv would otherwise discard when it replaces the process.
    std::fflush(nullptr);
    ::execv(exe.c_str(), argv.data());
    // Reached only when execv failed.
    return errno;
}

Environment run_startup(bool restarted, const StartupHooks& hooks) {
    tune_allocator();
    av_log_set_level(AV_LOG_QUIET);

    Environment env;
    env.program_folder = program_folder();
    env.desktop_folder = desktop_folder();
    env.temp_folder = temp_folder();

    RegistryStore store = settings_store();
    env.settings_file = store.key_file(kSettingsKey);
    SettingsFolders folders{env.program_folder, env.desktop_folder, std::string()};
    // The pictures folder is filled in only for an installed program, so the default save folder
    // lands under it.
    if (!program_folder_is_own(env.program_folder)) folders.pictures_folder = pictures_folder();
    env.settings = load_settings(store, folders);

    if (runs_from_archive(env.program_folder))
        exit_unpacked(kMessageUnpackedM1, env.settings, hooks);
    if (!support::file_exists(magick_jpeg_coder_file()))
        exit_unpacked(kMessageUnpackedM2, env.settings, hooks);
    env.magick_config = magick_config_folder(env.program_folder);
    if (!support::file_exists(support::join_path(env.magick_config, "thresholds.xml")))
        exit_unpacked(kMessageUnpackedM3, env.settings, hooks);

    env.work_folder = choose_work_folder(env.program_folder, env.desktop_folder, env.temp_folder);
    set_work_folder(env.work_folder);
    // Without a subfolder of its own the instance still works in the shared
    // folder, with names created exclusively.
    env.instance_folder = claim_instance_folder(env.work_folder);

    magick_start(env.magick_config);

    if (!restarted) {
        env.self_test_ok = magick_self_test(nullptr);
        if (env.self_test_ok) return env;
        // Without a restart hook the error code shown is ENOEXEC; otherwise the code is whatever
        // the hook returns once the restart fails.
        int err = hooks.restart ? hooks.restart() : ENOEXEC;
        std::string text = std::string("启动【") + kProductTitle +
                           "】发生错误@3, 错误码: " + std::to_string(err) +
                           "\n\n提示：请到软件官网联系客服。";
        support::fatal_message(text, "提示", PromptIcon::Warning, -1);
    }

    std::string message;
    // The restarted run repeats the test, this time capturing its message for the report.
    env.self_test_ok = magick_self_test(&message);
    if (env.self_test_ok) return env;
    const std::string folder_note = "\r\nfolder: " + env.program_folder;
    // The folder note is appended only while the total stays under 4096 bytes.
    if (message.size() + folder_note.size() < 4096) message += folder_note;
    if (hooks.report_error) hooks.report_error("validateImageMagick", message);
    support::prompt(kMessageMagickBroken, "提示", PromptIcon::Warning);
    std::string url = service_page(env.settings, "imagemagick.html");
    if (!url.empty() && hooks.open_page) hooks.open_page(url);
    support::fatal_exit(0);
}

}  // namespace lumivex::platform
