#include "output/gif_lzw.hpp"

#include <algorithm>
#include <array>

namespace lumivex::output {

namespace {

constexpr int kMaxCodes = 4096;

// Codes packed into bytes, low bits first, then cut into sub-blocks.
class CodeWriter {
  public:
    explicit CodeWriter(int min_code_size) : size_(min_code_size + 1) {}
    void put(int code) {
        bits_ |= static_cast<uint32_t>(code) << have_;
        have_ += size_;
        while (have_ >= 8) {
            packed_.push_back(static_cast<char>(bits_ & 0xFF));
            bits_ >>= 8;
            have_ -= 8;
        }
    }
    void set_size(int size) { size_ = size; }
    int size() const { return size_; }
    size_t bits_written() const { return packed_.size() * 8 + static_cast<size_t>(have_); }
    std::string finish(int min_code_size) {
        if (have_ > 0) packed_.push_back(static_cast<char>(bits_ & 0xFF));
        std::string out(1, static_cast<char>(min_code_size));
        out.reserve(packed_.size() + packed_.size() / 255 + 3);
        for (size_t i = 0; i < packed_.size(); i += 255) {
            const size_t n = std::min<size_t>(255, packed_.size() - i);
            out.push_back(static_cast<char>(n));
            out.append(packed_, i, n);
        }
        out.push_back('\0');
        return out;
    }

  private:
    std::string packed_;
    uint32_t bits_ = 0;
    int have_ = 0;
    int size_;
};

// The encoder's strings: (code, index) to the code of the longer string,
// open addressing.
class Dictionary {
  public:
    Dictionary() : keys_(kSlots, -1), codes_(kSlots) {}
    int find(int code, int index) const {
        const int32_t key = (code << 8) | index;
        for (size_t h = slot(key);; h = (h + 1) & (kSlots - 1)) {
            if (keys_[h] == key) return codes_[h];
            if (keys_[h] == -1) return -1;
        }
    }
    void insert(int code, int index, int value) {
        const int32_t key = (code << 8) | index;
        size_t h = slot(key);
        while (keys_[h] != -1) {
            if (keys_[h] == key) return;  // a longer match was cut short: the first stays
            h = (h + 1) & (kSlots - 1);
        }
        keys_[h] = key;
        codes_[h] = static_cast<uint16_t>(value);
    }
    void clear() { std::fill(keys_.begin(), keys_.end(), -1); }

  private:
    static constexpr size_t kSlots = 8192;
    static size_t slot(int32_t key) {
        return (static_cast<size_t>(key) * 2654435761u) & (kSlots - 1);
    }
    std::vector<int32_t> keys_;
    std::vector<uint16_t> codes_;
};

}  // namespace

bool lzw_decode(std::string_view data, size_t count, std::vector<uint8_t>* indices, bool ending) {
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
    if (indices->size() != count) return false;
    if (!ending) return true;
    // The next code, at the width the decoder has reached, ends the data.
    while (have < size) {
        if (at >= bytes.size()) return false;
        bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at++])) << have;
        have += 8;
    }
    return static_cast<int>(bits & ((1u << size) - 1)) == end;
}

std::string lzw_encode(const std::vector<uint8_t>& indices, int min_code_size,
                       const std::vector<unsigned char>& flexible, int alternative) {
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    const size_t n = indices.size();
    const bool any_flexible = alternative >= 0 && alternative < clear && flexible.size() == n;
    // What pixel p may be written as: the alternative first when it is
    // marked (runs of it grow long), then its own index.
    auto options = [&](size_t p, int* out) {
        out[0] = indices[p];
        if (!any_flexible || !flexible[p] || alternative == indices[p]) return 1;
        out[1] = out[0];
        out[0] = alternative;
        return 2;
    };
    CodeWriter writer(min_code_size);
    Dictionary strings;
    int next = end + 1;
    writer.put(clear);

    // The longest string in the table that the pixels from `pos` can be
    // written as, searched depth first (each marked pixel may go either way).
    struct Step {
        int code;
        size_t length;
        int first;
    };
    std::vector<Step> stack;
    int previous = -1;  // the code written last, whose string grows by one
    auto longest = [&](size_t pos) {
        int opts[2];
        const int k = options(pos, opts);
        Step best{opts[0], 1, opts[0]};
        stack.clear();
        for (int o = k - 1; o >= 0; --o) stack.push_back({opts[o], 1, opts[o]});
        // The work stays in proportion to the pixels the match covers.
        size_t work = 0;
        while (!stack.empty() && work++ < 64 + 16 * best.length) {
            const Step s = stack.back();
            stack.pop_back();
            if (s.length > best.length) best = s;
            const size_t p = pos + s.length;
            if (p >= n) continue;
            const int m = options(p, opts);
            for (int o = m - 1; o >= 0; --o) {
                int child = strings.find(s.code, opts[o]);
                // The string the last code makes with this one's first index
                // is in the decoder's table before this code is read.
                if (child < 0 && s.code == previous && opts[o] == s.first && next < kMaxCodes)
                    child = next;
                if (child >= 0) stack.push_back({child, s.length + 1, s.first});
            }
        }
        return best;
    };

    // Once the table is full it is kept as long as it codes about as well as
    // it did while it grew; a fresh table costs more than it saves while it
    // learns the picture again.
    constexpr size_t kWindow = 4096;  // codes
    constexpr double kKeep = 0.8;
    size_t pixels_since_clear = 0, codes_since_clear = 0;
    double full_rate = 0;  // pixels a code while the table grew
    size_t window_pixels = 0, window_codes = 0;
    for (size_t pos = 0; pos < n;) {
        const Step m = longest(pos);
        if (previous >= 0) {
            if (next < kMaxCodes) {
                strings.insert(previous, m.first, next);
                // The decoder widens its codes once it has made this many.
                if (next == (1 << writer.size()) && writer.size() < 12)
                    writer.set_size(writer.size() + 1);
                ++next;
                if (next == kMaxCodes)
                    full_rate = static_cast<double>(pixels_since_clear) /
                                static_cast<double>(std::max<size_t>(1, codes_since_clear));
            }
        }
        writer.put(m.code);
        pos += m.length;
        pixels_since_clear += m.length;
        ++codes_since_clear;
        previous = m.code;
        if (next < kMaxCodes) continue;
        bool restart = false;
        window_pixels += m.length;
        if (++window_codes == kWindow) {
            restart = static_cast<double>(window_pixels) <
                      kKeep * full_rate * static_cast<double>(kWindow);
            window_pixels = window_codes = 0;
        }
        if (restart && pos < n) {
            writer.put(clear);
            strings.clear();
            writer.set_size(min_code_size + 1);
            next = end + 1;
            previous = -1;
            pixels_since_clear = codes_since_clear = 0;
            window_pixels = window_codes = 0;
        }
    }
    // The decoder makes a string of the last two codes before it reads the
    // end code, and widens its codes as for any other.
    if (codes_since_clear >= 2 && next == (1 << writer.size()) && writer.size() < 12)
        writer.set_size(writer.size() + 1);
    writer.put(end);
    return writer.finish(min_code_size);
}

}  // namespace lumivex::output
