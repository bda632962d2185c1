// BIOS and disc location and the launch preparation: which BIOS and disc a run gets, the prompts, the
// sidecars, the take-over of the launcher's choices, the mods and the exit statuses.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime_paths.h"
#include "cdrom/crc32.h"
#include "cdrom/disc_fixture.h"
#include "cdrom/iso_reader.h"
#include "common/test_util.h"
#include "core/dispatch.h"
#include "devices/memcard.h"
#include "frontend/bios_locate.h"
#include "frontend/disc_locate.h"
#include "frontend/frontend_settings.h"
#include "frontend/launch_prep.h"
#include "frontend/launcher_adapter.h"
#include "frontend/launcher_handoff.h"
#include "frontend/startup.h"
#include "net/lobby_front.h"
#include "platform/dialog.h"

#include "fake_services.h"

namespace fs = std::filesystem;
using tessaly_test::TempDir;
using tessaly_test::write_text;

namespace {

// 512 KiB images standing in for the open BIOS and a retail dump, and back ends compiled "from" them.
std::string bios_image(char seed) {
    std::string b(kRetailBiosBytes, '\0');
    // The seed shifts the whole pattern, so two seeds give images that differ at each byte. The
    // last term moves the pattern on by one for each 512 bytes: with seed 1, byte 0 is 1 and byte
    // 512 is 1 + 3584 + 1, which is 2 in one byte.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return b;
}
// These must stay above the records below, which compute a CRC-32 from them while the file's
// globals are being initialised, in the order of their definition.
const std::string kOpenImage = bios_image(1), kRetailImage = bios_image(2);
uint32_t crc_of(const std::string& b) { return crc32_compute(b.data(), b.size()); }

// Both records give the same size, so size alone cannot tell the images apart; the CRC-32, the
// name and the last flag differ.
BiosImageInfo kOpenInfo{0, 0, 0, 0, 0, static_cast<u32>(kRetailBiosBytes), crc_of(kOpenImage), 0, "", "OPENBIOS", 1};
BiosImageInfo kRetailInfo{0, 0, 0, 0, 0, static_cast<u32>(kRetailBiosBytes), crc_of(kRetailImage), 0, "", "SCPH1001", 0};
// A back end points at its record, and the tests recognise the chosen one by its address in
// psx_bios_active.
BiosBackend kOpenBackend{&kOpenInfo, nullptr, nullptr, nullptr, 0, "", "OPENBIOS", nullptr, 0};
BiosBackend kRetailBackend{&kRetailInfo, nullptr, nullptr, nullptr, 0, "", "SCPH1001", nullptr, 0};

// Replaces the process-wide registry in the order given. It stores the bare pointers, so the back
// ends must outlive the test, as the two file-level ones do.
void use_registry(std::vector<const BiosBackend*> backends) {
    psx_bios_has_selectable();  // fills the registry first, so that it is not filled over ours later
    psx_bios_registry_count = 0;
    for (const BiosBackend* b : backends) psx_bios_registry[psx_bios_registry_count++] = b;
    // Forgets the back end an earlier call activated, so that a later check of psx_bios_active
    // speaks of the call under test.
    psx_bios_active = nullptr;
}

// A disc that starts a program: SYSTEM.CNF names SLUS_001.23, a valid PS-X EXE (optional).
fs::path make_disc(const fs::path& dir, const std::string& name, bool with_program = true) {
    // 4096 bytes are the 2048-byte header of a PS-X EXE and the 2048 bytes of program that the
    // field at 0x1C announces; the two have to agree for the file to count as valid.
    std::string exe(4096, '\0');
    std::memcpy(exe.data(), "PS-X EXE", 8);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(exe.data() + at, &v, 4); };
    put(0x10, 0x80010000);
    put(0x18, 0x80010000);
    put(0x1C, 2048);
    std::vector<std::pair<std::string, std::string>> files = {{"SYSTEM.CNF", "BOOT = cdrom:\\SLUS_001.23;1\r\n"}};
    // Without the program, SYSTEM.CNF still names it, which gives a readable disc that cannot
    // start.
    if (with_program) files.push_back({"SLUS_001.23", exe});
    // The work folder carries the disc's name, so several discs can be made in one test without
    // mixing their files.
    const auto iso = disc_fixture::make_iso(dir / ("work-" + name), files);
    tessaly_test::write_file(dir / name, iso);
    return dir / name;
}

// Gives a test an install folder with the open BIOS in it, a registry holding that one back end, a
// headless run and a new StartupState. Tests change what they need from there, call prepare() or a
// single function, and look at the result, the globals and the captured text. Much of the state is
// global, hence the resets in SetUp.
class Launch : public testing::Test, protected tessaly_test::CapturedOutput {
protected:
    TempDir dir;
    // Lies one level below dir, so a test can put files beside the installation as well as inside
    // it.
    fs::path install = dir / "install";
    // The state points into both of these: argv[0] at the characters of argv0_text, state->argv at
    // the vector's array. fresh_state() sets them together, and changing one alone would leave the
    // state with stale pointers.
    std::string argv0_text;
    std::vector<char*> argv;
    std::unique_ptr<StartupState> state;
    StartupState& st() { return *state; }

    void SetUp() override {
        // The globals come first, since the lines below overwrite some of them, g_headless among
        // them.
        frontend_settings_reset();
        fake_services_reset();
        fs::create_directories(install / "bios");
        // Makes the temporary installation count as the executable's folder, so that a search
        // starting there finds this test's bios folder.
        runtime_paths_set_exe_dir_for_testing(install);
        write_text(install / "bios/openbios.bin", kOpenImage);
        use_registry({&kOpenBackend});
        // Headless is the default for a test, so a missing BIOS or disc fails with a message;
        // prompts() switches the windows on.
        g_headless = 1;
        fresh_state();
        // Boxes and pickers go to a stand-in: boxes append their arguments to a log; each pick takes the next
        // line of picks.txt (none left: cancel).
        write_text(dir / "dialog",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$FAKE_DIR/log\"\n"
                   "[ \"$1\" = --file-selection ] || exit 0\n"
                   "line=$(head -n 1 \"$FAKE_DIR/picks.txt\" 2>/dev/null)\n[ -n \"$line\" ] || exit 1\n"
                   "sed -i 1d \"$FAKE_DIR/picks.txt\"\nprintf '%s\\n' \"$line\"\n");
        // The script is started as a program, so it needs its execute bit.
        chmod((dir / "dialog").c_str(), 0755);
        platform_dialog_set_program((dir / "dialog").string());
        // The script finds its log and its list of picks through this variable.
        setenv("FAKE_DIR", dir.path().c_str(), 1);
        setenv("DISPLAY", ":99", 1);
    }
    // The override is process-wide and names a folder of this one fixture, so it must not stay in
    // force for the next test.
    void TearDown() override { runtime_paths_set_exe_dir_for_testing({}); }
    // Replaces the whole state, so nothing from an earlier launch in the same test carries over.
    // The state holds a std::thread, and destroying one that is still joinable ends the process: a
    // worker must have been joined before this is called.
    void fresh_state() {
        state = std::make_unique<StartupState>();
        argv0_text = (install / "tessaly").string();
        // The array ends with a null pointer as main's does; argc counts the program name alone.
        argv = {argv0_text.data(), nullptr};
        state->argc = 1;
        state->argv = argv.data();
        psx_netplay_config_defaults(&state->netplay);
        // settings.toml, the default memory cards and relative card folders are looked for below
        // this folder.
        state->writable_dir = install;
    }
    // Queues the answers for the file picker, one path a line, and lets windows open. With {a, b}
    // the first picker returns a and the second b, and a third counts as cancelled; an empty list
    // cancels the first one already, while message boxes still reach the log.
    void prompts(const std::vector<fs::path>& picks) {
        g_headless = 0;
        std::string text;
        for (const fs::path& p : picks) text += p.string() + "\n";
        write_text(dir / "picks.txt", text);
    }
    // The log comes into being with the first dialog, so a missing file means that none was shown.
    std::string dialog_log() { return fs::exists(dir / "log") ? tessaly_test::read_text(dir / "log") : ""; }
    // Runs the launch preparation with its output captured, so that err, out and said() can be
    // used right after it. The result is kStartupContinue or the exit status of the program.
    int prepare(LauncherRound& round, LaunchPlan* plan) {
        capture();
        const int r = launch_prepare(st(), round, plan);
        collect();
        return r;
    }
};

TEST_F(Launch, TheOpenBiosIsUsedWheneverTheGameAllowsIt) {
    // The retail image is named both as the argument and in bios.cfg, and still loses: the
    // registry holds the open back end alone.
    write_text(dir / "retail.bin", kRetailImage);
    write_text(install / "bios.cfg", (dir / "retail.bin").string() + "\n");
    capture();
    const fs::path p = resolve_bios_for_runtime((dir / "retail.bin").c_str(), argv0_text.c_str(), true);
    collect();
    EXPECT_EQ(p, install / "bios/openbios.bin");
    EXPECT_EQ(psx_bios_active, &kOpenBackend);
    // An image passed over in this way is not reported as a bad one.
    EXPECT_EQ(err.find("Mismatch"), std::string::npos) << err;
    // The player who chose another image is told it is not used; choosing the bundled one says nothing.
    EXPECT_NE(err.find("tessaly: this build runs only its bundled BIOS (" + p.string() + "); " +
                       (dir / "retail.bin").string() + " is not used\n"),
              std::string::npos)
        << err;
    capture();
    // The path just returned goes in again, which is the case of a player who names the bundled
    // image.
    resolve_bios_for_runtime(p.c_str(), argv0_text.c_str(), true);
    collect();
    EXPECT_EQ(err.find("is not used"), std::string::npos) << err;
}

TEST_F(Launch, WithoutTheOpenBiosAnImageNotCompiledInIsRefusedAndThePromptAsksAgain) {
    // With the open BIOS ruled out and no other back end registered, no image is acceptable, and
    // both calls below return an empty path.
    s_openbios_allowed = 0;
    write_text(dir / "retail.bin", kRetailImage);
    capture();
    EXPECT_EQ(resolve_bios_for_runtime((dir / "retail.bin").c_str(), argv0_text.c_str(), true), fs::path());
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, argv0_text.c_str(), false), fs::path());
    collect();
    // 524288 is 512 times 1024, the size of the images above. The digits of the CRC-32 are checked
    // apart, because they are computed here and not written out.
    EXPECT_NE(err.find("BIOS Mismatch: That BIOS (524288 bytes, CRC32 " + std::string(9, '\0').substr(9)),
              std::string::npos);
    // Eight hexadecimal digits and the terminator fit; %08X keeps leading zeros, as the message
    // does.
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", crc_of(kRetailImage));
    EXPECT_NE(err.find(std::string("CRC32 ") + crc + ") is not an image this build was compiled from.\n\nThis build "
                                                     "accepts: (this build ships its own BIOS)"),
              std::string::npos)
        << err;
    // Without a candidate the prompt names what the build accepts; headless, it fails naming --bios.
    EXPECT_NE(err.find("Tessaly requires a PlayStation BIOS.") , std::string::npos) << err;
    EXPECT_NE(err.find("select PlayStation BIOS ((this build ships its own BIOS))'.\n  Supply it on the command "
                       "line:  --bios <path>"),
              std::string::npos)
        << err;

    // A mismatch in the picker asks again; the matching pick is remembered.
    use_registry({&kOpenBackend, &kRetailBackend});
    // Seed 3 belongs to neither back end, so this file has the right size and the wrong CRC-32.
    write_text(dir / "other.bin", bios_image(3));
    // The first picker returns the wrong image and the second the right one; if the mismatch ended
    // the prompt, the second line would stay unused and the result would be empty.
    prompts({dir / "other.bin", dir / "retail.bin"});
    capture();
    const fs::path chosen = resolve_bios_for_runtime(nullptr, argv0_text.c_str(), false);
    collect();
    EXPECT_EQ(chosen, dir / "retail.bin");
    EXPECT_EQ(psx_bios_active, &kRetailBackend);
    // The accepted pick is written to the BIOS sidecar, where the next start finds it.
    EXPECT_EQ(read_cached_path(argv0_text.c_str(), kBiosSidecar), dir / "retail.bin");
    const std::string log = dialog_log();
    EXPECT_NE(log.find("--title=Tessaly \xE2\x80\x94 PlayStation BIOS needed"), std::string::npos) << log;
    EXPECT_NE(log.find("--title=BIOS Mismatch"), std::string::npos) << log;
}

// A --bios that is no file is refused at once and named for what it is, not taken for an image of 0 bytes.
TEST_F(Launch, ABiosThatIsNoFileIsRefusedAtOnceAndNamed) {
    s_openbios_allowed = 0;
    use_registry({&kOpenBackend, &kRetailBackend});
    // Opening a FIFO for reading waits until somebody opens it for writing. Nobody does here, so a
    // check that opens the file before asking for its type would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.bin");
    const struct {
        fs::path path;
        const char* kind;
    } cases[] = {
        {dir / "fifo.bin", "a FIFO (named pipe)"},
        {"/dev/zero", "a character device"},
        {dir / "folder.bin", "a directory"},
    };
    for (const auto& c : cases) {
        // The deadline turns such a hang into a failure, and also catches a read of /dev/zero that
        // never reaches an end.
        const auto told = tessaly_test::run_with_deadline(
            [&] {
                // The messages are captured inside the callback and handed back as its result,
                // with "chosen " in front if a path came back, so one string tells both what was
                // decided and what was said.
                testing::internal::CaptureStderr();
                const fs::path p = resolve_bios_for_runtime(c.path.c_str(), argv0_text.c_str(), true);
                return (p.empty() ? std::string() : "chosen ") + testing::internal::GetCapturedStderr();
            },
            1);
        // Without a result the optional is empty, and the lines below would read through it; the
        // assertion therefore has to end the test.
        ASSERT_TRUE(told.has_value()) << c.path << ": the BIOS check blocked";
        EXPECT_NE(told->find("BIOS Mismatch: That BIOS cannot be read: " + c.path.string() + " is " + c.kind +
                             ", not a file.\n\nThis build accepts: SCPH1001 (512 KB)"),
                  std::string::npos)
            << *told;
        EXPECT_EQ(told->find("0 bytes"), std::string::npos) << *told;
        // rfind with position 0 looks at the start of the text alone: no path may have been
        // returned.
        EXPECT_EQ(told->rfind("chosen ", 0), std::string::npos) << *told;
    }
}

TEST_F(Launch, ARejectedImageFallsBackToTheOpenBiosOnlyWhereTheBuildOffersAChoice) {
    // Two back ends are a choice, and the open BIOS is allowed here, so the bad image is reported
    // and the launch still gets a BIOS. The open one stands second, so it is not simply the first
    // entry that is taken.
    use_registry({&kRetailBackend, &kOpenBackend});
    write_text(dir / "other.bin", bios_image(3));
    capture();
    EXPECT_EQ(resolve_bios_for_runtime((dir / "other.bin").c_str(), argv0_text.c_str(), true),
              install / "bios/openbios.bin");
    collect();
    EXPECT_TRUE(said("BIOS Mismatch"));
    EXPECT_EQ(psx_bios_active, &kOpenBackend);
    // The list for the player names what can be supplied; the bundled image is registered as well
    // but left out.
    EXPECT_EQ(bios_accepted_images(), "SCPH1001 (512 KB)");
}

TEST_F(Launch, TheSetUpHostWithoutBackEndsOnlyWarns) {
    // An empty registry marks the set-up host: there is nothing to match an image against, so the
    // result is an empty path with an explanation.
    use_registry({});
    capture();
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, argv0_text.c_str(), false), fs::path());
    collect();
    EXPECT_NE(err.find("Setup host \xE2\x80\x94 finish Generate & rebuild: This executable is the first-run setup host"),
              std::string::npos)
        << err;
}

TEST_F(Launch, BiosPathsAreFoundByNameAndByModelToken) {
    write_text(install / "bios/psx-scph1001.bin", kRetailImage);
    // No file has the requested name. The one in the bios folder matches by its model token,
    // SCPH1001, once the extension, the psx- prefix and the letter case are set aside.
    EXPECT_EQ(resolve_bios_path("SCPH1001.BIN", argv0_text.c_str()), install / "bios/psx-scph1001.bin");
    // A path that matches nothing comes back as it was given, so a later check can name it to the
    // player; an empty one stays empty.
    EXPECT_EQ(resolve_bios_path("bios/nothing-like-it.rom", argv0_text.c_str()), "bios/nothing-like-it.rom");
    EXPECT_EQ(resolve_bios_path("", argv0_text.c_str()), fs::path());
    // In these three cases the token is the upper-cased name without its extension, cut after the
    // hyphen. SCPH-1001 therefore gives 1001, not SCPH1001.
    EXPECT_EQ(TessalyV4::bios_model_token("scph1001.bin"), "SCPH1001");
    EXPECT_EQ(TessalyV4::bios_model_token("PSX-scph1001.rom"), "SCPH1001");
    EXPECT_EQ(TessalyV4::bios_model_token("SCPH-1001.BIN"), "1001");
}

TEST_F(Launch, RetailDiscoveryTriesEveryFolderOfALevelFirstAndNeverTakesTheOpenBios) {
    use_registry({&kOpenBackend, &kRetailBackend});
    fs::create_directories(install / "firmware");
    fs::create_directories(dir / "bios");
    // The name alone does not qualify a file: its content is checked, and this one is skipped
    // although it is the nearest.
    write_text(install / "SCPH1001.BIN", kOpenImage);  // named like a dump, but the open BIOS
    write_text(install / "firmware/scph1001.BIN", kRetailImage);
    write_text(dir / "bios/SCPH1001.BIN", kRetailImage);
    // The firmware folder inside the installation comes before the bios folder one level up.
    // Removing the finds one at a time walks the search outwards, until nothing is left but the
    // decoy.
    EXPECT_EQ(discover_retail_bios_near(argv0_text.c_str()), install / "firmware/scph1001.BIN");
    fs::remove(install / "firmware/scph1001.BIN");
    EXPECT_EQ(discover_retail_bios_near(argv0_text.c_str()), dir / "bios/SCPH1001.BIN");
    fs::remove(dir / "bios/SCPH1001.BIN");
    EXPECT_EQ(discover_retail_bios_near(argv0_text.c_str()), fs::path());

    // The set-up host knows only the validated dump.
    use_registry({});
    // With no back ends to compare with, the CRC-32 of the validated dump decides. The images here
    // are made up, so the test puts the CRC-32 of its own in that place.
    bios_locate_set_retail_crc_for_testing(crc_of(kRetailImage));
    // The hyphenated spelling of the name is found too.
    write_text(install / "bios/SCPH-1001.BIN", kRetailImage);
    EXPECT_EQ(discover_retail_bios_near(argv0_text.c_str()), install / "bios/SCPH-1001.BIN");
}

TEST_F(Launch, TheMatchBiosIsDecidedByTheExactTokensOnly) {
    use_registry({&kOpenBackend, &kRetailBackend});
    write_text(dir / "retail.bin", kRetailImage);
    // A marker value, to show whether the function wrote to its output.
    fs::path out = "untouched";
    g_lnch_session_bios = "OPENBIOS";
    // The upper-case name is not one of the tokens: the function returns false and leaves the
    // output alone, and the caller's ordinary choice stands.
    EXPECT_FALSE(resolve_match_session_bios_path({}, nullptr, argv0_text.c_str(), &out));
    EXPECT_EQ(out, "untouched");
    g_lnch_session_bios = "openbios";
    // True means that the match decides the BIOS. The empty path with it asks for no particular
    // file.
    EXPECT_TRUE(resolve_match_session_bios_path({}, nullptr, argv0_text.c_str(), &out));
    EXPECT_EQ(out, fs::path());
    g_lnch_session_bios = "scph1001";
    // The first candidate is the open image, which does not satisfy a match that wants the retail
    // one, so the second is taken.
    EXPECT_TRUE(resolve_match_session_bios_path(install / "bios/openbios.bin", (dir / "retail.bin").c_str(),
                                                argv0_text.c_str(), &out));
    EXPECT_EQ(out, dir / "retail.bin");
    fs::remove(dir / "retail.bin");
    // Still true with no dump to be found. The empty path is the failure here, so a caller has to
    // look at the token as well as at the path.
    EXPECT_TRUE(resolve_match_session_bios_path(install / "bios/openbios.bin", nullptr, argv0_text.c_str(), &out));
    EXPECT_EQ(out, fs::path());
}

TEST_F(Launch, CueSheetsAreMountedAsTheirBinOnlyWhenTheyHoldOneWholeDataTrack) {
    write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The .bin does not exist yet, so there is nothing to mount in place of the sheet.
    EXPECT_EQ(normalize_disc_path_for_launch(dir / "game.cue"), dir / "game.cue");
    // The file is empty and differs from the sheet's entry in letter case: the sheet's text and
    // the presence of the file decide, not its content.
    write_text(dir / "GAME.BIN", "");
    EXPECT_EQ(normalize_disc_path_for_launch(dir / "game.cue"), dir / "GAME.BIN");
    fs::rename(dir / "GAME.BIN", dir / "game.bin");
    EXPECT_EQ(normalize_disc_path_for_launch(dir / "game.cue"), dir / "game.bin");
    fs::rename(dir / "game.cue", dir / "game.Cue");
    // The extension of the sheet is also recognised in mixed case.
    EXPECT_EQ(normalize_disc_path_for_launch(dir / "game.Cue"), dir / "game.bin");

    // Data and audio: the raw .bin would lose the track table, so the sheet itself is mounted and the audio
    // track starts where the sheet says.
    disc_fixture::Bytes bin = disc_fixture::wrap_mode2(disc_fixture::pattern(20 * 2048, 1));
    for (int i = 0; i < 30; ++i) disc_fixture::append(bin, disc_fixture::audio_frame(i));
    tessaly_test::write_file(dir / "two.bin", bin);
    write_text(dir / "two.cue", "FILE \"two.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:22\n");
    const fs::path mounted = normalize_disc_path_for_launch(dir / "two.cue");
    EXPECT_EQ(mounted, dir / "two.cue");
    // Opens the result with the real reader, because keeping the sheet is of use only if the
    // tracks then come out right.
    PS1::ISOReader iso;
    ASSERT_TRUE(iso.Open(mounted.string()));
    EXPECT_EQ(iso.TrackCount(), 2u);
    EXPECT_TRUE(iso.TrackIsAudio(2));
    // INDEX 01 is the start that counts. INDEX 00 at frame 20 merely opens the two-frame pregap.
    EXPECT_EQ(iso.TrackStartLBA(2), 22u);
    // A single track that starts inside its file keeps the sheet too.
    write_text(dir / "two.cue", "FILE \"two.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:02\n");
    // INDEX 01 at frame 2 means that the track does not begin with the file; the bare .bin would
    // lose that offset.
    EXPECT_EQ(normalize_disc_path_for_launch(dir / "two.cue"), dir / "two.cue");
}

TEST_F(Launch, DiscChecksWarnForAWrongGameOrADiscThatCannotStartAndRefuseWhatCannotBeOpened) {
    const fs::path good = make_disc(dir.path(), "good.iso");
    capture();
    // The disc spells its serial SLUS_001.23 and the setting says SLUS-00123; the comparison must
    // see them as the same.
    EXPECT_TRUE(validate_disc_for_launch(good, "SLUS-00123"));
    // A wrong game is a warning and the result stays true: the player may go on. Of the four discs
    // checked here, the missing file alone is refused.
    EXPECT_TRUE(validate_disc_for_launch(good, "slps-999.99"));
    EXPECT_FALSE(validate_disc_for_launch(dir / "missing.iso", ""));
    const fs::path noboot = make_disc(dir.path(), "noboot.iso", false);
    EXPECT_TRUE(validate_disc_for_launch(noboot, ""));
    collect();
    // err holds the messages of all four calls, so this looks for the warning with the first
    // serial in it, which the matching disc must not have caused.
    EXPECT_EQ(err.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                       "ID SLUS-00123"),
              std::string::npos);
    EXPECT_NE(err.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                       "ID SLPS-999.99 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Disc Image Not Found: "), std::string::npos);
    EXPECT_NE(err.find("Selected path:\n" + (dir / "missing.iso").string()), std::string::npos);
    EXPECT_NE(err.find("Disc Image Warning: The boot program SLUS_001.23 that SYSTEM.CNF names is not on the disc."),
              std::string::npos)
        << err;
    // Letter case and punctuation do not matter. LSP counts as USA in spite of its P, and a serial
    // too short to judge gives an empty label.
    EXPECT_EQ(region_label_from_serial("slps_123.45"), "(Japan)");
    EXPECT_EQ(region_label_from_serial("LSP12345"), "(USA)");
    EXPECT_EQ(region_label_from_serial("SLES-00001"), "(Europe)");
    EXPECT_EQ(region_label_from_serial("SL"), "");
}

TEST_F(Launch, EveryReasonADiscCannotStartIsNamedAndTheRunGoesOn) {
    // Has the size of a real program, so that the wrong first eight bytes are its one defect. The
    // tiny case below is the reverse: right first bytes, but a length of 8.
    std::string not_exe(4096, '\0');
    std::memcpy(not_exe.data(), "MZ-DOS..", 8);
    const std::string cnf = "BOOT = cdrom:\\SLUS_001.23;1\r\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string reason;
    } cases[] = {
        {"nocnf.iso", {{"README.TXT", "no system file"}}, "The disc has no SYSTEM.CNF"},
        {"noboot.iso", {{"SYSTEM.CNF", "TCB = 4\r\nEVENT = 16\r\n"}}, "SYSTEM.CNF on the disc names no boot program."},
        {"notexe.iso", {{"SYSTEM.CNF", cnf}, {"SLUS_001.23", not_exe}},
         "The boot program SLUS_001.23 has no valid PS-X EXE header (Invalid magic identifier"},
        {"tiny.iso", {{"SYSTEM.CNF", cnf}, {"SLUS_001.23", "PS-X EXE"}},
         "The boot program SLUS_001.23 has a size (8 bytes) that no PS-X EXE program has."},
    };
    for (const Case& c : cases) {
        tessaly_test::write_file(dir / c.name, disc_fixture::make_iso(dir / (std::string("work-") + c.name), c.files));
        // Captured anew for each disc, and the warning leaves the result true.
        capture();
        EXPECT_TRUE(validate_disc_for_launch(dir / c.name, "")) << c.name;
        collect();
        EXPECT_NE(err.find("Disc Image Warning: " + c.reason), std::string::npos) << c.name << "\n" << err;
    }

    // A cue sheet whose second track lies past the end of its .bin: the file was cut short.
    tessaly_test::write_file(dir / "cut.bin",
                             disc_fixture::wrap_mode2(tessaly_test::read_file(make_disc(dir.path(), "cut.iso"))));
    // Ten minutes are 10 * 60 * 75 = 45000 frames, far beyond the few sectors the .bin holds.
    write_text(dir / "cut.cue", "FILE \"cut.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 10:00:00\n");
    capture();
    EXPECT_TRUE(validate_disc_for_launch(dir / "cut.cue", ""));
    collect();
    EXPECT_NE(err.find("Disc Image Warning: The image ends at sector "), std::string::npos) << err;
    EXPECT_NE(err.find("its track table places track 2 at sector 45000: the file is shorter than the disc."),
              std::string::npos)
        << err;
}

TEST_F(Launch, ACommandLineDiscIsNeverReplacedAndAPickIsRemembered) {
    const fs::path good = make_disc(dir.path(), "good.iso");
    // A usable disc is both configured and remembered, so the empty result below shows that a bad
    // command line is not papered over with either.
    write_text(install / "disc.cfg", good.string() + "\n");
    capture();
    EXPECT_EQ(resolve_disc_for_runtime(good, (dir / "missing.iso").c_str(), "", argv0_text.c_str()), fs::path());
    // With neither an argument nor a setting, the remembered disc is used.
    EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, "", argv0_text.c_str()), good);
    collect();
    // Without this the remembered disc would answer and no prompt would come up.
    fs::remove(install / "disc.cfg");
    // The first pick does not exist and the second does: a refused pick asks again. The configured
    // gone.iso fails before that and leads to the prompt.
    prompts({dir / "missing.iso", good});
    capture();
    EXPECT_EQ(resolve_disc_for_runtime(dir / "gone.iso", nullptr, "SLUS-00123", argv0_text.c_str()), good);
    collect();
    EXPECT_EQ(read_cached_path(argv0_text.c_str(), kDiscSidecar), good);
    EXPECT_NE(dialog_log().find("--text=Step 2 of 2 \xE2\x80\x94 game disc image\n\nIn the next window, select your "
                                "Tessaly (SLUS-00123) disc image"),
              std::string::npos)
        << dialog_log();
}

TEST_F(Launch, WithTheLauncherSkippedTheModsAreCommittedAndTheCommandLineWins) {
    const fs::path good = make_disc(dir.path(), "good.iso");
    st().disc_arg = good.string();
    // This file does not exist, so a launch that took the setting over the argument could not
    // succeed.
    st().disc_path = dir / "configured.iso";
    st().renderer_arg = kVideoRendererSoftware;
    st().window_title_arg = "Scripted";
    // Relative, and taken below the writable folder: install/saves.
    st().memcard_dir_arg = "saves";
    // The folder from the command line has to clear this single-card setting, or card 1 would
    // still come from elsewhere.
    st().card1_path = "elsewhere/card1.mcd";
    g_fake.mod_disc = dir / "derived.bin";
    st().overlay_cache = true;
    // The thread's work ends at once, but it stays joinable until somebody joins it. The check
    // after prepare() therefore shows that the preparation waited for it.
    st().overlay_worker = std::thread([] {});
    // A round left as constructed is one in which the launcher did not run.
    LauncherRound round;
    LaunchPlan plan;
    ASSERT_EQ(prepare(round, &plan), kStartupContinue) << err;
    EXPECT_FALSE(st().overlay_worker.joinable());
    ASSERT_EQ(g_fake.mods_committed.size(), 1u);
    EXPECT_EQ(g_fake.mods_committed[0], good) << "the mods are resolved for the disc that is mounted";
    EXPECT_EQ(g_fake.plugins_activated, 1);
    EXPECT_EQ(g_video_renderer, kVideoRendererSoftware);
    EXPECT_EQ(st().window_title, "Scripted");
    EXPECT_EQ(st().writable_dir, install / "saves");
    EXPECT_TRUE(st().card1_path.empty());
    EXPECT_EQ(plan.bios_path, install / "bios/openbios.bin");
    // The plan keeps both paths: the player's own disc, and the derived image that the mods
    // supplied for mounting.
    EXPECT_EQ(plan.disc_path, good);
    EXPECT_EQ(plan.effective_disc_path, dir / "derived.bin");
    EXPECT_TRUE(said("tessaly: stock disc remains " + good.string() + "; mounting private mod cache " +
                     (dir / "derived.bin").string()));
    // Settings are saved for choices made in the launcher; overrides from the command line must
    // not become permanent.
    EXPECT_FALSE(fs::exists(install / "settings.toml"));
}

TEST_F(Launch, FailuresBeforeTheMachineEndTheProgramWithTheirLine) {
    // The worker hands its failure over as an exception pointer in the state. The preparation may
    // read it only after the join, which also orders the write before the read.
    st().overlay_worker = std::thread([&] { st().overlay_worker_error = std::make_exception_ptr(std::runtime_error("no room")); });
    LauncherRound round;
    LaunchPlan plan;
    EXPECT_EQ(prepare(round, &plan), 1);
    EXPECT_TRUE(said("tessaly: overlay cache init failed: no room\n"));

    // A new state, because the worker's error would otherwise end this attempt as well. This one
    // lacks a disc, the next one has a disc and lacks the BIOS.
    fresh_state();
    EXPECT_EQ(prepare(round, &plan), 1);
    EXPECT_TRUE(said("tessaly: no disc image selected; exiting.\n"));

    fresh_state();
    st().disc_arg = make_disc(dir.path(), "good.iso").string();
    fs::remove(install / "bios/openbios.bin");
    EXPECT_EQ(prepare(round, &plan), 1);
    EXPECT_TRUE(said("Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing"));
    EXPECT_TRUE(said("tessaly: no BIOS selected; exiting.\n"));
}

// Without the launcher a refused mod plan ends the run with one line naming every refusal, and a window says
// it too where one can be shown.
TEST_F(Launch, ARefusedModPlanWithoutTheLauncherIsToldInOneLineAndAWindow) {
    st().disc_arg = make_disc(dir.path(), "good.iso").string();
    g_fake.mods_commit_fail = true;
    // The two refusals arrive on separate lines. On the console they are joined with "; " so that
    // they remain one line.
    g_fake.mods_commit_error = "A and B change the same part of the game's program (b/y collides at ...)\n"
                               "C needs D (c requires enabled package d)";
    // Turns the windows on without queuing a pick: the refusal needs a message box, not a picker.
    prompts({});
    LauncherRound round;
    LaunchPlan plan;
    EXPECT_EQ(prepare(round, &plan), 1);
    EXPECT_TRUE(said("tessaly: cannot launch with selected mods: A and B change the same part of the game's program "
                     "(b/y collides at ...); C needs D (c requires enabled package d)\n"))
        << err;
    const std::string box = dialog_log();
    EXPECT_NE(box.find("Cannot start with the selected mods"), std::string::npos) << box;
    EXPECT_NE(box.find("C needs D (c requires enabled package d)"), std::string::npos) << box;
}

// Builds a round as it looks after the player pressed PLAY. The values set first are usable ones,
// and fill runs last, so a test can overwrite those it is about. fill is a plain function pointer:
// a lambda passed here cannot capture.
LauncherRound played(void (*fill)(RirazaLauncherCSettings&)) {
    LauncherRound round;
    round.ran = true;
    round.result = RIRAZA_LAUNCHER_RESULT_PLAY;
    RirazaLauncherCSettings& s = round.settings;
    s.renderer = 1;
    s.supersampling = 2;
    s.window_width = 1280;
    s.audio_frequency = 48000;
    s.volume = 70;
    s.player_source[0] = 1;
    s.player_source[1] = 1;
    s.pad_mode[0] = s.pad_mode[1] = kPadModeAnalog;
    s.deadzone_pct[0] = 10;
    s.memcard_inserted[0] = s.memcard_inserted[1] = 1;
    s.rewind_depth = 100;
    s.rewind_interval = 4;
    fill(s);
    return round;
}

TEST_F(Launch, TheLaunchersChoicesAreTakenOverConvertedAndSaved) {
    const fs::path good = make_disc(dir.path(), "good.iso");
    LauncherRound round = played([](RirazaLauncherCSettings& s) {
        // The launcher counts movie filters from 1 and the game from 0, so 4 is stored as 3.
        // Aspect mode 1 becomes 16:9.
        s.fmv_filter = 4;
        s.aspect_mode = 1;
        // A depth of 0 is not taken over but replaced by the default, and so is the button code
        // 1000 below; the 111 after it is accepted as it is.
        s.rewind_depth = 0;
        s.shortcut_pad[0] = 1000;
        s.shortcut_pad[1] = 111;
        s.pad_mode[1] = kPadModeAnalog;
        std::strcpy(s.memcard_path[0], "mine/card1.mcd");
    });
    std::strcpy(round.chosen_disc, good.c_str());
    st().memcard_dir_arg = "saves";
    LaunchPlan plan;
    ASSERT_EQ(prepare(round, &plan), kStartupContinue) << err;
    const TessalyV4::UserSettings& p = round.pending;
    EXPECT_EQ(p.fmv_filter, 3u);
    // Packs both numbers into one value, 16 * 100 + 9, so one check covers the pair.
    EXPECT_EQ(p.aspect_num * 100 + p.aspect_den, 1609);
    EXPECT_EQ(p.rewind_depth, kDefaultRewindDepth);
    EXPECT_EQ(p.rewind_pad, static_cast<uint32_t>(kDefaultHotkeyPadRewind));
    EXPECT_EQ(p.save_state_menu_pad, 111u);
    // Source 1 is the keyboard. It is stored under its name, and the analog mode asked for above
    // is dropped with it.
    EXPECT_EQ(p.devices[1], "keyboard");
    EXPECT_EQ(p.modes[1], kPadModeDigital);  // keyboard players are digital whatever the launcher said
    // Ten percent of 32767 is 3276.7, cut to a whole number and not rounded.
    EXPECT_EQ(p.deadzones[0], 3276u);
    EXPECT_EQ(g_video_scale, 2);
    EXPECT_EQ(g_audio_freq, 48000);
    EXPECT_EQ(g_rewind_interval, 4);
    EXPECT_EQ(st().pad_mode[1], kPadModeDigital);
    // --memcard-dir puts the cards in its folder whatever the settings say.
    EXPECT_EQ(st().writable_dir, install / "saves");
    EXPECT_TRUE(st().card1_path.empty());
    EXPECT_EQ(plan.disc_path, good);
    EXPECT_EQ(read_cached_path(argv0_text.c_str(), kDiscSidecar), good);
    // The round named no BIOS, so the sidecar holds an empty line.
    EXPECT_EQ(tessaly_test::read_text(install / "bios.cfg"), "\n");
    const TessalyV4::UserSettings saved = TessalyV4::load_user_settings(install / "settings.toml");
    EXPECT_EQ(saved.supersampling, 2u);
    // The player's card path is kept in the file although --memcard-dir overrides it for this run.
    EXPECT_EQ(saved.card1, "mine/card1.mcd");
    EXPECT_FALSE(saved.has_auto_skip_fmv);
}

TEST_F(Launch, ModLoadAccelerationFollowsThePluginsMultiplier) {
    const fs::path good = make_disc(dir.path(), "good.iso");
    // 0 stands for uncapped and 4 for a fixed speed. The two differ in the audio sink: it is
    // switched on in the configuration each time, yet comes into force with the multiplier above 1
    // and stays off when the speed has no limit.
    for (int multiplier : {0, 4}) {
        fresh_state();
        st().disc_arg = good.string();
        g_fake.plugin_wall_multiplier = multiplier;
        g_fake.plugin_release_frames = 9;
        g_turbo_audio_sink_config_enabled = 1;
        LauncherRound round;
        LaunchPlan plan;
        ASSERT_EQ(prepare(round, &plan), kStartupContinue);
        EXPECT_EQ(g_turbo_loads_enabled, 1);
        EXPECT_EQ(g_turbo_load_release_frames, 9);
        EXPECT_EQ(g_turbo_audio_sink_enabled, multiplier > 1);
        EXPECT_TRUE(said(multiplier ? "tessaly: mod selected 4x load acceleration (9 release frames)"
                                    : "tessaly: mod selected uncapped load acceleration (9 release frames)"))
            << out;
    }
}

TEST_F(Launch, LauncherResultsOtherThanPlay) {
    LauncherRound round;
    round.ran = true;
    LaunchPlan plan;
    // Written by the worker and read after prepare(), which is free of a race because the
    // preparation joins the thread even when the program is about to end.
    bool joined = false;
    round.result = RIRAZA_LAUNCHER_RESULT_CLOSED;
    st().overlay_worker = std::thread([&] { joined = true; });
    EXPECT_EQ(prepare(round, &plan), 0);
    EXPECT_TRUE(joined);
    EXPECT_FALSE(st().overlay_worker.joinable());
    EXPECT_TRUE(said("tessaly: launcher closed; exiting.\n"));

    // The status 1 comes with a call to the relaunch service, which the fake counts instead of
    // starting a program.
    round.result = RIRAZA_LAUNCHER_RESULT_RELAUNCH;
    EXPECT_EQ(prepare(round, &plan), 1);
    EXPECT_EQ(g_fake.relaunches, 1);
    EXPECT_TRUE(said("tessaly: relaunch after generate/rebuild\n"));

    round.result = RIRAZA_LAUNCHER_RESULT_WINDOW_FAILED;
    // The window never opened, so this value is nobody's choice: the scale stays 1, the launch
    // goes on as if there were no launcher, and no settings file is written.
    round.settings.supersampling = 4;
    st().disc_arg = make_disc(dir.path(), "good.iso").string();
    EXPECT_EQ(prepare(round, &plan), kStartupContinue) << err;
    EXPECT_EQ(g_video_scale, 1);
    EXPECT_FALSE(fs::exists(install / "settings.toml"));
}

TEST_F(Launch, AMatchTakesTheLobbysCapabilitiesOnlyWhereTheGameOffersThem) {
    // The literal is split after the cedilla because a hexadecimal escape takes in as many digits
    // as follow, and the a of "ais" is one.
    st().languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}};
    fake_lobby_caps().valid = 1;
    fake_lobby_caps().aspect_num = 16;
    // The missing denominator is filled in from the player's own ratio, which is why the rows
    // below differ. With 4:3 the lobby's 16 becomes 16:3, which is refused; with 21:9 it becomes
    // 16:9, which is taken.
    fake_lobby_caps().aspect_den = 0;
    std::strcpy(fake_lobby_caps().language, "xx");
    struct Case {
        int local_num, local_den, num, den;
        bool refused;
    } cases[] = {{4, 3, 4, 3, true}, {16, 9, 16, 9, false}, {21, 9, 16, 9, false}};
    for (const Case& c : cases) {
        TessalyV4::UserSettings p;
        p.aspect_num = c.local_num;
        p.aspect_den = c.local_den;
        capture();
        apply_lobby_match_caps(st(), psx_lobby_match_caps(), &p);
        collect();
        EXPECT_EQ(p.aspect_num * 100 + p.aspect_den, c.num * 100 + c.den) << c.local_num << ":" << c.local_den;
        EXPECT_EQ(said("tessaly: lobby match aspect 16:3 is not one this game offers; keeping 4:3"), c.refused);
        // The unknown language is reported and does not reach the settings.
        EXPECT_EQ(p.language, "en");
        EXPECT_TRUE(said("lobby match language \"xx\" is not one of this game's languages"));
    }
    // Now a language from the list above, which is taken over.
    std::strcpy(fake_lobby_caps().language, "fr");
    TessalyV4::UserSettings p;
    apply_lobby_match_caps(st(), psx_lobby_match_caps(), &p);
    EXPECT_EQ(p.language, "fr");
}

TEST_F(Launch, AMatchNeedingTheRetailBiosWithoutADumpEndsTheLaunch) {
    st().disc_arg = make_disc(dir.path(), "good.iso").string();
    fake_lobby_caps().valid = 1;
    fake_lobby_caps().aspect_num = 4;
    fake_lobby_caps().aspect_den = 3;
    // Asks for the retail BIOS, while the registry of this fixture holds the open one and no dump
    // lies in the folders.
    std::strcpy(fake_lobby_caps().session_bios, "scph1001");
    LauncherRound round = played([](RirazaLauncherCSettings& s) {
        // The settings must say that a network match starts, or the lobby's demands would not
        // concern this launch.
        s.netplay_launch.valid = 1;
        std::strcpy(s.netplay_launch.bind, "0.0.0.0:7000");
    });
    LaunchPlan plan;
    EXPECT_EQ(prepare(round, &plan), 1);
    EXPECT_TRUE(said("tessaly: session BIOS scph1001 required but no validated dump found \xE2\x80\x94 aborting launch"));
    // The aborted match leaves neither its BIOS demand nor its start request behind for a later
    // round to pick up.
    EXPECT_TRUE(g_lnch_session_bios.empty());
    EXPECT_EQ(round.settings.netplay_launch.valid, 0);
}


// ---- The launcher hand-off and the adapter callbacks ----

// A fake launcher: it copies what it was handed and answers as the test says.
struct FakeLauncher {
    int calls = 0;
    int result = RIRAZA_LAUNCHER_RESULT_CLOSED;
    std::string title, disc, game_title;
    RirazaLauncherCSettings settings{};
    // The starting values are not what a hand-off is expected to leave in each case: -1 is neither
    // yes nor no, so a field that was not filled in is noticed.
    int players = 0, netplay_available = -1, renderer_count = 0;
    bool netplay_table = true;
    // A plain function pointer, called after the record has been copied. Tests that need a value
    // from outside pass it through a static variable.
    void (*choose)(RirazaLauncherCSettings&) = nullptr;
    std::string chosen_disc;
};
// Global because the launcher's entry point has no parameter through which a test could pass its
// own object.
FakeLauncher g_launcher;
int fake_run_window(const char* title, RirazaLauncherCSettings* s, const RirazaLauncherCGameInfo* g, const char*,
                    const char* disc, char* out, size_t out_size) {
    ++g_launcher.calls;
    g_launcher.title = title ? title : "";
    g_launcher.disc = disc ? disc : "";
    // Copied before choose changes the record, so the tests see what the launcher was handed and
    // not what it answered.
    g_launcher.settings = *s;
    g_launcher.game_title = g->title ? g->title : "";
    g_launcher.players = g->players;
    g_launcher.netplay_available = g->netplay_available;
    g_launcher.netplay_table = g->netplay != nullptr;
    g_launcher.renderer_count = g->renderer_count;
    if (g_launcher.choose) g_launcher.choose(*s);
    // Bounded by the caller's buffer. With no disc chosen, this still writes an empty string.
    std::snprintf(out, out_size, "%s", g_launcher.chosen_disc.c_str());
    return g_launcher.result;
}
// The two outcomes of starting SDL, as the hand-off reads them: zero for success, a negative
// number for failure.
int sdl_ok() { return 0; }
int sdl_fails() { return -1; }

// Runs the real hand-off against the fake window. What went out is read from g_launcher, and what
// came back is in the round, which can then go on to prepare().
class HandOff : public Launch {
protected:
    void SetUp() override {
        // The base comes first: it builds the state that the hand-off works on.
        Launch::SetUp();
        g_launcher = FakeLauncher{};
        launcher_handoff_set_for_testing(fake_run_window, sdl_ok);
        // The variable may be set in the shell that runs the tests, and would then keep the
        // launcher from opening.
        unsetenv("PSX_NO_LAUNCHER");
    }
    void TearDown() override {
        launcher_handoff_set_for_testing(nullptr, nullptr);
        unsetenv("PSX_NO_LAUNCHER");
        Launch::TearDown();
    }
    LauncherRound hand_off() {
        LauncherRound round;
        launcher_handoff(st(), round);
        return round;
    }
};

TEST_F(HandOff, WhetherTheLauncherRuns) {
    struct Case {
        const char* what;
        bool force, no_launcher, skip;
        // An empty text is a case of its own: the variable counts by being set, not by its value.
        // The first flag, force, outweighs no_launcher in the second row.
        const char* env;  // PSX_NO_LAUNCHER, null: unset
        bool sdl;
        bool runs;
    } cases[] = {
        {"nothing said", false, false, false, nullptr, true, true},
        {"--launcher with --headless", true, true, false, nullptr, true, true},
        {"PSX_NO_LAUNCHER empty", false, false, false, "", true, false},
        {"--no-launcher", false, true, false, nullptr, true, false},
        {"skip_launcher", false, false, true, nullptr, true, false},
        {"SDL does not start", false, false, false, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_state();
        st().force_launcher = c.force;
        st().no_launcher = c.no_launcher;
        st().skip_launcher = c.skip;
        if (c.env) setenv("PSX_NO_LAUNCHER", c.env, 1);
        else unsetenv("PSX_NO_LAUNCHER");
        // Set again for each row, since the last one makes SDL fail.
        launcher_handoff_set_for_testing(fake_run_window, c.sdl ? sdl_ok : sdl_fails);
        g_launcher.calls = 0;
        const LauncherRound round = hand_off();
        EXPECT_EQ(g_launcher.calls, c.runs ? 1 : 0);
        EXPECT_EQ(round.ran, c.runs);
    }
}

TEST_F(HandOff, TheSettingsRecordFollowsTheRules) {
    struct Case {
        int renderer;
        bool named, offer_vulkan;
        int want;
    } renderers[] = {{0, false, false, 1}, {0, true, false, 0}, {2, true, false, 1}, {2, true, true, 2}, {1, false, false, 1}};
    for (const Case& c : renderers) {
        g_video_renderer = c.renderer;
        st().settings_named_renderer = c.named;
        st().offer_vulkan = c.offer_vulkan;
        hand_off();
        EXPECT_EQ(g_launcher.settings.renderer, c.want) << c.renderer << " named " << c.named;
        EXPECT_EQ(g_launcher.renderer_count, c.offer_vulkan ? 3 : 2);
    }
    const struct {
        int width, scale;
    } widths[] = {{1280, 4}, {1920, 4}, {960, 3}, {300, 1}, {0, 1}};
    for (const auto& w : widths) {
        g_video_win_w = w.width;
        hand_off();
        EXPECT_EQ(g_launcher.settings.window_scale, w.scale) << w.width;
    }
    g_video_fmv_filter = 7;
    // The spaces and the capital letter test the matching of the name; the second entry is too
    // long for its field.
    st().pad_source = {" Keyboard ", "My Pad 2000 with a name far longer than the forty characters"};
    st().pad_mode = {kPadModeAnalog, kPadModeAnalog};
    // 3277 of 32767 is just over ten percent and shows as 10; the largest value shows as 100.
    st().pad_deadzone = {3277, 32767};
    st().card1_path = std::string(600, 'c');
    st().player_name = std::string(100, 'n');
    st().player_name_set = true;
    hand_off();
    const RirazaLauncherCSettings& s = g_launcher.settings;
    EXPECT_EQ(s.fmv_filter, 1) << "a movie filter out of range counts as nearest";
    EXPECT_EQ(s.player_source[0], 1);
    EXPECT_EQ(s.pad_mode[0], kPadModeDigital) << "keyboard players go out as digital";
    EXPECT_EQ(s.player_source[1], 2);
    EXPECT_EQ(s.pad_mode[1], kPadModeAnalog);
    EXPECT_EQ(s.deadzone_pct[0], 10);
    EXPECT_EQ(s.deadzone_pct[1], 100);
    // The field takes 39 characters and the terminator, so the name ends after "than". The card
    // path and the player name below are cut in the same way, to 511 and 63.
    EXPECT_EQ(std::string(s.pad_guid[1]), std::string("My Pad 2000 with a name far longer than the forty").substr(0, 39));
    EXPECT_EQ(std::strlen(s.memcard_path[0]), 511u);
    EXPECT_EQ(std::strlen(s.player_name), 63u);
    // No second card was configured, so the record shows the default file in the writable folder.
    EXPECT_EQ(std::string(s.memcard_path[1]), (install / "card2.mcd").string());
    EXPECT_EQ(s.output_mode, 2);
    EXPECT_EQ(s.rewind_depth, kDefaultRewindDepth);

    // Without game.toml: the plain title, and "PSX" for netplay.
    EXPECT_EQ(g_launcher.title, "PSX - Launcher");
    EXPECT_EQ(g_lnch_netplay_game_name, "PSX");
    st().game_name = "Vorn";
    hand_off();
    EXPECT_EQ(g_launcher.title, "Vorn - Launcher");
    EXPECT_EQ(g_launcher.game_title, "Vorn");
}

// The launcher plays with a new renderer: settings.toml keeps what the record does not carry.
TEST_F(HandOff, PlayKeepsTheKeysOfSettingsTomlThatTheRecordDoesNotCarry) {
    // Three entries that the launcher's record has no field for. Saving therefore has to start
    // from the existing file; writing out the record alone would lose them.
    write_text(install / "settings.toml", "[video]\nlow_latency_input = false\n[controller]\np3_device = \"pad9\"\n"
                                          "[tovarin_timing]\nmode = \"easy\"\n");
    const fs::path good = make_disc(dir.path(), "good.iso");
    g_launcher.result = RIRAZA_LAUNCHER_RESULT_PLAY;
    g_launcher.chosen_disc = good.string();
    // A real change, so the test can tell that the file was saved and not merely left as it was.
    g_launcher.choose = [](RirazaLauncherCSettings& s) { s.renderer = 0; };
    LauncherRound round = hand_off();
    ASSERT_TRUE(round.ran);
    LaunchPlan plan;
    ASSERT_EQ(prepare(round, &plan), kStartupContinue) << err;
    const std::string text = tessaly_test::read_text(install / "settings.toml");
    EXPECT_NE(text.find("low_latency_input = false"), std::string::npos) << text;
    EXPECT_NE(text.find("p3_device = \"pad9\""), std::string::npos) << text;
    EXPECT_NE(text.find("[tovarin_timing]\nmode = \"easy\""), std::string::npos) << text;
    // The choice must arrive in both places: in the file for the next start and in the global for
    // this run.
    EXPECT_EQ(TessalyV4::load_user_settings(install / "settings.toml").renderer, 0u);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(plan.disc_path, good);
}

// A dead zone or an aspect ratio the player did not touch is written back as settings.toml held it, though the
// launcher's record holds them coarser (whole percent, three ratios); one the player changed is taken over.
TEST_F(HandOff, PlayWritesBackUntouchedSettingsAsTheyWereRead) {
    const fs::path good = make_disc(dir.path(), "good.iso");
    const struct {
        int choose_pct;  // -1: untouched
        const char* p2_deadzone;
    } cases[] = {{-1, "p2_deadzone = 8192"}, {50, "p2_deadzone = 16383"}};
    // 8192 shows as 25 percent, and 25 percent converted back gives 8191. Writing the record's
    // value blindly would thus change a setting nobody touched. With 50 chosen, 16383.5 is cut to
    // 16383.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choose_pct);
        fresh_state();
        write_text(install / "settings.toml", "[video]\naspect_ratio = \"5:4\"\n[controller]\np2_deadzone = 8192\n");
        // The file is written but not loaded here, so the state and the globals are given the same
        // values by hand, as they would stand after reading it.
        st().pad_deadzone = {3277, 8192};
        g_video_aspect_num = 5;
        g_video_aspect_den = 4;
        g_launcher.result = RIRAZA_LAUNCHER_RESULT_PLAY;
        g_launcher.chosen_disc = good.string();
        // The lambda below must convert to a plain function pointer and cannot capture c. The
        // value is assigned apart from the declaration because a static is initialised once, not
        // on each pass.
        static int chosen;
        chosen = c.choose_pct;
        g_launcher.choose = [](RirazaLauncherCSettings& s) {
            if (chosen >= 0) s.deadzone_pct[1] = chosen;
        };
        LauncherRound round = hand_off();
        EXPECT_EQ(g_launcher.settings.deadzone_pct[1], 25);
        LaunchPlan plan;
        ASSERT_EQ(prepare(round, &plan), kStartupContinue) << err;
        const std::string text = tessaly_test::read_text(install / "settings.toml");
        EXPECT_NE(text.find(c.p2_deadzone), std::string::npos) << text;
        EXPECT_NE(text.find("aspect_ratio      = \"5:4\""), std::string::npos) << text;
    }
}

// The Settings view's VSync switch starts from the swap interval in force and PLAY saves the choice to
// [video] vsync, which the game reads, and uses it for this run.
TEST_F(HandOff, TheVsyncSwitchShowsTheSettingAndPlaySavesIt) {
    const fs::path good = make_disc(dir.path(), "good.iso");
    const struct {
        int interval;  // in force when the launcher opens
        int shown;     // the switch: 1 on, 2 off, 3 adaptive
        int chosen;
        const char* saved;
        // The switch values 1, 2 and 3 stand for the intervals 1, 0 and -1. The first two rows
        // change the setting, the last one confirms it.
        int used;
    } cases[] = {{0, 2, 3, "\"adaptive\"", -1}, {-1, 3, 2, "\"immediate\"", 0}, {1, 1, 1, "\"on\"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        fresh_state();
        // The pass before saved its choice here; without the removal the file would no longer
        // match a fresh start.
        fs::remove(install / "settings.toml");
        g_video_vsync = c.interval;
        g_launcher.result = RIRAZA_LAUNCHER_RESULT_PLAY;
        g_launcher.chosen_disc = good.string();
        static int chosen;
        chosen = c.chosen;
        g_launcher.choose = [](RirazaLauncherCSettings& s) { s.vsync = chosen; };
        LauncherRound round = hand_off();
        EXPECT_EQ(g_launcher.settings.vsync, c.shown);
        LaunchPlan plan;
        ASSERT_EQ(prepare(round, &plan), kStartupContinue) << err;
        const std::string text = tessaly_test::read_text(install / "settings.toml");
        EXPECT_NE(text.find(std::string("vsync             = ") + c.saved), std::string::npos) << text;
        // Reads the saved word back, so the spelling written and the spelling understood are
        // checked against each other.
        EXPECT_EQ(TessalyV4::load_user_settings(install / "settings.toml").vsync, c.used);
        EXPECT_EQ(g_video_vsync, c.used);
    }
}

TEST_F(HandOff, TheGameDescriptionOffersNetplayOnlyToTwoPlayers) {
    // The order of the counts matters: the loop ends with 4, which leaves netplay off for the disc
    // check below.
    for (int players : {1, 2, 4}) {
        st().players = players;
        hand_off();
        EXPECT_EQ(g_launcher.players, players);
        EXPECT_EQ(g_launcher.netplay_available, players == 2 ? 1 : 0);
        EXPECT_EQ(g_launcher.netplay_table, players == 2) << "the network layer's table";
    }
    // Without netplay the disc check clears the session's fingerprint.
    g_session_disc_fp = "stale";
    g_session_netplay_disc_ok = true;
    const fs::path disc = make_disc(dir.path(), "disc.iso");
    RirazaLauncherCDiscVerify v{};
    ASSERT_EQ(ae_disc_verify(disc.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1);
    EXPECT_EQ(v.fingerprint_valid, 1);
    EXPECT_TRUE(g_session_disc_fp.empty());
    EXPECT_FALSE(g_session_netplay_disc_ok);
    // Given in the hyphenated form, although the disc spells the name SLUS_001.23.
    EXPECT_STREQ(v.serial, "SLUS-00123");
}

// Works without the fixture, so it resets the globals itself before and after.
TEST(LaunchSettings, ARoundTakesThePictureSoundAndBootSettingsItsRecordHas) {
    frontend_settings_reset();
    StartupState st;
    // No has_ flag is set in this record, so the globals must keep their defaults.
    TessalyV4::UserSettings none;
    launch_apply_settings_to_globals(st, none);
    EXPECT_EQ(g_video_scale, 1);
    EXPECT_EQ(g_video_aa, 1);
    EXPECT_EQ(g_audio_freq, 44100);
    EXPECT_FALSE(st.fast_boot);

    TessalyV4::UserSettings s;
    // A value is taken over only together with its has_ flag, so both are set as a pair. Nearly
    // all the values differ from the defaults, or a value that was passed over would go unnoticed.
    s.has_supersampling = true, s.supersampling = 3;
    s.has_antialiasing = true, s.antialiasing = false;
    s.has_texture_filtering = true, s.texture_filtering = 1;
    s.has_fmv_filter = true, s.fmv_filter = 2;
    s.has_geometry_correction = true, s.geometry_correction = true;
    s.has_perspective_texturing = true, s.perspective_texturing = true;
    s.has_crt_filter = true, s.crt_filter = 3;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
    s.has_frequency = true, s.frequency = 48000;
    s.has_spu_hq = true, s.spu_hq = true;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true, s.bios_hle = false;
    // Set to true first, so that the false from the settings is seen to replace it.
    st.bios_hle = true;
    launch_apply_settings_to_globals(st, s);
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(g_video_aa, 0);
    EXPECT_EQ(g_video_texfilter, 1);
    EXPECT_EQ(g_video_fmv_filter, 2);
    EXPECT_EQ(g_video_geometry_correction, 1);
    EXPECT_EQ(g_video_perspective_texturing, 1);
    EXPECT_EQ(g_video_screen, 3);
    EXPECT_EQ(g_fullscreen, 2);
    EXPECT_EQ(g_video_aspect_num * 100 + g_video_aspect_den, 1609);
    EXPECT_EQ(g_audio_freq, 48000);
    EXPECT_EQ(g_audio_spu_hq, 1);
    EXPECT_TRUE(st.fast_boot);
    EXPECT_FALSE(st.bios_hle);
    // Later tests in the same process would otherwise start with this picture and sound.
    frontend_settings_reset();
}

TEST(LauncherAdapter, TheGameDescriptionCarriesItsTitleRegionAndLanguages) {
    StartupState st;
    st.game_name = "Scene";
    st.game_id = "SLES-00001";
    st.players = 2;
    st.languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}};
    // Set for both descriptions below; the second argument, 0 and then 1, decides whether the
    // game's description shows it.
    g_lnch_lan_endpoint = "192.168.1.20:7000";
    PsxLauncherGame game;
    ae_describe_psx_game(st, 0, &game);
    EXPECT_STREQ(game.info.title, "Scene");
    EXPECT_STREQ(game.info.region_label, "(Europe)") << "the region its serial names";
    ASSERT_EQ(game.info.language_count, 2);
    EXPECT_STREQ(game.info.languages[0], "English");
    EXPECT_STREQ(game.info.languages[1], "Fran\xC3\xA7" "ais");
    EXPECT_EQ(game.info.players, 2);
    EXPECT_EQ(game.info.has_lan_endpoint, 0) << "only a rematch goes back to the lobby";

    ae_describe_psx_game(st, 1, &game);
    EXPECT_EQ(game.info.has_lan_endpoint, 1);
    EXPECT_STREQ(game.info.lan_endpoint, "192.168.1.20:7000");

    // An empty name or list goes out as a null pointer, not as an empty string or an empty array.
    // The serial still says Europe, so the label shows which source wins.
    st.game_name.clear();
    st.game_region = "(Japan)";
    st.languages.clear();
    ae_describe_psx_game(st, 1, &game);
    EXPECT_EQ(game.info.title, nullptr);
    EXPECT_STREQ(game.info.region_label, "(Japan)") << "the game's own region comes first";
    EXPECT_EQ(game.info.languages, nullptr);
    EXPECT_EQ(game.info.language_count, 0);
    // This global would otherwise show up in the descriptions of later tests.
    g_lnch_lan_endpoint.clear();
}

TEST(LauncherAdapter, DiscChecksGiveTheirVerdicts) {
    tessaly_test::TempDir dir;
    const fs::path disc = make_disc(dir.path(), "disc.iso");
    const fs::path junk = dir / "junk.iso";
    // 64 sectors of filler reach past sector 16, where an ISO 9660 volume descriptor would stand:
    // the file is long enough and still holds no volume.
    write_text(junk, std::string(64 * 2048, 'x'));
    g_lnch_netplay_available = false;
    struct Case {
        const char* what;
        fs::path path;
        const char* serial;
        bool has_crc;
        int verdict;
    } cases[] = {{"expected CRC differs", disc, "SLUS-00123", true, 2},
                 {"another game", disc, "SCES-99999", false, 3},
                 {"no ISO volume", junk, "", false, 3},
                 {"as expected", disc, "SLUS-00123", false, 1}};
    for (const Case& c : cases) {
        g_lnch_expected_serial = c.serial;
        g_lnch_has_crc = c.has_crc;
        // Set in all four rows, but it counts only where has_crc is true: the last row passes in
        // spite of it.
        g_lnch_expected_crc = 0x12345678;
        RirazaLauncherCDiscVerify v{};
        // The return value says that a verdict was given, not that it was a good one. It is 0 when
        // there is no path to check or no record to fill in.
        ASSERT_EQ(ae_disc_verify(c.path.c_str(), &v), 1) << c.what;
        EXPECT_EQ(v.verdict, c.verdict) << c.what;
    }
    RirazaLauncherCDiscVerify v{};
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    EXPECT_EQ(ae_disc_verify(disc.c_str(), nullptr), 0);
}

TEST_F(Launch, BiosChecksOfTheLauncher) {
    RirazaLauncherCBiosVerify v{};
    // An empty path stands for the bundled BIOS, which is in order as long as the open BIOS is
    // allowed. With it ruled out, the same question gets a refusal.
    ASSERT_EQ(ae_bios_verify("", &v), 1);
    EXPECT_EQ(v.ok, 1);
    EXPECT_STREQ(v.message, "Using bundled OpenBIOS.");
    s_openbios_allowed = 0;
    ASSERT_EQ(ae_bios_verify(nullptr, &v), 1);
    EXPECT_EQ(v.ok, 0);
    EXPECT_STREQ(v.message, "PlayStation BIOS required (SCPH1001.BIN).");
    // The checks below describe a build that may use the open BIOS again.
    s_openbios_allowed = 1;

    // The validated retail dump, but this build carries only the open BIOS.
    write_text(dir / "retail.bin", kRetailImage);
    bios_locate_set_retail_crc_for_testing(crc_of(kRetailImage));
    // Two questions are kept apart here: whether the file is the validated dump, and whether this
    // build has a back end for it. This file passes the first and fails the second, so a rebuild
    // is offered.
    ASSERT_EQ(ae_bios_verify((dir / "retail.bin").c_str(), &v), 1);
    EXPECT_EQ(v.ok, 0);
    EXPECT_EQ(v.needs_rebuild, 1);
    EXPECT_EQ(v.crc_mismatch, 0);
    EXPECT_STREQ(v.message,
                 "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
    // Another CRC-32 than the validated dump's, but compiled in.
    write_text(dir / "open.bin", kOpenImage);
    // The reverse case: the back end exists, so the file can be used, and the differing CRC-32 is
    // told as a remark.
    ASSERT_EQ(ae_bios_verify((dir / "open.bin").c_str(), &v), 1);
    EXPECT_EQ(v.ok, 1);
    EXPECT_EQ(v.crc_mismatch, 1);
    char want[160];
    std::snprintf(want, sizeof want, "CRC32 %08X (validated dump is SCPH1001 CRC32 %08X).", crc_of(kOpenImage),
                  crc_of(kRetailImage));
    EXPECT_STREQ(v.message, want);
    write_text(dir / "short.bin", "abc");
    ae_bios_verify((dir / "short.bin").c_str(), &v);
    // The size is checked before the content, and the message gives the length that was found.
    EXPECT_STREQ(v.message, "BIOS must be exactly 512 KiB (got 3). Use SCPH1001.BIN.");
    ae_bios_verify((dir / "none.bin").c_str(), &v);
    EXPECT_STREQ(v.message, "BIOS file not found.");
    // Without a record there is nowhere to put an answer, and the call returns 0.
    EXPECT_EQ(ae_bios_verify("x", nullptr), 0);
}

TEST(LauncherAdapter, SourceKindsAndMemoryCards) {
    // 1 is the keyboard and 0 nothing. A name that is neither counts as a pad, which is 2; spaces
    // and letter case do not matter.
    EXPECT_EQ(TessalyV4::launcher_source_from_device(" Keyboard "), 1);
    EXPECT_EQ(TessalyV4::launcher_source_from_device("NONE"), 0);
    EXPECT_EQ(TessalyV4::launcher_source_from_device(""), 0);
    EXPECT_EQ(TessalyV4::launcher_source_from_device("Xbox 360 Controller"), 2);

    tessaly_test::TempDir dir;
    ASSERT_EQ(memcard_format_file((dir / "card.mcd").c_str()), 0);
    RirazaLauncherCMemcard m{};
    ASSERT_EQ(ae_memcard_inspect((dir / "card.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 1);
    EXPECT_EQ(m.used_blocks, 0);
    // A card file that does not exist is an answer, unformatted, and not an error; just the empty
    // path gives 0.
    ASSERT_EQ(ae_memcard_inspect((dir / "missing.mcd").c_str(), &m), 1);
    EXPECT_EQ(m.formatted, 0);
    EXPECT_EQ(ae_memcard_inspect("", &m), 0);

    // With no paths supplied, the globals fall back to the default file names. Only the names are
    // compared, since the folder depends on where the program runs.
    ae_rui_set_sidecar_paths(nullptr);
    EXPECT_EQ(fs::path(g_rui_keybinds_path).filename(), "keybinds.ini");
    EXPECT_EQ(fs::path(g_rui_config_ini_path).filename(), "config.ini");
}

}  // namespace
