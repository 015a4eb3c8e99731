// Owning handles for MagickWand objects.
#pragma once

#include <wand/MagickWand.h>

#include <memory>

namespace lumivex::platform {

// Each deleter calls the matching ImageMagick destroy function, so a std::unique_ptr releases its
// wand when it leaves scope.
struct WandDeleter {
    void operator()(MagickWand* w) const { DestroyMagickWand(w); }
};
struct PixelWandDeleter {
    void operator()(PixelWand* w) const { DestroyPixelWand(w); }
};
struct DrawingWandDeleter {
    void operator()(DrawingWand* w) const { DestroyDrawingWand(w); }
};
// Frees memory that MagickWand hands back for the caller to release, such as image blobs and
// exception text.
struct MagickMemoryDeleter {
    void operator()(void* p) const { MagickRelinquishMemory(p); }
};

using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;
using PixelWandPtr = std::unique_ptr<PixelWand, PixelWandDeleter>;
using DrawingWandPtr = std::unique_ptr<DrawingWand, DrawingWandDeleter>;
template <typename T>
using MagickMemoryPtr = std::unique_ptr<T, MagickMemoryDeleter>;

inline WandPtr new_wand() {
    return WandPtr(NewMagickWand());
}
inline PixelWandPtr new_pixel_wand() {
    return PixelWandPtr(NewPixelWand());
}

}  // namespace lumivex::platform
