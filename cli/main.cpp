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

// Printed to stdout for help, and to stderr with the usage exit code when no command is given or
// the command is unknown.
const char* const kUsage =
    "用法: lumivexgif-cli [--version] [--help] [--verbose] 命令 [选项]\n"
    "\n"
    "命令:\n"
    "  env           运行启动检查，输出运行环境和每一项设置\n"
    "  probe         说明图片文件的类型、尺寸和文件大小\n"
    "  gif           用图片文件或工程生成gif动态图\n"
    "  mp4           用图片文件或工程生成 H.264 的 mp4 视频\n"
    "  webp          用图片文件或工程生成 WebP 动画（无损或有损，全彩）\n"
    "  apng          用图片文件或工程生成 APNG 动画（全彩）\n"
    "  import-gif    把gif动态图拆成完整画布的 PNG 图片\n"
    "  import-video  把视频每 N 帧取一帧保存为 JPG 图片\n"
    "  record        录制屏幕，保存为gif动态图、mp4 视频或一帧帧的图片\n"
    "  check-update  向产品的服务查询是否有新版本\n"
    "\n"
    "--verbose: 出错时也在标准错误输出所用程序库（ImageMagick、FFmpeg）的原始信息。\n"
    "运行 'lumivexgif-cli 命令 --help' 查看一个命令的选项。\n";

const char* const kEnvUsage =
    "用法: lumivexgif-cli env\n"
    "\n"
    "运行启动过程（文件夹、写回默认值的设置、解压检查、ImageMagick 配置和自检），\n"
    "输出 名称=值 的各行。检查失败时输出它的消息，退出码为 1。\n";

const char* const kProbeUsage =
    "用法: lumivexgif-cli probe 文件...\n"
    "\n"
    "每个文件一行: 文件<TAB>代码<TAB>说明。代码是检测结果: 0 无法打开，-1 gif动态图，\n"
    "-2 无法识别，113 JPEG，114 PNG，115 GIF，116 BMP。说明来自图片的文件头，\n"
    "或来自 ImageMagick 的读取。\n";

void print_kv(const char* key, const std::string& value) {
    std::printf("%s=%s\n", key, value.c_str());
}

// Any argument other than help is refused with the usage exit code, before startup runs.
int cmd_env(const std::vector<std::string>& args, bool restarted) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kEnvUsage, stdout);
            return kExitOk;
        }
        std::fprintf(stderr, "lumivexgif-cli env: 不认识的选项 '%s'\n", a.c_str());
        return kExitUsage;
    }
    platform::Environment env = platform::run_startup(restarted, startup_hooks());
    const platform::Settings& s = env.settings;
    print_kv("program_folder", env.program_folder);
    print_kv("desktop_folder", env.desktop_folder);
    print_kv("work_folder", env.work_folder);
    print_kv("settings_file", env.settings_file);
    print_kv("magick_config", env.magick_config);
    // The self-test result is printed as ok or failed; this function itself returns kExitOk either
    // way.
    print_kv("self_test", std::string(env.self_test_ok ? "ok" : "failed"));
    std::printf("magick_memory_limit=%" PRIu64 "\n", platform::magick_memory_limit());
    std::printf("magick_disk_limit=%" PRIu64 "\n", platform::magick_disk_limit());
    // Only settings read at startup are listed, each through setting_value_text so the output
    // matches the table's own text form.
    for (const platform::SettingEntry& entry : platform::settings_table())
        if (entry.read == platform::SettingRead::StartUp)
            print_kv(entry.name, platform::setting_value_text(entry, s));
    return kExitOk;
}

// Every argument that is not help is taken as a file name, including ones that begin with '-'.
int cmd_probe(const std::vector<std::string>& args, bool restarted) {
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(kProbeUsage, stdout);
            return kExitOk;
        }
        files.push_back(a);
    }
    // With no files the usage goes to stderr and the exit code is the usage one.
    if (files.empty()) {
        std::fputs(kProbeUsage, stderr);
        return kExitUsage;
    }
    // The returned environment is not used here; startup still runs before the first probe.
    platform::run_startup(restarted, startup_hooks());
    for (const std::string& f : files) {
        int code = image::probe_image_file(f);
        std::string text;
        // The description comes from the file header when that succeeds, otherwise from a full
        // read by the image library.
        if (!image::describe_image_header(f, &text)) image::describe_image(f, &text);
        // One tab-separated line per file, printed for refused files too, so a script can match
        // lines to arguments in order.
        std::printf("%s\t%d\t%s\n", f.c_str(), code, text.c_str());
    }
    return kExitOk;
}

int print_version() {
    std::printf("lumivexgif-cli %s\n", kVersionText);
    std::printf("%s\n", platform::magick_version_text().c_str());
    // AV_STRINGIFY turns the compile-time libavutil version into text, while av_version_info
    // reports the FFmpeg build that is loaded.
    std::printf("FFmpeg %s (libavutil %s)\n", av_version_info(), AV_STRINGIFY(LIBAVUTIL_VERSION));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: a crash from here on is reported.
    if (argc == 4 && std::strcmp(argv[1], platform::kCrashHelperArgument) == 0)
        return cli::crash_helper(argv[2], argv[3]);
    // The program's own file is handed to the handler, which starts it again with the helper
    // argument, the code and the address.
    platform::install_crash_handler(platform::program_file());
    cli::set_original_args(argc, argv);
    // Every fatal condition of the core ends this tool with "failed".
    support::set_fatal_exit_code(kExitFailed);

    // The program name is dropped; from here on args holds only what the user typed.
    std::vector<std::string> args(argv + 1, argv + argc);
    bool restarted = false;
    // The restart argument is recognised only as the very first argument, in any letter case, and
    // is removed before the command is read.
    if (!args.empty() && support::equals_nocase(args.front(), kRestartArgument)) {
        restarted = true;
        args.erase(args.begin());
    }
    // --verbose anywhere before "--": the libraries' own words behind a
    // failure are printed as well.
    for (auto it = args.begin(); it != args.end() && *it != "--";) {
        if (*it != "--verbose") {
            ++it;
            continue;
        }
        it = args.erase(it);
        support::set_detail_sink(
            [](const std::string& text) { std::fprintf(stderr, "详细信息: %s\n", text.c_str()); });
    }
    // Also reached when the only arguments were the restart argument and --verbose.
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // The command is copied out before it is erased, and the remaining arguments are what each
    // command parses.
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
    } else if (command == "webp") {
        rc = cli::cmd_webp(args, restarted);
    } else if (command == "apng") {
        rc = cli::cmd_apng(args, restarted);
    } else if (command == "import-gif") {
        rc = cli::cmd_import_gif(args, restarted);
    } else if (command == "import-video") {
        rc = cli::cmd_import_video(args, restarted);
    } else if (command == "record") {
        rc = cli::cmd_record(args, restarted);
    } else if (command == "check-update") {
        rc = cli::cmd_check_update(args, restarted);
    } else {
        std::fprintf(stderr, "lumivexgif-cli: 不认识的命令 '%s'\n\n%s", command.c_str(), kUsage);
        rc = kExitUsage;
    }
    // The image library is shut down only if some command started it; the crash helper and the
    // early usage exits return before this point.
    if (IsMagickWandInstantiated() == MagickTrue) MagickWandTerminus();
    return rc;
}
