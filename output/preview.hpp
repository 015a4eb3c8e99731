// The preview: every frame composed as the GIF build would make it, encoded
// as a small JPEG in memory, for the player to show one after another with its
// delay. Two builders: the plain one, and the one for the de-ghosting
// background, which optimises layers as the GIF build does.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/job.hpp"

namespace lumivex::output {

struct PreviewFrames {
    std::vector<std::string> blobs;  // an encoded picture per frame
    std::vector<float> delays;       // seconds
};

// Builds the preview of a prepared job (its kind and path are not used).
// `status` receives the progress line; nullopt when stopped (nothing to show)
// or when a frame could not be composed (its message was shown).
std::optional<PreviewFrames> build_preview(const PreparedJob& job, const image::FontTable& fonts,
                                           const std::function<void(const std::string&)>& status,
                                           const std::atomic<int>* stop);

// How long the player shows a frame: its delay less 10 ms for decoding and
// drawing, and 90 ms for delays under 30 ms.
int preview_wait_ms(double delay);
// Rounds the player plays for the loop choice (0: until the window closes).
int preview_rounds(int loop_count);
// Where a pw x ph picture goes in a cw x ch window: scaled down to fit inside
// an 8-pixel border when larger, never enlarged, centred.
struct PreviewPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
PreviewPlace preview_place(int cw, int ch, int pw, int ph);

}  // namespace lumivex::output
