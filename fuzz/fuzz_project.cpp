// Project files through the project reader (the JSON reader, then the decoding
// of frames and output choices; no picture is opened). What it takes is inside
// the ranges the builds expect, and saves and loads back the same.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/scratch.hpp"
#include "output/project.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace {

using lumivex::output::Project;
using lumivex::output::ProjectFrame;

bool same_text(const lumivex::frames::FrameText& a, const lumivex::frames::FrameText& b) {
    return a.enabled == b.enabled && a.position == b.position && a.font_name == b.font_name &&
           a.outline_color == b.outline_color && a.color == b.color && a.text == b.text;
}

// A delay that is a float widened is saved as the float's shortest text and
// comes back as the double of that text: the same text either way.
bool same_delay(double a, double b) {
    // Exact equality first; otherwise both delays must format to the same shortest text.
    return a == b || lumivex::support::format_shortest(a) == lumivex::support::format_shortest(b);
}

bool same_frame(const ProjectFrame& a, const ProjectFrame& b) {
    return a.path == b.path && same_delay(a.delay, b.delay) && a.is_transition == b.is_transition &&
           same_text(a.text, b.text);
}

bool same_panel(const lumivex::output::PanelChoices& a, const lumivex::output::PanelChoices& b) {
    // Width and height are compared only when the size is not taken from the first frame.
    return a.size_from_first == b.size_from_first &&
           (a.size_from_first || (a.width == b.width && a.height == b.height)) &&
           a.color_index == b.color_index && a.uniformity_index == b.uniformity_index &&
           a.loop_index == b.loop_index && a.dither_index == b.dither_index &&
           a.bg_fill == b.bg_fill && a.font_size == b.font_size &&
           a.text_color_index == b.text_color_index && a.icon_checked == b.icon_checked &&
           a.icon_path == b.icon_path && a.icon_position == b.icon_position;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool in(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

void check_ranges(const Project& p) {
    using lumivex::support::gbk_byte_length;
    // Only version 1 may come out of a successful load.
    if (p.version != 1) __builtin_trap();
    for (const ProjectFrame& f : p.frames) {
        if (f.path.empty() || f.path[0] != '/') __builtin_trap();
        // Written as a negated range, so NaN delays also trap.
        if (!(f.delay >= 0.0 && f.delay <= 3600.0)) __builtin_trap();
        // Limits are in GBK bytes, as gbk_byte_length counts them, not in characters.
        if (gbk_byte_length(f.text.font_name) > 15 || gbk_byte_length(f.text.text) > 127)
            __builtin_trap();
        // Colours must fit in 24 bits.
        if (f.text.color > 0xffffff || f.text.outline_color > 0xffffff) __builtin_trap();
    }
    const lumivex::output::PanelChoices& c = p.panel;
    // The size bounds apply only when the size is not taken from the first frame.
    if (!c.size_from_first && (!in(c.width, 1, 16384) || !in(c.height, 1, 16384))) __builtin_trap();
    if (!in(c.loop_index, 0, 9) || !in(c.color_index, 0, 12) || !in(c.uniformity_index, 0, 10) ||
        !in(c.bg_fill, 0, 3) || !in(c.dither_index, 0, 13) || !in(c.font_size, 1, 500) ||
        !in(c.text_color_index, 0, 11) || !in(c.icon_position, 0, 5))
        __builtin_trap();
    if (!c.icon_path.empty() && c.icon_path[0] != '/') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = lumivex::fuzz::scratch_folder();
    static const std::string file = folder + "/in.lvproj";
    static const std::string saved = folder + "/saved/out.lvproj";
    static const std::string saved_again = folder + "/saved/again.lvproj";
    // Runs once per process: the saved folder is accepted if present, else created; any other
    // outcome traps below.
    static const bool made = lumivex::support::is_directory(folder + "/saved") ||
                             ::mkdir((folder + "/saved").c_str(), 0700) == 0;
    if (!made) __builtin_trap();
    lumivex::fuzz::write_scratch_file(file, data, size);

    Project p;
    std::string error;
    // The fuzz input is written to the scratch file first, because the reader works on a path.
    if (!lumivex::output::load_project(file, &p, &error)) {
        // A refusal must carry a message.
        if (error.empty()) __builtin_trap();
        return 0;
    }
    check_ranges(p);

    // Anything the loader accepted must also save.
    if (!lumivex::output::save_project(saved, p, &error)) __builtin_trap();
    Project back;
    if (!lumivex::output::load_project(saved, &back, &error)) __builtin_trap();
    // The reloaded project must match frame by frame and in every panel choice.
    if (back.frames.size() != p.frames.size() || !same_panel(back.panel, p.panel)) __builtin_trap();
    for (size_t i = 0; i < p.frames.size(); ++i)
        if (!same_frame(back.frames[i], p.frames[i])) __builtin_trap();
    // Saving what was loaded writes the same file again.
    if (!lumivex::output::save_project(saved_again, back, &error)) __builtin_trap();
    // The second save must be byte for byte the first, so one round trip changes nothing the
    // writer puts out.
    if (contents(saved_again) != contents(saved)) __builtin_trap();
    return 0;
}
