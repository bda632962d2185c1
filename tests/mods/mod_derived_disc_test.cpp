// Derived discs: decoded by the system's xdelta3 from a delta of the stock image, checked, cached under the
// plan's fingerprint and reused; every failure named, no temporary file left behind.
#include "mods/mod_derived_disc.h"

#include "cdrom/disc_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_text.h"

#include "mods_fixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

using namespace TessalyV4;
using namespace mods_test;
using disc_fixture::Bytes;
using tessaly_test::CapturedOutput;

namespace {

// Builds a stock disc image and an altered copy, encodes their difference with xdelta3 as a
// package's delta, and has mod_runtime_commit turn the stock disc into the altered one. The tests
// then compare the effective disc, the cache folder, the printed messages and the error text.
// make_delta must run before a commit, since it writes the manifest, starts the runtime and
// enables the package. The TESSALY_XDELTA3 variable, which can name the decoder, and the time
// limit are process-wide.
std::string sha_of(const Bytes& b) { return fingerprint_text(ModBytes(b.begin(), b.end())); }

void write_script(const fs::path& path, const std::string& body) {
    tessaly_test::write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

// A small raw disc, a copy of it with other bytes in its data file, and a legacy package whose derived disc
// turns the one into the other.
struct DerivedDiscPackage : ModsRoot {
    tessaly_test::TempDir discs;
    Bytes stock, altered;
    fs::path bin, cue, delta;

    // `source` is the file the delta is made against (the bin, or an image of the same disc).
    explicit DerivedDiscPackage(const fs::path& source = {}) {
        const Bytes iso = disc_fixture::make_iso(discs.path(), {{"DATA.BIN", std::string(9000, 'd')}});
        stock = disc_fixture::wrap_mode2(iso);
        altered = stock;
        // Starts at the third 2352-byte sector from the end and skips its first 24 bytes, the
        // sync, header and subheader, to reach the data. XOR with a nonzero value changes each of
        // the 64 bytes and keeps the size.
        for (size_t i = 0; i < 64; ++i) altered[altered.size() - 2352 * 3 + 24 + i] ^= 0x5A;
        bin = discs / "stock.bin";
        cue = discs / "stock.cue";
        tessaly_test::write_file(bin, stock);
        tessaly_test::write_text(cue, "FILE \"stock.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        tessaly_test::write_file(discs / "altered.bin", altered);
        if (!source.empty()) make_delta(source);
    }
    // The delta has to exist before the manifest, which carries its checksum, and the runtime has
    // to be initialised before its manager can enable the package. A failed ASSERT returns from
    // this function only, so the calling test goes on, marked as failed.
    void make_delta(const fs::path& source) {
        delta = version_dir("dd", "1.0.0") / "disc.vcdiff";
        fs::create_directories(delta.parent_path());
        ASSERT_EQ(disc_fixture::run("xdelta3 -e -f -s " + source.string() + " " + (discs / "altered.bin").string() +
                                    " " + delta.string()),
                  0);
        add("dd", "1.0.0",
            fmt::format("[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"{}\"\noutput_size = {}\n"
                        "output_sha256 = \"{}\"\n",
                        sha_of(tessaly_test::read_file(delta)), altered.size(), sha_of(altered)));
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root(), "SLUS-00001", 0x80010000, "", &error)) << error;
        ASSERT_TRUE(mod_runtime_state().manager.set_enabled("dd", true, &error)) << error;
    }
    fs::path cache_dir() const { return root() / "cache"; }
    // Counts whatever lies in the folder, temporaries included. The iterator throws when the
    // folder does not exist, so a caller that cannot be sure checks first.
    size_t cache_entries() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache_dir())) ++n;
        return n;
    }
};

TEST(ModDerivedDisc, IsBuiltCheckedCachedAndReused) {
    DerivedDiscPackage p;
    p.make_delta(p.bin);
    ::unsetenv("TESSALY_XDELTA3");
    CapturedOutput out;
    out.capture();
    std::string error;
    // The cue is passed although the delta was made against the bin: the track file it names is
    // what the decoder must get as its source.
    ASSERT_TRUE(mod_runtime_commit(p.cue, &error)) << error;
    out.collect();
    const fs::path derived = mod_runtime_effective_disc_path();
    EXPECT_EQ(derived, p.cache_dir() / (mod_runtime_fingerprint() + ".bin"));
    EXPECT_EQ(tessaly_test::read_file(derived), p.altered);
    EXPECT_TRUE(out.said("tessaly: building derived disc for dd...\n"));
    EXPECT_TRUE(out.said("tessaly: cached derived disc " + derived.string() + "\n"));
    EXPECT_EQ(p.cache_entries(), 1u) << "no temporary file left";

    // The next commit takes the cache: a decoder that would fail is never started.
    write_script(p.discs / "broken-decoder", "exit 9");
    ::setenv("TESSALY_XDELTA3", (p.discs / "broken-decoder").c_str(), 1);
    out.capture();
    ASSERT_TRUE(mod_runtime_commit(p.cue, &error)) << error;
    out.collect();
    // A rebuild would land on the same path, so the path alone does not prove reuse; the missing
    // build message and the decoder that exits with 9 do.
    EXPECT_EQ(mod_runtime_effective_disc_path(), derived);
    EXPECT_FALSE(out.said("building derived disc"));
}

TEST(ModDerivedDisc, ACacheThatIsNotTheImageIsRebuilt) {
    const struct {
        const char* what;
        size_t keep;     // bytes of the right image kept
        bool flip_byte;  // and one of them changed
    } cases[] = {{"cut short", 4096, false}, {"right size, other bytes", SIZE_MAX, true}};
    for (const auto& c : cases) {
        DerivedDiscPackage p;
        p.make_delta(p.bin);
        std::string error;
        ASSERT_TRUE(mod_runtime_commit(p.cue, &error)) << error;
        const fs::path derived = mod_runtime_effective_disc_path();
        // SIZE_MAX is clamped to the image size, so the second case keeps the full length and one
        // flipped bit is the sole difference: a size check alone would accept it.
        Bytes spoilt(p.altered.begin(), p.altered.begin() + std::min(c.keep, p.altered.size()));
        if (c.flip_byte) spoilt[100] ^= 1;
        tessaly_test::write_file(derived, spoilt);
        CapturedOutput out;
        out.capture();
        ASSERT_TRUE(mod_runtime_commit(p.cue, &error)) << c.what << ": " << error;
        out.collect();
        EXPECT_TRUE(out.said("building derived disc")) << c.what;
        EXPECT_EQ(tessaly_test::read_file(derived), p.altered) << c.what;
    }
}

TEST(ModDerivedDisc, AChdIsHandedToTheDecoderWhole) {
    DerivedDiscPackage p;
    const fs::path chd = p.discs / "stock.chd";
    ASSERT_TRUE(disc_fixture::make_chd(p.cue, chd));
    p.make_delta(chd);  // against the compressed file itself
    std::string error;
    // Were the disc unpacked first, the source would differ from the file the delta was made
    // against. The output is still the raw altered image.
    ASSERT_TRUE(mod_runtime_commit(chd, &error)) << error;
    EXPECT_EQ(tessaly_test::read_file(mod_runtime_effective_disc_path()), p.altered);
}

TEST(ModDerivedDisc, EveryFailureSaysWhyAndLeavesNoTemporary) {
    // In the scripts $5 is the source image and $7 the output file. Copying the source gives the
    // right size but differs in 64 bytes, so the checksum decides. Code 137 is 128 plus signal 9.
    // The hanging script uses exec so that sleep takes the shell's place and is itself the process
    // being stopped.
    const struct {
        const char* decoder;  // a script body; empty: the system's decoder
        bool spoil_delta;
        std::string message;
        std::chrono::milliseconds limit{0};  // zero: the limit for the image's size
    } cases[] = {
        {"printf short > \"$7\"", false, "dd: derived disc has the wrong output size"},
        {"cp \"$5\" \"$7\"", false, "dd: derived disc checksum failed"},  // the stock image: right size
        {"exit 3", false, "trusted xdelta3 decoder failed with exit code 3"},
        {"kill -9 $$", false, "trusted xdelta3 decoder failed with exit code 137"},
        {"", true, "dd: derived-disc patch checksum failed"},
        // A decoder that hangs after writing part of its output.
        {"printf partial > \"$7\"; exec sleep 120", false,
         "dd: derived disc could not be built: the trusted xdelta3 decoder was still running after 300 ms and was "
         "stopped",
         std::chrono::milliseconds(300)},
    };
    for (const auto& c : cases) {
        DerivedDiscPackage p;
        p.make_delta(p.bin);
        derived_disc_set_time_limit(c.limit);
        if (*c.decoder) {
            write_script(p.discs / "decoder", c.decoder);
            ::setenv("TESSALY_XDELTA3", (p.discs / "decoder").c_str(), 1);
        } else {
            ::unsetenv("TESSALY_XDELTA3");
        }
        // Overwritten after the manifest was written, so the recorded checksum is still that of
        // the good delta.
        if (c.spoil_delta) tessaly_test::write_text(p.delta, "not the delta");
        std::string error;
        EXPECT_FALSE(mod_runtime_commit(p.cue, &error)) << c.decoder;
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
        if (fs::exists(p.cache_dir())) {
            EXPECT_EQ(p.cache_entries(), 0u) << c.decoder;
        }
    }
    // Back to the limit derived from the size, or later tests would inherit the 300 ms of the last
    // case.
    derived_disc_set_time_limit(std::chrono::milliseconds::zero());
}

TEST(ModDerivedDisc, TheDecoderMayRunAMinuteOrLongerForALargeImage) {
    using std::chrono::seconds;
    EXPECT_EQ(derived_disc_time_limit(609168), seconds(60));
    EXPECT_EQ(derived_disc_time_limit(0), seconds(60));
    // One second is allowed for each 2 MiB, with a floor of 60: 700 MiB gives 350 seconds, and the
    // floor applies up to 120 MiB.
    EXPECT_EQ(derived_disc_time_limit(700ull << 20), seconds(350));
    EXPECT_EQ(derived_disc_time_limit(UINT64_MAX), seconds(UINT64_MAX / (2ull << 20)));
}

TEST(ModDerivedDisc, TheDecoderIsATrustedProgramNeverSearchedFor) {
    tessaly_test::TempDir dir;
    const fs::path program_dir = dir / "program", beside = program_dir / "xdelta3", other = dir / "other-xdelta3";
    fs::create_directories(program_dir);
    write_script(beside, "exit 0");
    write_script(other, "exit 0");
    tessaly_test::write_text(dir / "not-executable", "");
    // The set flag keeps an unset variable apart from an empty one. A folder normally has the
    // execute bit, so testing that bit alone would let the last case through.
    const struct {
        bool set;
        std::string variable;
        fs::path chosen;
    } cases[] = {
        {false, "", beside},
        {true, "", beside},
        {true, other.string(), other},
        {true, "other-xdelta3", beside},  // a bare name would be searched for
        {true, (dir / "not-executable").string(), beside},
        {true, (dir / "missing").string(), beside},
        {true, dir.path().string(), beside},  // a folder
    };
    for (const auto& c : cases) {
        if (c.set) ::setenv("TESSALY_XDELTA3", c.variable.c_str(), 1);
        else ::unsetenv("TESSALY_XDELTA3");
        EXPECT_EQ(derived_disc_decoder(program_dir, nullptr), c.chosen) << (c.set ? c.variable : "unset");
    }
    ::unsetenv("TESSALY_XDELTA3");
    fs::remove(beside);
    if (fs::exists("/usr/bin/xdelta3")) { EXPECT_EQ(derived_disc_decoder(program_dir, nullptr), "/usr/bin/xdelta3"); }
}

TEST(ModDerivedDisc, ArgumentsAreQuotedForACommandLine) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"C:\\games\\disc.bin", "C:\\games\\disc.bin"},
        {"my disc.bin", "\"my disc.bin\""},
        {"C:\\my games\\", "\"C:\\my games\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"a\\\\b c", "\"a\\\\b c\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
}

}  // namespace
