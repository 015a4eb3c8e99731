// ImageMagick set-up: our configuration folder, resource limits and the
// self-test that proves the coders the program needs actually work.
#pragma once

#include <cstdint>
#include <string>

namespace lumivex::platform {

// The folder with our policy.xml and thresholds.xml: "magick" in the program folder.
std::string magick_config_folder(const std::string& program_folder);

// Where ImageMagick's coder modules are: $MAGICK_CODER_MODULE_PATH (ImageMagick's
// own override), else the folder of the ImageMagick the program was built with.
std::string magick_coder_folder();
// The JPEG coder module whose presence shows ImageMagick is complete.
std::string magick_jpeg_coder_file();

// Points ImageMagick at our configuration folder, starts MagickWand and lowers
// the memory limits to what this machine has.
void magick_start(const std::string& config_folder);

// Physical memory of this machine (or of its memory cgroup, if smaller), bytes.
uint64_t machine_memory_bytes();

// Encodes a 16 x 16 white GIF and decodes four tiny built-in images (PNG, JPEG,
// GIF, BMP). On failure, when `message` is given, it receives the exception text
// of the PNG decode (at most 4095 bytes).
bool magick_self_test(std::string* message);

// While our own threads each work on a frame, ImageMagick's inner OpenMP
// threads only compete with them for the cores (and spin while they wait):
// for as long as this lives each ImageMagick call runs on its own thread.
class OwnThreadsOnly {
  public:
    OwnThreadsOnly();
    ~OwnThreadsOnly();
    OwnThreadsOnly(const OwnThreadsOnly&) = delete;
    OwnThreadsOnly& operator=(const OwnThreadsOnly&) = delete;

  private:
    uint64_t before_ = 0;
};

uint64_t magick_memory_limit();
uint64_t magick_disk_limit();

// "ImageMagick 6.9.11-60 Q16 ..." as the library reports it.
std::string magick_version_text();

}  // namespace lumivex::platform
