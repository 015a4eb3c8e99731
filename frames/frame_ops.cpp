/*
 * Carries out the frame-list operations: reverse, back-and-forth play, speed change and the
 * merging of repeated frames. Each works on an ascending list of target places, such as
 * operation_targets gives. The functions first read the frames through a pointer snapshot taken
 * from the list in place order. They then pass the list one batch of swaps, insertions or delay
 * changes. differing_share stands apart: it compares two raw pictures pixel by pixel.
 */
#include "frames/frame_ops.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace lumivex::frames {

namespace {

// Pointers to the list's entries in place order, so a frame's place can index the vector directly.
std::vector<FrameEntry*> entries(FrameList& list) {
    std::vector<FrameEntry*> out;
    out.reserve(static_cast<size_t>(list.size()));
    list.for_each([&](int, FrameEntry& e) { out.push_back(&e); });
    return out;
}

std::unique_ptr<FrameItem> copy_item(const FrameItem& from) {
    auto to = std::make_unique<FrameItem>();
    to->path = from.path;
    to->delay = from.delay;
    to->delay_label = from.delay_label;
    to->file_name = from.file_name;
    *to->text = *from.text;
    to->is_transition = from.is_transition;
    return to;
}

}  // namespace

std::vector<int> operation_targets(const FrameList& list) {
    std::vector<int> out = list.selected_indexes();
    if (!out.empty()) return out;
    for (int i = 0; i < list.size(); ++i) out.push_back(i);
    return out;
}

void reverse_frames(FrameList& list, const std::vector<int>& targets) {
    std::vector<std::pair<int, int>> pairs;
    // Pairs run from the outside inward, and a middle target of an odd count stays put. Targets
    // 2,5,7,9 give (2,9) and (5,7); with 2,5,7 only (2,7) is made. With zero or one target the
    // loop body never runs.
    for (size_t a = 0, b = targets.size(); a + 1 < b; ++a, --b)
        pairs.emplace_back(targets[a], targets[b - 1]);
    list.swap_frames(pairs);
}

void yoyo_frames(FrameList& list, const std::vector<int>& targets) {
    if (targets.size() < 3) return;
    std::vector<FrameEntry*> all = entries(list);
    const int after = targets.back();
    // B for A B C: from the one before the last back to the one after the first.
    std::vector<std::pair<std::unique_ptr<FrameItem>, int>> copies;
    // The k-- > 1 test steps from the one before the last down to the one after the first. For
    // targets 3,4,5,6 this copies 5 and then 4. The copies are made before any insertion, so the
    // places read from the snapshot still hold.
    for (size_t k = targets.size() - 1; k-- > 1;) {
        const FrameEntry* e = all[static_cast<size_t>(targets[k])];
        copies.emplace_back(copy_item(*e->item), e->thumbnail);
    }
    // Each copy goes one place further on, which keeps the reversed order: 3 4 5 6 becomes 3 4 5 6
    // 5 4.
    int at = after + 1;
    for (auto& [item, thumbnail] : copies) list.insert(at++, std::move(item), thumbnail);
}

// A delay of 0 or less returns 0 and is not clamped. For delay 0.05 and factor 4: 0.0125 × 100
// rounds to 1, giving 0.01, which is then raised to kShortestDelay.
double sped_up_delay(double delay, double factor) {
    if (delay <= 0) return 0;
    const double hundredths = std::round(delay / factor * 100.0);
    return std::min(kMaxFrameDelay, std::max(kShortestDelay, hundredths / 100.0));
}

// All new delays are worked out first, so the list gets them in a single set_delays call.
void change_speed(FrameList& list, const std::vector<int>& targets, double factor) {
    std::vector<FrameEntry*> all = entries(list);
    std::vector<std::pair<int, double>> delays;
    for (int i : targets)
        delays.emplace_back(i, sped_up_delay(all[static_cast<size_t>(i)]->item->delay, factor));
    list.set_delays(delays);
}

double differing_share(std::string_view a, std::string_view b, size_t pixel_bytes) {
    // Unequal lengths, a zero pixel size or a length that is not a whole number of pixels count as
    // fully different. Two empty pictures count as equal.
    if (a.size() != b.size() || pixel_bytes == 0 || a.size() % pixel_bytes != 0) return 1;
    const size_t pixels = a.size() / pixel_bytes;
    if (pixels == 0) return 0;
    size_t differ = 0;
    for (size_t p = 0; p < a.size(); p += pixel_bytes)
        if (a.compare(p, pixel_bytes, b.substr(p, pixel_bytes)) != 0) ++differ;
    return static_cast<double>(differ) / static_cast<double>(pixels);
}

int merge_repeated_frames(FrameList& list, const std::vector<int>& targets,
                          const std::function<bool(int, int)>& same) {
    std::vector<FrameEntry*> all = entries(list);
    std::vector<bool> goes(all.size(), false);
    std::vector<std::pair<int, double>> merged;
    int gone = 0;
    size_t k = 0;
    while (k < targets.size()) {
        const int first = targets[k];
        // The run's test always compares with its first frame, not with the previous one. For
        // targets 2,3,4,6, all equal, frames 2–4 merge and 6 stays alone.
        double total = all[static_cast<size_t>(first)]->item->delay;
        size_t next = k + 1;
        // Neighbours only: a run ends at a frame outside the targets.
        while (next < targets.size() && targets[next] == targets[next - 1] + 1 &&
               same(first, targets[next])) {
            total += all[static_cast<size_t>(targets[next])]->item->delay;
            goes[static_cast<size_t>(targets[next])] = true;
            ++gone;
            ++next;
        }
        // Only runs longer than one frame get a new delay, capped at kMaxFrameDelay.
        if (next > k + 1) merged.emplace_back(first, std::min(total, kMaxFrameDelay));
        k = next;
    }
    // Nothing merged: the list is left untouched.
    if (gone == 0) return 0;
    list.set_delays(merged);
    // The merged frames go as a selection does, the user's selection kept.
    std::vector<bool> was(all.size());
    for (size_t i = 0; i < all.size(); ++i) was[i] = all[i]->selected;
    for (size_t i = 0; i < all.size(); ++i) list.set_selected(static_cast<int>(i), goes[i]);
    list.remove_selected();
    int index = 0;
    // index counts only the surviving frames, so original frame i gets back its old selection at
    // its new place.
    for (size_t i = 0; i < all.size(); ++i)
        if (!goes[i]) list.set_selected(index++, was[i]);
    return gone;
}

}  // namespace lumivex::frames
