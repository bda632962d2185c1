// The maintainers' script's digest trace: one line per frame the match commits, a re-simulated frame marked,
// the machine's memory digests at the tick asked for, and a file made afresh by each step; and the picture
// of the frame committed as a tick.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdrom/crc32.h"
#include "common/png_picture.h"
#include "common/test_util.h"
#include "core/memory.h"
#include "fake_core.h"
#include "frontend/script.h"
#include "frontend/script_verbs.h"
#include "netplay/netplay_front.h"

namespace {

std::string read_text(const std::filesystem::path& p) {
    const std::vector<uint8_t> bytes = tessaly_test::read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Nettrace, WritesEveryCommittedFrameAndTheMemoryDigestsAtItsTick) {
    tessaly_test::TempDir dir;
    const std::string path = (dir.path() / "trace.txt").string();
    tessaly_test::write_file(dir.path() / "trace.txt", std::vector<uint8_t>{'o', 'l', 'd', '\n'});
    std::vector<uint8_t> ram(kRamBytes, 0x5A);
    u8* const saved_ram = g_psx_ram;
    g_psx_ram = ram.data();

    script_register_window_verbs();
    std::string error;
    ASSERT_TRUE(script_parse("2 nettrace " + path + " 11", &error)) << error;
    script_run_vblank(2, kScriptBeforeEvents);
    ASSERT_NE(g_core.frame_observer, nullptr);
    g_core.frame_observer(10, 0x1234abcd, 0);
    g_core.frame_observer(11, 0xdeadbeef, 0);
    g_core.frame_observer(11, 0x00c0ffee, kNpFrameReplayed);
    g_core.frame_observer(12, 0, kNpFrameUncommitted);  // a movie frame: no line
    g_core.frame_observer(11, 0x0badf00d, kNpFrameUncommitted | kNpFrameHeld);  // held at the tip: the tick's state
    script_nettrace_flush();
    g_psx_ram = saved_ram;

    const std::string text = read_text(dir.path() / "trace.txt");
    const std::string ram_crc = [&] {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", crc32_compute(ram.data(), ram.size()));
        return std::string(hex);
    }();
    const std::string head = "10 1234abcd\n11 deadbeef\nstate 11 ram=" + ram_crc + " vram=";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NE(text.find("\n11 00c0ffee r\nstate 11 ram=" + ram_crc), std::string::npos) << text;
    EXPECT_NE(text.find("\n11 0badf00d h\nstate 11 ram=" + ram_crc), std::string::npos) << text;
    EXPECT_EQ(text.find("old"), std::string::npos) << "the file is written afresh";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
    script_reset();
}

// The picture the fake presents: one pixel of the given colour.
uint32_t s_colour = 0;
bool one_pixel(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    *pixels = {0xFF000000u | s_colour};
    *width = *height = 1;
    return true;
}

// Written whenever a frame of the tick finishes, committed or not, and so again when a re-simulation
// finishes it again with another state: the file shows the tick's last state, whatever vblank each machine
// was at then.
TEST(Nettrace, ThePictureOfATickIsTheLastOneTheMatchCommittedThere) {
    tessaly_test::TempDir dir;
    const auto path = dir.path() / "tick.png";
    script_register_window_verbs();
    script_set_picture_source(one_pixel);
    std::string error;
    ASSERT_TRUE(script_parse("1 netpng " + path.string() + " 11", &error)) << error;
    script_run_vblank(1, kScriptBeforeEvents);
    ASSERT_NE(g_core.frame_observer, nullptr);
    s_colour = 0x102030;
    g_core.frame_observer(10, 1, 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "not the tick asked for";
    s_colour = 0x405060;
    g_core.frame_observer(11, 0, kNpFrameUncommitted);  // live while the tip was held
    EXPECT_EQ(tessaly_test::load_png(path).rgb, (std::vector<uint8_t>{0x40, 0x50, 0x60}));
    s_colour = 0x708090;
    g_core.frame_observer(11, 3, kNpFrameReplayed);
    s_colour = 0xA0B0C0;
    g_core.frame_observer(12, 4, 0);
    const tessaly_test::Picture p = tessaly_test::load_png(path);
    ASSERT_EQ(p.w, 1);
    EXPECT_EQ(p.rgb, (std::vector<uint8_t>{0x70, 0x80, 0x90}));
    script_set_picture_source(nullptr);
    script_reset();
}

}  // namespace
