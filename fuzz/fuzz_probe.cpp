// Arbitrary bytes through the header probes, from memory and from a file:
// nothing may crash, hang or read out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image_probe.hpp"

namespace {

std::string scratch_file() {
    static const std::string path = "/tmp/lvx-fuzz-probe-" + std::to_string(::getpid());
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumivex::image;
    ImageHeader h;
    const int code = probe_image_bytes(data, size);
    if (read_image_header_bytes(data, size, &h) && (h.width <= 0 || h.height == 0))
        __builtin_trap();

    const std::string path = scratch_file();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        // The file and the memory walk must agree.
        if (probe_image_file(path) != code) __builtin_trap();
        ImageHeader fh;
        read_image_header(path, &fh);
        std::remove(path.c_str());
    }
    return 0;
}
