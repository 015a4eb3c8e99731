// The video import's arithmetic on what a container reports (size, average
// frame rate, duration: any value, 0, negative, huge, AV_NOPTS_VALUE) and on
// what the dialog's edits hold: no overflow, no division by zero, no float
// to int conversion out of range, and plans inside the video.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <string>

#include "import/video_import.hpp"

namespace {

using namespace lumivex::imports;

// Container values: often small and plain, sometimes anything at all.
int some_int(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange(-2, 4096);
        case 1:
            return in.PickValueInArray({0, 1, -1, INT_MAX, INT_MIN, 1000, 1001, 30000});
        default:
            return in.ConsumeIntegral<int>();
    }
}

int64_t some_duration(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return in.ConsumeIntegralInRange<int64_t>(-1000, 100000000000);
        case 1:
            return in.PickValueInArray<int64_t>(
                {INT64_MIN, INT64_MAX, 0, 999, 1000, 1000000, INT64_MAX / 1000});
        default:
            return in.ConsumeIntegral<int64_t>();
    }
}

// An edit's text: usually digits, sometimes anything.
std::string edit_text(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(6);
    return std::to_string(in.ConsumeIntegralInRange(0, 99999));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    VideoValues v;
    v.width = some_int(in);
    v.height = some_int(in);
    v.rate_num = some_int(in);
    v.rate_den = some_int(in);
    v.duration = some_duration(in);
    v.codec = in.ConsumeRandomLengthString(16);

    VideoInfo info;
    std::string error;
    if (!video_info_from(v, &info, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (info.fps < 1 || info.width < 1 || info.height < 1 || info.duration_ms < 1 ||
        info.total_frames < 0 || info.total_frames > INT_MAX || info.duration_s > info.total_frames)
        __builtin_trap();
    video_info_text(info);

    VideoChoices c;
    c.start = in.ConsumeBool() ? std::string() : edit_text(in);
    c.end = in.ConsumeBool() ? std::string() : edit_text(in);
    c.width = edit_text(in);
    c.height = edit_text(in);
    c.ratio_index = some_int(in);
    const VideoPlan plan = recalculate(info, c);
    if (plan.span_frames < 0 || plan.span_frames > info.total_frames || plan.n < 1 || plan.n > 9 ||
        plan.expected < 0 || plan.expected > plan.span_frames)
        __builtin_trap();
    if (frames_before(info, plan.start) < 0) __builtin_trap();

    const int typed = some_int(in);
    if (height_for_width(info, typed) < 1 || width_for_height(info, typed) < 1) __builtin_trap();

    const int in_list = in.ConsumeIntegralInRange(0, lumivex::frames::MAX_FRAMES);
    const StartCheck s = check_start(info, c, plan, in_list);
    if (s.ok) {
        if (s.width < 16 || s.width > info.width || s.height < 16 || s.height > info.height ||
            plan.expected < 1 || plan.expected + in_list > lumivex::frames::MAX_FRAMES ||
            !(s.delay > 0.0f))
            __builtin_trap();
    } else if (s.message.empty()) {
        __builtin_trap();
    }
    return 0;
}
