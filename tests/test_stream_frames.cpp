// The portal stream's pictures into RGB frames: every byte layout a desktop
// may send, rows wider than the picture, and regions that leave it.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "recorder/portal_capture.hpp"

using lumivex::recorder::copy_stream_region;
using lumivex::recorder::Rect;
using lumivex::recorder::RgbFrame;
using lumivex::recorder::StreamFormat;

namespace {

// A 3x2 picture whose pixel (x, y) is red 10x+y+1, green 100+x, blue 200+y,
// laid out as `format` with `pad` bytes after each row.
std::vector<uint8_t> picture(StreamFormat format, int pad) {
    // Only the first bpp bytes of each 4-byte pattern are kept, so a layout with fewer bytes
    // leaves out the trailing unused slot.
    const int bpp = lumivex::recorder::stream_format_bytes(format);
    std::vector<uint8_t> out;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Each channel differs per pixel, so a swapped channel or a wrong column is caught.
            // For example, pixel (2, 1) is red 22, green 102, blue 201.
            const uint8_t r = static_cast<uint8_t>(10 * x + y + 1);
            const uint8_t g = static_cast<uint8_t>(100 + x);
            const uint8_t b = static_cast<uint8_t>(200 + y);
            std::array<uint8_t, 4> p{};
            switch (format) {
                case StreamFormat::BGRx:
                    // 0xee fills the unused byte and must never show up as a colour.
                    p = {b, g, r, 0xee};
                    break;
                case StreamFormat::RGBx:
                    p = {r, g, b, 0xee};
                    break;
                case StreamFormat::xRGB:
                    p = {0xee, r, g, b};
                    break;
                case StreamFormat::xBGR:
                    p = {0xee, b, g, r};
                    break;
                case StreamFormat::RGB:
                    p = {r, g, b, 0};
                    break;
                case StreamFormat::BGR:
                    p = {b, g, r, 0};
                    break;
            }
            out.insert(out.end(), p.begin(), p.begin() + bpp);
        }
        // Row padding of 0x77 extends each row to the stride. Reading it as pixels would produce
        // wrong colours in the next row.
        out.insert(out.end(), static_cast<size_t>(pad), 0x77);
    }
    return out;
}

// RgbFrame is packed: 3 bytes per pixel and rows of exactly width pixels, with no padding. In a
// frame 3 pixels wide, pixel (2, 1) starts at (1 * 3 + 2) * 3 = 15.
std::array<uint8_t, 3> at(const RgbFrame& f, int x, int y) {
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(f.width) + static_cast<size_t>(x)) * 3;
    return {f.pixels[i], f.pixels[i + 1], f.pixels[i + 2]};
}

}  // namespace

TEST(StreamFrames, EveryLayoutGivesTheSameColours) {
    for (StreamFormat format : {StreamFormat::BGRx, StreamFormat::RGBx, StreamFormat::xRGB,
                                StreamFormat::xBGR, StreamFormat::RGB, StreamFormat::BGR}) {
        // The trace names the layout by its enum number when a check fails.
        SCOPED_TRACE(static_cast<int>(format));
        const int pad = 5;
        const std::vector<uint8_t> bytes = picture(format, pad);
        // The stride matches what picture() built. For a 4-byte layout with pad 5 that is 3 * 4 +
        // 5 = 17 bytes per row.
        const int stride = 3 * lumivex::recorder::stream_format_bytes(format) + pad;
        RgbFrame f;
        // The region is the whole 3x2 picture, so the result should simply be the pixels repacked
        // as RGB.
        copy_stream_region(bytes.data(), 3, 2, stride, format, Rect{0, 0, 3, 2}, &f);
        ASSERT_EQ(f.width, 3);
        ASSERT_EQ(f.height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(at(f, x, y), (std::array<uint8_t, 3>{static_cast<uint8_t>(10 * x + y + 1),
                                                               static_cast<uint8_t>(100 + x),
                                                               static_cast<uint8_t>(200 + y)}))
                    << x << "," << y;
    }
}

TEST(StreamFrames, WhatLiesOutsideThePictureIsBlack) {
    const std::vector<uint8_t> bytes = picture(StreamFormat::BGRx, 0);
    RgbFrame f;
    // One column left of the picture and one row below it.
    copy_stream_region(bytes.data(), 3, 2, 12, StreamFormat::BGRx, Rect{-1, 1, 3, 2}, &f);
    ASSERT_EQ(f.width, 3);
    ASSERT_EQ(f.height, 2);
    EXPECT_EQ(at(f, 0, 0), (std::array<uint8_t, 3>{0, 0, 0}));
    // Output (1, 0) is source (0, 1): red 10 * 0 + 1 + 1 = 2, green 100, blue 201.
    EXPECT_EQ(at(f, 1, 0), (std::array<uint8_t, 3>{2, 100, 201}));
    EXPECT_EQ(at(f, 2, 0), (std::array<uint8_t, 3>{12, 101, 201}));
    // Output row 1 reads source row 2, which lies below the 2-row picture.
    EXPECT_EQ(at(f, 1, 1), (std::array<uint8_t, 3>{0, 0, 0}));
    // Entirely outside, and no picture at all (between two sizes): black.
    copy_stream_region(bytes.data(), 3, 2, 12, StreamFormat::BGRx, Rect{10, 10, 4, 4}, &f);
    // The frame is reused, yet it ends up exactly 4 * 4 * 3 bytes of zeros, so nothing of the
    // earlier 3x2 content survives.
    EXPECT_EQ(f.pixels, std::vector<uint8_t>(4 * 4 * 3, 0));
    // A null source with zero size still gives a black frame the size of the region.
    copy_stream_region(nullptr, 0, 0, 0, StreamFormat::BGRx, Rect{0, 0, 2, 2}, &f);
    EXPECT_EQ(f.pixels, std::vector<uint8_t>(2 * 2 * 3, 0));
}
