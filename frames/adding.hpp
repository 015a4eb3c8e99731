// Turning image files into frames: probing, thumbnails, the refusals that go to
// the message log, the chooser's and the drop's batches with their redirects of
// animated GIFs and videos to the imports, and the frame limit.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames/frame_list.hpp"
#include "platform/magick_handles.hpp"
#include "platform/message_log.hpp"
#include "support/owner_thread.hpp"
#include "support/prompter.hpp"

namespace lumivex::frames {

// What the main window's text panel gives a new frame.
struct TextDefaults {
    bool text_checked = false;  // "加文字"
    int color_index = kDefaultColorIndex;
    std::string font_name;  // the font combo box's text; "" when it is empty
};

// Everything adding images works with.
// What adding needs besides the list, which stays with its owner's thread:
// workers get this and a port.
struct AddContext {
    platform::MessageLog& log;
    TextDefaults text;
    std::string service_host;  // the product web site's host, for the refusal text
    support::PromptOwner owner = nullptr;
    // Status field 1 ("加载图片: 3 / 10").
    std::function<void(const std::string&)> status;
    // False where nobody sees thumbnails (the command line's imports, whose
    // frame files were just written by the import itself): the frame is then
    // checked by its header probe only.
    bool thumbnails = true;
    // Without thumbnails: still decode each picture whole once, so a damaged
    // one is refused as it is added (the command line's builds).
    bool decode_check = false;
    // The refusal of an animated GIF names the way to import it: the window's
    // button, or the command line's import-gif.
    bool command_line = false;
};

// Where animated GIFs and videos go instead of the frame list.
struct ImportRedirects {
    std::function<void(bool insert, int focus, const std::string& path)> import_gif;
    std::function<void(const std::string& path)> import_video;
};

// The frame of a new image with the panel's text settings.
std::unique_ptr<FrameItem> new_frame_item(const std::string& path, double delay,
                                          const TextDefaults& text, bool is_transition);

// A new frame checked (probe, size, refusals to the log) and with its
// thumbnail, not yet in the list. Making one reads files and decodes the
// picture: any thread may do it.
struct PreparedFrame {
    std::unique_ptr<FrameItem> item;
    std::string thumbnail_png;
    bool has_thumbnail = false;
};
std::optional<PreparedFrame> prepare_frame(const AddContext& ctx, std::unique_ptr<FrameItem> item);
std::optional<PreparedFrame> prepare_image(const AddContext& ctx, const std::string& path,
                                           double delay);
// Decodes the picture whole; a damaged one is refused with the adding's
// message to the log. True when accepted.
bool picture_checked_or_log(const AddContext& ctx, const std::string& path);
// Puts a prepared frame into the list: only on the list owner's thread.
// index -1 appends; otherwise the new frame becomes frame `index`.
void commit_frame(FrameList& list, int index, PreparedFrame frame);

// Where a worker (an import) puts its frames: the list belongs to the owner's
// thread, so the worker hands each frame over and waits until it is in.
class FramePort {
  public:
    virtual ~FramePort() = default;
    virtual int frame_count() = 0;
    virtual void commit(int index, PreparedFrame frame) = 0;
};

// A port to a list: directly (the command line, where the worker's caller
// only waits), or through the owner's thread (the window).
class ListFramePort : public FramePort {
  public:
    explicit ListFramePort(FrameList& list, support::OwnerThread* owner = nullptr);
    int frame_count() override;
    void commit(int index, PreparedFrame frame) override;

  private:
    FrameList& list_;
    support::OwnerThread* owner_;
};

// Prepare and commit on the owner's thread. index -1 appends; otherwise the
// new frame becomes frame `index`. 1 added, 0 refused (the reason is in the log).
int add_image(FrameList& list, const AddContext& ctx, int index, const std::string& path,
              double delay);
// A frame made elsewhere (a saved project) through the same checks as an
// added image; its thumbnail carries the transition mark when it is one.
int add_frame_item(FrameList& list, const AddContext& ctx, int index,
                   std::unique_ptr<FrameItem> item);

// "最多可以添加 1900 张图片".
void show_frame_limit(const AddContext& ctx);

// A batch of pictures to add, decided on the list owner's thread; the pictures
// are then prepared on any thread and handed to the list through a port.
struct AddBatch {
    std::vector<std::string> files;
    double delay = 0;
    int at = -1;                   // -1 appends; else the first new frame's index
    bool count_in_status = false;  // "加载图片: k / n" rather than "加载图片中..."
    int list_size = 0;             // the list's size when the batch was planned
};
// The chooser's batch, or nothing when the file went to the GIF import.
std::optional<AddBatch> plan_chosen_images(const FrameList& list,
                                           const std::vector<std::string>& files, bool insert,
                                           double default_delay, const ImportRedirects& redirects);
// The drop's batch (refused files named in the log), or nothing when the one
// file went to an import.
std::optional<AddBatch> plan_dropped_files(const FrameList& list, const AddContext& ctx,
                                           const std::vector<std::string>& files,
                                           double default_delay, const ImportRedirects& redirects);
// Prepares and commits the batch's pictures in order, up to the frame limit
// (then its message) or until `stop` is set. Reads nothing of the list: any
// thread may run it while the list owner only commits. Returns how many were added.
int run_add_batch(const AddContext& ctx, const AddBatch& batch, FramePort& port,
                  const std::atomic<int>* stop);

// The chooser's files: one animated GIF goes to the GIF import, everything else
// is added in order, appended or (insert) in front of the focused frame.
void add_chosen_images(FrameList& list, const AddContext& ctx,
                       const std::vector<std::string>& files, bool insert, double default_delay,
                       const ImportRedirects& redirects);

// The log entries of dropped files that are not added: missing, or without a
// picture's ending (the path follows).
inline const char* const kMissingFileEntry = "文件不存在:\r\n";
inline const char* const kUnsupportedFileEntry = "不支持的文件类型:\r\n";
inline const char* const kTooLongPathEntry =
    "文件路径太长(路径最多 4095 个字节，每个名称最多 255 个字节):\r\n";
// Dropped files: one animated GIF or one video goes to its import; otherwise
// the files with an image ending are appended, and the others named in the log.
void add_dropped_files(FrameList& list, const AddContext& ctx,
                       const std::vector<std::string>& files, double default_delay,
                       const ImportRedirects& redirects);

// An animated GIF as the image library sees it: a delay or several images.
bool is_animated_gif_file(const std::string& path);
bool has_video_ending(const std::string& path);
bool has_image_ending(const std::string& path);

// The 16 x 16 transition mark laid on thumbnails of transition frames.
platform::WandPtr transition_mark();

}  // namespace lumivex::frames
