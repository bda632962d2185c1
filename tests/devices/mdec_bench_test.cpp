// MDEC throughput: macroblocks decoded per host second. Not part of the normal run; start it with
//   test_devices --gtest_also_run_disabled_tests --gtest_filter='MdecBench.*'
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_internal.h"

namespace {

// A frame's worth of movie-like input: every block has a DC and a dozen AC coefficients.
std::vector<uint32_t> movie_frame(uint32_t macroblocks) {
    std::vector<uint16_t> h;
    uint32_t a = 99;
    // The assignment yields the new state and wraps modulo 2^32, so each run decodes identical
    // data.
    auto rnd = [&] { return a = a * 1664525u + 1013904223u; };
    for (uint32_t m = 0; m < macroblocks * 6; ++m) {
        h.push_back(static_cast<uint16_t>((8u << 10) | (rnd() >> 23)));
        // The run is 0 to 3, so twelve coefficients advance at most 48 positions and the block
        // still needs its end mark.
        for (int k = 0; k < 12; ++k) h.push_back(static_cast<uint16_t>(((rnd() >> 30) << 10) | (rnd() >> 24)));
        h.push_back(0xFE00);
    }
    if (h.size() % 2) h.push_back(0xFE00);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
    return words;
}

void run(uint32_t depth_bits, const char* label) {
    mdec_init();
    std::vector<uint32_t> scale(32);
    for (int i = 0; i < 32; ++i) scale[i] = 0x16A116A1u ^ (i * 0x01230321u);
    mdec_write(kMdecDataPort, 0x60000000);
    for (uint32_t w : scale) mdec_write(kMdecDataPort, w);
    const uint32_t mbs = 300;  // 320x240
    std::vector<uint32_t> frame = movie_frame(mbs);
    // 192 words hold 16x16 pixels of 3 bytes. At 15 bits a macroblock fills 128 words, so the
    // block read returns fewer than asked.
    std::vector<uint32_t> sink(mbs * 192);
    const int frames = 400;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        // The low bits carry the parameter word count: 300 macroblocks x 6 blocks x 14 halfwords /
        // 2 = 12600.
        mdec_write(kMdecDataPort, 0x20000000 | depth_bits | static_cast<uint32_t>(frame.size()));
        mdec_dma_write_words(frame.data(), static_cast<uint32_t>(frame.size()));
        // The output must be drained inside the loop, because the DMA write path takes no words
        // while output is pending.
        mdec_dma_read_words(sink.data(), static_cast<uint32_t>(sink.size()));
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("MDEC %s: %.0f macroblocks per host second (%d frames of %u macroblocks in %.3f s)\n", label,
                frames * mbs / s, frames, mbs, s);
    // The unit count covers the last decode alone, so it is 300 and not 400 x 300.
    EXPECT_EQ(mdec.decode_units, mbs);
}

TEST(MdecBench, DISABLED_MacroblocksPerSecond) {
    run(2u << 27, "24-bit");
    run(3u << 27, "15-bit");
}

}  // namespace
