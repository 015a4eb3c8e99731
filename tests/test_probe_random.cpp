// Bounded random inputs for the header probes, for builds without libFuzzer
// (and under the sanitizers): mutated seed files and plain noise.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/image_probe.hpp"
#include "support/containers.hpp"
#include "support/files.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::image;

TEST(ProbeRandom, MutatedAndRandomBytesNeverBreakTheProbes) {
    lumivex::support::PtrArray<std::string> seeds;
    // The seed directory must hold at least one file, since the mutation branch picks a seed by
    // rng() % inputs.size().
    ASSERT_TRUE(lumivex::support::list_files(nullptr, LUMIVEX_SOURCE_DIR "/fuzz/seeds/fuzz_probe",
                                             "*", seeds));
    ASSERT_GT(seeds.size(), 0);
    std::vector<std::string> inputs;
    for (const std::string& s : seeds) inputs.push_back(lumivex::test::read_file(s));

    lumivex::test::TempDir dir;
    const std::string file = dir / "input";
    // A fixed seed makes every run try the same inputs, so a failing round number can be replayed.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string data;
        // Every tenth round is 0 to 63 bytes of noise; the others apply 1 to 8 random overwrites,
        // truncations or one-byte inserts to a seed.
        if (round % 10 == 0) {
            data.resize(rng() % 64);
            for (char& c : data) c = static_cast<char>(rng());
        } else {
            data = inputs[rng() % inputs.size()];
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits && !data.empty(); ++e) {
                const size_t at = rng() % data.size();
                switch (rng() % 3) {
                    case 0:
                        data[at] = static_cast<char>(rng());
                        break;
                    case 1:
                        // Truncating can empty the data, which ends the edits early.
                        data.resize(at);
                        break;
                    default:
                        data.insert(at, 1, static_cast<char>(rng()));
                        break;
                }
            }
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const int code = probe_image_bytes({bytes, data.size()});
        ImageHeader h;
        // A header the probe accepts must report a positive width and a nonzero height.
        if (read_image_header_bytes({bytes, data.size()}, &h)) {
            ASSERT_GT(h.width, 0);
            ASSERT_NE(h.height, 0);
        }
        // Every twentieth round also goes through a file and must give the same code as the
        // in-memory probe; being multiples of 10, these are all noise rounds.
        if (round % 20 == 0) {
            lumivex::test::write_file(file, data);
            ASSERT_EQ(probe_image_file(file), code) << round;
        }
    }
}
