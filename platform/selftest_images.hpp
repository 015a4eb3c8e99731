/*
 * Declares four built-in encoded images, PNG, JPEG, GIF and BMP, each a byte array paired with its
 * length for decoding from memory.
 */
#pragma once

#include <cstddef>

namespace lumivex::platform {

extern const unsigned char kSelfTestPng[];
extern const size_t kSelfTestPngSize;
extern const unsigned char kSelfTestJpeg[];
extern const size_t kSelfTestJpegSize;
extern const unsigned char kSelfTestGif[];
extern const size_t kSelfTestGifSize;
extern const unsigned char kSelfTestBmp[];
extern const size_t kSelfTestBmpSize;

}  // namespace lumivex::platform
