/*
 * Turns a failed system call, or a look at a file through stat, lstat and access, into a message
 * in plain Chinese. The read and name checks give an empty string when nothing is wrong;
 * replace_case sorts what already sits at an output path and replace_text words that case.
 */
#include "support/problems.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/files.hpp"

namespace lumivex::support {

std::string errno_reason(int err, bool writing) {
    switch (err) {
        case ENOENT:
            // When writing, a missing entry is told as a missing folder, since the file itself is
            // about to be created there.
            return writing ? "保存的文件夹不存在，可能已被删除或移动。请换一个文件夹。"
                           : "文件不存在，可能已被删除或移动。";
        case EACCES:
        case EPERM:
            return writing ? "文件夹不可写：没有在这里保存文件的权限。请换一个文件夹。"
                           : "没有读取权限。请检查文件和它所在文件夹的权限。";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足。请清理磁盘，或换一个磁盘保存。";
        case EROFS:
            return "磁盘是只读的，不能写入。请换一个位置保存。";
        case EISDIR:
            return "这是一个文件夹，不是文件。";
        case ENOTDIR:
            return "路径中有一部分不是文件夹。";
        case ENAMETOOLONG:
            return "文件名或路径太长。请使用短一些的名称。";
        case EMFILE:
        case ENFILE:
            return "打开的文件太多。请关闭一些程序后重试。";
        case ENOMEM:
            return "内存不足。请关闭一些程序，或减少图片的数量或尺寸后重试。";
        case EIO:
            return "读写磁盘时出错，磁盘可能已损坏或被拔出。";
        case EFBIG:
            return "文件太大，这个磁盘放不下这么大的文件。请换一个磁盘保存。";
        case EBUSY:
        case ETXTBSY:
            return "文件正被其他程序使用。请关闭它后重试。";
        case EEXIST:
            return "同名的文件已存在。";
        default:
            return "系统错误（错误号 " + std::to_string(err) + "）。";
    }
}

std::string read_problem(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link is judged by its target, and a dangling one fails here as a
    // missing file.
    if (::stat(path.c_str(), &st) != 0) return errno_reason(errno);
    if (S_ISDIR(st.st_mode)) return "这是一个文件夹，不是文件。";
    if (!S_ISREG(st.st_mode)) return "这不是普通文件（而是管道、设备或套接字），不能作为图片读取。";
    if (::access(path.c_str(), R_OK) != 0) return errno_reason(errno);
    return std::string();
}

std::string file_problem_text(std::string_view action, const std::string& path,
                              std::string_view reason) {
    std::string text(action);
    text += "：\n";
    text += path;
    text += "\n\n";
    text += reason;
    return text;
}

std::string path_length_problem(const std::string& path) {
    if (path.size() > kMaxPathBytes)
        return "路径长度为 " + std::to_string(path.size()) + " 个字节，系统最多支持 " +
               std::to_string(kMaxPathBytes) +
               " 个字节。请使用短一些的路径。\n(一个英文字母占 1 个字节，一个汉字占 3 个字节。)";
    size_t start = 0;
    // The loop runs while start <= size so the part after the last slash is checked too; for
    // "ab/cde" the parts are 0–2 and 3–6, and start ends at 7. Leading, doubled or trailing
    // slashes give empty parts, which always fit.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end - start > kMaxNameBytes)
            return "名称“" + path.substr(start, end - start) + "”长度为 " +
                   std::to_string(end - start) + " 个字节，系统最多支持 " +
                   std::to_string(kMaxNameBytes) +
                   " 个字节。请使用短一些的名称。\n(一个英文字母占 1 个字节，一个汉字占 3 "
                   "个字节。)";
        start = end + 1;
    }
    return std::string();
}

std::string output_name_problem(const std::string& path) {
    if (path.empty()) return "没有给出文件名。";
    // A path ending in '/' is refused even when no such folder exists; the suggestion adds
    // "/动图.gif" after the folder's name.
    if (path.back() == '/' || is_directory(path))
        return "这是一个文件夹。请在文件夹后面加上文件名，例如 " + strip_trailing_slashes(path) +
               "/动图.gif。";
    const std::string_view name = file_name_of(path);
    if (name == "." || name == "..") return "这是一个文件夹。请给出文件名。";
    // ".gif" alone would be a hidden file with no name.
    if (name.front() == '.' && name.find('.', 1) == std::string_view::npos)
        return "文件名只有扩展名“" + std::string(name) + "”。请在它前面加上名称。";
    return path_length_problem(path);
}

ReplaceCase replace_case(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself rather than its target; any failure to look counts as Absent,
    // whatever the error.
    if (::lstat(path.c_str(), &st) != 0) return ReplaceCase::Absent;
    // A link is replaced by the new file, never followed: what it points to
    // stays as it was. Its own owner decides.
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A link to a regular file, or a dangling link whose stat fails, goes on to the owner
        // check; a link to a folder or device is refused.
        if (::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode))
            return ReplaceCase::NotRegular;
    } else if (!S_ISREG(st.st_mode)) {
        return ReplaceCase::NotRegular;
    }
    // root owns nothing of the user's: the owner decides, as a file manager does.
    if (st.st_uid != ::geteuid()) return ReplaceCase::OtherOwner;
    // A link is never reported read-only; for other files only the owner's write bit counts, not
    // the group or other bits.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return ReplaceCase::ReadOnly;
    return ReplaceCase::Replaceable;
}

std::string replace_text(ReplaceCase c, const std::string& path) {
    switch (c) {
        case ReplaceCase::Absent:
            return std::string();
        case ReplaceCase::Replaceable:
            return path + " 已存在。\n要替换它吗？";
        case ReplaceCase::ReadOnly:
            return path + " 已存在。\n\n文件是只读的，仍要替换吗？";
        case ReplaceCase::OtherOwner:
            return file_problem_text("不能替换这个文件", path,
                                     "文件属于其他用户。请换一个文件名或文件夹。");
        case ReplaceCase::NotRegular:
            return file_problem_text(
                "不能替换这个文件", path,
                is_directory(path) ? "这是一个文件夹。请换一个文件名。"
                                   : "这不是普通文件（而是管道、设备或套接字）。请换一个文件名。");
    }
    return std::string();
}

}  // namespace lumivex::support
