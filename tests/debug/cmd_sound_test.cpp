/*
 * Feeds known samples into an audio tap, has the debug server write them out as WAV files and
 * reads those files back to compare every sample. The helpers decode the header and return the
 * interleaved samples, so the test can check rate, length and content together. A second test
 * queries sound RAM, voices and movie state soon after initialisation, when there is little to
 * report. Relative output paths land in a temporary working directory, which must be entered
 * before any file is requested.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "debug_client.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"

using debug_test::ask_json;
using nlohmann::json;

namespace {

// Assembles the value byte by byte, low byte first, so it needs no alignment. The caller must make
// sure that four bytes exist from this position.
u32 le32(const std::vector<u8>& b, size_t at) {
    return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24;
}

// The interleaved samples of a PCM WAV file, after checking its header.
std::vector<s16> wav_samples(const std::vector<u8>& file, u32 rate) {
    EXPECT_GE(file.size(), 44u);
    // EXPECT_GE records a failure but does not stop the function, so this return keeps the header
    // reads below inside the buffer.
    if (file.size() < 44) return {};
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(file, 24), rate);
    EXPECT_EQ(file[22], 2);   // channels
    EXPECT_EQ(file[34], 16);  // bits per sample
    const u32 data = le32(file, 40);
    // The header takes 44 bytes and the sample data must fill the rest of the file exactly.
    EXPECT_EQ(data + 44, file.size());
    std::vector<s16> out(data / 2);
    std::memcpy(out.data(), file.data() + 44, data);
    return out;
}

}  // namespace

TEST(SoundCommands, WavFilesOfATapFrame) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::start_server();
    audio_trace_init();
    EXPECT_EQ(ask_json(port, R"({"cmd":"audio_wav","path":"a.wav"})")["error"], "dump failed (bad tap or empty ring)");
    std::vector<s16> frames;
    // Each frame carries its own number, and the right channel is the negated left one, so shifted
    // frames or swapped channels are caught. Frame 16 holds 1600 and -1600.
    for (int i = 0; i < 40; ++i) {
        frames.push_back(static_cast<s16>(100 * i));
        frames.push_back(static_cast<s16>(-100 * i));
    }
    // The length is given in stereo frames: 40 frames are 80 values in the vector.
    audio_trace_pcm(1, frames.data(), 40);

    struct Case {
        const char* request;
        int first_frame, frames;
    };
    // A count of 0 means everything, and a count without a start begins at frame 0, not at the
    // newest frames. Numbers may also come as strings: "0x10" is frame 16, so four frames cover 16
    // to 19.
    for (const Case& c : {Case{R"({"cmd":"audio_wav","tap":1,"path":"all.wav","count":0})", 0, 40},
                          Case{R"({"cmd":"audio_wav","tap":1,"path":"ten.wav","count":10})", 0, 10},
                          Case{R"({"cmd":"audio_wav","tap":1,"path":"late.wav","start":"0x10","count":"4"})", 16, 4}}) {
        const json j = ask_json(port, c.request);
        ASSERT_EQ(j["ok"], true) << c.request;
        EXPECT_EQ(j["frames"], c.frames);
        EXPECT_EQ(j["tap_total"], 40);
        const std::string name = json::parse(std::string(c.request))["path"];
        const std::vector<s16> samples = wav_samples(tessaly_test::read_file(dir / name), j["rate"]);
        ASSERT_EQ(samples.size(), 2u * c.frames);
        for (int i = 0; i < c.frames; ++i) {
            EXPECT_EQ(samples[2 * i], 100 * (c.first_frame + i));
            EXPECT_EQ(samples[2 * i + 1], -100 * (c.first_frame + i));
        }
    }
    struct Refused {
        const char* request;
        const char* err;
    };
    // Start 40 equals the number of recorded frames, so no frame is left and the dump fails like
    // an empty ring.
    for (const Refused& r : {Refused{R"({"cmd":"audio_wav","tap":4,"path":"x.wav"})", "dump failed (bad tap or empty ring)"},
                             Refused{R"({"cmd":"audio_wav","tap":1,"path":"x.wav","start":40})",
                                     "dump failed (bad tap or empty ring)"},
                             Refused{R"({"cmd":"audio_wav","tap":1})", "missing path"}})
        EXPECT_EQ(ask_json(port, r.request)["error"], r.err) << r.request;
    for (const char* path : {"/tmp/x.wav", "../x.wav"}) {
        EXPECT_EQ(ask_json(port, std::string(R"({"cmd":"audio_wav","tap":1,"path":")") + path + "\"}")["error"],
                  "path must be relative and stay inside the working directory");
    }
    // A refused request must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

TEST(SoundCommands, SoundRamMovieStateAndEmptyTraces) {
    const int port = debug_test::start_server();
    spu_init();
    const json tail = ask_json(port, R"({"cmd":"spu_ram","addr":"0x7FFF0","len":64})");
    // From 0x7FFF0 to the end at 0x80000 there are 16 bytes, so the 64 requested are cut to 16,
    // printed as 32 hex digits.
    EXPECT_EQ(tail["len"], 16);
    EXPECT_EQ(tail["hex"].get<std::string>().size(), 32u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"spu_ram","addr":"0x80000"})")["hex"], "");
    EXPECT_EQ(ask_json(port, R"({"cmd":"fmv_state"})")["config_path"], "(null)");
    EXPECT_EQ(ask_json(port, R"({"cmd":"spu_voices"})")["voices"].size(), 24u);
    EXPECT_EQ(ask_json(port, R"({"cmd":"audio_stats"})")["queue_lowater"], 0);
    EXPECT_TRUE(ask_json(port, R"({"cmd":"spu_status"})").contains("endx"));
    EXPECT_TRUE(ask_json(port, R"({"cmd":"mdec_state"})").contains("decode_blocks"));
}
