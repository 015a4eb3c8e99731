/*
 * Reduces a picture's 16-bit RGB pixels to a smaller table of colours plus one table index per
 * pixel. Cube builds an octree from the pixels (classify), prunes nodes by their accumulated error
 * while the colour count is above the limit (reduce), and writes the mean colour of each node
 * holding pixels as the table in tree order (define_table). Only then can it answer closest-entry
 * queries, because closest relies on the entry ranges that define records. Riemersma walks the
 * pixels along a Hilbert curve and queries the Cube with dither error added, caching answers per
 * coarse colour cell. reduce_colours ties these steps together, and reduce_colours_in moves a wand
 * image's pixels in and writes the table and indices back.
 */
#include "output/quantize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumivex::output {

namespace {

// ImageMagick's constants at 16 bits (no HDRI), kept to the last bit: the
// tables it makes depend on every rounding.
constexpr double kQuantumRange = 65535.0;
// kQuantumScale maps a 16-bit channel into 0..1 for the errors and totals; kEpsilon is the
// smallest magnitude perceptible_reciprocal inverts and the tie band of compare_errors.
constexpr double kQuantumScale = 1.0 / 65535.0;
constexpr double kEpsilon = 1.0e-12;
constexpr size_t kMaxTreeDepth = 8;
// Once more nodes than this are linked, the next row's classification first removes the deepest
// kept level and lowers depth_.
constexpr size_t kMaxNodes = 266817;
// Length of the dither's error queue and number of steps in its weight ramp.
constexpr int kErrorQueueLength = 16;
// Each channel loses its two low bits in the dither cache key, leaving 6 bits a channel and 2^18
// cells.
constexpr int kCacheShift = 2;
// Marks a missing child (or the parent passed when the root is made) among node indices.
constexpr int32_t kNone = -1;

// How many pixels from `p` on (at most `left`) have its colour.
size_t run_length(const uint16_t* p, size_t left) {
    // Starts at 1 because `p` matches itself; colours A A B with `left` 3 give 2. Callers pass a
    // positive `left`.
    size_t count = 1;
    for (const uint16_t* q = p + 3; count < left; ++count, q += 3)
        if (q[0] != p[0] || q[1] != p[1] || q[2] != p[2]) break;
    return count;
}

// A colour with room for the dither's sums.
struct Colour {
    double red = 0, green = 0, blue = 0;
};

// Rounds half up into 0..65535: 100.4 gives 100, 100.5 gives 101, negatives give 0 and anything
// from 65535 on gives 65535.
uint16_t clamp_pixel(double v) {
    if (v < 0.0f) return 0;
    if (v >= kQuantumRange) return 65535;
    return static_cast<uint16_t>(v + 0.5f);
}

// The same rounding, but NaN also gives 0; define uses it for the table's mean colours.
uint16_t clamp_to_quantum(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= kQuantumRange) return 65535;
    return static_cast<uint16_t>(v + 0.5);
}

// Rounds a 16-bit value to 8 bits: 65535 gives (65663 - 256) >> 8 = 255, 32768 gives 128, 0 gives
// 0.
unsigned scale_to_char(uint16_t q) {
    const unsigned long v = q + 128UL;
    return static_cast<unsigned char>((v - (v >> 8)) >> 8);
}

// Values closer to zero than kEpsilon give ±1e12 instead of a division (zero counts as positive).
double perceptible_reciprocal(double x) {
    const double sign = x < 0.0 ? -1.0 : 1.0;
    if (sign * x >= kEpsilon) return 1.0 / x;
    return sign / kEpsilon;
}

// A colour's channels at 8 bits, whose bits choose the way down the tree.
struct Bits {
    unsigned red, green, blue;
    explicit Bits(const Colour& c)
        : red(scale_to_char(clamp_pixel(c.red))),
          green(scale_to_char(clamp_pixel(c.green))),
          blue(scale_to_char(clamp_pixel(c.blue))) {}
    // Bit `index` of red, green and blue become bits 0, 1, 2 of a child index 0..7; red 0x80,
    // green 0, blue 0xFF at index 7 give 1 | 0 | 4 = 5.
    size_t id(size_t index) const {
        return ((red >> index) & 0x01) | ((green >> index) & 0x01) << 1 |
               ((blue >> index) & 0x01) << 2;
    }
};

// The 8-bit channels cut to 6 bits and packed red lowest, blue highest, giving 0..262143, the size
// of Riemersma's cache_.
size_t cache_offset(const Colour& c) {
    constexpr int step = 8 - kCacheShift;
    return (scale_to_char(clamp_pixel(c.red)) >> kCacheShift) |
           ((scale_to_char(clamp_pixel(c.green)) >> kCacheShift) << step) |
           ((scale_to_char(clamp_pixel(c.blue)) >> kCacheShift) << (2 * step));
}

// Held by index in Cube::nodes_; a pruned node stays in the vector but is unlinked from its
// parent. number_unique counts the pixels in the node, including those folded up from pruned
// children, and the totals sum their channels in 0..1 units. quantize_error accumulates each
// pixel's distance from the cube's centre, and color_number is the node's table entry once define
// has run.
struct Node {
    int32_t parent = kNone;
    int32_t child[8] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    uint64_t number_unique = 0;
    double total_red = 0, total_green = 0, total_blue = 0, total_opacity = 0;
    double quantize_error = 0;
    size_t color_number = 0;
    size_t id = 0;
    size_t level = 0;
    // The table is made in the tree's order, children first: the entries of
    // a node's subtree are the ones from `first_entry` to before `end_entry`.
    size_t first_entry = 0;
    size_t end_entry = 0;
};

// qsort comparator for ascending errors: 1 when p is larger, 0 when q exceeds p by at most
// kEpsilon, otherwise -1.
extern "C" int compare_errors(const void* error_p, const void* error_q) {
    const double p = *static_cast<const double*>(error_p);
    const double q = *static_cast<const double*>(error_q);
    if (p > q) return 1;
    if (std::fabs(q - p) <= kEpsilon) return 0;
    return -1;
}

class Cube {
  public:
    Cube(size_t depth, size_t maximum_colors) : maximum_colors_(maximum_colors) {
        // A requested depth of 0 or 1 becomes 2, and anything above 8 becomes 8.
        depth_ = std::clamp<size_t>(depth, 2, kMaxTreeDepth);
        new_node(0, 0, kNone);
        // The root is its own parent, so closest, which searches the parent of where it stops,
        // searches the whole table when it stops at the root.
        nodes_[0].parent = 0;
    }

    void classify(const uint16_t* rgb, size_t width, size_t height) {
        const double midpoint = kQuantumRange / 2.0;
        size_t y = 0;
        bool pruned = false;
        // Every colour to the full depth while they are few; once there are
        // more than asked, the tree is cut to its depth and the rest of the
        // rows go no deeper.
        for (; y < height; ++y) {
            classify_row(rgb + y * width * 3, width, true, midpoint);
            // The row that first pushes the count over the limit has already been classified in
            // full before the cut.
            if (colors_ > maximum_colors_) {
                prune_to_depth(0);
                pruned = true;
                break;
            }
        }
        if (!pruned) return;
        for (++y; y < height; ++y) classify_row(rgb + y * width * 3, width, false, midpoint);
    }

    void reduce() {
        next_threshold_ = 0.0;
        if (colors_ > maximum_colors_) {
            std::vector<double> errors(nodes_alive_);
            flatten(0, 0, errors.data());
            std::qsort(errors.data(), nodes_alive_, sizeof(double), compare_errors);
            // With 1000 nodes and 255 colours, 110 * 256 / 100 = 281, so the first pass prunes
            // errors up to errors[719] and about 281 nodes remain. With 281 nodes or fewer, the
            // first threshold is 0.
            if (nodes_alive_ > (110 * (maximum_colors_ + 1) / 100))
                next_threshold_ = errors[nodes_alive_ - 110 * (maximum_colors_ + 1) / 100];
        }
        // Each pass prunes nodes whose error is at most the threshold and recounts the nodes still
        // holding pixels. It then takes the smallest surviving error as the next threshold, so the
        // threshold rises pass by pass.
        while (colors_ > maximum_colors_) {
            pruning_threshold_ = next_threshold_;
            // The root's error is at least every other node's error, since classify_row adds each
            // visited node's running error to it; reduce_node lowers this to the smallest error
            // that survives.
            next_threshold_ = nodes_[0].quantize_error - 1;
            colors_ = 0;
            reduce_node(0);
        }
    }

    // The table in the tree's order; each node learns its entry.
    std::vector<uint16_t> define_table() {
        std::vector<uint16_t> table;
        // The entry count is rebuilt from zero as define numbers the entries.
        colors_ = 0;
        define(0, &table);
        return table;
    }

    size_t colors() const { return colors_; }

    // The entry closest to `c`, searched among the siblings (and their
    // children) of the deepest node on its way down.
    size_t closest(const Colour& c, const std::vector<uint16_t>& table) {
        int32_t at = 0;
        const Bits bits(c);
        // Descends using bits 7 down to 1 only, so the walk stops at most 7 levels down or at the
        // first missing child.
        for (size_t index = kMaxTreeDepth - 1; index > 0; --index) {
            const int32_t next = nodes_[static_cast<size_t>(at)].child[bits.id(index)];
            if (next == kNone) break;
            at = next;
        }
        target_ = c;
        // Starts above the largest possible squared distance, 3 * 65535², so the first entry
        // examined is taken.
        distance_ = 4.0 * (kQuantumRange + 1.0) * (kQuantumRange + 1.0) + 1.0;
        closest_in(nodes_[static_cast<size_t>(at)].parent, table);
        return color_number_;
    }

  private:
    int32_t new_node(size_t id, size_t level, int32_t parent) {
        Node n;
        n.parent = parent;
        n.id = id;
        n.level = level;
        nodes_.push_back(n);
        ++nodes_alive_;
        return static_cast<int32_t>(nodes_.size() - 1);
    }
    Node& node(int32_t i) { return nodes_[static_cast<size_t>(i)]; }

    void classify_row(const uint16_t* row, size_t width, bool full_depth, double midpoint) {
        // A tree grown too large loses its deepest level.
        if (nodes_alive_ > kMaxNodes) {
            prune_level(0);
            --depth_;
        }
        // Full depth walks all 8 levels; after the cut in classify, only depth_ levels.
        const size_t levels = full_depth ? kMaxTreeDepth : depth_;
        size_t count = 1;
        // Each run of equal pixels is walked once and weighted by its length n.
        for (size_t x = 0; x < width; x += count) {
            const uint16_t* p = row + x * 3;
            count = run_length(p, width - x);
            const Colour pixel{static_cast<double>(p[0]), static_cast<double>(p[1]),
                               static_cast<double>(p[2])};
            size_t index = kMaxTreeDepth - 1;
            // bisect halves before each level (16384 at level 1, then 8192), and the mid values
            // track the chosen child's centre: red with bit 7 set moves 32767.5 to 49151.5.
            double bisect = (kQuantumRange + 1.0) / 2.0;
            double mid_red = midpoint, mid_green = midpoint, mid_blue = midpoint;
            int32_t at = 0;
            const double n = static_cast<double>(count);
            const Bits bits(pixel);
            for (size_t level = 1; level <= levels; ++level) {
                bisect *= 0.5;
                const size_t id = bits.id(index);
                mid_red += (id & 1) != 0 ? bisect : -bisect;
                mid_green += (id & 2) != 0 ? bisect : -bisect;
                mid_blue += (id & 4) != 0 ? bisect : -bisect;
                if (node(at).child[id] == kNone) {
                    const int32_t made = new_node(id, level, at);
                    node(at).child[id] = made;
                    // Only a node made at the last level counts as a new colour.
                    if (level == levels) ++colors_;
                }
                at = node(at).child[id];
                const double er = kQuantumScale * (pixel.red - mid_red);
                const double eg = kQuantumScale * (pixel.green - mid_green);
                const double eb = kQuantumScale * (pixel.blue - mid_blue);
                const double eo = 0.0;
                // Squared distance from the cube's centre in 0..1 units; opacity adds nothing for
                // these opaque pixels.
                double distance = er * er + eg * eg + eb * eb + eo * eo;
                if (std::isnan(distance)) distance = 0.0;
                node(at).quantize_error += n * std::sqrt(distance);
                // The root gains the node's whole running error at each visit, not only this run's
                // share.
                nodes_[0].quantize_error += node(at).quantize_error;
                --index;
            }
            Node& leaf = node(at);
            // Totals are kept in 0..1 units times the run length, so define's mean is total /
            // number_unique scaled back by 65535.
            leaf.number_unique += count;
            leaf.total_red += n * kQuantumScale * clamp_pixel(pixel.red);
            leaf.total_green += n * kQuantumScale * clamp_pixel(pixel.green);
            leaf.total_blue += n * kQuantumScale * clamp_pixel(pixel.blue);
            leaf.total_opacity += n * kQuantumScale * clamp_pixel(0.0);
        }
    }

    void prune_child(int32_t i) {
        // Children are folded first, so their pixels reach `i` before `i` folds into its parent.
        // Quantize error is not folded, and the node stays in nodes_ unlinked.
        for (int32_t c : node(i).child)
            if (c != kNone) prune_child(c);
        Node& n = node(i);
        Node& parent = node(n.parent);
        parent.number_unique += n.number_unique;
        parent.total_red += n.total_red;
        parent.total_green += n.total_green;
        parent.total_blue += n.total_blue;
        parent.total_opacity += n.total_opacity;
        parent.child[n.id] = kNone;
        --nodes_alive_;
    }
    // Every node at level depth_ is folded into its parent, along with whatever lies below it.
    void prune_level(int32_t i) {
        for (size_t k = 0; k < 8; ++k)
            if (node(i).child[k] != kNone) prune_level(node(i).child[k]);
        if (node(i).level == depth_) prune_child(i);
    }
    // Every node deeper than depth_ is folded away, children first.
    void prune_to_depth(int32_t i) {
        for (size_t k = 0; k < 8; ++k)
            if (node(i).child[k] != kNone) prune_to_depth(node(i).child[k]);
        if (node(i).level > depth_) prune_child(i);
    }

    size_t flatten(int32_t i, size_t offset, double* errors) {
        // Writes each linked node's error in pre-order, at most nodes_alive_ of them, and returns
        // how many came from `i`'s subtree.
        if (offset >= nodes_alive_) return 0;
        errors[offset] = node(i).quantize_error;
        size_t n = 1;
        for (size_t k = 0; k < 8; ++k)
            if (node(i).child[k] != kNone) n += flatten(node(i).child[k], offset + n, errors);
        return n;
    }

    void reduce_node(int32_t i) {
        // Children first, so a child pruned in this pass adds its pixels to the parent before the
        // parent is counted. A colour here is any node left holding pixels, not only a leaf.
        for (size_t k = 0; k < 8; ++k)
            if (node(i).child[k] != kNone) reduce_node(node(i).child[k]);
        Node& n = node(i);
        if (n.quantize_error <= pruning_threshold_) {
            prune_child(i);
        } else {
            if (n.number_unique > 0) ++colors_;
            if (n.quantize_error < next_threshold_) next_threshold_ = n.quantize_error;
        }
    }

    void define(int32_t i, std::vector<uint16_t>* table) {
        // first_entry is taken before the children add their entries, and the node's own entry
        // comes after theirs. Two pixels with red 65535 and 0 sum total_red to 1.0; alpha 0.5
        // gives 32767.5, stored as 32768.
        node(i).first_entry = colors_;
        for (size_t k = 0; k < 8; ++k)
            if (node(i).child[k] != kNone) define(node(i).child[k], table);
        Node& n = node(i);
        n.end_entry = colors_ + (n.number_unique != 0 ? 1 : 0);
        if (n.number_unique == 0) return;
        double alpha = static_cast<double>(static_cast<int64_t>(n.number_unique));
        alpha = perceptible_reciprocal(alpha);
        table->push_back(clamp_to_quantum(alpha * kQuantumRange * n.total_red));
        table->push_back(clamp_to_quantum(alpha * kQuantumRange * n.total_green));
        table->push_back(clamp_to_quantum(alpha * kQuantumRange * n.total_blue));
        n.color_number = colors_++;
    }

    // ImageMagick visits the subtree children first, each entry in the
    // order it was made, and the last of equally close entries wins: the
    // same as going through the subtree's entries in order.
    void closest_in(int32_t i, const std::vector<uint16_t>& table) {
        const Node& n = node(i);
        // Channels are added one at a time and the entry is dropped once the partial sum exceeds
        // the best; an equal sum replaces it.
        for (size_t k = n.first_entry; k < n.end_entry; ++k) {
            const uint16_t* p = &table[k * 3];
            double pixel = 1.0 * p[0] - 1.0 * target_.red;
            double distance = pixel * pixel;
            if (distance > distance_) continue;
            pixel = 1.0 * p[1] - 1.0 * target_.green;
            distance += pixel * pixel;
            if (distance > distance_) continue;
            pixel = 1.0 * p[2] - 1.0 * target_.blue;
            distance += pixel * pixel;
            if (distance > distance_) continue;
            distance_ = distance;
            color_number_ = k;
        }
    }

    std::vector<Node> nodes_;
    size_t nodes_alive_ = 0;
    size_t depth_;
    size_t colors_ = 0;
    size_t maximum_colors_;
    double pruning_threshold_ = 0, next_threshold_ = 0;
    Colour target_;
    double distance_ = 0;
    size_t color_number_ = 0;
};

// Riemersma's dither: the error of the last sixteen pixels along a Hilbert
// curve, weighted by exponential decay, added to each pixel before it is
// given its entry; entries are remembered per cell of 6 bits a channel.
class Riemersma {
  public:
    Riemersma(Cube& cube, const std::vector<uint16_t>& table, const uint16_t* rgb, size_t width,
              size_t height, std::vector<uint16_t>* indices)
        : cube_(cube),
          table_(table),
          rgb_(rgb),
          width_(static_cast<long>(width)),
          height_(static_cast<long>(height)),
          indices_(*indices),
          cache_(size_t{1} << (3 * (8 - kCacheShift)), -1) {
        // weights_[15] gets 1 and each lower slot is divided by a further 65536^(1/15), down to
        // weights_[0] = 1/65536. They are then normalised to sum to 1, with the rounding left over
        // added to weights_[0]. cache_ starts at -1, meaning nothing looked up yet.
        double weight = 1.0;
        for (int i = 0; i < kErrorQueueLength; ++i) {
            weights_[kErrorQueueLength - i - 1] = perceptible_reciprocal(weight);
            weight *= std::exp(std::log(kQuantumRange + 1.0) / (kErrorQueueLength - 1.0));
        }
        weight = 0.0;
        for (int i = 0; i < kErrorQueueLength; ++i) weight += weights_[i];
        double sum = 0.0;
        for (int i = 0; i < kErrorQueueLength; ++i) {
            weights_[i] /= weight;
            sum += weights_[i];
        }
        weights_[0] += 1.0 - sum;
    }

    void run() {
        // A side of 100 has 7 bits, so the loop leaves depth 8; since 256 ≥ 100, curve(7, North)
        // covers a 128-square from (0,0). A single pixel gives depth 2 and a 2x2 curve.
        long i = std::max(width_, height_);
        size_t depth = 1;
        for (; i != 0; ++depth) i >>= 1;
        if ((1L << depth) < std::max(width_, height_)) ++depth;
        if (depth > 1) curve(depth - 1, North);
        // Handles the cell the curve ends on without moving.
        step(Forget);
    }

  private:
    enum Direction { Forget, West, East, North, South };

    // The Hilbert curve as ImageMagick walks it: in each direction a turn
    // into a quarter, a step, two quarters the same way with a step
    // between, a step on, and a turn into the last quarter.
    void curve(size_t level, Direction direction) {
        struct Turns {
            Direction first, step, last;
        };
        static constexpr Turns kTurns[] = {
            {Forget, Forget, Forget}, {North, East, South}, {South, West, North},
            {West, South, East},      {East, North, West},
        };
        // Forget stops the recursion.
        if (direction == Forget) return;
        const Turns& t = kTurns[direction];
        if (level == 1) {
            step(t.step);
            step(t.last);
            step(direction);
            return;
        }
        curve(level - 1, t.first);
        step(t.step);
        curve(level - 1, direction);
        step(t.last);
        curve(level - 1, direction);
        step(direction);
        curve(level - 1, t.last);
    }

    void step(Direction direction) {
        // Only a cell inside the picture is handled before moving. The curve passes outside
        // whenever the picture is not a power-of-two square.
        if (x_ >= 0 && x_ < width_ && y_ >= 0 && y_ < height_) {
            const size_t at = static_cast<size_t>(y_ * width_ + x_);
            const uint16_t* q = rgb_ + at * 3;
            Colour pixel{static_cast<double>(q[0]), static_cast<double>(q[1]),
                         static_cast<double>(q[2])};
            // Newest error sits in error_[15], which carries the largest weight.
            for (int i = 0; i < kErrorQueueLength; ++i) {
                pixel.red += weights_[i] * error_[i].red;
                pixel.green += weights_[i] * error_[i].green;
                pixel.blue += weights_[i] * error_[i].blue;
            }
            pixel.red = clamp_pixel(pixel.red);
            pixel.green = clamp_pixel(pixel.green);
            pixel.blue = clamp_pixel(pixel.blue);
            // Any later pixel in the same 6-bit cell reuses the entry found for the first.
            int32_t& cached = cache_[cache_offset(pixel)];
            if (cached < 0) cached = static_cast<int32_t>(cube_.closest(pixel, table_));
            const size_t index = static_cast<size_t>(cached);
            indices_[at] = static_cast<uint16_t>(index);
            // Drops the oldest error and stores this pixel's error against its entry as the
            // newest.
            std::move(error_ + 1, error_ + kErrorQueueLength, error_);
            const uint16_t* c = &table_[index * 3];
            error_[kErrorQueueLength - 1] = {pixel.red - c[0], pixel.green - c[1],
                                             pixel.blue - c[2]};
        }
        switch (direction) {
            case West:
                --x_;
                break;
            case East:
                ++x_;
                break;
            case North:
                --y_;
                break;
            case South:
                ++y_;
                break;
            default:
                break;
        }
    }

    Cube& cube_;
    const std::vector<uint16_t>& table_;
    const uint16_t* rgb_;
    long width_, height_;
    std::vector<uint16_t>& indices_;
    std::vector<int32_t> cache_;
    double weights_[kErrorQueueLength] = {};
    Colour error_[kErrorQueueLength] = {};
    long x_ = 0, y_ = 0;
};

}  // namespace

ReducedColours reduce_colours(const uint16_t* rgb, size_t width, size_t height, size_t max_colours,
                              bool dither) {
    // 0 means 65536, which is also the cap: the number of values a 16-bit index holds.
    size_t maximum = max_colours == 0 ? 65536 : std::min<size_t>(max_colours, 65536);
    // The tree's depth: log4 of the colours, plus 2, less one for a dither.
    size_t depth = 1;
    // 256 colours shift to zero in five steps, giving depth 6 (5 with dither); 65536 gives 10,
    // which Cube clamps to 8.
    for (size_t colours = maximum; colours != 0; ++depth) colours >>= 2;
    if (dither && depth > 2) --depth;
    Cube cube(depth, maximum);
    cube.classify(rgb, width, height);
    if (cube.colors() > maximum) cube.reduce();
    ReducedColours out;
    out.table = cube.define_table();
    out.indices.assign(width * height, 0);
    if (dither) {
        Riemersma(cube, out.table, rgb, width, height, &out.indices).run();
        return out;
    }
    for (size_t y = 0; y < height; ++y) {
        const uint16_t* row = rgb + y * width * 3;
        size_t count = 1;
        // A run of equal pixels shares one lookup.
        for (size_t x = 0; x < width; x += count) {
            const uint16_t* p = row + x * 3;
            count = run_length(p, width - x);
            const size_t index = cube.closest(
                {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])},
                out.table);
            std::fill_n(out.indices.begin() + static_cast<long>(y * width + x), count,
                        static_cast<uint16_t>(index));
        }
    }
    return out;
}

bool reduce_colours_in(MagickWand* wand, size_t colours, bool dither, bool as_gif_writer) {
    Image* image = GetImageFromMagickWand(wand);
    // Only an opaque sRGB image is reduced here.
    if (!image || image->matte != MagickFalse || image->colorspace != sRGBColorspace) return false;
    // The GIF writer reduces only a picture without a table of at most 256.
    if (as_gif_writer && image->storage_class == PseudoClass && image->colors <= 256) return false;
    const size_t width = image->columns, height = image->rows;
    if (width == 0 || height == 0) return false;
    std::vector<uint16_t> rgb(width * height * 3);
    // Three 16-bit values a pixel, the layout reduce_colours reads.
    if (MagickExportImagePixels(wand, 0, 0, width, height, "RGB", ShortPixel, rgb.data()) !=
        MagickTrue)
        return false;
    // An all-grey picture takes ImageMagick's grey path.
    bool grey = true;
    for (size_t i = 0; i < rgb.size() && grey; i += 3)
        grey = rgb[i] == rgb[i + 1] && rgb[i + 1] == rgb[i + 2];
    if (grey) return false;

    const ReducedColours r = reduce_colours(rgb.data(), width, height, colours, dither);
    const size_t entries = r.table.size() / 3;
    // Room is made for at least `colours` entries, then the count is set to the entries actually
    // produced.
    if (AcquireImageColormap(image, std::max(entries, colours)) == MagickFalse) return false;
    image->colors = entries;
    for (size_t k = 0; k < entries; ++k) {
        image->colormap[k].red = r.table[k * 3];
        image->colormap[k].green = r.table[k * 3 + 1];
        image->colormap[k].blue = r.table[k * 3 + 2];
        image->colormap[k].opacity = OpaqueOpacity;
    }
    for (size_t y = 0; y < height; ++y) {
        // Each pixel gets both its index and its entry's colour, so the two agree.
        PixelPacket* q =
            GetAuthenticPixels(image, 0, static_cast<ssize_t>(y), width, 1, &image->exception);
        IndexPacket* indexes = GetAuthenticIndexQueue(image);
        if (!q || !indexes) return false;
        for (size_t x = 0; x < width; ++x) {
            const uint16_t index = r.indices[y * width + x];
            indexes[x] = index;
            q[x].red = image->colormap[index].red;
            q[x].green = image->colormap[index].green;
            q[x].blue = image->colormap[index].blue;
        }
        if (SyncAuthenticPixels(image, &image->exception) == MagickFalse) return false;
    }
    if (as_gif_writer) {
        // What SetImageType(PaletteType) leaves after its reduction.
        image->matte = MagickFalse;
        image->type = PaletteType;
    }
    return true;
}

}  // namespace lumivex::output
