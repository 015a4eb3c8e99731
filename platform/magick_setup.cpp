/*
 * Starts ImageMagick with the program's configuration folder and caps its memory and map limits at
 * the memory the machine or container really has. It also reports limits and the version, checks
 * that PNG, JPEG, GIF and BMP decoding works, and lets a scope hold ImageMagick to one thread.
 * magick_start must run before any other wand call, since it sets the configuration path and then
 * calls MagickWandGenesis.
 */
#include "platform/magick_setup.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/folders.hpp"
#include "platform/magick_handles.hpp"
#include "platform/selftest_images.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

#ifndef LUMIVEX_MAGICK_CODER_DIR
#error "the build sets LUMIVEX_MAGICK_CODER_DIR to ImageMagick's coder module folder"
#endif

namespace lumivex::platform {

std::string magick_config_folder(const std::string& program_folder) {
    // Installed: with the program's other data (share/lumivexgif/magick);
    // a build folder: beside the program.
    const std::string data = installed_data_folder(program_folder);
    // An installed program reads <data>/magick; a build folder reads <program folder>/magick.
    return support::join_path(data.empty() ? program_folder : data, "magick");
}

std::string magick_coder_folder() {
    const char* env = std::getenv("MAGICK_CODER_MODULE_PATH");
    // The environment variable, when set and not empty, overrides the folder fixed at build time.
    if (env && *env) return env;
    return LUMIVEX_MAGICK_CODER_DIR;
}

std::string magick_jpeg_coder_file() {
    return support::join_path(magick_coder_folder(), "jpeg.so");
}

uint64_t machine_memory_bytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    // The result is 0 when sysconf cannot give either number.
    uint64_t bytes = (pages > 0 && page_size > 0)
                         ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                         : 0;
    // A container's memory limit is what the program really has.
    std::ifstream cg("/sys/fs/cgroup/memory.max");
    std::string limit;
    // memory.max holds "max" when the container has no limit; that text fails is_digits and is
    // skipped.
    if (cg >> limit && support::is_digits(limit)) {
        uint64_t v = std::strtoull(limit.c_str(), nullptr, 10);
        // The smaller of the machine's and the container's figure wins. Example: 16 GiB of RAM and
        // a 2 GiB limit give 2 GiB.
        if (v > 0 && (bytes == 0 || v < bytes)) bytes = v;
    }
    return bytes;
}

void magick_start(const std::string& config_folder) {
    ::setenv("MAGICK_CONFIGURE_PATH", config_folder.c_str(), 1);
    MagickWandGenesis();
    // Our policy sets high ceilings; the pixel cache must still not claim more
    // heap or mapped memory than the machine has (beyond it, the disk cache).
    uint64_t have = machine_memory_bytes();
    // When the memory size is unknown, the policy's limits stay as they are.
    if (have == 0) return;
    for (ResourceType r : {MemoryResource, MapResource}) {
        // Limits are only ever lowered, never raised.
        if (MagickGetResourceLimit(r) > have)
            MagickSetResourceLimit(r, static_cast<MagickSizeType>(have));
    }
}

uint64_t magick_memory_limit() {
    return MagickGetResourceLimit(MemoryResource);
}
uint64_t magick_disk_limit() {
    return MagickGetResourceLimit(DiskResource);
}

std::string magick_version_text() {
    size_t number = 0;
    const char* v = MagickGetVersion(&number);
    return v ? v : "ImageMagick";
}

namespace {

bool decode(MagickWand* wand, const unsigned char* data, size_t size) {
    return MagickReadImageBlob(wand, data, size) == MagickTrue;
}

}  // namespace

bool magick_self_test(std::string* message) {
    {
        WandPtr white = new_wand();
        PixelWandPtr colour = new_pixel_wand();
        PixelSetColor(colour.get(), "#FFFFFF");
        // This encodes a 16×16 white GIF and throws it away; its outcome does not affect the
        // result.
        if (MagickNewImage(white.get(), 16, 16, colour.get()) == MagickTrue) {
            MagickSetImageFormat(white.get(), "GIF");
            size_t length = 0;
            MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(white.get(), &length));
        }
    }
    WandPtr png = new_wand(), jpeg = new_wand(), gif = new_wand(), bmp = new_wand();
    // All four formats are decoded even after a failure, so each wand keeps its own exception text
    // for the message.
    bool ok_png = decode(png.get(), kSelfTestPng, kSelfTestPngSize);
    bool ok_jpeg = decode(jpeg.get(), kSelfTestJpeg, kSelfTestJpegSize);
    bool ok_gif = decode(gif.get(), kSelfTestGif, kSelfTestGifSize);
    bool ok_bmp = decode(bmp.get(), kSelfTestBmp, kSelfTestBmpSize);
    bool ok = ok_png && ok_jpeg && ok_gif && ok_bmp;
    if (!ok && message) {
        ExceptionType severity;
        // The PNG wand's exception is read first; the others are read only when it has none.
        MagickMemoryPtr<char> text(MagickGetException(png.get(), &severity));
        std::string t = text ? text.get() : "";
        // The first decode that failed tells more when the PNG one went well.
        if (t.empty()) {
            for (MagickWand* w : {jpeg.get(), gif.get(), bmp.get()}) {
                MagickMemoryPtr<char> other(MagickGetException(w, &severity));
                if (other && other.get()[0]) {
                    t = other.get();
                    break;
                }
            }
        }
        // The message is kept to at most 4095 bytes.
        if (t.size() > 4095) t.resize(4095);
        *message = t;
    }
    return ok;
}

// The thread limit is process-wide: while this object lives, every ImageMagick call runs on the
// calling thread only, and the destructor puts back the limit saved here.
OwnThreadsOnly::OwnThreadsOnly() {
    before_ = static_cast<uint64_t>(MagickGetResourceLimit(ThreadResource));
    MagickSetResourceLimit(ThreadResource, 1);
}

OwnThreadsOnly::~OwnThreadsOnly() {
    MagickSetResourceLimit(ThreadResource, static_cast<MagickSizeType>(before_));
}

}  // namespace lumivex::platform
