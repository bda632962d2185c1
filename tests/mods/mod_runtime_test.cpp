// The mod runtime: initialisation and commit of the plan, the netplay clear, the executable writes at the
// game's entry and after state loads, and the disc patches laid over the sectors the drive reads.
#include "mods/mod_runtime.h"

#include "launcher/riraza_launcher.h"

#include "cdrom/disc_fixture.h"
#include "cdrom/iso_reader_c.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_text.h"

#include "mods_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace TessalyV4;
using namespace mods_test;
using disc_fixture::Bytes;
using tessaly_test::CapturedOutput;

namespace {

// A KSEG0 address in main RAM. One test dispatches it again through kModGuestAddressMask to check
// that the entry is recognised whichever segment the program counter uses.
constexpr uint32_t kEntry = 0x80010000;
constexpr uint32_t kPatchAt = 0x80012000;
const std::string kGame = "SLUS-00001";

// The byte strings are hex, two digits a byte, and the address is printed in decimal: 0x80012000
// becomes 2147557376. Without a feature_id the feature line is left out, and the patch then
// belongs to the feature the tests ask for as "legacy".
std::string main_patch(uint32_t address, const std::string& expected, const std::string& replace,
                       const std::string& feature_id = "") {
    return fmt::format("[[patch]]\n{}target = \"main_exe\"\naddress = {}\nexpected = \"{}\"\nreplace = \"{}\"\n",
                       feature_id.empty() ? "" : "feature = \"" + feature_id + "\"\n", address, expected, replace);
}
// The offset counts bytes from the start of the target, not within a sector. For "disc_user", with
// 2048 bytes a sector, byte 100 of sector 3 is 3 * 2048 + 100 = 6244.
std::string disc_patch(const std::string& target, uint64_t offset, const std::string& expected,
                       const std::string& replace) {
    return fmt::format("[[patch]]\ntarget = \"{}\"\noffset = {}\nexpected = \"{}\"\nreplace = \"{}\"\n", target, offset,
                       expected, replace);
}
// The game id is a wildcard, so the disc hash alone decides whether the package fits. Naming a
// hash is also what makes the runtime fingerprint the disc at all.
std::string exact_disc(const std::string& sha) { return "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + sha + "\"\n"; }

// Writes the payload into the package folder and names it in an overlay of feature "f".
std::string overlay(const ModsRoot& mods, const std::string& id, const std::string& target, uint64_t offset,
                    const Bytes& payload, const std::string& expected_sha256 = "") {
    // The file name comes from the offset, so two overlays of one package must start at different
    // offsets; with the same one, the second payload would overwrite the first.
    const std::string name = "payload_" + std::to_string(offset) + ".bin";
    // Callers pass the result of overlay() as an argument to add(), so this runs before add() does
    // anything. The version folder has to be created here for the payload to have somewhere to go.
    fs::create_directories(mods.version_dir(id, "1.0.0"));
    tessaly_test::write_file(mods.version_dir(id, "1.0.0") / name, payload);
    // The two hashes cover different things: sha256 is that of the payload file, while
    // expected_sha256 is that of the stock disc bytes the overlay will cover, and is written only
    // when a test wants that range checked.
    return fmt::format("[[overlay]]\nfeature = \"f\"\ntarget = \"{}\"\noffset = {}\nfile = \"{}\"\nsha256 = \"{}\"\n{}",
                       target, offset, name, fingerprint_text(ModBytes(payload.begin(), payload.end())),
                       expected_sha256.empty() ? "" : "expected_sha256 = \"" + expected_sha256 + "\"\n");
}

// A mods folder the runtime is initialised on; packages are added before init().
struct Runtime : ModsRoot {
    void init() {
        // RAM starts zeroed, which is why patches that expect "00" pass their guard without any
        // poke(). Bytes a test needs in RAM must be poked after init(), or this reset wipes them.
        memory_reset();
        std::string error;
        // A fatal assertion in a helper leaves only the helper; the calling test is marked as
        // failed but carries on with its next line.
        ASSERT_TRUE(mod_runtime_initialize(root(), kGame, kEntry, "", &error)) << error;
    }
    // Changes only the selection held by the manager. The active plan stays as it was until
    // commit() resolves the selection again. An empty feature_id switches the package as a whole.
    void enable(const std::string& id, const std::string& feature_id = "") {
        std::string error;
        ModPackageManager& m = mod_runtime_state().manager;
        ASSERT_TRUE(feature_id.empty() ? m.set_enabled(id, true, &error) : m.set_feature_enabled(id, feature_id, true, &error))
            << error;
    }
    // The default empty path commits without a disc, which is enough for plans whose packages do
    // not name a disc hash.
    void commit(const fs::path& disc = "") {
        std::string error;
        ASSERT_TRUE(mod_runtime_commit(disc, &error)) << error;
    }
};

void poke(uint32_t address, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_write_byte(address + uint32_t(i), bytes[i]);
}
Bytes peek(uint32_t address, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = uint8_t(psx_read_byte(address + uint32_t(i)));
    return out;
}

// A small ISO9660 volume as raw Mode 2 Form 1 frames with its cue sheet.
struct SmallDisc {
    // Declared first, so the folder exists before the files are written into it and is removed
    // after the other members are gone.
    tessaly_test::TempDir dir;
    Bytes raw;
    fs::path cue;
    std::string sha;
    SmallDisc() {
        const Bytes iso = disc_fixture::make_iso(dir.path(), {{"DATA.BIN", std::string(9000, 'd')}});
        raw = disc_fixture::wrap_mode2(iso);
        tessaly_test::write_file(dir / "small.bin", raw);
        cue = dir / "small.cue";
        tessaly_test::write_text(cue, "FILE \"small.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        // The fingerprint is taken over the raw 2352-byte frames, the content of small.bin, not
        // over the cue sheet or the cooked volume. Tests commit with the cue path, and
        // exact_disc(sha) must still match.
        sha = fingerprint_text(ModBytes(raw.begin(), raw.end()));
    }
};

TEST(ModRuntime, StartRemovesWhatAKilledInstallLeft) {
    Runtime r;
    // The leftover has to be there before init(). Its manifest is not valid, and init() asserts
    // success, so a half-written install must not stop the runtime from starting either.
    fs::create_directories(r.root() / ".staging" / "install-3735928559");
    tessaly_test::write_text(r.root() / ".staging" / "install-3735928559" / "manifest.toml", "half");
    r.init();
    EXPECT_FALSE(fs::exists(r.root() / ".staging" / "install-3735928559"));
}

TEST(ModRuntime, AFailedInitialisationLeavesTheStockGame) {
    const struct {
        const char* what;
        std::function<void(ModsRoot&)> break_it;
    } cases[] = {
        {"a manifest in another package's folder", [](ModsRoot& m) { m.write("a", "1.0.0", package_manifest("b", "1.0.0", "")); }},
        {"a state file that does not parse", [](ModsRoot& m) { tessaly_test::write_text(m.root() / "state.toml", "[[["); }},
    };
    for (const auto& c : cases) {
        Runtime r;
        // A sound package sits beside the damage, so there is a patch that would show in RAM if
        // the failed start still let a plan through.
        r.add("p", "1.0.0", main_patch(kPatchAt, "00", "11"));
        c.break_it(r);
        std::string error;
        EXPECT_FALSE(mod_runtime_initialize(r.root(), kGame, kEntry, "", &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(mod_runtime_state().initialized) << c.what;
        // Selects the package directly, without set_enabled(), so that the commit below has
        // something it could wrongly apply. The commit still succeeds, but with no plan.
        mod_runtime_state().manager.selections()["p"].enabled = true;
        EXPECT_TRUE(mod_runtime_commit("", &error)) << c.what;
        // With RAM zeroed the patch's "00" guard would hold, so a 0 after the dispatch means there
        // was no plan, not that a guard refused it.
        memory_reset();
        mod_runtime_on_dispatch(kEntry);
        EXPECT_EQ(psx_read_byte(kPatchAt), 0u) << c.what;
        EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    }
}

TEST(ModRuntime, ARefusedPlanKeepsTheActiveOneAndSaysEveryError) {
    Runtime r;
    r.add("good", "1.0.0", main_patch(kPatchAt, "00", "11"));
    r.add("a", "1.0.0", "[[dependency]]\nid = \"missing\"\n");
    r.add("b", "1.0.0", "[[dependency]]\nid = \"absent\"\n");
    r.init();
    r.enable("good");
    r.commit();
    // Kept to compare after the refused commit: a fingerprint that is still equal shows that the
    // active plan was not replaced.
    const std::string active = mod_runtime_fingerprint();
    ASSERT_FALSE(active.empty());
    EXPECT_TRUE(tessaly_test::read_text(r.root() / "state.toml").find("good") != std::string::npos) << "saved";

    // Enabling succeeds although the dependencies are missing; the selection is checked only when
    // it is resolved. Two broken packages are needed to show that resolution does not stop at the
    // first error.
    r.enable("a");
    r.enable("b");
    std::string error;
    EXPECT_FALSE(mod_runtime_commit("", &error));
    // The preview holds the refused resolution with its errors, apart from the active plan, so the
    // launcher can show what is wrong while the earlier plan stays in force.
    const ModResolution& preview = mod_runtime_state().preview;
    // Fatal on purpose: the expected text below indexes errors[0] and errors[1], which would be
    // out of bounds with fewer entries.
    ASSERT_EQ(preview.errors.size(), 2u);
    // Every error, each after its plain words, one a line.
    EXPECT_EQ(error, "Package a needs the package \"missing\", which is not installed: install it, or turn Package a "
                     "off. (" + preview.errors[0] + ")\nPackage b needs the package \"absent\", which is not "
                     "installed: install it, or turn Package b off. (" + preview.errors[1] + ")");
    EXPECT_EQ(mod_runtime_state().error, error);
    EXPECT_FALSE(preview.ok);
    EXPECT_EQ(mod_runtime_fingerprint(), active);
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(psx_read_byte(kPatchAt), 0x11u) << "the earlier plan still applies";
}

// Sets the file's modification time back to what it was, so that only its bytes changed.
void rewrite_keeping_time(const fs::path& path, const std::string& text) {
    // The time must be read before the write, which would replace it.
    const fs::file_time_type when = fs::last_write_time(path);
    tessaly_test::write_text(path, text);
    fs::last_write_time(path, when);
}

// The disc is hashed when a package that takes part names its images by their fingerprint, once per file: a
// second name of the same unchanged file (as the launcher and the start-up each give it) reuses the
// fingerprint, a changed file gets a new one. Without such a package it is not read at all, until one is
// enabled in the launcher.
TEST(ModRuntime, TheDiscIsFingerprintedWhenAPackageNeedsItOncePerFile) {
    tessaly_test::TempDir discs;
    const fs::path a = discs / "a.iso", b = discs / "b.iso";
    // Both files have the same length, so size alone cannot tell them apart when b is committed
    // later.
    tessaly_test::write_text(a, std::string(4096, 'a'));
    tessaly_test::write_text(b, std::string(4096, 'b'));
    Runtime r;
    r.add("any-disc", "1.0.0", main_patch(kPatchAt + 0x10, "00", "22"));
    r.add("only-a", "1.0.0", main_patch(kPatchAt, "00", "11"), 5, "", exact_disc(sha256_of(std::string(4096, 'a'))));
    r.init();
    RuntimeMods& s = mod_runtime_state();

    r.commit(a);
    EXPECT_FALSE(s.disc_sha256_computed) << "no package: the disc is not read";
    r.enable("any-disc");
    r.commit(a);
    EXPECT_FALSE(s.disc_sha256_computed) << "a package for any disc does not need the fingerprint";
    EXPECT_EQ(s.active.writes.size(), 1u);

    // Enabled in the launcher: the preview, when the launcher next looks, needs the fingerprint and computes it.
    RirazaLauncherCModProvider* provider = mod_runtime_launcher_provider();
    // Enabling through the launcher's C interface only changes the selection; the hash is put off
    // until something asks for a result. The diagnostic_count() call below is that request, and it
    // resolves the preview.
    ASSERT_EQ(provider->enable(provider->context, "only-a", 1), 1);
    EXPECT_FALSE(s.disc_sha256_computed) << "not before the launcher looks";
    EXPECT_EQ(provider->diagnostic_count(provider->context, "only-a", "legacy"), 0);
    EXPECT_TRUE(s.disc_sha256_computed);
    EXPECT_EQ(s.disc_sha256, sha256_of(std::string(4096, 'a')));
    EXPECT_TRUE(s.preview.ok);

    // The content no longer matches the hash only-a names, while size and time are unchanged. A
    // fresh hash would make the commit fail, so two active writes prove that the stored
    // fingerprint was reused, also through the path with the extra "." in it.
    rewrite_keeping_time(a, std::string(4096, 'c'));  // another name of the same file: not hashed again
    r.commit(discs / "." / "a.iso");
    EXPECT_EQ(s.active.writes.size(), 2u);
    r.commit(a);
    EXPECT_EQ(s.active.writes.size(), 2u);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(b, &error));
    EXPECT_EQ(error, "Package only-a was made for another game, or for another copy of its disc than yours: it cannot "
                     "be used with this one. (package does not target this game/image: only-a)")
        << "another disc, another fingerprint";
    tessaly_test::write_text(a, std::string(4096, 'a'));
    // Moves the time on by a clear step, so the change is seen even where file times are coarse or
    // the writes above fell in the same tick.
    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
    r.commit(a);
    EXPECT_EQ(s.active.writes.size(), 2u) << "the file changed: hashed again";
    // Time kept, one byte more: only the size differs now. Had the old fingerprint been reused,
    // only-a would still match and the commit would pass.
    rewrite_keeping_time(a, std::string(4097, 'a'));
    EXPECT_FALSE(mod_runtime_commit(a, &error)) << "a file of another size is another file";
}

TEST(ModRuntime, AStockOverlayRangeThatDiffersStopsTheCommit) {
    SmallDisc disc;
    Runtime r;
    // The package names the hash of this very disc, so it passes the image check and the refusal
    // can come only from the range: 16 bytes at user offset 40960, the start of sector 20, which
    // are not sixteen "x".
    r.add("ovl", "1.0.0",
          feature("f") + overlay(r, "ovl", "disc_user", 20 * 2048, Bytes(16, 0x5A), sha256_of(std::string(16, 'x'))),
          5, "", exact_disc(disc.sha));
    r.init();
    r.enable("ovl", "f");
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(disc.cue, &error));
    EXPECT_EQ(error, "f (Package ovl) was made for another game, or for another copy of its disc than yours: it cannot "
                     "be used with this one. (ovl/f: stock overlay range checksum failed)");
    EXPECT_TRUE(mod_runtime_fingerprint().empty()) << "nothing applied";
}

TEST(ModRuntime, TheNetplayClearDropsThePlanButKeepsTheSelection) {
    Runtime r;
    r.add("good", "1.0.0", main_patch(kPatchAt, "00", "11"));
    r.init();
    r.enable("good");
    r.commit();
    CapturedOutput out;
    out.capture();
    // Filled beforehand to show that a successful clear empties the caller's error text rather
    // than leaving an old message in it.
    std::string error = "stale";
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    out.collect();
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(out.out, "tessaly: mods cleared for netplay (vanilla session)\n");
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    EXPECT_TRUE(mod_runtime_state().manager.feature_enabled("good", "legacy"));
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(psx_read_byte(kPatchAt), 0u);
    // No second enable(): the commit rebuilds the plan from the selection that the clear left
    // alone.
    r.commit();
    EXPECT_FALSE(mod_runtime_fingerprint().empty()) << "the next offline run has its mods again";
}

// ---- executable writes ----

TEST(ModRuntime, EntryWritesApplyOnceWhenEveryGuardHolds) {
    Runtime r;
    r.add("two", "1.0.0", main_patch(kPatchAt, "0102", "a1a2") + main_patch(kPatchAt + 0x100, "0304", "b3b4"));
    r.init();
    r.enable("two");
    r.commit();
    poke(kPatchAt, {1, 2});
    poke(kPatchAt + 0x100, {3, 4});
    CapturedOutput out;
    out.capture();
    mod_runtime_on_dispatch(kEntry + 4);  // not the entry
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{1, 2}));
    mod_runtime_on_dispatch(kEntry & kModGuestAddressMask);  // the entry through another segment
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{0xA1, 0xA2}));
    EXPECT_EQ(peek(kPatchAt + 0x100, 2), (Bytes{0xB3, 0xB4}));
    // Puts the stock bytes back so that the guard would hold a second time. Only the plan's record
    // of having been applied can then keep the next dispatch from writing.
    poke(kPatchAt, {1, 2});
    mod_runtime_on_dispatch(kEntry);
    out.collect();
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{1, 2})) << "a later entry dispatch does nothing";
    EXPECT_EQ(out.out, "tessaly: applied mod plan " + mod_runtime_fingerprint() + "\n");
}

// The per-dispatch hook is called only while a plan's writes wait for the entry: not for a run without
// mods, nor after the entry, a netplay clear or a plan without executable writes.
TEST(ModRuntime, TheDispatchHookIsArmedOnlyWhileWritesWaitForTheEntry) {
    // A lambda, so that the flag is read anew at each check.
    const auto armed = [] { return host_armed(kHostArmedModDispatch); };
    Runtime r;
    r.add("exe", "1.0.0", main_patch(kPatchAt, "00", "11"));
    r.init();
    EXPECT_FALSE(armed()) << "initialised";
    r.commit();
    EXPECT_FALSE(armed()) << "nothing enabled";
    r.enable("exe");
    r.commit();
    EXPECT_TRUE(armed()) << "a write waits";
    mod_runtime_on_dispatch(kEntry + 4);
    EXPECT_TRUE(armed()) << "not the entry yet";
    mod_runtime_on_dispatch(kEntry);
    EXPECT_FALSE(armed()) << "applied at the entry";
    EXPECT_EQ(psx_read_byte(kPatchAt), 0x11u);
    r.commit();
    EXPECT_TRUE(armed()) << "committed again, for the next entry";
    std::string error;
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_FALSE(armed()) << "the stock game for netplay";
}

TEST(ModRuntime, AGuardMismatchLeavesEveryWriteUnapplied) {
    Runtime r;
    r.add("two", "1.0.0", main_patch(kPatchAt, "0102", "a1a2") + main_patch(kPatchAt + 0x100, "0304", "b3b4"));
    r.init();
    r.enable("two");
    r.commit();
    poke(kPatchAt, {1, 2});
    // The first patch's guard holds and the second fails on its second byte, so the reported
    // address is 0x80012000 + 0x100 + 1 = 0x80012101. That the first patch is not written either
    // shows that the guards are all checked before any write.
    poke(kPatchAt + 0x100, {3, 9});
    CapturedOutput out;
    out.capture();
    mod_runtime_on_dispatch(kEntry);
    out.collect();
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{1, 2}));
    EXPECT_EQ(peek(kPatchAt + 0x100, 2), (Bytes{3, 9}));
    EXPECT_EQ(out.err, "tessaly: mod plan " + mod_runtime_fingerprint() +
                           " rejected at 0x80012101 (expected-byte guard failed; booting unmodified)\n");
}

TEST(ModRuntime, SparseFieldsWriteOnlyTheirBytesAndDiscWritesNone) {
    Runtime r;
    // The guard covers all eight bytes, but the fields replace only byte 0 and bytes 5 and 6. The
    // doubled braces are fmt's escape for single ones.
    r.add("sparse", "1.0.0",
          fmt::format("[[patch]]\ntarget = \"main_exe\"\naddress = {}\nexpected = \"1122334455667788\"\n"
                      "fields = [{{ offset = 0, replace = \"aa\" }}, {{ offset = 5, replace = \"bbcc\" }}]\n",
                      kPatchAt));
    r.add("disc-only", "1.0.0", disc_patch("disc_user", 100, "00", "01"));
    r.init();
    r.enable("sparse");
    r.commit();
    poke(kPatchAt, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(peek(kPatchAt, 8), (Bytes{0xAA, 0x22, 0x33, 0x44, 0x55, 0xBB, 0xCC, 0x88}));

    // Empties the selection directly, so that the next plan holds disc-only alone and no
    // executable write of the sparse package.
    mod_runtime_state().manager.selections().clear();
    r.enable("disc-only");
    r.commit();
    memory_reset();
    // A copy of the whole 2 MiB of main RAM, so a stray write anywhere in it would be noticed. The
    // plan is still reported as applied, although it has nothing to write at the entry.
    const Bytes ram_before(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    CapturedOutput out;
    out.capture();
    mod_runtime_on_dispatch(kEntry);
    out.collect();
    EXPECT_EQ(out.out, "tessaly: applied mod plan " + mod_runtime_fingerprint() + "\n");
    EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), memory_get_ram_ptr())) << "no RAM write";
}

// What a state load finds in RAM decides: the plan's own bytes or the stock ones pass, others refuse.
TEST(ModRuntime, StateLoadsCheckAndApplyTheWritesAgain) {
    Runtime r;
    r.add("p", "1.0.0", main_patch(kPatchAt, "0102", "a1a2"));
    r.init();
    r.enable("p");
    r.commit();
    const std::string reapplied = "tessaly: reapplied mod plan " + mod_runtime_fingerprint() + " after savestate restore\n";
    CapturedOutput out;

    // Before the entry, a state saved with the mod applied.
    poke(kPatchAt, {0xA1, 0xA2});
    out.capture();
    mod_runtime_on_savestate_loaded();
    mod_runtime_on_dispatch(kEntry);
    out.collect();
    EXPECT_EQ(out.out, reapplied) << "the entry does not apply again";
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{0xA1, 0xA2}));

    // After the entry, a state of a stock run.
    poke(kPatchAt, {1, 2});
    out.capture();
    mod_runtime_on_savestate_loaded();
    out.collect();
    EXPECT_EQ(out.out, reapplied);
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{0xA1, 0xA2}));

    // Before the entry, bytes of neither: refused, and the entry checks again.
    r.commit();
    poke(kPatchAt, {7, 7});
    out.capture();
    mod_runtime_on_savestate_loaded();
    out.collect();
    EXPECT_EQ(out.err, "tessaly: mod plan " + mod_runtime_fingerprint() +
                           " rejected after savestate restore at 0x80012000 (expected-byte guard failed)\n");
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{7, 7}));
    poke(kPatchAt, {1, 2});
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{0xA1, 0xA2}));
}

TEST(ModRuntime, APlanTheEntryRefusedStaysOffAfterAStateLoad) {
    Runtime r;
    r.add("p", "1.0.0", main_patch(kPatchAt, "0102", "a1a2"));
    r.init();
    r.enable("p");
    r.commit();
    poke(kPatchAt, {9, 9});
    // A refusal at the entry is final for this commit, unlike a refusal at a state load before the
    // entry, after which the entry still gets its own check.
    mod_runtime_on_dispatch(kEntry);  // refused
    poke(kPatchAt, {1, 2});           // a state with the stock bytes
    CapturedOutput out;
    out.capture();
    mod_runtime_on_savestate_loaded();
    out.collect();
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{1, 2}));
    EXPECT_TRUE(out.out.empty()) << out.out;
    r.commit();  // a new commit starts over
    mod_runtime_on_dispatch(kEntry);
    EXPECT_EQ(peek(kPatchAt, 2), (Bytes{0xA1, 0xA2}));
}

// ---- disc sectors ----

struct Sector {
    Bytes bytes;
    explicit Sector(size_t n, uint8_t fill = 0) : bytes(n, fill) {}
    // Kind 0 stands for a cooked 2048-byte read and kind 1 for a raw 2352-byte frame. Returning
    // the object allows Sector(2048).patch(3, 0).bytes in one expression; callers copy the bytes
    // or use them before the temporary is gone.
    Sector& patch(uint32_t lba, int kind) {
        mod_runtime_patch_disc_sector(lba, kind, bytes.data(), int(bytes.size()));
        return *this;
    }
};

TEST(ModRuntime, UserWritesReachCookedAndForm1RawReadsOnly) {
    Runtime r;
    r.add("u", "1.0.0", disc_patch("disc_user", 3 * 2048 + 100, "0000", "c1c2"));
    r.init();
    r.enable("u");
    r.commit();
    const Bytes zeros(2048, 0);
    EXPECT_EQ(Sector(2048).patch(3, 0).bytes, zeros) << "off until the disc was identified";
    mod_runtime_enable_disc_patches();

    const Bytes cooked = Sector(2048).patch(3, 0).bytes;
    EXPECT_EQ(cooked[100], 0xC1);
    EXPECT_EQ(cooked[101], 0xC2);
    EXPECT_EQ(Sector(2048).patch(2, 0).bytes, zeros);

    Sector form1(0);
    // A raw read needs a real frame rather than zeros, because its subheader tells Form 1 from
    // Form 2, and that decides whether user writes apply.
    form1.bytes = disc_fixture::mode2_form1_frame(3, zeros.data());
    const Bytes stock1 = form1.bytes;
    form1.patch(3, 1);
    Bytes expected = stock1;
    // In a Mode 2 frame the user data starts at byte 24, after 12 bytes of sync, 4 of header and 8
    // of subheader, so user byte 100 is frame byte 124.
    expected[24 + 100] = 0xC1;
    expected[24 + 101] = 0xC2;
    EXPECT_EQ(form1.bytes, expected) << "only the user data changes; EDC and ECC stay as read";

    Sector form2(0);
    // 0x20 is the Form 2 bit of the submode byte. Such a frame does not carry a 2048-byte user
    // area, so a "disc_user" offset has no place in it and the frame must stay unchanged.
    form2.bytes = disc_fixture::mode2_form1_frame(3, zeros.data(), 0x20);
    const Bytes stock2 = form2.bytes;
    EXPECT_EQ(form2.patch(3, 1).bytes, stock2);
}

TEST(ModRuntime, OverlaysCoverEverySectorTheyTouch) {
    SmallDisc disc;
    const Bytes user = disc_fixture::pattern(5000, 1), raw = disc_fixture::pattern(2352, 2);
    Runtime r;
    r.add("ovl", "1.0.0",
          feature("f") + overlay(r, "ovl", "disc_user", 1000, user) + overlay(r, "ovl", "disc_raw", 2352 * 7 + 1000, raw),
          5, "", exact_disc(disc.sha));
    r.init();
    r.enable("ovl", "f");
    r.commit(disc.cue);
    mod_runtime_enable_disc_patches();

    // The 5000 user bytes start at 1000 and so split into 1048 in sector 0, 2048 in sector 1 and
    // 1904 in sector 2. The buffers start as zeros, so any byte outside the overlay must still
    // read 0.
    const Bytes lba0 = Sector(2048).patch(0, 0).bytes, lba1 = Sector(2048).patch(1, 0).bytes,
                lba2 = Sector(2048).patch(2, 0).bytes;
    EXPECT_TRUE(std::all_of(lba0.begin(), lba0.begin() + 1000, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(user.begin(), user.begin() + 1048, lba0.begin() + 1000));
    EXPECT_TRUE(std::equal(user.begin() + 1048, user.begin() + 3096, lba1.begin()));
    EXPECT_TRUE(std::equal(user.begin() + 3096, user.end(), lba2.begin()));
    EXPECT_EQ(lba2[5000 - 3096], 0);

    // 2,352 bytes from the middle of frame 7 reach into frame 8.
    const Bytes f7 = Sector(2352).patch(7, 1).bytes, f8 = Sector(2352).patch(8, 1).bytes;
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 1352, f7.begin() + 1000));
    EXPECT_TRUE(std::equal(raw.begin() + 1352, raw.end(), f8.begin()));
    // Frame 7 takes 2352 - 1000 = 1352 payload bytes and frame 8 the other 1000, so byte 1000 is
    // the first one past the overlay.
    EXPECT_EQ(f8[1000], 0);
}

TEST(ModRuntime, ADiscGuardMismatchStopsAllLaterPatching) {
    Runtime r;
    // The second patch expects "aa", but the test's sectors are all zero, so its guard is bound to
    // fail, though only when sector 5 is read. Unlike the executable writes, disc guards are
    // checked sector by sector, and sector 4 can be patched before that.
    r.add("w", "1.0.0", disc_patch("disc_user", 4 * 2048, "00", "44") + disc_patch("disc_user", 5 * 2048 + 9, "aa", "55"));
    r.init();
    r.enable("w");
    r.commit();
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(Sector(2048).patch(4, 0).bytes[0], 0x44);
    CapturedOutput out;
    out.capture();
    EXPECT_EQ(Sector(2048).patch(5, 0).bytes[9], 0) << "the failing sector gets nothing";
    out.collect();
    EXPECT_EQ(out.err, "tessaly: disc mod plan " + mod_runtime_fingerprint() +
                           " rejected at LBA 5+9 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(Sector(2048).patch(4, 0).bytes[0], 0) << "a sector patched before reads stock now";
}

// The drive's reads go through the sector hook; the identification before patching starts sees the image.
TEST(ModRuntime, TheDrivesReadsCarryThePatchesOnceTheyAreOn) {
    SmallDisc disc;
    Runtime r;
    // Sector 16 holds the ISO 9660 primary volume descriptor: byte 0 is its type and the
    // identifier "CD001" starts at byte 1. The guard 43 is "C" and the replacement 58 is "X".
    r.add("w", "1.0.0", disc_patch("disc_user", 16 * 2048 + 1, "43", "58"));  // "CD001" -> "XD001"
    r.init();
    r.enable("w");
    r.commit(disc.cue);
    void* image = iso_open(disc.cue.c_str());
    ASSERT_NE(image, nullptr);
    Sector cooked(2048), frame(2352);
    // The commit is done but patching is not yet switched on, so this read must return the disc's
    // own bytes, as identifying the disc needs.
    ASSERT_EQ(iso_read_sector(image, 16, cooked.bytes.data()), 1);
    EXPECT_EQ(cooked.bytes[1], 'C');
    mod_runtime_enable_disc_patches();
    ASSERT_EQ(iso_read_sector(image, 16, cooked.bytes.data()), 1);
    EXPECT_EQ(cooked.bytes[1], 'X');
    // The same user write must also show in a raw read, where it lies 24 bytes further on, at
    // frame byte 25.
    ASSERT_EQ(iso_read_raw_sector(image, 16, frame.bytes.data(), 2352), 1);
    EXPECT_EQ(frame.bytes[24 + 1], 'X');
    iso_close(image);
}

}  // namespace
