// How the program tells the user something and asks a yes/no question, and how
// it ends after a fatal condition. The window shows a message box, the command
// line prints to stderr, tests script the answers. Defined here, at the bottom
// of the dependency order, so every library can report through it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumivex::support {

enum class PromptIcon { None, Information, Warning, Error, Question };
// YesNoCopy: a question with a third button, "复制到剪贴板" (answer Copy).
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCopy };
enum class PromptAnswer { Ok, Cancel, Yes, No, Copy };

// An opaque owner window; nullptr means "no owner" (start-up messages).
using PromptOwner = const void*;

class Prompter {
  public:
    virtual ~Prompter() = default;
    virtual PromptAnswer show(PromptOwner owner, std::string_view text, std::string_view caption,
                              PromptIcon icon, PromptButtons buttons) = 0;
};

// The default answer a prompter without a user gives: OK, or Yes for a question.
PromptAnswer default_answer(PromptButtons buttons);

// Prints "caption: text" to stderr and takes the default answer.
class StderrPrompter : public Prompter {
  public:
    PromptAnswer show(PromptOwner owner, std::string_view text, std::string_view caption,
                      PromptIcon icon, PromptButtons buttons) override;
};

// The process-wide prompter (a StderrPrompter until one is installed). The
// caller keeps an installed prompter alive while it is installed.
Prompter& prompter();
void set_prompter(Prompter* p);

// Shorthand for a message with an OK button.
PromptAnswer prompt(std::string_view text, std::string_view caption, PromptIcon icon,
                    PromptOwner owner = nullptr);

// The library's own words behind a failure told to the user (an FFmpeg or
// ImageMagick text, a function's name): kept for the message log and the
// command line's --verbose, never put into a message box. Thread-safe.
void note_detail(std::string_view text);
// Where those words go (the window's log, stderr); none: they are dropped.
void set_detail_sink(std::function<void(const std::string&)> sink);

// Ends the process with `code`, unless the front end set another code for every
// fatal exit (the command-line tool ends with 1). Flushes stdio first.
[[noreturn]] void fatal_exit(int code);
void set_fatal_exit_code(int code);

// Shows the message through the prompter, then fatal_exit(code).
[[noreturn]] void fatal_message(std::string_view text, std::string_view caption, PromptIcon icon,
                                int code = -1, PromptOwner owner = nullptr);

}  // namespace lumivex::support
