// A folder of the fuzzing process's own for targets that parse files: on a
// memory file system when there is one (they write on every input), removed
// with its contents when the process exits.
#pragma once

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumivex::fuzz {

// A plain array: the exit handler runs after static strings are destroyed.
inline char g_scratch_path[64];

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

inline void remove_scratch_folder() {
    if (g_scratch_path[0]) ::nftw(g_scratch_path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

inline const std::string& scratch_folder() {
    static const std::string path = [] {
        struct stat st {};
        const bool shm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode);
        std::string tmpl = std::string(shm ? "/dev/shm" : "/tmp") + "/lvx-fuzz-XXXXXX";
        if (tmpl.size() >= sizeof g_scratch_path || !::mkdtemp(tmpl.data())) std::abort();
        std::memcpy(g_scratch_path, tmpl.c_str(), tmpl.size() + 1);
        std::atexit(remove_scratch_folder);
        return tmpl;
    }();
    return path;
}

inline void write_scratch_file(const std::string& path, const void* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace lumivex::fuzz
