// What went wrong with a file, told so a user can act on it: plain Chinese
// built from the system's error number or from a look at the file itself,
// never a library's own words (those go to the message log: note_detail).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivex::support {

// The system's limits: a path of PATH_MAX bytes less its terminating NUL, a
// name (one part of a path) of NAME_MAX bytes.
constexpr size_t kMaxPathBytes = 4095;
constexpr size_t kMaxNameBytes = 255;

// Why a system call failed, for the user: what is wrong and, where it helps,
// what to do. `writing`: it failed while creating or writing a file.
std::string errno_reason(int err, bool writing = false);

// Why `path` cannot be read as a file, or "" when nothing visible stops it:
// missing or deleted, a folder, not a regular file (a pipe, a device), no
// permission to read it or to enter its folder.
std::string read_problem(const std::string& path);

// "ACTION：\nPATH\n\nREASON": which file, what happened, why.
std::string file_problem_text(std::string_view action, const std::string& path,
                              std::string_view reason);

// Why `path` cannot be an output file's name, or "": a folder (or a name that
// ends with '/'), a name that is only an extension (".gif"), a name or a path
// longer than the system allows.
std::string output_name_problem(const std::string& path);

// Why a path is longer than the system allows, or "" when it fits.
std::string path_length_problem(const std::string& path);

// What replacing an existing output file means.
enum class ReplaceCase {
    Absent,       // nothing there yet
    Replaceable,  // the user's own writable file
    ReadOnly,     // the user's own file without write permission: ask first
    OtherOwner,   // somebody else's file: refused
    NotRegular,   // a folder, a pipe, a device: refused
};
ReplaceCase replace_case(const std::string& path);
// The message of a refused case (OtherOwner, NotRegular), the question of
// ReadOnly and Replaceable; "" for Absent.
std::string replace_text(ReplaceCase c, const std::string& path);

}  // namespace lumivex::support
