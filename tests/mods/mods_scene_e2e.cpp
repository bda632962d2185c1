// The scene program with mods: an executable patch at its entry changes what it reports, save states keep
// or restore the patch, a disc overlay changes the data it streams, and a derived disc is mounted instead
// of the stock one.
#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>

#include "cdrom/disc_fixture.h"
#include "cdrom/iso_reader.h"
#include "e2e_fixture.h"
#include "frontend/savestate.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_text.h"
#include "scene_report.h"

namespace {

namespace fs = std::filesystem;
using namespace TessalyV4;
using disc_fixture::Bytes;
using tessaly_test::CapturedOutput;

// The program's bytes start this far into the file, so the offset of a guest address is 0x800 +
// (address - text).
constexpr uint32_t kExeHeaderBytes = 0x800;
constexpr uint32_t kModdedMagic = SCENE_MAGIC + 1;

// Each byte is widened before its shift; otherwise p[3] << 24 would shift into the sign bit of an
// int. Reading by bytes also works at any alignment.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
std::string hex(const Bytes& b) { return hex_bytes(ModBytes(b.begin(), b.end())); }
std::string sha_of(const Bytes& b) { return fingerprint_text(ModBytes(b.begin(), b.end())); }

// The scene's checksum of what it streams.
uint32_t data_checksum(const Bytes& data) {
    uint32_t h = 0x811C9DC5u;
    // Has to match the guest's arithmetic step by step. Both uses of h read the value from before
    // the step, and bytes after the last whole word don't count: of 10 bytes, 8 are summed.
    for (size_t i = 0; i + 4 <= data.size(); i += 4) h = (h ^ le32(&data[i])) * 0x01000193u + (h >> 7);
    return h;
}

// The scene's executable: its entry and the instruction that makes the low half of the result magic.
struct SceneExe {
    // Must stay the first member: entry and text are initialised from it, and members are
    // initialised in the order of their declaration.
    Bytes file = tessaly_test::read_file(E2E_SCENE_EXE);
    uint32_t entry = le32(&file[0x10]);
    uint32_t text = le32(&file[0x18]);
    uint32_t magic_at = 0;  // guest address of the ADDIU or ORI with the magic's low half
    Bytes magic_stock, magic_modded;

    SceneExe() {
        const uint32_t size = le32(&file[0x1C]);
        // Goes through the program one instruction at a time, bounded by the size in the header
        // and by the file's real length, and stops at the first match. Without a match magic_at
        // stays 0 and the byte strings stay empty.
        for (uint32_t i = 0; i + 4 <= size && kExeHeaderBytes + i + 4 <= file.size(); i += 4) {
            const uint32_t w = le32(&file[kExeHeaderBytes + i]);
            const uint32_t op = w >> 26;
            // The opcode is in the top six bits, 0x09 for ADDIU and 0x0D for ORI, and the
            // immediate is in the low sixteen.
            if ((op == 0x09 || op == 0x0D) && (w & 0xFFFF) == (SCENE_MAGIC & 0xFFFF)) {
                magic_at = text + i;
                magic_stock = bytes_at(magic_at, 4);
                magic_modded = magic_stock;
                // Instructions are little-endian, so byte 0 is the low byte of the immediate and
                // adding one there makes the result kModdedMagic. There is no carry, so this
                // relies on the magic's low byte not being 0xFF.
                ++magic_modded[0];
                return;
            }
        }
    }
    Bytes bytes_at(uint32_t address, size_t n) const {
        // The address must lie in the program's text and n bytes must follow it in the file;
        // nothing here checks that.
        const size_t at = kExeHeaderBytes + (address - text);
        return Bytes(file.begin() + at, file.begin() + at + n);
    }
};

struct DataFile {
    uint32_t lba = 0;
    Bytes bytes;
};

DataFile scene_data_file() {
    DataFile d;
    PS1::ISOReader reader;
    PS1::ISOFileEntry entry;
    // A failure returns an empty file, which callers can notice by its size.
    if (!reader.Open(E2E_DISC_CUE) || !reader.FindFile("DATA.BIN", entry)) return d;
    d.lba = entry.lba;
    d.bytes.resize(entry.size);
    for (uint32_t done = 0; done < entry.size; done += 2048) {
        uint8_t sector[2048];
        reader.ReadSector(d.lba + done / 2048, sector);
        // The last sector is copied just as far as the file goes: a file of 5000 bytes takes 2048,
        // 2048 and then 904.
        std::memcpy(&d.bytes[done], sector, std::min<size_t>(2048, entry.size - done));
    }
    return d;
}

std::string main_patch(uint32_t address, const Bytes& expected, const Bytes& replace) {
    // expected is the guard: a plan is refused at commit when the game's program holds other bytes
    // there. The address is printed in decimal.
    return fmt::format("[[patch]]\ntarget = \"main_exe\"\naddress = {}\nexpected = \"{}\"\nreplace = \"{}\"\n", address,
                       hex(expected), hex(replace));
}

// A mods folder beside a card folder; packages are written, the runtime initialised for the scene and the
// package enabled, then committed for a disc.
struct SceneMods {
    tessaly_test::TempDir mods, cards;
    SceneExe exe;

    void install(const std::string& id, const std::string& tables,
                 const std::string& targets = "[[target]]\ngame_id = \"*\"\n", bool with_feature = false) {
        const fs::path dir = mods / "packages" / id / "1.0.0";
        fs::create_directories(dir);
        tessaly_test::write_text(dir / "manifest.toml",
                                 fmt::format("format_version = 5\nid = \"{}\"\nversion = \"1.0.0\"\nname = \"{}\"\n{}{}{}",
                                             id, id, targets,
                                             with_feature ? "[[feature]]\nid = \"f\"\nname = \"f\"\n" : "", tables));
    }
    fs::path package_dir(const std::string& id) const { return mods / "packages" / id / "1.0.0"; }
    void commit(const std::string& id, const fs::path& disc = E2E_DISC_CUE, const std::string& feature = "") {
        std::string error;
        // The runtime's state is shared by the whole process, so it is initialised anew for each
        // commit, which also lets it find packages installed since. A failed ASSERT leaves commit
        // but not the test that called it.
        ASSERT_TRUE(mod_runtime_initialize(mods.path(), "SCENE", exe.entry, E2E_SCENE_EXE, &error)) << error;
        ModPackageManager& m = mod_runtime_state().manager;
        m.selections().clear();  // only this package, whatever the last run chose
        // An empty id enables nothing and commits an empty plan, which is how the tests get a
        // stock run.
        if (!id.empty()) {
            ASSERT_TRUE(feature.empty() ? m.set_enabled(id, true, &error) : m.set_feature_enabled(id, feature, true, &error))
                << error;
        }
        ASSERT_TRUE(mod_runtime_commit(disc, &error)) << error;
    }
    // A plan the game cannot start with: the reason the player is told.
    std::string refused_commit(const std::string& id) {
        std::string error;
        EXPECT_TRUE(mod_runtime_initialize(mods.path(), "SCENE", exe.entry, E2E_SCENE_EXE, &error)) << error;
        ModPackageManager& m = mod_runtime_state().manager;
        m.selections().clear();
        EXPECT_TRUE(m.set_enabled(id, true, &error)) << error;
        // Enabling the package succeeds; the guards are compared with the disc's program at
        // commit, so this is where the refusal has to come.
        EXPECT_FALSE(mod_runtime_commit(E2E_DISC_CUE, &error));
        return error;
    }
    headless::RunResult run(uint32_t vblanks, const std::function<void(uint32_t)>& on_vblank = {},
                            const fs::path& disc = E2E_DISC_CUE) {
        // The committed plan isn't passed on here, because the machine takes it from the runtime.
        // Commit therefore has to come before run.
        headless::RunOptions o;
        o.vblanks = vblanks;
        o.on_vblank = on_vblank;
        headless::RunResult r = headless::run_machine(e2e::machine_config(disc.string(), cards.path().string()), o);
        EXPECT_TRUE(r.ok) << r.error;
        return r;
    }
    Bytes ram_at(uint32_t address, size_t n) const {
        // Keeps the offset within the 2 MB of main RAM, so the segment bits drop out: 0x80010000
        // becomes 0x10000. The bytes are those the last run left, so read them before the next
        // run.
        const uint8_t* ram = headless::guest_ram() + (address & 0x1FFFFF);
        return Bytes(ram, ram + n);
    }
};

uint32_t result(int index) {
    const e2e::ResultBlock b = e2e::read_result_block();
    // An invalid block or an index out of range gives all ones, so the test fails on its
    // comparison and doesn't read past the values.
    return b.valid && size_t(index) < b.values.size() ? b.values[index] : 0xFFFFFFFFu;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

constexpr uint32_t kVblanksPastTheData = 100;  // the scene streams DATA.BIN before about vblank 61

TEST(ModsScene, AnExecutablePatchAppliesOnceAtTheEntry) {
    SceneMods s;
    ASSERT_NE(s.exe.magic_at, 0u) << "the scene's magic instruction";
    s.install("magic", main_patch(s.exe.magic_at, s.exe.magic_stock, s.exe.magic_modded));
    s.commit("magic");
    CapturedOutput out;
    out.capture();
    s.run(kVblanksPastTheData);
    out.collect();
    EXPECT_EQ(result(R_MAGIC), kModdedMagic) << "the patched instruction ran";
    // The data checksum is worked out from the stock file, so it shows that the patch changed
    // nothing in what was streamed.
    EXPECT_EQ(result(R_DATA_SUM), data_checksum(scene_data_file().bytes)) << "the rest runs as before";
    // Exactly one line in 100 vblanks: the plan is applied when the entry is reached and not
    // again.
    EXPECT_EQ(count_of(out.out, "tessaly: applied mod plan " + mod_runtime_fingerprint() + "\n"), 1u) << out.out;
}

// A guard the disc's program does not hold refuses the plan before the game runs, saying where and what the
// program holds instead; with the plan off the stock program boots.
TEST(ModsScene, AGuardMismatchIsRefusedBeforeTheRunAndTheStockExecutableBoots) {
    SceneMods s;
    Bytes entry_stock = s.exe.bytes_at(s.exe.entry, 4), wrong = entry_stock;
    // Flipping every bit of the first byte makes sure the guard differs from what the program
    // holds.
    wrong[0] ^= 0xFF;
    // One patch fits and the other doesn't, so the refusal covers the plan as a whole. The second
    // would write the entry's own stock bytes, so the wrong guard is all that sets it apart.
    s.install("magic", main_patch(s.exe.magic_at, s.exe.magic_stock, s.exe.magic_modded) +
                           main_patch(s.exe.entry, wrong, entry_stock));
    const std::string why = s.refused_commit("magic");
    EXPECT_NE(why.find("magic does not fit your copy of the game"), std::string::npos) << why;
    EXPECT_NE(why.find(fmt::format("at main_exe:0x{:08X}", s.exe.entry)), std::string::npos) << why;
    // Commits an empty plan in place of the refused one, so the run below is the stock game.
    s.commit("");
    CapturedOutput out;
    out.capture();
    s.run(kVblanksPastTheData);
    out.collect();
    EXPECT_EQ(result(R_MAGIC), uint32_t(SCENE_MAGIC));
    EXPECT_EQ(s.ram_at(s.exe.magic_at, 4), s.exe.magic_stock);
    EXPECT_FALSE(out.said("tessaly: applied mod plan")) << out.out;
}

// Slot 0 saved with the patch applied, slot 1 from a stock run; loaded before or after the entry.
TEST(ModsScene, StateLoadsKeepThePatchOrBringItBack) {
    constexpr uint32_t kSaveAt = 60, kLoadLate = 60;
    SceneMods s;
    s.install("magic", main_patch(s.exe.magic_at, s.exe.magic_stock, s.exe.magic_modded));
    Bytes entry_stock = s.exe.bytes_at(s.exe.entry, 4), wrong = entry_stock;
    wrong[0] ^= 0xFF;
    // Installed from the start but without effect on the earlier runs, because commit clears the
    // selections and enables just the package it is given.
    s.install("refused", main_patch(s.exe.magic_at, s.exe.magic_stock, s.exe.magic_modded) +
                             main_patch(s.exe.entry, wrong, entry_stock));
    const auto save_at = [](int slot) {
        // slot is captured by value: the inner function is called during the run, after save_at
        // has returned.
        return [slot](uint32_t f) {
            if (f == kSaveAt) { EXPECT_TRUE(savestate_request_save(slot)); }
        };
    };
    const auto load_at = [](int slot, uint32_t frame) {
        return [slot, frame](uint32_t f) {
            if (f == frame) { EXPECT_TRUE(savestate_request_load(slot)); }
        };
    };
    s.commit("magic");
    // Lasts one vblank longer than kSaveAt so that the callback for that frame is reached.
    s.run(kSaveAt + 1, save_at(0));
    s.commit("");
    s.run(kSaveAt + 1, save_at(1));
    ASSERT_TRUE(savestate_slot_exists(0) && savestate_slot_exists(1));

    CapturedOutput out;
    s.commit("magic");
    // Taken after the commit because the fingerprint belongs to the plan committed last. The later
    // check reuses the text, as the same package gives the same plan.
    const std::string reapplied = "tessaly: reapplied mod plan " + mod_runtime_fingerprint() + " after savestate restore\n";
    out.capture();
    // The restored memory already holds the replaced bytes and not the expected ones, so the plan
    // must recognise its own result instead of rejecting it as a guard mismatch. The state was
    // saved past the entry, so the normal application there doesn't happen in this run.
    s.run(30, load_at(0, 1));  // before the entry: the state's bytes are the plan's own
    out.collect();
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_TRUE(out.said(reapplied)) << out.out << out.err;
    EXPECT_FALSE(out.said("tessaly: applied mod plan")) << "loaded before the entry was reached";
    EXPECT_FALSE(out.said("rejected")) << out.err;
    EXPECT_EQ(s.ram_at(s.exe.magic_at, 4), s.exe.magic_modded);

    s.commit("magic");
    out.capture();
    // Loading slot 1 overwrites the patched instruction with the stock one, so the plan has to be
    // put back. Ten more vblanks are left for that.
    s.run(kLoadLate + 10, load_at(1, kLoadLate));  // a stock state after the patch was applied at the entry
    out.collect();
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_TRUE(out.said("tessaly: applied mod plan")) << out.out;
    EXPECT_TRUE(out.said(reapplied)) << out.out;
    EXPECT_EQ(s.ram_at(s.exe.magic_at, 4), s.exe.magic_modded);

    // A plan refused before the run leaves the game stock, and a state load brings nothing of it back.
    EXPECT_NE(s.refused_commit("refused").find("refused does not fit your copy of the game"), std::string::npos);
    s.commit("");
    out.capture();
    // The same slot and frame as in the run before; with no plan committed, the stock bytes must
    // now stay.
    s.run(kLoadLate + 10, load_at(1, kLoadLate));
    out.collect();
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_FALSE(out.said("reapplied")) << out.out;
    EXPECT_EQ(s.ram_at(s.exe.magic_at, 4), s.exe.magic_stock) << "a refused plan stays off";
}

TEST(ModsScene, AnOverlayAcrossSectorsChangesTheStreamedData) {
    SceneMods s;
    DataFile data = scene_data_file();
    // Makes sure the replaced range, bytes 1000 to 5999, lies inside the file.
    ASSERT_GT(data.bytes.size(), 8000u);
    const Bytes payload = disc_fixture::pattern(5000, 7);
    // The offset counts user data at 2048 bytes a sector, not the 2352 of the raw image. Starting
    // 1000 bytes in and running for 5000, the overlay begins and ends inside a sector and covers
    // the whole one between them.
    const uint64_t offset = uint64_t(data.lba) * 2048 + 1000;
    const Bytes stock(data.bytes.begin() + 1000, data.bytes.begin() + 6000);
    fs::create_directories(s.package_dir("ovl"));
    tessaly_test::write_file(s.package_dir("ovl") / "payload.bin", payload);
    std::string disc_sha, error;
    // The target names this exact disc by its digest, so the manifest can be written only after
    // the image has been hashed.
    ASSERT_TRUE(sha256_disc_image(E2E_DISC_CUE, disc_sha, &error)) << error;
    s.install("ovl",
              fmt::format("[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = {}\nfile = \"payload.bin\"\n"
                          "sha256 = \"{}\"\nexpected_sha256 = \"{}\"\n",
                          offset, sha_of(payload), sha_of(stock)),
              "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc_sha + "\"\n", true);
    // The overlay hangs on feature f, which is off by default, so the feature is enabled and not
    // the package.
    s.commit("ovl", E2E_DISC_CUE, "f");
    s.run(kVblanksPastTheData);
    // Makes the same change in the host's copy, so the expected checksum comes from the bytes the
    // guest should have streamed.
    std::copy(payload.begin(), payload.end(), data.bytes.begin() + 1000);
    EXPECT_EQ(result(R_DATA_SUM), data_checksum(data.bytes));
    EXPECT_EQ(result(R_DATA_RC), 0u);
}

TEST(ModsScene, ADerivedDiscIsBuiltAndMountedInsteadOfTheStockDisc) {
    SceneMods s;
    DataFile data = scene_data_file();
    const fs::path stock_bin = fs::path(E2E_DISC_CUE).replace_extension(".bin");
    Bytes image = tessaly_test::read_file(stock_bin);
    // Other bytes in DATA.BIN's first sector, framed as the drive expects.
    uint8_t* frame = &image[size_t(data.lba) * 2352];
    // A raw mode 2 sector starts with 12 sync, 4 header and 8 subheader bytes, so its 2048 bytes
    // of user data begin at 24.
    Bytes user(frame + 24, frame + 24 + 2048);
    // Rebuilds the untouched sector first. If that didn't give the stock bytes, a failure further
    // down could come from the framing and not from the derived disc. frame[18] is the subheader's
    // submode, carried over unchanged.
    ASSERT_EQ(disc_fixture::mode2_form1_frame(data.lba, user.data(), frame[18]), Bytes(frame, frame + 2352))
        << "the fixture frames sectors as the disc does";
    for (size_t i = 0; i < 256; ++i) user[i] = uint8_t(i);
    const Bytes altered = disc_fixture::mode2_form1_frame(data.lba, user.data(), frame[18]);
    // frame points into image, so this alters the image in place and its size stays the same.
    std::copy(altered.begin(), altered.end(), frame);
    // The guest will read the new bytes through DATA.BIN, so the host's copy gets them too for the
    // checksum.
    std::copy(user.begin(), user.begin() + 256, data.bytes.begin());

    // The altered image lies outside the package, which ships just the delta; commit has to
    // rebuild the image from the stock disc.
    const fs::path altered_bin = s.cards / "altered.bin", delta = s.package_dir("scene.dd") / "scene.vcdiff";
    tessaly_test::write_file(altered_bin, image);
    fs::create_directories(delta.parent_path());
    // Needs the xdelta3 tool on the machine. Exit status 0 is required, because the manifest below
    // hashes the delta it writes.
    ASSERT_EQ(disc_fixture::run("xdelta3 -e -f -s " + stock_bin.string() + " " + altered_bin.string() + " " +
                                delta.string()),
              0);
    s.install("scene.dd", fmt::format("[[derived_disc]]\npatch = \"scene.vcdiff\"\npatch_sha256 = \"{}\"\n"
                                      "output_size = {}\noutput_sha256 = \"{}\"\n",
                                      sha_of(tessaly_test::read_file(delta)), image.size(), sha_of(image)));
    s.commit("scene.dd");
    const fs::path mounted = mod_runtime_effective_disc_path();
    // An empty path would mean that no other disc takes the place of the stock one.
    ASSERT_FALSE(mounted.empty());
    EXPECT_EQ(tessaly_test::read_file(mounted), image);
    // run defaults to the stock disc, so the derived one has to be passed by hand.
    s.run(kVblanksPastTheData, {}, mounted);
    EXPECT_EQ(result(R_DATA_SUM), data_checksum(data.bytes));
    EXPECT_EQ(result(R_DATA_RC), 0u);
}

}  // namespace
