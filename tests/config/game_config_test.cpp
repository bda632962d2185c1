// game.toml loading: the file search, the game table, hex values, the recompiler, load-acceleration and
// widescreen families, the runtime blocks and the overlay configuration hash.
#include "config/config_internal.h"
#include "config/config_loader.h"

#include "common/test_util.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml.hpp>

#include <stdexcept>
#include <string>

using namespace TessalyV4;
using tessaly_test::TempDir;
using tessaly_test::write_text;
namespace fs = std::filesystem;

namespace {

const char* kGame =
    "[game]\nname = \"Test\"\nexe = \"game.exe\"\nload_address = \"80010000\"\nentry_pc = \"80010100\"\n"
    "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n";

struct Fixture {
    TempDir dir;
    fs::path path() const { return dir / "game.toml"; }
    GameConfig load(const std::string& extra, const char* base = kGame) {
        write_text(path(), std::string(base) + extra);
        return load_game_config(path());
    }
    // The message of the std::runtime_error the load throws ("" when it succeeds).
    std::string error(const std::string& extra, const char* base = kGame) {
        try {
            load(extra, base);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    std::string p() const { return fs::absolute(path()).string(); }
};

// A PS-X EXE with the given header words and a payload of text_size bytes.
void write_exe(const fs::path& p, uint32_t entry, uint32_t load, uint32_t text_size, uint32_t word38) {
    std::vector<uint8_t> b(2048 + text_size, 0);
    std::string magic = "PS-X EXE";
    std::copy(magic.begin(), magic.end(), b.begin());
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
    };
    put(0x10, entry);
    put(0x18, load);
    put(0x1C, text_size);
    put(0x30, 0x801FFF00);
    put(0x38, word38);
    tessaly_test::write_file(p, b);
}

}  // namespace

TEST(GameConfigFile, SearchPrefersTheInstallationAndTakesTheWorkingDirectoryLast) {
    TempDir d;
    fs::create_directories(d / "install/bin");
    fs::create_directories(d / "cwd");
    write_text(d / "install/bin/game.toml", "");
    write_text(d / "cwd/game.toml", "");
    write_text(d / "install/game.toml", "");

    auto l = locate_game_config({}, d / "install/bin", d / "cwd");
    EXPECT_EQ(l.path, d / "install/bin/game.toml");
    EXPECT_EQ(l.source, GameConfigSource::BesideExecutable);
    EXPECT_TRUE(game_config_source_trusted(l.source));

    fs::remove(d / "install/bin/game.toml");
    l = locate_game_config({}, d / "install/bin", d / "cwd");
    EXPECT_EQ(l.path, fs::absolute(d / "install/game.toml"));
    EXPECT_EQ(l.source, GameConfigSource::AboveExecutable);
    EXPECT_FALSE(game_config_source_trusted(l.source));

    fs::remove(d / "install/game.toml");
    l = locate_game_config({}, d / "install/bin", d / "cwd");
    EXPECT_EQ(l.path, d / "cwd/game.toml");
    EXPECT_EQ(l.source, GameConfigSource::WorkingDirectory);
    EXPECT_FALSE(game_config_source_trusted(l.source));

    l = locate_game_config(d / "given.toml", d / "install/bin", d / "cwd");
    EXPECT_EQ(l.source, GameConfigSource::CommandLine);
    EXPECT_EQ(l.path, d / "given.toml");
}

TEST(GameConfigFile, MissingFileAndSyntaxError) {
    Fixture f;
    try {
        load_game_config(f.dir / "nothing.toml");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + fs::absolute(f.dir / "nothing.toml").string());
    }
    std::string e = f.error("", "[game\nname=1\n");
    EXPECT_EQ(e.rfind("TOML syntax error in " + f.p() + ": ", 0), 0u) << e;
}

TEST(GameConfigFile, ParseHex) {
    struct Case {
        const char* text;
        uint32_t value;
    } ok[] = {{"0x80010000", 0x80010000}, {"80010000", 0x80010000}, {"8001zz", 0x8001},
              {"-1", 0xFFFFFFFF},         {"  0X1f", 0x1F},         {"0xzz", 0}};
    for (const auto& c : ok) EXPECT_EQ(parse_hex(c.text, "x"), c.value) << c.text;
    for (const char* bad : {"zz", "", "100000000", "-"}) {
        try {
            parse_hex(bad, "game.load_address");
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("config field 'game.load_address': expected hex string, got '") + bad + "' (stoul)");
        }
    }
    Fixture f;
    // A bare integer where a hex string is expected is the TOML library's type error, not the hex message.
    EXPECT_THROW(f.load("", "[game]\nname=\"x\"\nexe=\"a\"\nload_address=0x80010000\n[recompiler]\nseeds=\"s\"\n"),
                 toml::type_error);
}

TEST(GameConfigFile, GameTableRefusalsAndDefaults) {
    Fixture f;
    EXPECT_EQ(f.error("", "[other]\n"), f.p() + ": missing [game] (or [program]) block");
    EXPECT_EQ(f.error("", "[game]\nname=\"x\"\n"), f.p() + ": [game] missing 'exe' or 'rom' field");
    EXPECT_THROW(f.load("", "[game]\nnmae=\"x\"\nexe=\"a\"\n"), std::out_of_range);  // misspelt name: library error
    EXPECT_EQ(f.error("", "[game]\nname=\"x\"\nexe=\"a\"\n"),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    EXPECT_EQ(f.error("", "[game]\nname=\"x\"\nexe=\"a\"\nload_address=\"80010000\"\n"),
              "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    EXPECT_EQ(f.error("", "[game]\nname=\"x\"\nexe=\"a\"\nload_address=\"80010000\"\ntext_size=\"1000\"\n"),
              f.p() + ": missing [recompiler] block");
    EXPECT_EQ(f.error("", "[game]\nname=\"x\"\nexe=\"a\"\nload_address=\"80010000\"\ntext_size=\"1000\"\n[recompiler]\n"),
              f.p() + ": [recompiler] missing 'seeds' field");

    // Keys present, executable unreadable: entry falls back to the load address, stack to 0x801FFFF0.
    GameConfig c = f.load("", "[program]\nname=\"P\"\nrom=\"bin/GAME.BIN\"\nload_address=\"80010000\"\ntext_size=\"1800\"\n"
                              "disc_sha1=\"ABCDEF\"\n[recompiler]\nseeds=\"s\"\n");
    EXPECT_EQ(c.name, "P");
    EXPECT_EQ(c.entry_pc, 0x80010000u);
    EXPECT_EQ(c.text_size, 0x1800u);  // a given size is not rounded
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.disc_sha1, "abcdef");
    EXPECT_EQ(c.out_stem, "GAME");
    EXPECT_TRUE(c.disc_paths.empty());
    EXPECT_FALSE(c.has_disc_crc);
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    EXPECT_EQ(c.out_dir, fs::absolute(f.dir / "generated"));

    c = f.load("", "[game]\nname=\"G\"\nexe=\"bin/game.exe\"\nload_address=\"1\"\nentry_pc=\"2\"\ntext_size=\"3\"\n"
                   "stack_base=\"4\"\ndiscs=[]\ndisc=\"x.cue\"\ndisc_crc=\"DEADBEEF\"\nplayers=2\n"
                   "[program]\nname=\"ignored\"\n[recompiler]\nseeds=\"s\"\nout_stem=\"own\"\n");
    EXPECT_EQ(c.name, "G");  // [game] wins over [program]
    EXPECT_EQ(c.players, 2);
    EXPECT_TRUE(c.disc_paths.empty());  // an empty discs array hides disc
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.out_stem, "own");
}

TEST(GameConfigFile, ExecutableHeaderFillsMissingAddresses) {
    Fixture f;
    const char* base = "[game]\nname=\"x\"\nexe=\"game.exe\"\n[recompiler]\nseeds=\"s\"\n";
    write_exe(f.dir / "game.exe", 0x80010200, 0x80010000, 0x1801, 0);
    GameConfig c = f.load("", base);
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010200u);
    EXPECT_EQ(c.text_size, 0x2000u);  // rounded up to 4 KiB
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);  // word 0x38 is zero

    write_exe(f.dir / "game.exe", 0x80010200, 0x80010000, 0x2000, 0x801FFF80);
    c = f.load("", base);
    EXPECT_EQ(c.text_size, 0x2000u);
    EXPECT_EQ(c.stack_base, 0x801FFF80u);
    EXPECT_EQ(c.out_stem, "game");

    // All four keys given: the executable is not even looked at.
    fs::remove(f.dir / "game.exe");
    c = f.load("");
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
}

TEST(GameConfigFile, Netplay) {
    Fixture f;
    GameConfig c = f.load("[netplay]\nrequire_cue=true\nrequired_tracks=2\nrequired_leadout_lba=123456\n"
                          "required_disc_fp=\"AB12\"\nlocal_viewport=\"Vertical_Split\"\nlocal_viewport_aspect=\"ADAPTIVE\"\n");
    EXPECT_TRUE(c.netplay_require_cue);
    EXPECT_EQ(c.netplay_required_tracks, 2);
    EXPECT_TRUE(c.netplay_has_leadout);
    EXPECT_EQ(c.netplay_required_leadout_lba, 123456u);
    EXPECT_EQ(c.netplay_required_disc_fp, "ab12");
    EXPECT_EQ(c.netplay_local_viewport, "vertical_split");
    EXPECT_EQ(c.netplay_local_viewport_aspect, "adaptive");

    EXPECT_EQ(f.error("[netplay]\nlocal_viewport=\"\"\n"), "");
    EXPECT_EQ(f.error("[netplay]\nlocal_viewport=\"Horizontal\"\n"),
              "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'");
    EXPECT_EQ(f.error("[netplay]\nlocal_viewport_aspect=\"16:9\"\n"),
              "[netplay] local_viewport_aspect requires local_viewport");
    EXPECT_EQ(f.error("[netplay]\nlocal_viewport=\"vertical_split\"\nlocal_viewport_aspect=\"4:3\"\n"),
              "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'");
}

TEST(GameConfigFile, ProjectRootAndRelativePaths) {
    TempDir d;
    // The climb finds the nearest marker; the eighth folder above is out of reach.
    fs::path deep = d.path();
    for (int i = 1; i <= 9; i++) deep /= "a" + std::to_string(i);
    fs::create_directories(deep);
    write_text(d / "a1/.gitignore", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), fs::absolute(deep));
    write_text(d / "a1/a2/.git", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), fs::absolute(d / "a1/a2"));

    // Relative values resolve beside game.toml even though the project root lies above it.
    write_text(deep / "game.toml",
               "[game]\nname=\"x\"\nexe=\"game.exe\"\nload_address=\"1\"\nentry_pc=\"1\"\ntext_size=\"1\"\n"
               "stack_base=\"1\"\ndisc=\"disc/game.cue\"\n[recompiler]\nseeds=\"seeds.toml\"\nout_dir=\"/abs/out\"\n"
               "[runtime]\nmemcard_dir=\"cards\"\n");
    GameConfig c = load_game_config(deep / "game.toml");
    EXPECT_EQ(c.project_root, fs::absolute(d / "a1/a2"));
    EXPECT_EQ(c.seeds_path, fs::absolute(deep / "seeds.toml"));
    EXPECT_EQ(c.exe_path, fs::absolute(deep / "game.exe"));
    ASSERT_EQ(c.disc_paths.size(), 1u);
    EXPECT_EQ(c.disc_paths[0], fs::absolute(deep / "disc/game.cue"));
    EXPECT_EQ(c.out_dir, fs::path("/abs/out"));
    EXPECT_EQ(c.runtime.memcard_dir, fs::absolute(deep / "cards"));

    EXPECT_EQ(derive_out_stem("GAME.BIN"), "GAME");
    EXPECT_EQ(derive_out_stem("game.Exe"), "game");
    EXPECT_EQ(derive_out_stem("game.elf"), "game.elf");
    EXPECT_EQ(derive_out_stem(".bin"), "");
}

TEST(GameConfigFile, RecompilerPatchesAndLists) {
    Fixture f;
    auto patch = [](const char* id, const char* addr) {
        return fmt::format("[[recompiler.patch]]\nid=\"{}\"\naddress=\"{}\"\nexpected=\"0\"\nreplacement=\"1\"\n", id, addr);
    };
    GameConfig c = f.load("hot_funcs=[\"80020000\",\"80020010\"]\nload_charge_batch=true\ndiscovery=\"reachable\"\n" +
                          patch("a", "80051000") + "note=\"n\"\n");
    ASSERT_EQ(c.patches.size(), 1u);
    EXPECT_EQ(c.patches[0].note, "n");
    EXPECT_EQ(c.discovery, "reachable");
    EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{0x80020000, 0x80020010}));

    c = f.load("hot_funcs=[\"80020000\"]\n");
    EXPECT_TRUE(c.load_charge_batch_funcs.empty());

    EXPECT_EQ(f.error(patch("a", "80051000") + patch("b", "00051000")),
              f.p() + ": duplicate [[recompiler.patch]] physical address 0x00051000 (KUSEG/KSEG aliases are one site)");
    EXPECT_EQ(f.error(patch("a", "80051000") + patch("a", "80052000")), f.p() + ": duplicate [[recompiler.patch]] id 'a'");
    EXPECT_EQ(f.error(patch("a", "80051000") + patch("b", "80051002")),
              f.p() + ": recompiler patch 'b' address 0x80051002 is not instruction-aligned");
    EXPECT_EQ(f.error(patch("", "80051000")), "recompiler.patch.id must not be empty");
    EXPECT_EQ(f.error(patch("", "zz")), "config field 'recompiler.patch.address': expected hex string, got 'zz' (stoul)");
    EXPECT_EQ(f.error("discovery=\"Reachable\"\n"), f.p() + ": [recompiler].discovery must be 'whole-image' or 'reachable'");
}

TEST(GameConfigFile, LoadAccelerationAndDataShards) {
    Fixture f;
    const std::string all5 =
        "[load_accel.vsync_query]\nfunc=\"80030000\"\ncounter_addr=\"1\"\ngpustat_ptr_addr=\"2\"\ntimer1_ptr_addr=\"3\"\n"
        "timer1_cache_addr=\"4\"\n";
    GameConfig c = f.load(all5 + "event_horizon_sites=[\"0\",\"80031000\"]\n[data_shards]\nfuncs=[]\n");
    EXPECT_EQ(c.vsync_query_func, 0x80030000u);
    EXPECT_EQ(c.vsync_query_timer1_cache_addr, 4u);
    EXPECT_EQ(c.event_horizon_sites, (std::vector<uint32_t>{0, 0x80031000}));
    EXPECT_FALSE(c.event_horizon_any);
    EXPECT_TRUE(c.data_shard_funcs.empty());

    c = f.load("[load_accel.vsync_query]\nevent_horizon_sites=[\"80031000\"]\n[data_shards]\nfuncs=[\"80040000\"]\n");
    EXPECT_TRUE(c.event_horizon_sites.empty());
    EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{0x80040000}));

    EXPECT_EQ(f.error("[load_accel.vsync_query]\nfunc=\"1\"\ncounter_addr=\"2\"\n"),
              f.p() + ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                      "timer1_cache_addr must be set together");
}

TEST(GameConfigWidescreen, DefaultsWithoutTables) {
    Fixture f;
    GameConfig c = f.load("");
    EXPECT_TRUE(c.widescreen_native_wide);
    EXPECT_TRUE(c.widescreen_offer);
    EXPECT_FALSE(c.widescreen_offer_ultrawide);
    EXPECT_FALSE(c.widescreen_auto_screen_x);
    EXPECT_EQ(c.widescreen_screen_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(c.widescreen_screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_TRUE(c.widescreen_cull_bias_sites.empty());
    EXPECT_TRUE(c.widescreen_aspect_cone.sites.empty());
    EXPECT_EQ(c.widescreen_bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.widescreen_bg2d_ring_base, 0x800A21B8u);
    EXPECT_EQ(c.widescreen_bg2d_map_size_addr, 0x800CD338u);
    EXPECT_EQ(c.widescreen_bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(c.widescreen_bg2d_ring_cols, 64u);
    EXPECT_EQ(c.widescreen_bg2d_layer_count, 3u);
    EXPECT_EQ(c.widescreen_bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(c.widescreen_bg2d_packet_cap, 1000u);
    EXPECT_EQ(c.widescreen_bg2d_init_func, 0u);

    c = f.load("[widescreen]\nnative_wide=false\n[widescreen.cull]\nscreen_w_imms=[\"180\"]\n"
               "[widescreen.bg2d]\nlayer_base=\"0\"\nring_cols=1\n");
    EXPECT_FALSE(c.widescreen_native_wide);
    EXPECT_TRUE(c.widescreen_offer);
    EXPECT_EQ(c.widescreen_screen_w_imms, (std::vector<uint32_t>{0x180}));
    EXPECT_EQ(c.widescreen_screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(c.widescreen_bg2d_layer_base, 0u);
    EXPECT_EQ(c.widescreen_bg2d_ring_base, 0x800A21B8u);
    c = f.load("[widescreen.cull]\nscreen_w_imms=[]\n");
    EXPECT_TRUE(c.widescreen_screen_w_imms.empty());
}

TEST(GameConfigWidescreen, Refusals) {
    Fixture f;
    const std::string P = f.p() + ": ";
    auto lui = [](const char* addr) {
        return fmt::format("[[widescreen.signed_x_bound]]\naddress=\"{}\"\nexpected=\"3C020000\"\n", addr);
    };
    auto keep = [](const char* addr, const char* word, int result) {
        return fmt::format("[[widescreen.cull.keep]]\naddress=\"{}\"\nexpected=\"{}\"\nresult={}\n", addr, word, result);
    };
    auto angle = [](const char* addr, const char* word) {
        return fmt::format("[[widescreen.cull.angle]]\naddress=\"{}\"\nexpected=\"{}\"\n", addr, word);
    };
    struct Case {
        std::string toml;
        std::string message;  // "" = accepted
    } cases[] = {
        {"[widescreen]\nsprite_tag_funcs=[]\n", ""},
        {"[widescreen]\nsprite_tag_funcs=[\"80010000\"]\nsprite_anchor_addr=\"0\"\n",
         P + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\nsprite_tag_funcs=[\"80010000\"]\n", P + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\ngameplay_state_values=[\"1\"]\n",
         P + "[widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"[widescreen]\ngameplay_state_addr=\"800A0000\"\ngameplay_state_values=[]\n",
         P + "[widescreen] gameplay_state_values must not be empty"},
        {"[widescreen]\nnw_left_hud_packet_lo=\"1\"\n",
         P + "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"[widescreen]\nnw_left_hud_packet_lo=\"5\"\nnw_left_hud_packet_hi=\"5\"\n",
         P + "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {"[widescreen]\nnw_left_hud_packet_lo=\"00100000\"\nnw_left_hud_packet_hi=\"80100000\"\n", ""},
        {"[widescreen]\nnw_textured_edge_scale=0\n", ""},
        {"[widescreen]\nnw_textured_edge_scale=100\n", ""},
        {"[widescreen]\nnw_textured_edge_scale=400\n", ""},
        {"[widescreen]\nnw_textured_edge_scale=99\n", P + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nnw_textured_edge_scale=401\n", P + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nnw_textured_edge_scale=-1\n", P + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[[widescreen.signed_x_bound]]\naddress=\"1\"\nexpected=\"24020000\"\n",
         P + "[[widescreen.signed_x_bound]] expected must be LUI"},
        {lui("80010000") + lui("00010000"), P + "duplicate [[widescreen.signed_x_bound]] address 0x00010000"},
        {keep("80040000", "28420010", 0) + keep("80040004", "2C420010", 1) + keep("80040008", "0043102A", 0) +
             keep("8004000C", "0043102B", 1) + keep("80040010", "004310EA", 0),  // SLT with a shift field
         ""},
        {keep("80040000", "00431023", 0), P + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {keep("80040000", "10430001", 0), P + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {keep("80040000", "28420010", 2), P + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {keep("80040000", "28420010", -1), P + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {keep("80040000", "28420010", 0) + keep("A0040000", "28420010", 0),
         P + "duplicate [[widescreen.cull.keep]] address 0xA0040000"},
        {keep("80040000", "28420010", 0) + angle("80040000", "24020001"), ""},
        {angle("80040000", "240203FF"), ""},
        {angle("80040000", "24020000"),
         P + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {angle("80040000", "24020400"),
         P + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {angle("80040000", "24620001"),
         P + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {angle("80040002", "20020001"), P + "cull-angle address 0x80040002 is not instruction-aligned"},
        {angle("80040000", "20020001") + angle("00040000", "20020001"), P + "duplicate cull-angle address 0x00040000"},
        {"[widescreen.cull]\nguard_pixels=256\n", ""},
        {"[widescreen.cull]\nguard_pixels=257\n", P + "[widescreen.cull] guard_pixels must be in [0, 256]"},
        {"[widescreen.cull]\nactivation_guard_pixels=-1\n", P + "[widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"[widescreen.cull]\nbias_sites=[\"80010002\",\"80010002\",\"q\"]\n",
         "config field 'widescreen.cull.bias_sites': expected hex string, got 'q' (stoul)"},
        {"[widescreen.bg2d]\nring_cols=0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\nring_cols=48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"[widescreen.bg2d]\nring_cols=4294967296\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\nring_cols=-1\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\nring_cols=48\npacket_cap=0\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"[widescreen.bg2d]\ninit_func=\"x\"\n", "config field 'widescreen.bg2d.init_func': expected hex string, got 'x' (stoul)"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.error(c.toml), c.message) << c.toml;

    EXPECT_THROW(f.load("[widescreen]\nsprite_anchor_addr=5\n"), toml::type_error);
    EXPECT_THROW(f.load("[widescreen.dome]\ncall_sites=[5]\n"), toml::type_error);
    GameConfig c = f.load("[widescreen.backdrop]\nunsquash_funcs=[\"80050000\"]\n[widescreen.dome]\ncall_sites=[\"1\"]\n");
    EXPECT_TRUE(c.widescreen_backdrop_x_sites.empty());
    EXPECT_EQ(c.widescreen_backdrop_unsquash_funcs, (std::vector<uint32_t>{0x80050000}));
    EXPECT_EQ(c.widescreen_dome_call_sites, (std::vector<uint32_t>{1}));
}

namespace {

std::string cone(const std::string& table_extra, const std::string& sites,
                 const char* caps = "[5, 6, 7]", const char* masks = "[\"1\", \"2\", \"4\"]",
                 const char* counts = "[\"800A0000\", \"800A0002\", \"800A0004\"]") {
    return fmt::format(
        "[widescreen.cull.aspect_cone]\nforward_addr=\"800B0000\"\nobject_type_offset=4\nobject_reg=16\nx_reg=8\n"
        "z_reg=9\ny_reg=10\nqueue_count_addrs={}\nqueue_capacities={}\nqueue_type_masks={}\n{}{}",
        counts, caps, masks, table_extra, sites);
}

std::string site(const char* addr, const char* word, const std::string& extra = "") {
    return fmt::format("[[widescreen.cull.aspect_cone.sites]]\naddress=\"{}\"\nexpected=\"{}\"\n{}", addr, word, extra);
}

}  // namespace

TEST(GameConfigWidescreen, AspectCone) {
    Fixture f;
    GameConfig c = f.load(cone("queue_reserve=4\n", site("80020000", "28420200") + site("80020004", "0043102A",
                                                                                     "cosine_threshold=1023\nx_reg=3\nqueue_guard=false\n")));
    const auto& a = c.widescreen_aspect_cone;
    ASSERT_EQ(a.sites.size(), 2u);
    EXPECT_EQ(a.sites[0].cosine_threshold, 512);
    EXPECT_EQ(a.sites[0].object_reg, 16);
    EXPECT_TRUE(a.sites[0].queue_guard);
    EXPECT_EQ(a.sites[1].cosine_threshold, 1023);
    EXPECT_EQ(a.sites[1].x_reg, 3);
    EXPECT_EQ(a.sites[1].z_reg, 9);
    EXPECT_FALSE(a.sites[1].queue_guard);
    EXPECT_EQ(a.queue_reserve, 4);
    EXPECT_EQ(a.queue_capacities[2], 7);

    const std::string P = f.p() + ": ";
    const std::string S = site("80020000", "28420200");
    struct Case {
        std::string toml;
        std::string message;
    } cases[] = {
        {cone("", site("80020000", "28420000")),
         P + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone("", site("80020000", "2842FC00")),
         P + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone("", site("80020000", "2842FC00", "cosine_threshold=300\n")), ""},
        {cone("", site("80020000", "0043102A")),
         P + "[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {cone("", site("80020000", "004310AA", "cosine_threshold=5\n")),
         P + "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone("", site("80020000", "0043102B", "cosine_threshold=5\n")),
         P + "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone("", site("80020000", "2C420200")), P + "[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {cone("", site("80020000", "28420200", "y_reg=32\n")), P + "[[widescreen.cull.aspect_cone.sites]] y_reg must be in [0, 31]"},
        {cone("", site("80020002", "28420200")), P + "aspect-cone address 0x80020002 is not instruction-aligned"},
        {cone("", S + site("00020000", "28420200")), P + "duplicate aspect-cone address 0x00020000"},
        {cone("", ""), P + "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone("sites=[]\n", ""), P + "[widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {cone("queue_reserve=5\n", S), P + "[widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {cone("queue_reserve=4\n", S), ""},
        {cone("", S, "[5, 6, 7]", "[\"3\", \"4\", \"6\"]"), P + "[widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {cone("", S, "[0, 5, 5]"), P + "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone("", S, "[-1, 5, 5]"), P + "[widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
        {cone("", S, "[5, 5]"), P + "[widescreen.cull.aspect_cone] queue_capacities must contain exactly three values"},
        {cone("", S, "[5, 6, 7]", "[\"1\", \"2\"]"),
         P + "[widescreen.cull.aspect_cone] queue_type_masks must contain exactly three values"},
        {cone("", S, "[5, 6, 7]", "[\"1\", \"2\", \"4\"]", "[\"800A0000\", \"800A0003\", \"800A0004\"]"),
         P + "[widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
        {cone("", S, "[0, 6, 7]", "[\"1\", \"2\", \"4\"]", "[\"800A0000\", \"800A0003\", \"800A0004\"]"),
         P + "[widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {cone("hysteresis_pixels=257\n", S),
         P + "[widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.error(c.toml), c.message) << c.toml;

    EXPECT_EQ(f.error("[widescreen.cull.aspect_cone]\nforward_addr=\"800B0001\"\nobject_type_offset=0\nobject_reg=0\n"
                      "x_reg=0\nz_reg=0\ny_reg=0\n"),
              P + "[widescreen.cull.aspect_cone] forward_addr must be halfword-aligned");
    EXPECT_EQ(f.error("[widescreen.cull.aspect_cone]\nforward_addr=\"0\"\nobject_type_offset=65536\nobject_reg=0\n"
                      "x_reg=0\nz_reg=0\ny_reg=0\n"),
              P + "[widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]");
    EXPECT_EQ(f.error("[widescreen.cull.aspect_cone]\nforward_addr=\"0\"\nobject_type_offset=0\nobject_reg=0\n"
                      "x_reg=32\nz_reg=0\ny_reg=0\n"),
              P + "[widescreen.cull.aspect_cone] register indices must be in [0, 31]");
    // A missing triple is the library's missing-key error, not the count message.
    EXPECT_THROW(f.load("[widescreen.cull.aspect_cone]\nforward_addr=\"0\"\nobject_type_offset=0\nobject_reg=0\n"
                        "x_reg=0\nz_reg=0\ny_reg=0\nqueue_count_addrs=[\"0\",\"0\",\"0\"]\nqueue_capacities=[1,1,1]\n"),
                 std::out_of_range);
}

TEST(GameConfigHash, DefaultsAndWorkedExample) {
    GameConfig c;
    EXPECT_EQ(overlay_codegen_config_hash(c), 0x9A44C7BDu);

    c.widescreen_cull_bias_sites = {0x80016644, 0x80016640, 0x80016644};
    c.widescreen_screen_w_imms = {0x140};
    c.widescreen_cull_keep = {{0x80020010, 0x2842FFC0, 1}};
    c.load_charge_batch = true;
    c.load_charge_batch_funcs = {0x80030000, 0x80030000};
    EXPECT_EQ(overlay_codegen_config_hash(c), 0xE01A250Eu);
}

TEST(GameConfigHash, WhichMembersChangeIt) {
    Fixture f;
    const uint32_t base = overlay_codegen_config_hash(f.load(""));
    EXPECT_EQ(base, 0x9A44C7BDu);  // a loaded file without the families hashes like the defaults
    auto h = [&](const std::string& extra) { return overlay_codegen_config_hash(f.load(extra)); };

    // Reordering and repeating site-list entries do not matter; repeating a batch function does.
    uint32_t a = h("[widescreen.cull]\nbias_sites=[\"80010000\",\"80010004\"]\n");
    EXPECT_EQ(a, h("[widescreen.cull]\nbias_sites=[\"80010004\",\"80010000\",\"80010004\"]\n"));
    EXPECT_NE(a, base);
    uint32_t b1 = h("load_charge_batch=true\nload_charge_batch_funcs=[\"80030000\"]\n");
    EXPECT_NE(b1, h("load_charge_batch=true\nload_charge_batch_funcs=[\"80030000\",\"80030000\"]\n"));
    auto patch = [](const char* addr) {
        return fmt::format("[[recompiler.patch]]\nid=\"p\"\naddress=\"{}\"\nexpected=\"1\"\nreplacement=\"2\"\n", addr);
    };
    EXPECT_EQ(h(patch("80040000")), h(patch("00040000")));
    EXPECT_NE(h(patch("80040000")), base);
    EXPECT_EQ(h("[[widescreen.cull.keep]]\naddress=\"1\"\nexpected=\"28000000\"\nresult=0\n"
                "[[widescreen.cull.keep]]\naddress=\"2\"\nexpected=\"28000000\"\nresult=1\n"),
              h("[[widescreen.cull.keep]]\naddress=\"2\"\nexpected=\"28000000\"\nresult=1\n"
                "[[widescreen.cull.keep]]\naddress=\"1\"\nexpected=\"28000000\"\nresult=0\n"));

    for (const char* same : {"[widescreen]\nnative_wide=false\n",
                             "[widescreen]\ngameplay_state_addr=\"1\"\ngameplay_state_values=[\"2\"]\n",
                             "[widescreen.dome]\ncall_sites=[\"80010000\"]\n", "[widescreen.bg2d]\nring_cols=128\n",
                             "hot_funcs=[\"80010000\"]\n", "[runtime]\nfast_boot=true\n"})
        EXPECT_EQ(h(same), base) << same;
    for (const char* differs : {"[widescreen.cull]\nguard_pixels=4\n", "[widescreen.bg2d]\ninit_func=\"80010000\"\n",
                                "[widescreen.cull]\nauto_backdrop=true\n", "[widescreen.backdrop]\nx_sites=[\"1\"]\n",
                                "mod_function_entry_funcs=[\"80010000\"]\n"})
        EXPECT_NE(h(differs), base) << differs;
}
