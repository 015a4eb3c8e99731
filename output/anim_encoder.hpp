// Animated WebP and APNG from the frame list: the frames composed exactly as
// for the GIF (size, stamps, transitions, fill), in full colour, each shown
// for its own delay, the loop count as the panel says. WebP goes through
// libwebp's animation encoder (lossless, or lossy at a quality), APNG through
// FFmpeg's apng encoder and muxer.
#pragma once

#include "output/gif_build.hpp"
#include "pipeline/progress.hpp"

namespace lumivex::output {

enum class AnimFormat { Webp, Apng };

struct AnimJob : FrameJob {
    AnimFormat format = AnimFormat::Webp;
    // WebP: -1 lossless, else lossy at 0..100.
    int quality = -1;
};

// Written beside the output under a hidden name and renamed over it when
// complete; a stop or a failure leaves an earlier file of the name as it was.
pipeline::BuildResult anim_encode_frames(const AnimJob& job);

// The delays as the formats keep them: WebP in milliseconds, APNG in
// hundredths of a second, both from the frame's delay as the GIF rounds it.
int webp_duration_ms(double delay);

}  // namespace lumivex::output
