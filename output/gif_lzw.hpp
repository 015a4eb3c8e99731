// GIF's LZW coding of colour indices, for giving a frame the file's global
// colour table in place of its own (the smaller-file option).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumivex::output {

// Decodes image data (the minimum code size byte, the sub-blocks and their
// terminator) into exactly `count` indices; false for damaged data. With
// `ending`, the end code must follow the last index as a strict decoder
// reads it.
bool lzw_decode(std::string_view data, size_t count, std::vector<uint8_t>* indices,
                bool ending = false);

// Encodes indices below 2^min_code_size (2..8) as image data in the same form.
// A pixel marked in `flexible` (one mark per index) may be written as
// `alternative` instead of its own index, whichever codes shorter: the
// transparent index where the pixel is already shown.
std::string lzw_encode(const std::vector<uint8_t>& indices, int min_code_size,
                       const std::vector<unsigned char>& flexible = {}, int alternative = -1);

}  // namespace lumivex::output
