// The product's names and version.
#pragma once

namespace lumivex {

inline constexpr const char* kProductTitle = "Lumivexgif动态图制作工具";
inline constexpr const char* kVersionText = "6.9";
inline constexpr double kVersion = 6.9;
// The argument that marks the one restart after a failed ImageMagick self-test.
inline constexpr const char* kRestartArgument = "confileImageMagickPathCompleted";

}  // namespace lumivex
