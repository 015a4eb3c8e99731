// From the output panel and the frame list to a running GIF or MP4 output: the
// checks and messages before anything starts, a snapshot of everything the
// worker reads, and the worker itself. The window's save flows and the command
// line both go through here, so the same frames and choices give the same file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames/frame_list.hpp"
#include "image/overlay.hpp"
#include "output/compose.hpp"
#include "output/gif_build.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/worker.hpp"

namespace lumivex::output {

// WebP and APNG: animations in full colour, composed as the GIF is.
enum class OutputKind { Gif, Mp4, Webp, Apng };
// The output's extension: ".gif", ".mp4", ".webp", ".png".
const char* output_extension(OutputKind kind);
// What the GIF's save dialog makes: by the name's extension (".webp", ".png")
// when it has one of the animations', else by the file type chosen (1 GIF,
// 2 WebP, 3 APNG).
OutputKind animation_kind_for(const std::string& path, int file_type);

// What the window (or the command line) hands over when an output starts.
struct JobRequest {
    OutputKind kind = OutputKind::Gif;
    PanelChoices panel;
    image::TextMargins margins;
    std::string output_path;        // the kind's extension is appended when missing
    int mp4_quality = 2;            // 1..4, the save dialog's file type
    int mp4_profile = 2;            // 0 Baseline, 1 Main, 2 High
    bool gif_smaller_file = false;  // the settings' opt-in smaller GIF
    int webp_quality = -1;          // -1 lossless, else lossy at 0..100
    uint64_t gif_max_size = 0;      // bytes; 0: no limit
    support::PromptOwner owner = nullptr;
};

// A job ready to run: owns everything the worker reads, so the list and the
// panel may change while it runs.
struct PreparedJob {
    OutputKind kind = OutputKind::Gif;
    std::vector<FrameSnapshot> frames;
    OutputSettings settings;
    std::shared_ptr<const image::IconOverlay> icon;
    std::string output_path;
    int mp4_quality = 2;
    int mp4_profile = 2;
    int webp_quality = -1;
    uint64_t gif_max_size = 0;
    support::PromptOwner owner = nullptr;
    // A GIF without a size limit: pictures that cannot be read are left out
    // through this (see GifJob).
    std::function<bool(const std::string& path)> leave_out_unreadable;
};

// The checks of the save flows, with their messages: something to output, the
// first frame's size when the panel asks for it, the icon. Nullopt after a
// message.
std::optional<PreparedJob> prepare_job(const JobRequest& request, const frames::FrameList& list);

// Runs the job on the calling thread (a worker). `fonts` outlives the run.
// A GIF under a size limit that had to give something up says what in the
// result's message (Finished).
pipeline::BuildResult run_job(const PreparedJob& job, const image::FontTable& fonts,
                              pipeline::ProgressPort* progress, std::atomic<int>* stop);

// Starts the job on `worker`'s thread; `on_end` receives the result there.
// When no thread can be started the program ends with "启动线程失败", as
// every start of a worker does.
void start_job(pipeline::OutputWorker& worker, std::shared_ptr<const PreparedJob> job,
               const image::FontTable& fonts, pipeline::ProgressPort* progress,
               std::atomic<int>* stop, std::function<void(const pipeline::BuildResult&)> on_end);

}  // namespace lumivex::output
