// Undo and redo for the frame list. A step keeps the changes an edit made,
// not copies of the list: the frames a removal took out (moved, not copied),
// where frames went in, which places swapped, the delays or texts an edit
// replaced, and for the panels' settings a function that sets them back.
// Taking a step back or forth swaps what it keeps with what the list holds,
// so the same change serves both ways.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frames/frame_list.hpp"

namespace lumivex::frames {

struct Change {
    using Kind = ChangeKind;
    Kind kind = Kind::Inserted;
    // Ascending places: of the frames that went in (in the list after), that
    // went out (in the list before), whose delays or texts changed.
    std::vector<int> at;
    // The frames out of the list: a removal's while it stands, an insertion's
    // while it is undone.
    std::vector<FrameEntry> entries;
    // Places swapped in this order, with their selection and focus when
    // `swap_marks`.
    std::vector<std::pair<int, int>> swaps;
    bool swap_marks = false;
    // The values the list does not hold now, one per place.
    std::vector<double> delays;
    std::vector<FrameText> texts;
    // A setting outside the list: true to put back the earlier value, false
    // for the later.
    std::function<void(bool back)> setting;
};

struct Step {
    std::string name;
    std::vector<Change> changes;
    // Edits of one kind made one after another (typing in the text box) make
    // one step: a later one with the same key joins an open step's neighbour.
    std::string key;
    std::chrono::steady_clock::time_point made;
};

class History {
  public:
    // The fewest steps kept; older ones leave.
    static constexpr size_t kDefaultLimit = 100;

    explicit History(FrameList& list, size_t limit = kDefaultLimit);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Frames' files under this folder (the program's work folder) are
    // removed when the last step or frame that needs them goes. Empty: none.
    void set_own_folder(std::string folder) { own_folder_ = std::move(folder); }

    // Opens a step: every change to the list until end() belongs to it.
    // Nested calls join the open step (an edit made while an import runs).
    // A `key` lets a step join the last one when that has the same key and
    // was made less than two seconds before (typing in the text box).
    void begin(std::string name, std::string key = {});
    void end();
    bool open() const { return depth_ > 0; }
    // A setting outside the list changed: part of the open step, or a step
    // of its own named `name`.
    void add_setting(std::function<void(bool back)> setting, const std::string& name);

    bool can_undo() const { return done_ > 0 && !open(); }
    bool can_redo() const { return done_ < steps_.size() && !open(); }
    // The step an undo or a redo would take ("" when none).
    std::string undo_name() const;
    std::string redo_name() const;
    bool undo();
    bool redo();
    // Every step goes (the list is a new starting point).
    void clear();
    size_t size() const { return steps_.size(); }
    size_t limit() const { return limit_; }
    // What the steps hold, in bytes, roughly (the frames they keep out of the
    // list counted with their strings, not their thumbnails).
    size_t bytes() const;

    // The list's changes while a step is open; nullptr else.
    Step* recording() { return open() ? &building_ : nullptr; }
    // The list changed with no step open: the steps no longer fit it.
    void changed_outside();

  private:
    void apply(Step& step, bool back);
    void drop_steps(size_t from, size_t to);
    void release_files(std::vector<std::string> paths);

    FrameList& list_;
    size_t limit_;
    std::deque<Step> steps_;
    size_t done_ = 0;  // steps_[0, done_) are done, the rest undone
    int depth_ = 0;
    Step building_;
    bool replaying_ = false;
    std::string own_folder_;
};

// Edits of the list as the window names them, for "撤销 <step>".
namespace step_names {
inline constexpr const char* kAddImages = "添加图片";
inline constexpr const char* kInsertImages = "插入图片";
inline constexpr const char* kImportGif = "导入GIF";
inline constexpr const char* kImportVideo = "导入视频";
inline constexpr const char* kImportRecording = "导入录制";
inline constexpr const char* kRemoveSelected = "移除选中";
inline constexpr const char* kRemoveAll = "移除全部";
inline constexpr const char* kRemoveOdd = "移除图片1, 3, 5";
inline constexpr const char* kRemoveEven = "移除图片2, 4, 6";
inline constexpr const char* kMoveLeft = "左移";
inline constexpr const char* kMoveRight = "右移";
inline constexpr const char* kDelay = "调整延迟";
inline constexpr const char* kAddTransitions = "添加过渡动画";
inline constexpr const char* kRemoveTransitions = "删除过渡动画";
inline constexpr const char* kTextPosition = "文字位置";
inline constexpr const char* kText = "文字";
inline constexpr const char* kFont = "字体";
inline constexpr const char* kColor = "文字颜色";
inline constexpr const char* kTextOn = "加文字";
inline constexpr const char* kIcon = "图标";
inline constexpr const char* kReverse = "倒放";
inline constexpr const char* kYoyo = "来回播放";
inline constexpr const char* kSpeed = "调整速度";
inline constexpr const char* kDropDuplicates = "删除重复帧";
inline constexpr const char* kCrop = "裁剪";
}  // namespace step_names

}  // namespace lumivex::frames
