// The message log: problems met while working through a batch of files, listed
// instead of interrupting the batch with message boxes. The window shows this
// text; the command line prints each entry.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace lumivex::platform {

class MessageLog {
  public:
    // Appends the entry and a blank line, and makes the log visible.
    void log_text(const std::string& text);
    // Appends the words of a library behind a failure the user was told of
    // in a box ("详细信息: ..."), without bringing the log up.
    void log_detail(const std::string& text);
    std::string text() const;
    bool visible() const;
    // F2: shown when hidden, hidden when shown.
    void toggle();
    // The close box: hidden, nothing lost.
    void hide();
    int entries() const;
    // Called after every entry with the entry's text and whether it brings
    // the log up (from the logging thread).
    using Listener = std::function<void(const std::string& entry, bool show)>;
    void set_listener(Listener listener);

  private:
    mutable std::mutex mutex_;
    std::string text_;
    bool visible_ = false;
    int entries_ = 0;
    Listener listener_;
    void append(const std::string& text, bool show);
};

}  // namespace lumivex::platform
