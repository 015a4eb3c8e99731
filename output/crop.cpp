/*
 * Checks a crop rectangle against a frame and converts it to and from the text "WxH+X+Y".
 */
#include "output/crop.hpp"

#include <cstdlib>

namespace lumivex::output {

bool crop_fits(const Crop& crop, int width, int height) {
    // Subtraction keeps x + width from overflowing. With width 400, a 200-wide crop fits at x 200
    // but not at 201.
    return crop.set() && crop.x >= 0 && crop.y >= 0 && crop.x <= width - crop.width &&
           crop.y <= height - crop.height;
}

std::string crop_text(const Crop& crop) {
    return std::to_string(crop.width) + "x" + std::to_string(crop.height) + "+" +
           std::to_string(crop.x) + "+" + std::to_string(crop.y);
}

std::optional<Crop> parse_crop(const std::string& text) {
    int v[4] = {0, 0, 0, 0};
    size_t at = 0;
    const char seps[4] = {'x', '+', '+', '\0'};
    for (int k = 0; k < 4; ++k) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // At most five digits, so atoi cannot overflow. Signs are not digits, so a negative corner
        // is refused.
        if (end == at || end - at > 5) return std::nullopt;
        v[k] = std::atoi(text.substr(at, end - at).c_str());
        if (k < 3 && (end >= text.size() || text[end] != seps[k])) return std::nullopt;
        at = end + 1;
        if (k == 3 && end != text.size()) return std::nullopt;
    }
    // Crop is ordered x, y, width, height, while the text gives W, H, X, Y: "200x100+50+30" yields
    // x 50, y 30, 200x100.
    Crop c{v[2], v[3], v[0], v[1]};
    if (!c.set()) return std::nullopt;
    return c;
}

}  // namespace lumivex::output
