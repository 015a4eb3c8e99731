/*
 * Keeps undo and redo steps for the frame list. Changes collect in building_ between the outermost
 * begin and end. end then stores the step in steps_, where done_ divides the done steps from the
 * undone ones. undo and redo replay a step through apply, which swaps each change's stored state
 * with the list's. The constructor passes the list this object and the destructor passes it
 * nullptr. Whenever steps are dropped, work files that no frame or remaining step refers to are
 * deleted.
 */
#include "frames/history.hpp"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>

namespace lumivex::frames {

namespace {

// Strings' own memory beyond the object.
size_t heap_of(const std::string& s) {
    // A capacity of 15 or less is taken to sit inside the string object. Above that, the buffer
    // and its terminator are counted, so capacity 31 counts 32.
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

size_t bytes_of(const FrameText& t) {
    return sizeof(FrameText) + heap_of(t.font_name) + heap_of(t.text);
}

size_t bytes_of(const FrameEntry& e) {
    size_t n = sizeof(FrameEntry);
    if (e.item) {
        n += sizeof(FrameItem) + heap_of(e.item->path) + heap_of(e.item->delay_label) +
             heap_of(e.item->file_name);
        if (e.item->text) n += bytes_of(*e.item->text);
    }
    return n;
}

size_t bytes_of(const Change& c) {
    // Unused vector slots are counted bare. Used entries and texts are added below through
    // bytes_of, which already includes their own size, so nothing is counted twice.
    size_t n = sizeof(Change) + c.at.capacity() * sizeof(int) +
               c.swaps.capacity() * sizeof(std::pair<int, int>) +
               c.delays.capacity() * sizeof(double) +
               (c.entries.capacity() - c.entries.size()) * sizeof(FrameEntry) +
               (c.texts.capacity() - c.texts.size()) * sizeof(FrameText);
    for (const FrameEntry& e : c.entries) n += bytes_of(e);
    for (const FrameText& t : c.texts) n += bytes_of(t);
    return n;
}

// Paths of the frames a step holds out of the list; their files may still be needed for a replay.
void held_paths(const Step& step, std::vector<std::string>& out) {
    for (const Change& c : step.changes)
        for (const FrameEntry& e : c.entries)
            if (e.item) out.push_back(e.item->path);
}

bool structural(const Step& step) {
    return std::any_of(step.changes.begin(), step.changes.end(), [](const Change& c) {
        return c.kind == Change::Kind::Inserted || c.kind == Change::Kind::Removed;
    });
}

}  // namespace

// A limit of at least 1 keeps the newest step through end's trimming.
History::History(FrameList& list, size_t limit) : list_(list), limit_(std::max<size_t>(limit, 1)) {
    list_.attach_history(this);
}

History::~History() {
    list_.attach_history(nullptr);
}

void History::begin(std::string name, std::string key) {
    // Only the outermost begin starts a step, so a nested call's name and key are ignored.
    if (depth_++ > 0) return;
    building_ = Step{};
    building_.name = std::move(name);
    building_.key = std::move(key);
}

void History::end() {
    // An end without a begin is ignored, and only the outermost end finishes the step.
    if (depth_ == 0 || --depth_ > 0) return;
    Step step = std::move(building_);
    building_ = Step{};
    // An empty step returns before the undone steps are dropped, so an edit that changed nothing
    // keeps redo available.
    if (step.changes.empty()) return;
    step.made = std::chrono::steady_clock::now();
    // This is measured before drop_steps, which always leaves done_ equal to the size. A step only
    // joins the last one when nothing was undone, so no edit is folded in across an undo.
    const bool nothing_undone = done_ == steps_.size();
    // A new edit: the steps undone before it can no longer come back.
    drop_steps(done_, steps_.size());
    // Typing with key "text" 1.5 s after the last such step joins it. Because made moves forward,
    // a burst keeps joining as long as each gap stays under 2 s.
    if (nothing_undone && !step.key.empty() && !steps_.empty() && steps_.back().key == step.key &&
        step.made - steps_.back().made < std::chrono::seconds(2)) {
        Step& last = steps_.back();
        for (Change& c : step.changes) last.changes.push_back(std::move(c));
        last.made = step.made;
        return;
    }
    steps_.push_back(std::move(step));
    done_ = steps_.size();
    // With the limit at 100, a 101st step drops the oldest one; drop_steps shifts done_ to match.
    if (steps_.size() > limit_) drop_steps(0, steps_.size() - limit_);
}

void History::add_setting(std::function<void(bool back)> setting, const std::string& name) {
    // During a replay a setting callback may change the setting again; that must not record a new
    // step.
    if (replaying_) return;
    begin(name);
    Change c;
    c.kind = Change::Kind::Setting;
    c.setting = std::move(setting);
    building_.changes.push_back(std::move(c));
    end();
}

std::string History::undo_name() const {
    return can_undo() ? steps_[done_ - 1].name : std::string();
}

std::string History::redo_name() const {
    return can_redo() ? steps_[done_].name : std::string();
}

bool History::undo() {
    if (!can_undo()) return false;
    apply(steps_[--done_], true);
    return true;
}

bool History::redo() {
    if (!can_redo()) return false;
    apply(steps_[done_++], false);
    return true;
}

// replaying_ makes add_setting and changed_outside ignore the list changes that the replay itself
// causes.
void History::apply(Step& step, bool back) {
    replaying_ = true;
    // Frames that come back come with their selection; the rest lose theirs,
    // so what the step touched is what is selected.
    if (structural(step))
        list_.for_each([](int, FrameEntry& e) {
            e.selected = false;
            e.focused = false;
        });
    ++list_.generation_;
    auto one = [&](Change& c) {
        using Kind = Change::Kind;
        // Undoing a removal or redoing an insertion puts frames back; the other two cases take
        // them out.
        const bool put_back = (c.kind == Kind::Removed) == back;
        switch (c.kind) {
            case Kind::Inserted:
            case Kind::Removed:
                if (put_back) {
                    list_.put_at(c.at, std::move(c.entries));
                    // A moved-from vector is valid but unspecified, so it is cleared to leave the
                    // change holding nothing.
                    c.entries.clear();
                } else {
                    c.entries = list_.take_at(c.at);
                }
                break;
            case Kind::Swapped:
                list_.swap_at(c.swaps, c.swap_marks, back);
                break;
            case Kind::Delays:
                list_.visit(c.at, [&](size_t k, FrameEntry& e) {
                    // The swap leaves c.delays with the value the list no longer holds, ready for
                    // the opposite direction. The label is rebuilt from the new delay.
                    std::swap(e.item->delay, c.delays[k]);
                    e.item->delay_label = delay_label(e.item->delay);
                });
                break;
            case Kind::Texts:
                list_.visit(c.at,
                            [&](size_t k, FrameEntry& e) { std::swap(*e.item->text, c.texts[k]); });
                break;
            case Kind::Setting:
                if (c.setting) c.setting(back);
                break;
        }
    };
    // Undo replays the changes last to first, so each one meets the list as it stood right after
    // that change was made.
    if (back)
        for (auto it = step.changes.rbegin(); it != step.changes.rend(); ++it) one(*it);
    else
        for (Change& c : step.changes) one(c);
    replaying_ = false;
}

void History::clear() {
    drop_steps(0, steps_.size());
    list_.drop_unused_thumbnails();
}

void History::changed_outside() {
    // An edit made without a step means the stored places no longer fit the list, so every step
    // goes.
    if (replaying_ || steps_.empty()) return;
    drop_steps(0, steps_.size());
}

size_t History::bytes() const {
    size_t n = 0;
    for (const Step& s : steps_) {
        n += sizeof(Step) + heap_of(s.name) + heap_of(s.key) +
             (s.changes.capacity() - s.changes.size()) * sizeof(Change);
        for (const Change& c : s.changes) n += bytes_of(c);
    }
    return n;
}

void History::drop_steps(size_t from, size_t to) {
    // Drops steps_[from, to); a range that is empty or too long does nothing. The paths are
    // gathered before the erase.
    if (from >= to || to > steps_.size()) return;
    std::vector<std::string> paths;
    for (size_t i = from; i < to; ++i) held_paths(steps_[i], paths);
    const auto first = steps_.begin() + static_cast<std::ptrdiff_t>(from);
    steps_.erase(first, first + static_cast<std::ptrdiff_t>(to - from));
    // With done_ 5, dropping [0,2) leaves 3; with done_ 3, dropping [2,6) leaves 2. A done_ at or
    // below from is unchanged.
    if (done_ > from) done_ = done_ >= to ? done_ - (to - from) : from;
    release_files(std::move(paths));
}

void History::release_files(std::vector<std::string> paths) {
    if (own_folder_.empty() || paths.empty()) return;
    // The trailing slash stops folder /w from matching /w2/x.
    const std::string prefix = own_folder_ + "/";
    std::unordered_set<std::string> candidates;
    for (std::string& p : paths)
        if (p.compare(0, prefix.size(), prefix) == 0) candidates.insert(std::move(p));
    if (candidates.empty()) return;
    // Still needed: by the list, by a step that stays, by the one being made.
    list_.for_each([&](int, const FrameEntry& e) { candidates.erase(e.item->path); });
    std::vector<std::string> kept;
    for (const Step& s : steps_) held_paths(s, kept);
    held_paths(building_, kept);
    for (const std::string& p : kept) candidates.erase(p);
    // Only files that nothing still refers to are unlinked; a failed unlink is ignored.
    for (const std::string& p : candidates) ::unlink(p.c_str());
}

}  // namespace lumivex::frames
