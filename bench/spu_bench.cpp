// Mixed SPU output frames per host second with all 24 voices playing and reverb on.
#include <chrono>
#include <cstdio>
#include <vector>

#include "devices/spu.h"

// Loads a short looping sample into sound RAM, sets up reverb and every voice through register
// writes, then keys the voices on and times repeated renders. Setup precedes key-on because a
// voice starts from the address and envelope already in its registers.
int main() {
    spu_init();
    // A looping block of noise-like ADPCM at 0x1000, reverb work area in the top 64 KiB.
    spu_write(0x1F801DA6, 0x1000 / 8);
    for (int b = 0; b < 2; ++b) {
        // Flag 0x04 marks the loop start and 0x03 the end with repeat, so the two blocks cycle and
        // voices don't run out mid-run.
        uint8_t block[16] = {0x24, static_cast<uint8_t>(b ? 0x03 : 0x04)};
        for (int i = 2; i < 16; ++i) block[i] = static_cast<uint8_t>(i * 37 + b * 11);
        for (int i = 0; i < 16; i += 2) spu_write(0x1F801DA8, static_cast<uint16_t>(block[i] | (block[i + 1] << 8)));
    }
    spu_write(0x1F801DA2, 0xE000);
    // Fills the 32 reverb registers with rising values, 0x0400 at the first to 0x07E0 at the last.
    for (uint32_t r = 0x1F801DC0; r < 0x1F801E00; r += 2) spu_write(r, static_cast<uint16_t>(0x0400 + (r & 0x3E) * 16));
    spu_write(0x1F801D84, 0x3000);
    spu_write(0x1F801D86, 0x3000);
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801D98, 0xFFFF);
    spu_write(0x1F801D9A, 0x00FF);
    for (uint32_t v = 0; v < 24; ++v) {
        const uint32_t base = 0x1F801C00 + v * 16;
        spu_write(base + 0x0, 0x1000);
        spu_write(base + 0x2, 0x1000);
        // Pitch 0x1000 is 44100 Hz: voice 0 plays at half rate, voice 16 at exactly that.
        spu_write(base + 0x4, static_cast<uint16_t>(0x0800 + v * 0x80));
        spu_write(base + 0x6, 0x1000 / 8);
        spu_write(base + 0x8, 0x00FF);
        spu_write(base + 0xA, 0x1FC0);
    }
    spu_write(0x1F801DAA, 0xC080);
    spu_write(0x1F801D88, 0xFFFF);
    spu_write(0x1F801D8A, 0x00FF);

    std::vector<int16_t> out(1024 * 2);
    const int calls = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) spu_render(out.data(), 1024);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    SpuDebugInfo info;
    spu_debug_info(&info);
    // The 2,048,000 frames are about 46.4 s of sound.
    std::printf("spu: %d frames in %.3f s = %.0f frames/s (%.1fx real time), active voices 0x%06X\n", calls * 1024,
                s, calls * 1024 / s, calls * 1024 / s / 44100.0, info.active_mask);
    return 0;
}
