// The machine's hooks into the host: every slot has a do-nothing default, an installed record reaches
// the machine's calls, and a slot left null in it keeps its default.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"

namespace {

std::vector<std::pair<u32, u32>> s_notes;
uint64_t s_frames = 0;

TEST(HostHooks, EverySlotHasADefaultThatDoesNothing) {
    const HostHooks d = host_hooks_defaults();
    const auto* slots = reinterpret_cast<void* const*>(&d);
    for (size_t i = 0; i < sizeof(HostHooks) / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(d.psx_frame_count(), 0u);
    EXPECT_EQ(d.psx_netplay_active(), 0);
    EXPECT_EQ(d.gl_backend_get(), nullptr);
    EXPECT_EQ(d.psx_crash_trace_dump("label", nullptr), nullptr);
    u8 sector[16] = {};
    EXPECT_EQ(d.mod_runtime_patch_disc_sector(16, 0, sector, sizeof sector), 0);
}

TEST(HostHooks, TheMachineCallsWhatWasInstalledAndNullSlotsKeepTheirDefaults) {
    HostHooks h{};  // every slot null
    h.device_trace_note = [](u32 line, u32 detail) { s_notes.emplace_back(line, detail); };
    h.psx_frame_count = [] { return s_frames; };
    host_hooks_install(h);
    s_frames = 0x100000007ull;
    EXPECT_EQ(psx_frame_number(), 7u) << "the low 32 bits of the host's counter";
    psx_irq_raise(kIrqDma, 0x55);
    ASSERT_EQ(s_notes.size(), 1u);
    EXPECT_EQ(s_notes[0], std::make_pair(u32(kIrqDma), 0x55u));
    EXPECT_EQ(g_host.psx_netplay_active(), 0);
    EXPECT_NE(g_host.debug_server_poll, nullptr);
    g_host.debug_server_poll();

    host_hooks_install(host_hooks_defaults());
    psx_irq_raise(kIrqDma, 0x66);
    EXPECT_EQ(s_notes.size(), 1u);
    EXPECT_EQ(psx_frame_number(), 0u);
}

// The machine reaches the host only through the hooks: its sources include headers of the machine and of the
// layers below it (the platform layer and the base library's process services), never one of a layer above
// it. Found includes fail with their places.
TEST(HostHooks, TheMachinesSourcesIncludeNothingAboveTheMachine) {
    namespace fs = std::filesystem;
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    const std::regex allowed(R"(^(core|gpu|devices|cdrom|platform|base)/[^/]+$)");
    const fs::path root = tessaly_test::source_dir();
    std::string found;
    for (const char* dir : {"core", "gpu", "devices", "cdrom"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / "src" / dir)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), root).generic_string();
            std::istringstream text(tessaly_test::read_text(e.path()));
            std::string line;
            std::smatch m;
            for (int n = 1; std::getline(text, line); n++)
                if (std::regex_search(line, m, include) && !std::regex_search(m[1].str(), allowed))
                    found += rel + ":" + std::to_string(n) + ": " + line + "\n";
        }
    }
    EXPECT_EQ(found, "") << "reach the host through a slot of core/host_hooks.h";
}

}  // namespace
