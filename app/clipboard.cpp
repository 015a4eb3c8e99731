/*
 * Puts a made file on the clipboard in two forms. One is its address, for file managers. The
 * other, for a few known endings, is its raw bytes under that type. The file is opened at its end
 * to learn its size, and Qt's clipboard takes ownership of the mime data it is given.
 */
#include "app/clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::app {

namespace {

// Bigger files go by their address alone: a chat program would not take them.
constexpr std::streamoff kMaxBytesOnClipboard = 256LL * 1024 * 1024;

}  // namespace

// The endings are compared without regard to case. Any other ending, such as .jpg, gives the empty
// string, so only the address is offered.
std::string clipboard_type_of(const std::string& path) {
    if (support::ends_with_nocase(path, ".gif")) return "image/gif";
    if (support::ends_with_nocase(path, ".webp")) return "image/webp";
    if (support::ends_with_nocase(path, ".png")) return "image/png";
    if (support::ends_with_nocase(path, ".mp4")) return "video/mp4";
    return std::string();
}

bool copy_file_to_clipboard(const std::string& path, std::string* error) {
    // Opening with ate places the stream at the end, so tellg gives the size without reading the
    // file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        // If read_problem gives an empty reason, a general one is used in its place.
        const std::string why = support::read_problem(path);
        *error = support::file_problem_text("无法复制到剪贴板", path,
                                            why.empty() ? "文件无法读取。" : why);
        return false;
    }
    const std::streamoff size = in.tellg();
    auto* data = new QMimeData;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    data->setUrls({url});
    // GNOME's file managers read this form as the word copy, a newline, then the encoded URL.
    data->setData("x-special/gnome-copied-files", "copy\n" + url.toEncoded());
    const std::string type = clipboard_type_of(path);
    // A negative size means tellg failed. A file of, say, 300 MiB is over the limit and goes by
    // its address alone.
    if (!type.empty() && size >= 0 && size <= kMaxBytesOnClipboard) {
        // The stream is moved back to the start because it was opened at the end.
        in.seekg(0);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string all = bytes.str();
        data->setData(QString::fromStdString(type),
                      QByteArray(all.data(), static_cast<qsizetype>(all.size())));
        // An APNG is a PNG to programs that know no animation.
        if (type == "image/png")
            data->setData("image/apng", QByteArray(all.data(), static_cast<qsizetype>(all.size())));
    }
    QGuiApplication::clipboard()->setMimeData(data);
    return true;
}

}  // namespace lumivex::app
