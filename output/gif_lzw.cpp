#include "output/gif_lzw.hpp"

#include <array>

namespace lumivex::output {

namespace {

constexpr int kMaxCodes = 4096;

}  // namespace

bool lzw_decode(std::string_view data, size_t count, std::vector<uint8_t>* indices) {
    indices->clear();
    indices->reserve(count);
    if (data.empty()) return false;
    const int min_size = static_cast<uint8_t>(data[0]);
    if (min_size < 2 || min_size > 8) return false;
    // The sub-blocks joined.
    std::string bytes;
    size_t pos = 1;
    while (pos < data.size()) {
        const size_t n = static_cast<uint8_t>(data[pos++]);
        if (n == 0) break;
        if (pos + n > data.size()) return false;
        bytes.append(data.substr(pos, n));
        pos += n;
    }
    const int clear = 1 << min_size;
    const int end = clear + 1;
    std::array<uint16_t, kMaxCodes> prefix{};
    std::array<uint8_t, kMaxCodes> suffix{};
    std::array<uint8_t, kMaxCodes> first{};
    for (int c = 0; c < clear; ++c) {
        suffix[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
        first[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
    }
    int size = min_size + 1;
    int next = end + 1;
    int previous = -1;
    uint32_t bits = 0;
    int have = 0;
    size_t at = 0;
    std::vector<uint8_t> stack;
    while (indices->size() < count) {
        while (have < size) {
            if (at >= bytes.size()) return false;
            bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at++])) << have;
            have += 8;
        }
        const int code = static_cast<int>(bits & ((1u << size) - 1));
        bits >>= size;
        have -= size;
        if (code == clear) {
            size = min_size + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        if (code == end) break;
        int walk;
        uint8_t head;
        if (code < next) {
            walk = code;
            head = first[static_cast<size_t>(code)];
        } else if (code == next && previous >= 0) {
            walk = previous;
            head = first[static_cast<size_t>(previous)];
        } else {
            return false;
        }
        stack.clear();
        if (code == next) stack.push_back(head);
        for (int c = walk; c >= 0;) {
            stack.push_back(suffix[static_cast<size_t>(c)]);
            c = c < clear ? -1 : prefix[static_cast<size_t>(c)];
        }
        for (auto it = stack.rbegin(); it != stack.rend() && indices->size() < count; ++it)
            indices->push_back(*it);
        if (previous >= 0 && next < kMaxCodes) {
            prefix[static_cast<size_t>(next)] = static_cast<uint16_t>(previous);
            suffix[static_cast<size_t>(next)] = head;
            first[static_cast<size_t>(next)] = first[static_cast<size_t>(previous)];
            ++next;
            if (next == (1 << size) && size < 12) ++size;
        }
        previous = code;
    }
    return indices->size() == count;
}

std::string lzw_encode(const std::vector<uint8_t>& indices, int min_code_size) {
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    std::string packed;
    uint32_t bits = 0;
    int have = 0;
    int size = min_code_size + 1;
    auto put = [&](int code) {
        bits |= static_cast<uint32_t>(code) << have;
        have += size;
        while (have >= 8) {
            packed.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            have -= 8;
        }
    };
    // The dictionary: (prefix code, index) to code, open addressing.
    constexpr size_t kSlots = 8192;
    std::vector<int32_t> keys(kSlots, -1);
    std::vector<uint16_t> codes(kSlots);
    auto slot_of = [&](int32_t key) {
        size_t h = (static_cast<size_t>(key) * 2654435761u) & (kSlots - 1);
        while (keys[h] != -1 && keys[h] != key) h = (h + 1) & (kSlots - 1);
        return h;
    };
    int next = end + 1;
    put(clear);
    int current = -1;
    for (uint8_t index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        const int32_t key = (current << 8) | index;
        const size_t h = slot_of(key);
        if (keys[h] == key) {
            current = codes[h];
            continue;
        }
        put(current);
        if (next < kMaxCodes) {
            keys[h] = key;
            codes[h] = static_cast<uint16_t>(next);
            // The decoder widens its codes once it has made this many.
            if (next == (1 << size) && size < 12) ++size;
            ++next;
        } else {
            put(clear);
            std::fill(keys.begin(), keys.end(), -1);
            size = min_code_size + 1;
            next = end + 1;
        }
        current = index;
    }
    if (current >= 0) put(current);
    put(end);
    if (have > 0) packed.push_back(static_cast<char>(bits & 0xFF));

    std::string out(1, static_cast<char>(min_code_size));
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - i);
        out.push_back(static_cast<char>(n));
        out.append(packed, i, n);
    }
    out.push_back('\0');
    return out;
}

}  // namespace lumivex::output
