// Mods end to end through the real program: the launcher's Mods view installs a package from a ZIP archive (a
// ".psxmod" file) through the desktop picker, the player enables its features, changes an option and presses
// PLAY; the game then shows what the package changes. The program is the scene whose textured quad shows DATA.BIN's first
// sector and whose flat quad's colour is one LUI/ORI pair: one feature patches that pair from the option,
// another lays a texture over the sector. A legacy package brings a whole other disc as a VCDIFF delta.
#include "scenario.h"

#include "cdrom/disc_fixture.h"
#include "cdrom/iso_reader.h"
#include "frontend/headless_machine.h"
#include "launcher/riraza_launcher.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_text.h"
#include "mods/zip_fixture.h"
#include "scene_report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace scenario;
using Bytes = std::vector<uint8_t>;

// The Mods view at the scripted size: its buttons, and once a package is installed (a note line below the
// buttons) the first feature's row and its first option's "+".
constexpr Point kInstallPackage{89, 166};
constexpr Point kEnableAll{217, 166};
constexpr Point kFirstFeature{200, 310};
constexpr Point kOptionPlus{843, 368};
// The empty foot of the detail pane, where the pointer lights up nothing; clicked once a button's click has been
// released over the button.
constexpr Point kRestingPoint{700, 700};
constexpr Point kInstalledPackages{154, 116};  // the page switch's "Installed packages"

constexpr uint32_t kPictureVblank = 100;  // the scene draws from its disc's texture from about vblank 62
constexpr uint32_t kExeHeader = 0x800;
constexpr uint32_t kResultAddr = 0x80180000u;

// The flat quad's colour: the scene's yellow, and the grey one press of "+" chooses.
constexpr uint32_t kStockColour = 0x2800C0C0u, kColourStep = 0x00C00000u;
// The quads of the picture (320 x 240): [x0, x1) x [y0, y1).
struct Rect {
    int x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
constexpr Rect kFlatQuad{224, 160, 304, 224}, kTexturedQuad{140, 100, 172, 132};

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += fmt::format("{:02x}", p[i]);
    return s;
}
std::string sha_of(const Bytes& b) { return TessalyV4::fingerprint_text(TessalyV4::ModBytes(b.begin(), b.end())); }
std::string sha_of(const std::string& s) { return sha_of(Bytes(s.begin(), s.end())); }

// The scene's executable: its entry and the LUI/ORI pair that builds the flat quad's colour word.
struct SceneExe {
    Bytes file = tessaly_test::read_file(SCENARIO_SCENE_TEX_EXE);
    uint32_t entry = 0, colour_at = 0;
    std::string colour_guard;  // the pair's eight bytes as hexadecimal text

    SceneExe() {
        if (file.size() < kExeHeader) return;
        entry = le32(&file[0x10]);
        const uint32_t text = le32(&file[0x18]);
        for (size_t i = kExeHeader; i + 8 <= file.size(); i += 4) {
            const uint32_t lui = le32(&file[i]), ori = le32(&file[i + 4]);
            const uint32_t rt = (lui >> 16) & 31;
            if (lui >> 26 == 0x0F && (lui & 0xFFFF) == kStockColour >> 16 && ori >> 26 == 0x0D &&
                ((ori >> 21) & 31) == rt && ((ori >> 16) & 31) == rt && (ori & 0xFFFF) == (kStockColour & 0xFFFF)) {
                colour_at = text + uint32_t(i - kExeHeader);
                colour_guard = hex(&file[i], 8);
                return;
            }
        }
    }
};

// DATA.BIN on the disc: where it starts and its bytes.
struct DataFile {
    uint32_t lba = 0;
    Bytes bytes;
};

DataFile data_file(const fs::path& cue) {
    DataFile d;
    PS1::ISOReader reader;
    PS1::ISOFileEntry entry;
    if (!reader.Open(cue.string()) || !reader.FindFile("DATA.BIN", entry)) return d;
    d.lba = entry.lba;
    d.bytes.resize(entry.size);
    for (uint32_t done = 0; done < entry.size; done += 2048) {
        uint8_t sector[2048];
        reader.ReadSector(d.lba + done / 2048, sector);
        std::memcpy(&d.bytes[done], sector, std::min<size_t>(2048, entry.size - done));
    }
    return d;
}

// The scene's checksum of what it streams.
uint32_t data_checksum(const Bytes& data) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i + 4 <= data.size(); i += 4) h = (h ^ le32(&data[i])) * 0x01000193u + (h >> 7);
    return h;
}

// 16 x 16 texels of one 15-bit colour, as the texture sector's first 512 bytes.
std::string solid_texture(uint16_t colour) {
    std::string t;
    for (int i = 0; i < 256; ++i) t += char(colour & 0xFF), t += char(colour >> 8);
    return t;
}
constexpr uint16_t kGreen = 0x03E0, kBlue = 0x7C00;

Game scene_tex() { return {SCENARIO_SCENE_TEX_PROGRAM, SCENARIO_SCENE_TEX_CUE}; }
// The scenario's settings with the software renderer, whose pictures at factor 1 are the display pixel for pixel.
std::string settings() {
    std::string s = settings_toml();
    s.replace(s.find("[video]\n"), 8, "[video]\nrenderer = \"software\"\n");
    return s;
}

// The player's session in the launcher: pick the disc, open the Mods view, install the archive the picker
// answers with, enable every feature, optionally press the first feature's option "+" once, and PLAY.
std::string mods_script(bool press_plus) {
    std::string s = std::string(kWindowSize) + ";wait:6;click:" + kChangeDisc.script() + ";wait:6";
    s += ";view:mods;wait:4;click:" + kInstallPackage.script() + ";wait:8;click:" + kEnableAll.script() + ";wait:4";
    if (press_plus) s += ";click:" + kFirstFeature.script() + ";wait:4;click:" + kOptionPlus.script() + ";wait:4";
    return s + ";click:" + kPlay.script() + ";wait:60";
}
// The same launcher without mods: the disc, then PLAY.
std::string stock_script() {
    return std::string(kWindowSize) + ";wait:6;click:" + kChangeDisc.script() + ";wait:6;click:" + kPlay.script() +
           ";wait:60";
}
std::string game_script(const fs::path& picture) {
    return fmt::format("{} png {}; {} quit", kPictureVblank, picture.string(), kPictureVblank + 1);
}

tessaly_test::ProgramRun play(const Install& in, const std::string& launcher_script, const fs::path& picture,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"LNG_SCRIPT", launcher_script});
    env.push_back({"TESSALY_SCRIPT", game_script(picture)});
    return in.run({"--launcher"}, env);
}

// The feature-style package for the disc: "colour" patches the flat quad's colour pair from its integer
// option, "texture" lays a green texture over DATA.BIN's first 512 bytes.
void write_feature_package(const fs::path& archive, const SceneExe& exe, const DataFile& data,
                           const std::string& disc_sha) {
    const std::string texture = solid_texture(kGreen);
    const std::string manifest = fmt::format(
        R"(format_version = 5
id = "scene.quads"
version = "1.0.0"
name = "Scene quads"

[[target]]
game_id = "SCENE"
disc_sha256 = "{}"

[[feature]]
id = "colour"
name = "Quad colour"

[[feature]]
id = "texture"
name = "Quad texture"

[[option]]
feature = "colour"
id = "word"
label = "Colour word"
type = "integer"
min = {}
max = {}
step = {}
default = {}

[[patch]]
feature = "colour"
target = "main_exe"
address = {}
expected = "{}"
replace_from = {{ option = "word", encoding = "mips_lui_ori_u32" }}

[[overlay]]
feature = "texture"
target = "disc_user"
offset = {}
file = "data/texture.bin"
sha256 = "{}"
expected_sha256 = "{}"
)",
        disc_sha, kStockColour, kStockColour + kColourStep, kColourStep, kStockColour, exe.colour_at, exe.colour_guard,
        uint64_t(data.lba) * 2048, sha_of(texture), sha_of(Bytes(data.bytes.begin(), data.bytes.begin() + 512)));
    zip_test::write_zip(archive, {{"manifest.toml", manifest}, {"data/texture.bin", texture, false}});
}

// A picture's pixel as 0xRRGGBB.
uint32_t pixel(const Shot& s, int x, int y) {
    const unsigned char* p = s.at(x, y);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Where a modded picture differs from a stock one outside the quads that the mods change, as text.
std::string differences_outside_the_quads(const Shot& modded, const Shot& stock) {
    if (modded.w != stock.w || modded.h != stock.h) return "the pictures' sizes differ";
    size_t differing = 0;
    std::string first;
    for (int y = 0; y < stock.h; ++y)
        for (int x = 0; x < stock.w; ++x) {
            if (kFlatQuad.holds(x, y) || kTexturedQuad.holds(x, y) || pixel(modded, x, y) == pixel(stock, x, y))
                continue;
            if (!differing++) first = fmt::format(" (first at {},{}: {:06x} against {:06x})", x, y, pixel(modded, x, y),
                                                  pixel(stock, x, y));
            }
    return differing ? fmt::format("{} pixels differ{}", differing, first) : "";
}

// How many pixels of the rectangle satisfy the test.
size_t count_in(const Shot& s, const Rect& r, const std::function<bool(uint32_t)>& test) {
    size_t n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) n += test(pixel(s, x, y));
    return n;
}
size_t area(const Rect& r) { return size_t(r.x1 - r.x0) * size_t(r.y1 - r.y0); }
int channel(uint32_t rgb, int shift) { return int((rgb >> shift) & 0xFF); }
bool is_green(uint32_t c) { return channel(c, 8) > 200 && channel(c, 16) < 16 && channel(c, 0) < 16; }
// The colour word's 0xC0C0C0 through the 15-bit frame buffer.
bool is_grey(uint32_t c) {
    return channel(c, 0) == channel(c, 8) && channel(c, 8) == channel(c, 16) && channel(c, 0) >= 0xC0 &&
           channel(c, 0) < 0xC8;
}
bool is_blue(uint32_t c) { return channel(c, 0) > 200 && channel(c, 16) < 16 && channel(c, 8) < 16; }

// The headless machine playing the installed disc interpreted (the scene's translation is not in this
// process) until it has streamed DATA.BIN: its checksum and the colour pair in RAM then.
struct HeadlessRun {
    uint32_t data_sum = 0;
    std::string colour_pair;
    std::string error;
};
HeadlessRun run_headless(const fs::path& disc, uint32_t colour_at) {
    HeadlessRun out;
    tessaly_test::TempDir cards;
    headless::MachineConfig config;
    config.bios_path = SCENARIO_BIOS_ROM;
    config.disc_path = disc.string();
    config.card_dir = cards.path().string();
    config.interpret_game = true;
    headless::RunOptions options;
    options.vblanks = 600;
    options.stop_at = [](uint32_t) { return headless::guest_word(kResultAddr + 8 + 4 * R_FRAMES) > 2; };
    const headless::RunResult r = headless::run_machine(config, options);
    if (!r.ok) out.error = r.error;
    out.data_sum = headless::guest_word(kResultAddr + 8 + 4 * R_DATA_SUM);
    const uint8_t* ram = headless::guest_ram() + (colour_at & 0x1FFFFF);
    out.colour_pair = hex(ram, 8);
    return out;
}

TEST(ModsEndToEnd, TheLauncherInstallsAPackageWhoseChoicesReachThePictureAndALobbyRunsStock) {
    const SceneExe exe;
    ASSERT_NE(exe.colour_at, 0u) << "the scene's colour pair";
    Install in(settings(), scene_tex()), stock(settings(), scene_tex());
    ASSERT_EQ(in.setup_error, "");
    ASSERT_EQ(stock.setup_error, "");
    const DataFile data = data_file(in.disc);
    ASSERT_FALSE(data.bytes.empty());
    std::string disc_sha;
    ASSERT_TRUE(TessalyV4::sha256_disc_image(in.disc, disc_sha, nullptr));
    const fs::path archive = in.dir / "scene-quads.psxmod";
    write_feature_package(archive, exe, data, disc_sha);

    // The stock game at the same vblank, then the modded one (one after the other: the launchers' clicks move
    // the one pointer of the display).
    const fs::path stock_picture = stock.dir / "stock.png", picture = in.dir / "modded.png";
    const tessaly_test::ProgramRun stock_result = play(stock, stock_script(), stock_picture);
    const tessaly_test::ProgramRun run =
        play(in, mods_script(true), picture, {{"SCENARIO_MOD_PACKAGE", archive.string()}});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(stock_result.status, 0) << stock_result.output;

    // The picker's call, and the commit's line with the plan's fingerprint.
    const auto calls = in.zenity_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(std::find(calls[1].begin(), calls[1].end(), "--title=Install Mod Package"), calls[1].end());
    std::smatch applied;
    EXPECT_TRUE(std::regex_search(run.output, applied, std::regex("tessaly: applied mod plan ([0-9a-f]{64})\n")))
        << run.output;
    EXPECT_FALSE(std::regex_search(stock_result.output, std::regex("applied mod plan"))) << stock_result.output;

    // The choices are kept and read back.
    const std::string state = tessaly_test::read_text(in.mods / "state.toml");
    SCOPED_TRACE(state);
    TessalyV4::ModPackageManager manager(in.mods);
    std::string error;
    ASSERT_TRUE(manager.load_state(&error)) << error;
    ASSERT_EQ(manager.selections().count("scene.quads"), 1u);
    const TessalyV4::ModSelection& chosen = manager.selections().at("scene.quads");
    for (const char* feature : {"colour", "texture"}) {
        ASSERT_EQ(chosen.features.count(feature), 1u) << feature;
        EXPECT_TRUE(chosen.features.at(feature).enabled) << feature;
    }
    EXPECT_EQ(chosen.features.at("colour").options.at("word"), std::to_string(kStockColour + kColourStep));

    // The flat quad in the chosen grey, the textured quad green, everything else as the stock game shows it.
    const Shot modded = load_png(picture), stock_shot = load_png(stock_picture);
    ASSERT_GT(modded.w, 0);
    ASSERT_GT(stock_shot.w, 0) << stock_result.output;
    EXPECT_EQ(count_in(modded, kFlatQuad, is_grey), area(kFlatQuad));
    EXPECT_EQ(count_in(modded, kTexturedQuad, is_green), area(kTexturedQuad));
    EXPECT_EQ(count_in(stock_shot, kTexturedQuad, is_green), 0u);
    EXPECT_EQ(differences_outside_the_quads(modded, stock_shot), "");

    // A lobby start with the same selection: the provider's netplay commit leaves the stock game, where an
    // offline commit brings the mods back.
    ASSERT_TRUE(TessalyV4::mod_runtime_initialize(in.mods, "SCENE", exe.entry, SCENARIO_SCENE_TEX_EXE, &error)) << error;
    RirazaLauncherCModProvider* provider = TessalyV4::mod_runtime_launcher_provider();
    ASSERT_NE(provider, nullptr);
    ASSERT_TRUE(provider->commit_netplay(provider->context, in.disc.c_str()));
    EXPECT_TRUE(TessalyV4::mod_runtime_fingerprint().empty());
    const HeadlessRun lobby = run_headless(in.disc, exe.colour_at);
    ASSERT_EQ(lobby.error, "");
    EXPECT_EQ(lobby.data_sum, data_checksum(data.bytes));
    EXPECT_EQ(lobby.colour_pair, exe.colour_guard);
    ASSERT_TRUE(provider->commit(provider->context, in.disc.c_str()));
    EXPECT_EQ(TessalyV4::mod_runtime_fingerprint(), applied[1].str());
    const HeadlessRun offline = run_headless(in.disc, exe.colour_at);
    Bytes overlaid = data.bytes;
    const std::string texture = solid_texture(kGreen);
    std::copy(texture.begin(), texture.end(), overlaid.begin());
    EXPECT_EQ(offline.data_sum, data_checksum(overlaid));
    EXPECT_NE(offline.colour_pair, exe.colour_guard);
}

TEST(ModsEndToEnd, ALegacyPackagesDerivedDiscIsMountedThenTakenFromItsVerifiedCache) {
    Install in(settings(), scene_tex());
    ASSERT_EQ(in.setup_error, "");
    const DataFile data = data_file(in.disc);
    ASSERT_FALSE(data.bytes.empty());
    std::string disc_sha;
    ASSERT_TRUE(TessalyV4::sha256_disc_image(in.disc, disc_sha, nullptr));

    // The other disc: DATA.BIN's first sector with a blue texture, framed as the drive reads it, and the
    // delta to it from the stock image made by xdelta3.
    const fs::path stock_bin = fs::path(in.disc).replace_extension(".bin");
    Bytes image = tessaly_test::read_file(stock_bin);
    ASSERT_GE(image.size(), size_t(data.lba + 1) * 2352);
    uint8_t* frame = &image[size_t(data.lba) * 2352];
    Bytes user(frame + 24, frame + 24 + 2048);
    const std::string texture = solid_texture(kBlue);
    std::copy(texture.begin(), texture.end(), user.begin());
    const Bytes altered = disc_fixture::mode2_form1_frame(data.lba, user.data(), frame[18]);
    std::copy(altered.begin(), altered.end(), frame);
    const fs::path work = in.dir / "package", altered_bin = work / "altered.bin", delta = work / "scene.vcdiff";
    fs::create_directories(work);
    tessaly_test::write_file(altered_bin, image);
    ASSERT_EQ(disc_fixture::run("xdelta3 -e -f -s " + stock_bin.string() + " " + altered_bin.string() + " " +
                                delta.string()),
              0);
    const std::string patch = tessaly_test::read_text(delta);
    const std::string manifest = fmt::format(R"(format_version = 1
id = "scene.blue"
version = "1.0.0"
name = "Scene in blue"

[[target]]
game_id = "SCENE"
disc_sha256 = "{}"

[[derived_disc]]
patch = "scene.vcdiff"
patch_sha256 = "{}"
output_size = {}
output_sha256 = "{}"
)",
                                             disc_sha, sha_of(patch), image.size(), sha_of(image));
    const fs::path archive = in.dir / "scene-blue.psxmod";
    zip_test::write_zip(archive, {{"manifest.toml", manifest}, {"scene.vcdiff", patch}});

    const fs::path first_picture = in.dir / "derived.png", second_picture = in.dir / "cached.png";
    const tessaly_test::ProgramRun first =
        play(in, mods_script(false), first_picture, {{"SCENARIO_MOD_PACKAGE", archive.string()}});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("tessaly: building derived disc for scene.blue"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("mounting private mod cache"), std::string::npos) << first.output;
    const Shot derived = load_png(first_picture);
    ASSERT_GT(derived.w, 0);
    EXPECT_EQ(count_in(derived, kTexturedQuad, is_blue), area(kTexturedQuad));

    // The next run finds the cache it verifies and never starts a decoder: the one named fails if run.
    const fs::path fake = in.dir / "xdelta3-fake", ran = in.dir / "xdelta3-ran";
    tessaly_test::write_text(fake, "#!/bin/sh\ntouch '" + ran.string() + "'\nexit 1\n");
    fs::permissions(fake, fs::perms::owner_all);
    const tessaly_test::ProgramRun second =
        play(in, stock_script(), second_picture, {{"TESSALY_XDELTA3", fake.string()}});
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(second.output.find("building derived disc"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("mounting private mod cache"), std::string::npos) << second.output;
    const Shot cached = load_png(second_picture);
    ASSERT_GT(cached.w, 0);
    EXPECT_EQ(count_in(cached, kTexturedQuad, is_blue), area(kTexturedQuad));
}

// Three installed packages the player switches on at once: two whose features change the scene's colour pair
// in different ways, and one made for another version of the game, whose guard the program on the disc does
// not hold. Each is one feature of a package of that name.
struct Problem {
    std::string id, name, feature, feature_name;
    uint32_t address;
    std::string expected, replace;
};

std::vector<Problem> problem_packages(const SceneExe& exe) {
    std::string red = exe.colour_guard, blue = exe.colour_guard;
    red.replace(8, 4, "ff00");   // ORI's immediate: 0x00FF
    blue.replace(0, 4, "ff28");  // LUI's immediate: 0x28FF
    blue.replace(8, 4, "0000");
    // Four bytes at the entry as another version of the program has them.
    const size_t entry_at = exe.entry - le32(&exe.file[0x18]) + kExeHeader;
    std::string other_version;
    for (size_t i = 0; i < 4; ++i) other_version += fmt::format("{:02x}", uint8_t(exe.file[entry_at + i] ^ 0xA5));
    return {{"scene.red", "Red quad", "red", "Red flat quad", exe.colour_at, exe.colour_guard, red},
            {"scene.blue", "Blue quad", "blue", "Blue flat quad", exe.colour_at, exe.colour_guard, blue},
            {"scene.older", "Older scene fix", "fix", "Entry fix", exe.entry, other_version,
             hex(&exe.file[entry_at], 4)}};
}

void install_by_hand(const Install& in, const Problem& p) {
    const fs::path dir = in.mods / "packages" / p.id / "1.0.0";
    fs::create_directories(dir);
    tessaly_test::write_text(dir / "manifest.toml",
                             fmt::format(R"(format_version = 5
id = "{}"
version = "1.0.0"
name = "{}"

[[target]]
game_id = "SCENE"

[[feature]]
id = "{}"
name = "{}"

[[patch]]
feature = "{}"
target = "main_exe"
address = {}
expected = "{}"
replace = "{}"
)",
                                         p.id, p.name, p.feature, p.feature_name, p.feature, p.address, p.expected,
                                         p.replace));
}

// What the player is told before PLAY, in the Mods view of the real program: a file that is no mod package is
// refused in plain words in the error colour; with every feature switched on, the clash of two of them and
// the guard the disc's program does not hold show at once on the features; PLAY then explains the refusal in
// a dialog and the launcher stays; a package in use says why it cannot be removed. Without the launcher the
// same plan ends the start with one line naming the features, packages and reasons, and a window.
TEST(ModsEndToEnd, ModProblemsAreToldOnScreenBeforePlay) {
    const SceneExe exe;
    ASSERT_NE(exe.colour_at, 0u) << "the scene's colour pair";
    Install in(settings(), scene_tex());
    ASSERT_EQ(in.setup_error, "");
    for (const Problem& p : problem_packages(exe)) install_by_hand(in, p);
    const fs::path not_a_package = in.dir / "notes.psxmod";
    tessaly_test::write_text(not_a_package, "These are my notes, not a mod.\n");

    const auto shot = [&](const char* name) { return (in.dir / (std::string(name) + ".png")).string(); };
    const std::string script = std::string(kWindowSize) + ";wait:6;click:" + kChangeDisc.script() +
                               ";wait:6;view:mods;wait:4;click:" + kInstallPackage.script() + ";wait:8;shot:" +
                               shot("mods_install_refused") + ";click:" + kEnableAll.script() + ";wait:2;click:" +
                               kRestingPoint.script() + ";wait:6;shot:" + shot("mods_conflict") + ";click:" +
                               kInstalledPackages.script() + ";wait:2;click:" + kRestingPoint.script() +
                               ";wait:6;shot:" +
                               shot("mods_remove_in_use") + ";click:" + kPlay.script() + ";wait:40;shot:" +
                               shot("mods_play_refused") + ";wait:2;quit";
    const tessaly_test::ProgramRun run =
        in.run({"--launcher"}, {{"LNG_SCRIPT", script}, {"SCENARIO_MOD_PACKAGE", not_a_package.string()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(std::regex_search(run.output, std::regex("applied mod plan"))) << "the game never started";
    for (const char* name : {"mods_install_refused", "mods_conflict", "mods_remove_in_use", "mods_play_refused"})
        EXPECT_EQ(compare_with_reference(name, shot(name)), "") << name;

    // The same choices without the launcher: status 1, one line naming every feature, package and reason, and
    // a window saying it.
    TessalyV4::ModPackageManager manager(in.mods);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    for (const Problem& p : problem_packages(exe)) ASSERT_TRUE(manager.set_feature_enabled(p.id, p.feature, true, &error));
    ASSERT_TRUE(manager.save_state(&error)) << error;
    const tessaly_test::ProgramRun stock =
        in.run({"--no-launcher", "--disc", in.disc.string()}, {{"TESSALY_SCRIPT", "60 quit"}});
    EXPECT_EQ(stock.status, 1) << stock.output;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(stock.output, line, std::regex("tessaly: cannot launch with selected mods: (.*)\n")))
        << stock.output;
    for (const char* named : {"Red flat quad (Red quad) and Blue flat quad (Blue quad) change the same part",
                              "; Entry fix (Older scene fix) does not fit your copy of the game"})
        EXPECT_NE(line[1].str().find(named), std::string::npos) << line[1];
    const auto calls = in.zenity_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(std::find(calls.back().begin(), calls.back().end(), "--warning"), calls.back().end());
    EXPECT_NE(std::find(calls.back().begin(), calls.back().end(), "--title=Cannot start with the selected mods"),
              calls.back().end());
}

}  // namespace
