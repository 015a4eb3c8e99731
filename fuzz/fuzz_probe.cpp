// Arbitrary bytes through the header probes, from memory and from a file:
// nothing may crash, hang or read out of bounds, and both walks must agree.
#include <cstdint>
#include <string>

#include "fuzz/scratch.hpp"
#include "image/image_probe.hpp"

namespace {

bool same_header(const lumivex::image::ImageHeader& a, const lumivex::image::ImageHeader& b) {
    return a.type == b.type && a.width == b.width && a.height == b.height &&
           a.file_size == b.file_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumivex::image;
    const int code = probe_image_bytes({data, size});
    ImageHeader h;
    const bool have = read_image_header_bytes({data, size}, &h);
    if (have && (h.width <= 0 || h.height <= 0 || h.file_size <= 0)) __builtin_trap();

    static const std::string path = lumivex::fuzz::scratch_folder() + "/input";
    lumivex::fuzz::write_scratch_file(path, data, size);

    if (probe_image_file(path) != code) __builtin_trap();
    ImageHeader fh;
    const bool file_have = read_image_header(path, &fh);
    if (file_have != have || (have && !same_header(fh, h))) __builtin_trap();

    std::string text;
    const bool described = describe_image_header(path, &text);
    if (described != have) __builtin_trap();
    if (described && text != describe_size_text(h.width, h.height, h.type, h.file_size, false))
        __builtin_trap();
    if (have) describe_size_text(h.width, h.height, h.type, h.file_size, true);
    return 0;
}
