/*
 * Keeps the edited frame list: a linked list of entries, each owning a FrameItem with its delay
 * and text settings plus its selection and focus marks, and a thumbnail store that entries point
 * into by index. Edits of the frames bump generation_ and report what they did to the attached
 * History's open step through start_change and the note_* helpers. Each report keeps only what
 * undoing needs: indexes, old delays, old texts or the removed entries themselves. With no step
 * open, the history is told the list changed outside it instead. History replays through take_at,
 * put_at and swap_at, which record nothing; free functions format delays, times and colours and
 * build the status view.
 */
#include "frames/frame_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "frames/history.hpp"
#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "support/text.hpp"

namespace lumivex::frames {

// Colours as 0x00BBGGRR, red in the low byte.
const ColorEntry kColorTable[12] = {
    {"白色", 0x000000, 0xffffff},     {"黑色", 0x000000, 0x000000},
    {"粉色", 0x000000, 0x9d61ff},     {"蓝色", 0x000000, 0xff8000},
    {"黄色", 0x000000, 0x0080ff},     {"绿色", 0x000000, 0x008000},
    {"白字描边", 0xffffff, 0xffffff}, {"黑字描边", 0x000000, 0x000000},
    {"粉字描边", 0x9d61ff, 0x9d61ff}, {"蓝字描边", 0xff8000, 0xff8000},
    {"黄字描边", 0x0080ff, 0x0080ff}, {"绿字描边", 0x008000, 0x008000},
};

std::string color_text(uint32_t bgr) {
    char buf[8];
    // Prints the low byte first, so 0x00BBGGRR comes out as #rrggbb; '#', six digits and the
    // terminator fill the 8 bytes exactly.
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", bgr & 0xff, (bgr >> 8) & 0xff,
                  (bgr >> 16) & 0xff);
    return buf;
}

std::string delay_label(double delay) {
    std::string s = support::format_fixed(delay, 2);
    // Strips zeros one at a time and stops right after removing the point, so "0.20" gives "0.2",
    // "1.00" gives "1", and "10.00" gives "10" with the zero before the point kept.
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
        if (!s.empty() && s.back() == '.') {
            s.pop_back();
            break;
        }
    }
    return s + "秒";
}

long delay_ticks(double delay) {
    // Written as a negated test so that NaN, zero and negative delays all give 0.
    if (!(delay > 0)) return 0;
    // Delays at or past the GIF limit take the largest count directly; below it the offset could
    // still nudge the product up, which the min below caps. Example: 0.2 gives (0.20012 * 100) =
    // 20.012, truncated to 20.
    if (delay >= kMaxFrameDelay) return 65535;
    // The small offset keeps a float's 0.07 (0.0699999...) at 7.
    return std::min(65535L, static_cast<long>((delay + 0.00012) * 100.0));
}

std::string time_text(long hundredths) {
    if (hundredths < 0) hundredths = 0;
    // To the nearest tenth: 4.15 s is 4.2, not a truncated 4.1.
    const long all_tenths = (hundredths + 5) / 10;
    const long a = all_tenths / 10;
    const long tenths = all_tenths % 10;
    char buf[64];
    // Example: 372500 hundredths is 3725 s, shown as "01:02:05.0" (3725 / 3600 = 1, 62 % 60 = 2,
    // 3725 % 60 = 5).
    if (a < 60)
        std::snprintf(buf, sizeof buf, "00:00:%02ld.%ld", a, tenths);
    else if (a < 3600)
        std::snprintf(buf, sizeof buf, "00:%02ld:%02ld.%ld", a / 60, a % 60, tenths);
    else
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld.%ld", a / 3600, (a / 60) % 60, a % 60,
                      tenths);
    return buf;
}

FrameItem* FrameList::item(int index) {
    FrameEntry* e = entry(index);
    // A null entry gives a null item.
    return e ? e->item.get() : nullptr;
}

FrameEntry& FrameList::insert(int index, std::unique_ptr<FrameItem> item, int thumbnail) {
    FrameEntry e;
    e.item = std::move(item);
    e.thumbnail = thumbnail;
    // The clamped place is also what gets recorded, so the history sees where the entry really
    // went.
    const int at = std::clamp(index, 0, size());
    FrameEntry& in = list_.insert_at(at, std::move(e)).data;
    note_inserted(at);
    return in;
}

FrameEntry& FrameList::append(std::unique_ptr<FrameItem> item, int thumbnail) {
    return insert(size(), std::move(item), thumbnail);
}

void FrameList::insert_runs(const std::vector<int>& after,
                            std::vector<std::vector<FrameEntry>> runs) {
    size_t k = 0;
    int i = 0;
    std::vector<int> placed;
    // `next` is taken before anything is inserted, so the walk steps only over the nodes that were
    // there at the start and `i` keeps counting the original indexes. `after` has to be ascending
    // for every k to be met; places past the end are never reached.
    for (Node* n = list_.header()->next; n && k < after.size(); ++i) {
        Node* next = n->next;
        if (i == after[k]) {
            Node* at = n;
            // Where each lands: after its place, moved on by the runs before.
            const int base = after[k] + 1 + static_cast<int>(placed.size());
            int j = 0;
            for (FrameEntry& e : runs[k]) {
                at = &list_.insert_after(at, std::move(e));
                placed.push_back(base + j++);
            }
            ++k;
        }
        n = next;
    }
    if (placed.empty()) return;
    // The whole call makes one Inserted change of its own; unlike note_inserted, it never merges
    // into the change before.
    if (Change* c = start_change(true, ChangeKind::Inserted)) c->at = std::move(placed);
}

bool FrameList::recording() const {
    // The open step, or null when there is no history or none is open.
    return history_ && history_->recording();
}

void FrameList::changed_unrecorded() {
    if (history_) history_->changed_outside();
}

Change* FrameList::start_change(bool any, ChangeKind kind) {
    // The generation goes up on every call, even when `any` is false.
    ++generation_;
    if (!any) return nullptr;
    Step* step = history_ ? history_->recording() : nullptr;
    if (!step) {
        changed_unrecorded();
        return nullptr;
    }
    std::vector<Change>& changes = step->changes;
    changes.emplace_back();
    changes.back().kind = kind;
    // The pointer lives in the step's vector, so callers fill it in before anything else is added
    // to that step.
    return &changes.back();
}

void FrameList::note_inserted(int index) {
    // Appends and inserts after each other go together: a later place past
    // every earlier one leaves those where they were.
    if (Step* step = history_ ? history_->recording() : nullptr) {
        std::vector<Change>& changes = step->changes;
        // Example: appends at 3 and then 4 share one change, {3, 4}; an insert at 2 after them
        // starts a new change, because it shifts the earlier places. Every Inserted change made in
        // this file has at least one index, which at.back() needs.
        if (!changes.empty() && changes.back().kind == Change::Kind::Inserted &&
            changes.back().at.back() < index) {
            ++generation_;
            changes.back().at.push_back(index);
            return;
        }
    }
    if (Change* c = start_change(true, ChangeKind::Inserted)) c->at.push_back(index);
}

void FrameList::note_removed(std::vector<int> at, std::vector<FrameEntry> entries) {
    Change* c = start_change(!at.empty(), ChangeKind::Removed);
    if (!c) return;
    c->at = std::move(at);
    c->entries = std::move(entries);
}

void FrameList::note_swaps(std::vector<std::pair<int, int>> pairs, bool marks) {
    Change* c = start_change(!pairs.empty(), ChangeKind::Swapped);
    if (!c) return;
    c->swaps = std::move(pairs);
    c->swap_marks = marks;
}

void FrameList::note_delays(std::vector<int> at, std::vector<double> before) {
    Change* c = start_change(!at.empty(), ChangeKind::Delays);
    if (!c) return;
    c->at = std::move(at);
    c->delays = std::move(before);
}

void FrameList::note_texts(std::vector<int> at, std::vector<FrameText> before) {
    Change* c = start_change(!at.empty(), ChangeKind::Texts);
    if (!c) return;
    c->at = std::move(at);
    c->texts = std::move(before);
}

void FrameList::remove_where(const std::function<bool(int, const FrameEntry&)>& goes) {
    std::vector<int> at;
    std::vector<FrameEntry> out;
    // Removed entries are kept only when a step records them; otherwise they are destroyed here.
    // The indexes are collected either way, so start_change still sees that something went and the
    // history hears of it.
    const bool keep = recording();
    list_.extract_if([&](int i, const FrameEntry& e) { return goes(i, e); },
                     [&](int i, FrameEntry e) {
                         at.push_back(i);
                         if (keep) out.push_back(std::move(e));
                     });
    note_removed(std::move(at), std::move(out));
}

void FrameList::visit(const std::vector<int>& at,
                      const std::function<void(size_t, FrameEntry&)>& fn) {
    size_t k = 0;
    int i = 0;
    for (Node* n = list_.header()->next; n && k < at.size(); n = n->next, ++i)
        if (i == at[k]) fn(k++, n->data);
}

std::vector<FrameEntry> FrameList::take_at(const std::vector<int>& at) {
    ++generation_;
    std::vector<FrameEntry> out;
    out.reserve(at.size());
    size_t k = 0;
    // `k` moves on only when an entry is taken, so each at[k] is compared with the index
    // extract_if passes until it matches.
    list_.extract_if([&](int i, const FrameEntry&) { return k < at.size() && at[k] == i; },
                     [&](int, FrameEntry e) {
                         out.push_back(std::move(e));
                         ++k;
                     });
    return out;
}

void FrameList::put_at(const std::vector<int>& at, std::vector<FrameEntry> entries) {
    ++generation_;
    // Ascending places of the list as it will be: each goes after the node
    // just before its place, found walking on from the last one.
    Node* prev = list_.header();
    int next_index = 0;  // the index the node after `prev` has
    // `at` holds places in the list as it will be after all insertions, ascending. Example: list A
    // B, at = {0, 2}, entries x y: x goes after the header (x A B), then prev walks on to A and y
    // follows it, giving x A y B. Places past the end append at the tail.
    for (size_t k = 0; k < at.size() && k < entries.size(); ++k) {
        while (next_index < at[k] && prev->next) {
            prev = prev->next;
            ++next_index;
        }
        prev = &list_.insert_after(prev, std::move(entries[k]));
        ++next_index;
    }
}

void FrameList::swap_at(const std::vector<std::pair<int, int>>& pairs, bool marks, bool backwards) {
    ++generation_;
    // The pointers are taken once, so every pair names positions as they were when the call began.
    // Only the items and thumbnails trade places; the entries themselves stay, and so do their
    // marks unless `marks` is set.
    std::vector<FrameEntry*> all = entry_pointers();
    const auto n = static_cast<int>(all.size());
    auto one = [&](const std::pair<int, int>& p) {
        if (p.first < 0 || p.second < 0 || p.first >= n || p.second >= n) return;
        FrameEntry& a = *all[static_cast<size_t>(p.first)];
        FrameEntry& b = *all[static_cast<size_t>(p.second)];
        std::swap(a.item, b.item);
        std::swap(a.thumbnail, b.thumbnail);
        if (marks) {
            std::swap(a.selected, b.selected);
            std::swap(a.focused, b.focused);
        }
    };
    // Going backwards plays a recorded series of swaps in reverse, as undoing it needs.
    if (backwards)
        for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) one(*it);
    else
        for (const auto& p : pairs) one(p);
}

void FrameList::swap_frames(const std::vector<std::pair<int, int>>& pairs) {
    swap_at(pairs, false, false);
    // Recorded without marks, matching the swap just done, which left selection and focus in
    // place.
    note_swaps(pairs, false);
}

void FrameList::drop_unused_thumbnails() {
    // A step being made or kept may bring frames back with their thumbnails.
    if (list_.empty() && (!history_ || (history_->size() == 0 && !history_->open())))
        thumbnails_.clear();
}

int FrameList::add_thumbnail(std::string png) {
    thumbnails_.push_back(std::move(png));
    // The new thumbnail's index, which entries store in `thumbnail`.
    return static_cast<int>(thumbnails_.size()) - 1;
}

const std::string& FrameList::thumbnail(int index) const {
    // Out-of-range indexes, -1 included, get this shared empty string.
    static const std::string none;
    if (index < 0 || index >= thumbnail_count()) return none;
    return thumbnails_[static_cast<size_t>(index)];
}

void FrameList::set_selected(int index, bool selected) {
    if (FrameEntry* e = entry(index)) e->selected = selected;
}

void FrameList::set_focus(int index) {
    // Clears the focus everywhere else; an index that matches no entry clears it from all.
    for_each([&](int i, FrameEntry& e) { e.focused = i == index; });
}

void FrameList::select_all() {
    for_each([](int, FrameEntry& e) { e.selected = true; });
}

void FrameList::clear_selection() {
    for_each([](int, FrameEntry& e) { e.selected = false; });
}

int FrameList::selected_count() const {
    int n = 0;
    for_each([&](int, const FrameEntry& e) { n += e.selected ? 1 : 0; });
    return n;
}

int FrameList::focused_frame() const {
    int found = -1;
    for_each([&](int i, const FrameEntry& e) {
        // Only the first match counts, so a stray second focus is ignored.
        if (found < 0 && e.focused && e.selected) found = i;
    });
    return found;
}

int FrameList::single_selected_frame() const {
    int count = 0, first = -1, focused = -1;
    for_each([&](int i, const FrameEntry& e) {
        if (!e.selected) return;
        if (count++ == 0) first = i;
        if (e.focused && focused < 0) focused = i;
    });
    if (count == 1) return first;
    // Several selected with none of them focused gives -1.
    return count > 1 ? focused : -1;
}

std::vector<int> FrameList::selected_indexes() const {
    std::vector<int> out;
    for_each([&](int i, const FrameEntry& e) {
        if (e.selected) out.push_back(i);
    });
    return out;
}

void FrameList::remove_selected() {
    // A full selection goes through remove_all so the thumbnails can be dropped as well.
    if (selected_count() == size()) {
        remove_all();
        return;
    }
    remove_where([](int, const FrameEntry& e) { return e.selected; });
}

void FrameList::remove_all() {
    remove_where([](int, const FrameEntry&) { return true; });
    // The thumbnails stay while a step may bring their frames back.
    drop_unused_thumbnails();
}

void FrameList::remove_every_other(bool odd) {
    remove_where([&](int i, const FrameEntry&) { return (i % 2 == 1) == odd; });
}

void FrameList::remove_transitions() {
    // Every entry must own an item, since `is_transition` is read through it.
    remove_where([](int, const FrameEntry& e) { return e.item->is_transition; });
}

namespace {

// The moved item takes the selection and the focus with it; the list keeps at
// most one focused entry.
void move_into(FrameEntry& from, FrameEntry& to, FrameEntry*& focus) {
    // Entries keep their places; the item and thumbnail move. The target takes the selection and
    // the focus, and `focus` is updated so the next move clears it from here.
    std::swap(from.item, to.item);
    std::swap(from.thumbnail, to.thumbnail);
    from.selected = false;
    from.focused = false;
    if (focus && focus != &to) focus->focused = false;
    to.selected = true;
    to.focused = true;
    focus = &to;
}

FrameEntry* focused_entry(const std::vector<FrameEntry*>& entries) {
    for (FrameEntry* e : entries)
        if (e->focused) return e;
    return nullptr;
}

}  // namespace

bool FrameList::move_left() {
    std::vector<FrameEntry*> entries = entry_pointers();
    FrameEntry* focus = focused_entry(entries);
    std::vector<std::pair<int, int>> pairs;
    bool moved = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]->selected) continue;
        // Index 0 is the first one checked, so this break happens before any move: a block
        // touching the start stays put. Example: selected 2 and 3 become 1 and 2, and the focus
        // ends on the entry moved last.
        if (i == 0) break;
        move_into(*entries[i], *entries[i - 1], focus);
        pairs.emplace_back(static_cast<int>(i), static_cast<int>(i) - 1);
        moved = true;
    }
    // Recorded with marks, because here the selection and focus moved along with the items.
    note_swaps(std::move(pairs), true);
    return moved;
}

bool FrameList::move_right() {
    std::vector<FrameEntry*> entries = entry_pointers();
    FrameEntry* focus = focused_entry(entries);
    std::vector<std::pair<int, int>> pairs;
    bool moved = false;
    for (size_t i = entries.size(); i-- > 0;) {
        if (!entries[i]->selected) continue;
        // Walking from the end, the last index is checked first, so a block touching the end stays
        // put with nothing moved.
        if (i + 1 == entries.size()) break;
        move_into(*entries[i], *entries[i + 1], focus);
        pairs.emplace_back(static_cast<int>(i), static_cast<int>(i) + 1);
        moved = true;
    }
    note_swaps(std::move(pairs), true);
    return moved;
}

std::vector<FrameEntry*> FrameList::entry_pointers() {
    std::vector<FrameEntry*> entries;
    entries.reserve(static_cast<size_t>(size()));
    // Gives direct access by index, which move_left, move_right and swap_at need while they work.
    for_each([&](int, FrameEntry& e) { entries.push_back(&e); });
    return entries;
}

bool FrameList::in_scope(const FrameEntry& e, DelayScope scope) const {
    switch (scope) {
        case DelayScope::Selected:
            return e.selected;
        case DelayScope::All:
            return true;
        case DelayScope::Transitions:
            return e.item->is_transition;
        case DelayScope::NonTransitions:
            return !e.item->is_transition;
        case DelayScope::Focused:
            // Matches focused_frame: focus counts only on a selected entry.
            return e.focused && e.selected;
    }
    return false;
}

void FrameList::edit_delays(const std::function<bool(int, const FrameEntry&)>& picks,
                            const std::function<void(FrameItem&)>& edit) {
    std::vector<int> at;
    std::vector<double> before;
    for_each([&](int i, FrameEntry& e) {
        if (!picks(i, e)) return;
        const double old = e.item->delay;
        edit(*e.item);
        // Only delays that really changed are recorded, compared exactly; an edit that leaves a
        // value as it was adds nothing to the step.
        if (e.item->delay == old) return;
        at.push_back(i);
        before.push_back(old);
    });
    note_delays(std::move(at), std::move(before));
}

void FrameList::edit_texts(const std::function<bool(int, const FrameEntry&)>& picks,
                           const std::function<void(FrameText&)>& edit) {
    std::vector<int> at;
    std::vector<FrameText> before;
    for_each([&](int i, FrameEntry& e) {
        if (!picks(i, e)) return;
        // Copied before the edit so the old settings can be compared with the new ones and kept
        // for undo.
        FrameText old = *e.item->text;
        edit(*e.item->text);
        const FrameText& now = *e.item->text;
        if (now.enabled == old.enabled && now.position == old.position &&
            now.font_name == old.font_name && now.outline_color == old.outline_color &&
            now.color == old.color && now.text == old.text)
            return;
        at.push_back(i);
        before.push_back(std::move(old));
    });
    note_texts(std::move(at), std::move(before));
}

void FrameList::set_delay(double value, DelayScope scope) {
    // Stored at single precision: 0.1 becomes 0.100000001490116. The same value is written to
    // every picked frame and to its label.
    const double v = static_cast<float>(value);
    bool done_focused = false;
    edit_delays(
        [&](int, const FrameEntry& e) {
            if (!in_scope(e, scope) || done_focused) return false;
            // With the Focused scope only the first focused and selected entry is edited.
            if (scope == DelayScope::Focused) done_focused = true;
            return true;
        },
        [&](FrameItem& item) {
            item.delay = v;
            item.delay_label = delay_label(v);
        });
}

void FrameList::add_delay(double delta, DelayScope scope) {
    bool done_focused = false;
    edit_delays(
        [&](int, const FrameEntry& e) {
            if (!in_scope(e, scope) || done_focused) return false;
            if (scope == DelayScope::Focused) done_focused = true;
            return true;
        },
        [&](FrameItem& item) {
            // The sum is rounded to float before clamping, so a result reaching 655.35 or beyond
            // stores the limit itself.
            double v = static_cast<float>(item.delay + delta);
            if (v < 0) v = 0;
            // No longer than a GIF holds: the label never shows what is not written.
            if (v > kMaxFrameDelay) v = kMaxFrameDelay;
            item.delay = v;
            item.delay_label = delay_label(v);
        });
}

void FrameList::set_delays(const std::vector<std::pair<int, double>>& delays) {
    size_t k = 0;
    edit_delays(
        [&](int i, const FrameEntry&) {
            while (k < delays.size() && delays[k].first < i) ++k;
            return k < delays.size() && delays[k].first == i;
        },
        [&](FrameItem& item) {
            // Reads the same `k` that picks just matched, relying on edit_delays calling `edit`
            // straight after `picks` for each entry.
            item.delay = static_cast<float>(delays[k].second);
            item.delay_label = delay_label(item.delay);
        });
}

double FrameList::last_source_delay(double default_delay) const {
    double found = default_delay;
    for_each([&](int, const FrameEntry& e) {
        // Later entries overwrite earlier ones, so the last non-transition in list order wins.
        if (!e.item->is_transition) found = e.item->delay;
    });
    return found;
}

long FrameList::total_ticks() const {
    long sum = 0;
    // Summing per-frame ticks matches what is written: 30 frames of 0.2 s add 30 x 20 = 600
    // hundredths, exactly 6 s.
    for_each([&](int, const FrameEntry& e) { sum += delay_ticks(e.item->delay); });
    return sum;
}

void FrameList::set_position_selected(int position) {
    edit_texts([](int, const FrameEntry& e) { return e.selected; },
               [&](FrameText& t) { t.position = position; });
}

void FrameList::set_position_all(int position) {
    edit_texts([](int, const FrameEntry&) { return true; },
               [&](FrameText& t) { t.position = position; });
}

void FrameList::set_font_all(const std::string& font_name) {
    // Cut once with support::truncate_gbk, so every frame gets the same name.
    const std::string name(support::truncate_gbk(font_name, 15));
    edit_texts([](int, const FrameEntry&) { return true; },
               [&](FrameText& t) { t.font_name = name; });
}

void FrameList::set_color_all(int color_index) {
    // An index outside the table's twelve entries changes nothing.
    if (color_index < 0 || color_index >= 12) return;
    const ColorEntry& c = kColorTable[color_index];
    edit_texts([](int, const FrameEntry&) { return true; },
               [&](FrameText& t) {
                   t.outline_color = c.outline_color;
                   t.color = c.color;
               });
}

namespace {

// The text box: at most 63 characters, then trimmed, at most 127 GBK bytes.
std::string box_text(const std::string& typed) {
    std::string_view v = typed;
    size_t chars = 0, i = 0;
    while (i < v.size() && chars < 63) {
        auto c = static_cast<unsigned char>(v[i]);
        // Counts a character per UTF-8 lead byte: "héllo" is five characters, with é taking two
        // bytes. A stray continuation byte counts as a character of one byte.
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        i += n;
        ++chars;
    }
    // A multi-byte character cut off at the end of the input could leave `i` past the end; this
    // clamp keeps substr within the string.
    if (i > v.size()) i = v.size();
    return std::string(support::truncate_gbk(support::trim(v.substr(0, i)), 127));
}

}  // namespace

void FrameList::set_text_selected(const std::string& text) {
    // Shaped once, so every selected frame gets the same text.
    const std::string t = box_text(text);
    edit_texts([](int, const FrameEntry& e) { return e.selected; },
               [&](FrameText& x) { x.text = t; });
}

void FrameList::set_text_enabled_all(bool enabled) {
    edit_texts([](int, const FrameEntry&) { return true; },
               [&](FrameText& x) { x.enabled = enabled; });
}

std::string count_text(const FrameList& list) {
    return std::to_string(list.size()) + " 张图片";
}

std::string length_text(const FrameList& list) {
    // Example: 600 ticks shows "00:00:06.0" after the label.
    return "动画长度: " + time_text(list.total_ticks());
}

StatusView refresh_status(const FrameList& list, bool text_checked) {
    StatusView v;
    const int n = list.size();
    v.count_text = count_text(list);
    v.output_enabled = n > 0;
    v.show_empty_hint = n == 0;
    v.length_text = length_text(list);

    int selected = 0, first_selected = -1, last_selected = -1;
    // -2 means nothing seen yet; -1 marks selected frames that disagree on position.
    int common_position = -2;
    std::string common_text;
    bool texts_differ = false;
    const FrameEntry* only = nullptr;
    list.for_each([&](int i, const FrameEntry& e) {
        if (!e.selected) return;
        if (selected++ == 0) {
            first_selected = i;
            common_position = e.item->text->position;
            common_text = e.item->text->text;
            only = &e;
        } else {
            if (common_position != e.item->text->position) common_position = -1;
            if (common_text != e.item->text->text) texts_differ = true;
        }
        last_selected = i;
    });
    if (selected == 0) return v;

    v.any_selected = true;
    v.remove_enabled = true;
    v.text_controls_enabled = text_checked;
    if (selected == 1) {
        const FrameItem& item = *only->item;
        // One frame can move left unless it is first, and right unless it is last.
        v.move_left_enabled = n >= 2 && first_selected > 0;
        v.move_right_enabled = n >= 2 && first_selected < n - 1;
        v.position_shown = item.text->position;
        v.text_shown = item.text->text;
        v.font_shown = item.text->font_name;
        std::string text;
        // The image layer's text either way: its fixed notice when it fails.
        if (!image::describe_image_header(item.path, &text) &&
            !image::describe_image(item.path, &text))
            v.log_entry = "无法识别的图片:\r\n" + item.path;
        v.selection_text = text;
    } else {
        // A block can move unless it touches the end it would move towards, matching move_left and
        // move_right.
        v.move_left_enabled = first_selected != 0;
        v.move_right_enabled = last_selected != n - 1;
        // Differing positions, and any still below 0, show no choice in the combo box.
        v.position_shown = common_position >= 0 ? common_position : -1;
        v.text_shown = texts_differ ? std::string() : common_text;
        v.selection_text = "选中了 " + std::to_string(selected) + " 张图片";
    }
    return v;
}

}  // namespace lumivex::frames
