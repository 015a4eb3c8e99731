// A GIF fitted under a file size: the best picture that fits, found by trials
// that give up a little more each time. First the smaller-file encoding, then
// fewer colours, then a smaller size, then fewer frames (every other frame
// dropped, its delay given to the one before). A trial is first estimated from
// a sample of the frames and built whole only when the sample says it may fit;
// each build is the ordinary bounded GIF build into a hidden file beside the
// output, and only a build that fits takes the output's name. Once a step
// fits, sizes or colour counts between it and the step before are tried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/gif_build.hpp"
#include "pipeline/progress.hpp"

namespace lumivex::output {

// "300K", "1.5M", "204800" (bytes); nullopt unless above 0 and below 4 GB.
std::optional<uint64_t> parse_size_limit(const std::string& text);
// 300 KB, 1.5 MB: for the messages.
std::string size_text(uint64_t bytes);

// One trial: what it changes from what was asked.
struct SizeTrial {
    bool smaller_file = false;
    int color_count = 0;      // 0: as asked
    int scale_percent = 100;  // of the output size
    int frame_halvings = 0;   // times every other frame was dropped
    std::string label;        // for the progress ("更少的颜色: 64 色")
};
// The ladder of trials for the job's settings, mildest first.
std::vector<SizeTrial> size_trials(const OutputSettings& settings, int frame_count);
// The job as the trial builds it.
GifJob trial_job(const GifJob& job, const SizeTrial& trial);

struct SizedResult {
    pipeline::BuildResult result;
    uint64_t size = 0;    // of the file written
    std::string changes;  // what was given up, "" when nothing
};
// Builds `job` into job.output_path at most `limit` bytes. Failed, with the
// message told, when even the last trial does not fit.
SizedResult gif_build_under(const GifJob& job, uint64_t limit);

}  // namespace lumivex::output
