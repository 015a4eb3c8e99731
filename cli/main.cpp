// lumivexgif-cli: the program's core without a window, for scripts, batches,
// tests and benchmarks.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include <wand/MagickWand.h>

#include "cli/cli_common.hpp"
#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "output/gif_build.hpp"
#include "platform/crash_handler.hpp"
#include "platform/folders.hpp"
#include "platform/magick_setup.hpp"
#include "platform/startup.hpp"
#include "support/files.hpp"
#include "support/product.hpp"
#include "support/prompter.hpp"
#include "support/text.hpp"

namespace {

using namespace lumivex;
using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;
using cli::startup_hooks;

const char* const kUsage =
    "用法: lumivexgif-cli [--version] [--help] COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  env        run the start-up checks and print the environment and every setting\n"
    "  probe      tell the kind, size and file size of image files\n"
    "  gif        build an animated GIF from image files or a project\n"
    "  mp4        build an H.264 MP4 video from image files or a project\n"
    "  import-gif    split an animated GIF into full-canvas PNG frames\n"
    "  import-video  extract every n-th frame of a video as JPEG frames\n"
    "  check-update  ask the product's service for a newer version\n"
    "\n"
    "Run 'lumivexgif-cli COMMAND --help' for the options of a command.\n";

const char* const kEnvUsage =
    "用法: lumivexgif-cli env\n"
    "\n"
    "Runs the start-up sequence (folders, settings with defaults written back,\n"
    "unpacked checks, ImageMagick configuration and self-test) and prints\n"
    "key=value lines. A failed check prints its message and exits with 1.\n";

const char* const kProbeUsage =
    "用法: lumivexgif-cli probe FILE...\n"
    "\n"
    "Per file one line: FILE<TAB>CODE<TAB>TEXT. CODE is the probe result: 0 cannot\n"
    "be opened, -1 animated GIF, -2 not recognised, 113 JPEG, 114 PNG, 115 GIF,\n"
    "116 BMP. TEXT describes the picture from its header, or as ImageMagick reads it.\n";

void print_kv(const char* key, const std::string& value) {
    std::printf("%s=%s\n", key, value.c_str());
}

int cmd_env(const std::vector<std::string>& args, bool restarted) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kEnvUsage, stdout);
            return kExitOk;
        }
        std::fprintf(stderr, "lumivexgif-cli env: unknown option '%s'\n", a.c_str());
        return kExitUsage;
    }
    platform::Environment env = platform::run_startup(restarted, startup_hooks());
    const platform::Settings& s = env.settings;
    print_kv("program_folder", env.program_folder);
    print_kv("desktop_folder", env.desktop_folder);
    print_kv("work_folder", env.work_folder);
    print_kv("settings_file", env.settings_file);
    print_kv("magick_config", env.magick_config);
    print_kv("self_test", std::string(env.self_test_ok ? "ok" : "failed"));
    std::printf("magick_memory_limit=%" PRIu64 "\n", platform::magick_memory_limit());
    std::printf("magick_disk_limit=%" PRIu64 "\n", platform::magick_disk_limit());
    for (const platform::SettingEntry& entry : platform::settings_table())
        if (entry.read == platform::SettingRead::StartUp)
            print_kv(entry.name, platform::setting_value_text(entry, s));
    return kExitOk;
}

int cmd_probe(const std::vector<std::string>& args, bool restarted) {
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kProbeUsage, stdout);
            return kExitOk;
        }
        files.push_back(a);
    }
    if (files.empty()) {
        std::fputs(kProbeUsage, stderr);
        return kExitUsage;
    }
    platform::run_startup(restarted, startup_hooks());
    for (const std::string& f : files) {
        int code = image::probe_image_file(f);
        std::string text;
        if (!image::describe_image_header(f, &text)) image::describe_image(f, &text);
        std::printf("%s\t%d\t%s\n", f.c_str(), code, text.c_str());
    }
    return kExitOk;
}

int print_version() {
    std::printf("lumivexgif-cli %s\n", kVersionText);
    std::printf("%s\n", platform::magick_version_text().c_str());
    std::printf("FFmpeg %s (libavutil %s)\n", av_version_info(), AV_STRINGIFY(LIBAVUTIL_VERSION));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a crash from here on is reported.
    if (argc == 4 && std::strcmp(argv[1], platform::kCrashHelperArgument) == 0)
        return cli::crash_helper(argv[2], argv[3]);
    platform::install_crash_handler(platform::program_file());
    cli::set_original_args(argc, argv);
    // Every fatal condition of the core ends this tool with "failed".
    support::set_fatal_exit_code(kExitFailed);

    std::vector<std::string> args(argv + 1, argv + argc);
    bool restarted = false;
    if (!args.empty() && support::equals_nocase(args.front(), kRestartArgument)) {
        restarted = true;
        args.erase(args.begin());
    }
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    int rc;
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        rc = kExitOk;
    } else if (command == "--version") {
        rc = print_version();
    } else if (command == "env") {
        rc = cmd_env(args, restarted);
    } else if (command == "probe") {
        rc = cmd_probe(args, restarted);
    } else if (command == "gif") {
        rc = cli::cmd_gif(args, restarted);
    } else if (command == "mp4") {
        rc = cli::cmd_mp4(args, restarted);
    } else if (command == "import-gif") {
        rc = cli::cmd_import_gif(args, restarted);
    } else if (command == "import-video") {
        rc = cli::cmd_import_video(args, restarted);
    } else if (command == "check-update") {
        rc = cli::cmd_check_update(args, restarted);
    } else {
        std::fprintf(stderr, "lumivexgif-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
        rc = kExitUsage;
    }
    if (IsMagickWandInstantiated() == MagickTrue) MagickWandTerminus();
    return rc;
}
