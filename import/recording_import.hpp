// A screen recording into the editor: each recorded frame written to the work
// folder as a picture file of its own and added to the frame list with the
// time the screen showed it (its delay cut from the grab times).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "frames/adding.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/recorded.hpp"

namespace lumivex::imports {

struct RecordingImport {
    const pipeline::RecordedFrames* recording = nullptr;
    bool use_png = false;      // files as PNG, else JPEG
    std::string folder;        // the work folder
    long long start_time = 0;  // seconds, names the files
    pipeline::ProgressPort* progress = nullptr;
};

// "<start>-<1001 + i>.<jpg|png>", or the first free "<start>-<1001 + i>-<k>..."
// when a file of that name exists: created exclusively, an existing file is
// never touched. "" when no file could be made.
std::string recording_frame_file(const std::string& folder, long long start, int index,
                                 const char* ext);

// Writes and adds the frames in order until the frame limit (its message),
// a failed write (its message) or `stop`. Stopped when it did not add them all.
pipeline::EndState import_recording(const frames::AddContext& ctx, frames::FramePort& port,
                                    const RecordingImport& job, std::atomic<int>* stop);

}  // namespace lumivex::imports
