// The maintainers' script's digest trace: one line per frame the match commits, a re-simulated frame marked,
// the machine's memory digests at the tick asked for, and a file made afresh by each step.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdrom/crc32.h"
#include "common/test_util.h"
#include "core/memory.h"
#include "fake_core.h"
#include "frontend/script.h"
#include "frontend/script_verbs.h"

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
    g_core.frame_observer(11, 0x00c0ffee, 1);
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
    EXPECT_EQ(text.find("old"), std::string::npos) << "the file is written afresh";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    script_reset();
}

}  // namespace
