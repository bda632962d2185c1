// Save-state slots: the slot folder and its names, the one-time move of older flat files, the request queue
// and its refusals, the safe-point poll's choice of resume PC and its deferral, loads that resume the guest
// (and leave nothing behind) or fail without touching the machine, and the thumbnails.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/memcard.h"
#include "frontend/savestate.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "platform/user_file.h"
#include "state/boot_state.h"
#include "test_machine.h"

namespace fs = std::filesystem;

namespace {

// The entry address shows up in the slot file names, as 80010000. The word sum stands in an
// image's bytes and decides which BIOS folder an older flat file moves to.
constexpr u32 kChecksum = 0xC0FFEE01;
constexpr u32 kEntry = 0x80010000;
constexpr u32 kWordSum = 0x5EED5EED;

// The resume after a load is a long jump, as the scheduler's is.
std::jmp_buf g_resume_jump;
// Kept outside poll(), because a non-volatile local changed between setjmp and longjmp has no
// defined value after the jump.
u32 g_resumed_pc = 0;
// Stands in for the resume into guest code, which does not return to the poll. It may run only
// while the frame that called setjmp is still live, so loads go through poll() below.
[[noreturn]] void resume_by_jump(u32 pc) {
    g_resumed_pc = pc;
    std::longjmp(g_resume_jump, 1);
}
// Polls once; the PC the guest was resumed at, 0 when the poll returned. A save's files are on disk then.
u32 poll(CPUState* cpu, u32 hint) {
    // Cleared first, so that a value left by an earlier load cannot be taken for a resume in this
    // poll.
    g_resumed_pc = 0;
    // setjmp gives 0 on the direct call, which runs the poll. After resume_by_jump it gives 1, the
    // poll is skipped, and control falls through to the next line.
    if (setjmp(g_resume_jump) == 0) savestate_poll(cpu, hint);
    // Reached on both ways out of the poll, so a test can look at the slot's files as soon as
    // poll() returns.
    savestate_finish_writes();
    return g_resumed_pc;
}

// Milliseconds, moved by hand. The give-up test sets it to 1999 and then 2000 to stand on either
// side of the two-second limit without waiting.
double g_now = 0;
double fake_now() { return g_now; }

// The tests set active and host to pose as a netplay session; saves and loads count the calls that
// reach the last two hooks.
struct FakeNetplay {
    int active = 0, host = 0;
    int saves = 0, loads = 0;
};
FakeNetplay g_net;
// The hooks capture nothing and read g_net when called, so a test can change the session after
// they are installed. The counting hooks increment before returning, so their first call gives 1,
// not 0.
const SavestateNetplay kFakeNetplay = {
    [] { return g_net.active; }, [] { return g_net.host; }, []() -> u32 { return 0; },
    [](int) { return ++g_net.saves; }, [](int) { return ++g_net.loads; }};

// Each test gets a fresh temporary folder and CPU context, but the save-state module, the fake
// clock and the fake session are global, so SetUp has to put those back itself.
class Savestate : public ::testing::Test {
protected:
    // The machine is started first, then the module is reset and given the fakes. It is left
    // unconfigured on purpose: each test calls configure() with the root it wants, and one test
    // checks the unconfigured state.
    void SetUp() override {
        // A fatal assertion inside a helper leaves only that helper. The wrapper makes SetUp stop
        // as well, so no hooks are installed on a machine that did not start.
        ASSERT_NO_FATAL_FAILURE(start_test_machine(dir_, &cpu_));
        savestate_reset_for_testing();
        savestate_set_resume_for_testing(resume_by_jump);
        savestate_set_clock_for_testing(fake_now);
        savestate_set_netplay_for_testing(&kFakeNetplay);
        psx_hle_scheduler_set_default(1);
        // Without this, the active session left by the netplay test would have plain save and load
        // requests refused in the tests after it.
        g_net = {};
        g_now = 0;
        // A PC the poll accepts for resuming, so a test that wants an unusable one has to set it,
        // as the deferral test does with 0.
        cpu_.pc = 0x80010040;
    }
    // Also serves as the next program start: calling it again on the same root reruns the start-up
    // work, which is the move of flat files and the settling of a pending thumbnail.
    void configure(const fs::path& root, const char* token = "openbios") {
        savestate_configure(root, kChecksum, kEntry, token, kWordSum);
    }
    // Takes the zero-based slot index. The log messages count from one, so index 4 is reported
    // there as slot 5. EXPECT is used since a fatal assertion cannot return from a function that
    // yields a value.
    fs::path slot_file(int slot) {
        char path[1024];
        EXPECT_TRUE(savestate_slot_path(slot, path, sizeof path));
        return path;
    }
    // Writes one seed to a RAM byte and to a CPU register, so a test can tell that a load brought
    // back both memory and registers, and from which save.
    void stamp(uint8_t seed) {
        memory_get_ram_ptr()[0x20000] = seed;
        cpu_.gpr[8] = seed;
    }
    tessaly_test::TempDir dir_;
    CPUState cpu_{};
};

// Valid indices run from 0 to 11. Index 11 is tried at both ends of the test, so that the refusals
// of 12 are shown to be a limit and not a broken setup.
TEST_F(Savestate, SlotNamesAndSlotTwelveRefusedEverywhere) {
    configure(dir_.path());
    EXPECT_EQ(slot_file(11), dir_.path() / "openbios" / "state_80010000_slot11.pst");
    EXPECT_TRUE(fs::is_directory(dir_.path() / "openbios"));
    char path[1024];
    uint32_t thumb[kThumbWidth * kThumbHeight];
    uint8_t* data = nullptr;
    size_t size = 0;
    int64_t t = 0;
    const uint8_t one = 1;
    EXPECT_EQ(savestate_slot_path(12, path, sizeof path), 0);
    EXPECT_EQ(savestate_slot_exists(12), 0);
    EXPECT_EQ(savestate_slot_mtime(12, &t), 0);
    EXPECT_EQ(savestate_capture_thumb(12), 0);
    EXPECT_EQ(savestate_read_thumb(12, thumb, kThumbWidth, kThumbHeight), 0);
    EXPECT_EQ(savestate_read_slot(12, &data, &size), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_write_slot(12, &one, 1), 0);
    // The message shows 13 for index 12, as it counts slots from one.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=13 failed (not configured / bad slot)"),
              std::string::npos);
    EXPECT_EQ(savestate_slot_compatible(12, path, sizeof path), 0);
    // The protocol requests pass the netplay check that stops the plain ones, but the slot range
    // holds for them too.
    for (auto request : {savestate_request_save, savestate_request_load, savestate_request_save_protocol,
                         savestate_request_load_protocol})
        EXPECT_EQ(request(12), 0);
    EXPECT_EQ(savestate_pending(), 0);
    // A single byte is accepted, so this call stores what it is given without asking whether it
    // forms a loadable state.
    EXPECT_TRUE(savestate_write_slot(11, &one, 1));
    EXPECT_TRUE(fs::exists(dir_.path() / "openbios" / "state_80010000_slot11.pst"));
}

TEST_F(Savestate, TheRootDecidesTheSlotFolder) {
    {
        tessaly_test::TempWorkDir cwd;
        configure("");
        EXPECT_STREQ(savestate_dir(), "");
        const uint8_t one = 1;
        ASSERT_TRUE(savestate_write_slot(3, &one, 1));
        // The file lies straight in the working folder, with no BIOS folder between, and slot 3 is
        // padded to two digits.
        EXPECT_TRUE(fs::exists(cwd.path() / "state_80010000_slot03.pst"));
        EXPECT_TRUE(savestate_slot_exists(3));
    }
    // The trailing separators have to be stripped for the next check to hold: path comparison goes
    // by element, and a path ending in a separator has one more, empty element.
    configure(dir_.path().string() + "///");
    EXPECT_EQ(fs::path(savestate_root_dir()), dir_.path());
    EXPECT_EQ(fs::path(savestate_dir()), dir_.path() / "openbios");
    EXPECT_STREQ(savestate_bios_token(), "openbios");
    EXPECT_EQ(savestate_openbios_wordsum(), kWordSum);
    // "\" separates folders too, once for the folder and the file names alike.
    tessaly_test::TempWorkDir cwd;
    // With a null token the slot files go straight into the root, with no BIOS folder added.
    configure("saves\\netplay", nullptr);
    const uint8_t one = 1;
    ASSERT_TRUE(savestate_write_slot(0, &one, 1));
    EXPECT_TRUE(fs::exists(cwd.path() / "saves" / "netplay" / "state_80010000_slot00.pst"));
    // Where a backslash is an ordinary file name character, leaving it unconverted would make one
    // folder with the backslash in its name. This looks for that folder.
    EXPECT_FALSE(fs::exists(cwd.path() / "saves\\netplay"));
}

TEST_F(Savestate, FlatSlotFilesMoveIntoTheirBiosFolderOnce) {
    const fs::path root = dir_.path();
    std::vector<uint8_t> openbios = {0x42, 0x58, 0x53, 0x50, 5, 0, 0, 0};
    // Appends the word sum low byte first, at offsets 8 to 11: 0x5EED5EED becomes ED 5E ED 5E. The
    // match with the configured sum sends this file to the openbios folder.
    for (int i = 0; i < 4; ++i) openbios.push_back(static_cast<uint8_t>(kWordSum >> (8 * i)));
    tessaly_test::write_file(root / "state_80010000_slot00.pst", openbios);
    // Too short to hold a word sum, so it goes to scph1001. Its entry address differs from the
    // configured one, which shows that the move takes in the files of other games too.
    tessaly_test::write_file(root / "state_1234_slot01.pst", {1, 2, 3});
    tessaly_test::write_file(root / "state_80010000_slot1.pst", {4});    // one slot digit: not a slot file
    tessaly_test::write_file(root / "state_80010000_slot02.pst", {5});
    fs::create_directories(root / "scph1001");
    tessaly_test::write_file(root / "scph1001" / "state_80010000_slot02.pst", {6});  // already there
    testing::internal::CaptureStdout();
    configure(root);
    const std::string out = testing::internal::GetCapturedStdout();
    // Two files moved: slot00 to openbios and the 1234 file to scph1001. The one skipped is
    // slot02, whose place was taken. The file with one slot digit counts as neither.
    EXPECT_NE(out.find("tessaly: savestate BIOS isolate — migrated 2 legacy .pst (skipped 1) under " + root.string()),
              std::string::npos)
        << out;
    EXPECT_EQ(tessaly_test::read_file(root / "openbios" / "state_80010000_slot00.pst"), openbios);
    EXPECT_EQ(tessaly_test::read_file(root / "scph1001" / "state_1234_slot01.pst"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(tessaly_test::read_file(root / "scph1001" / "state_80010000_slot02.pst"), std::vector<uint8_t>{6});
    // The skipped file stays in the root and the one already in the folder keeps its bytes, so a
    // name clash loses neither state.
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot1.pst"));
    EXPECT_FALSE(fs::exists(root / "state_80010000_slot00.pst"));
    // The marker is written even though a file was skipped, so that file is not tried again at the
    // next start.
    EXPECT_EQ(tessaly_test::read_text(root / ".pst_bios_isolated"), "tessaly-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
    // Once per root: with the marker there, new flat files stay where they are.
    tessaly_test::write_file(root / "state_80010000_slot05.pst", {7});
    configure(root);
    EXPECT_TRUE(fs::exists(root / "state_80010000_slot05.pst"));
}

TEST_F(Savestate, RequestsDuringNetplayAreRefusedButProtocolOnesQueue) {
    configure(dir_.path());
    struct Case {
        int host;
        const char* text;
    } cases[] = {{1, "savestate: during netplay use host Shift+F / F (synced path)\n"},
                 {0, "savestate: netplay guest cannot save/load (host-only)\n"}};
    g_net.active = 1;
    for (const Case& c : cases) {
        g_net.host = c.host;
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_request_save(1), 0);
        EXPECT_EQ(savestate_request_load(1), 0);
        // The text is expected twice because the save and the load request each print it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.text) + c.text);
    }
    EXPECT_EQ(savestate_pending(), 0);
    // These come from the synced path itself, so they are let through while the session is active,
    // here even with host at 0.
    EXPECT_EQ(savestate_request_save_protocol(1), 1);
    EXPECT_EQ(savestate_request_load_protocol(2), 1);
    // Two requests were accepted but one is pending, and the status below names the later of them,
    // the load of index 2. Generation stays 0 because no poll has run.
    EXPECT_EQ(savestate_pending(), 1);
    char json[160];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":2");
}

// Relies on SetUp leaving the module unconfigured, so the first half has to come before
// configure().
TEST_F(Savestate, UnconfiguredAndWithoutTheHleSchedulerNothingQueues) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    const uint8_t b = 1;
    EXPECT_EQ(savestate_request_load_blob_protocol(&b, 1), 0);
    char reason[32];
    // The compatibility check gives its answer through the reason text and prints nothing: the
    // captured output holds only the lines of the two refused requests.
    EXPECT_EQ(savestate_slot_compatible(0, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "not_configured");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: not configured\nsavestate: load_blob — not configured\n");
    configure(dir_.path());
    // Once configured, the same empty slot gives another reason, so a caller can tell a missing
    // file from a missing setup.
    EXPECT_EQ(savestate_slot_compatible(0, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
}

TEST_F(Savestate, ASaveWithoutAHintWaitsForTheContextsPcThenGivesUpAfterTwoSeconds) {
    configure(dir_.path());
    cpu_.pc = 0;                 // unusable
    cpu_.gpr[31] = 0x80010100;  // a usable fallback, not trusted without a hint
    ASSERT_TRUE(savestate_request_save(2));
    testing::internal::CaptureStderr();
    // The first poll starts the wait at time 0. At 1999 the save is still pending, and at 2000 it
    // is given up.
    EXPECT_EQ(poll(&cpu_, 0), 0u);
    g_now = 1999;
    poll(&cpu_, 0);
    EXPECT_EQ(savestate_pending(), 1);
    g_now = 2000;
    poll(&cpu_, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole output is compared, so the deferral line must appear once and not again on the
    // second poll.
    EXPECT_EQ(err,
              "savestate: deferring slot 3 — no safe resume PC (hint=0x00000000)\n"
              "savestate: SAVE FAILED slot 3 — no safe resume PC (hint=0x00000000)\n");
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_FALSE(savestate_slot_exists(2));

    // A nonzero hint that cannot be used takes the first usable fallback.
    ASSERT_TRUE(savestate_request_save(2));
    // The hint is nonzero but not usable, and the context's PC is still 0, so the return address
    // in register 31 is taken. With a hint of 0 the same register was passed over above.
    poll(&cpu_, 0x80000080);
    EXPECT_TRUE(savestate_slot_exists(2));
    EXPECT_EQ(savestate_last_save_pc(), 0x80010100u);
    // No hint, but the context's own PC: saved with the fallback line.
    cpu_.pc = 0x80010200;
    ASSERT_TRUE(savestate_request_save(3));
    testing::internal::CaptureStderr();
    poll(&cpu_, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: slot 4 resume_pc was 0 — using fallback pc=0x80010200"),
              std::string::npos);
    EXPECT_EQ(savestate_last_save_pc(), 0x80010200u);
}

TEST_F(Savestate, SaveAndLoadThroughThePoll) {
    configure(dir_.path());
    stamp(1);
    ASSERT_TRUE(savestate_request_save(0));
    // A save comes back from the poll in the normal way, hence 0; only a load ends in the jump.
    EXPECT_EQ(poll(&cpu_, 0x80010040), 0u);
    ASSERT_TRUE(savestate_slot_exists(0));
    EXPECT_TRUE(fs::exists(dir_.path() / "openbios" / "state_80010000_slot00.thumb"));
    int64_t t = 0;
    EXPECT_TRUE(savestate_slot_mtime(0, &t));
    EXPECT_GT(t, 0);
    char reason[64];
    EXPECT_TRUE(savestate_slot_compatible(0, reason, sizeof reason));

    // Loads leave nothing behind even though each ends in a long jump (a LeakSanitizer build checks).
    for (int i = 0; i < 100; ++i) {
        // The seeds run from 2 to 101 and so miss the saved value 1. A load that restored nothing
        // could not pass the checks below.
        stamp(static_cast<uint8_t>(2 + i));
        ASSERT_TRUE(savestate_request_load(0));
        // The hint differs from the saved PC, which shows that a load resumes at the PC in the
        // image and takes no notice of the hint.
        ASSERT_EQ(poll(&cpu_, 0x80011111), 0x80010040u) << i;
        ASSERT_EQ(memory_get_ram_ptr()[0x20000], 1);
        ASSERT_EQ(cpu_.gpr[8], 1u);
    }
    EXPECT_EQ(savestate_take_load_completed(), 1);
    char json[160];
    savestate_status_json(json, sizeof json);
    // One save and a hundred loads make 101 generations.
    EXPECT_STREQ(json, "\"generation\":101,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":0");

    // A queued image loads the same way.
    uint8_t* blob = nullptr;
    size_t size = 0;
    ASSERT_TRUE(savestate_read_slot(0, &blob, &size));
    stamp(9);
    ASSERT_TRUE(savestate_request_load_blob_protocol(blob, size));
    // The caller owns the buffer from savestate_read_slot. It is freed before the poll runs, so
    // the request must have taken its own copy of the image.
    std::free(blob);
    EXPECT_EQ(poll(&cpu_, 0), 0x80010040u);
    EXPECT_EQ(cpu_.gpr[8], 1u);
}

// A save returns before its files are written; whatever comes next (another save to the slot, a load of it)
// finds the files of the save before it, and each save is finished once, with its line.
TEST_F(Savestate, SavesInARowAndALoadFollowOneAnotherOnDisk) {
    configure(dir_.path());
    testing::internal::CaptureStderr();
    for (uint8_t seed : {1, 2, 3}) {
        stamp(seed);
        ASSERT_TRUE(savestate_request_save(7));
        g_resumed_pc = 0;
        // Called directly, without the setjmp in poll(). That is sound only because a pending save
        // does not end in the resume jump.
        savestate_poll(&cpu_, 0x80010040);  // no wait for the files
    }
    stamp(9);
    ASSERT_TRUE(savestate_request_load(7));
    EXPECT_EQ(poll(&cpu_, 0), 0x80010040u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memory_get_ram_ptr()[0x20000], 3) << "the last save's state";
    EXPECT_EQ(cpu_.gpr[8], 3u);
    size_t saved = 0;
    // Starting again one character past the last match finds the next line. Three saves must give
    // three, so neither a lost save nor one reported twice goes unseen.
    for (size_t at = err.find("savestate: SAVED slot 8 @ pc=0x80010040"); at != std::string::npos;
         at = err.find("savestate: SAVED slot 8", at + 1))
        ++saved;
    EXPECT_EQ(saved, 3u) << err;
    // The last SAVED line must come before the LOADED line: the load waited for the writes still
    // under way.
    EXPECT_LT(err.rfind("savestate: SAVED slot 8"), err.find("savestate: LOADED slot 8")) << err;
    char json[160];
    savestate_status_json(json, sizeof json);
    // Three saves and one load make generation 4. The status uses the zero-based index 7, where
    // the messages say slot 8.
    EXPECT_STREQ(json, "\"generation\":4,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":7");
    std::vector<uint32_t> px(kThumbWidth * kThumbHeight);
    EXPECT_TRUE(savestate_read_thumb(7, px.data(), kThumbWidth, kThumbHeight)) << "the picture of the state on disk";
}

// A card save the game made just before (no quiet vblank since) is on disk once the state is, so the two
// files agree.
TEST_F(Savestate, ASaveWritesTheCardsFirst) {
    configure(dir_.path());
    const fs::path cards = dir_.path() / "cards";
    memcard_init_slots(cards.c_str(), nullptr);
    uint8_t frame[128];
    for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(i ^ 0x5A);
    // Card index 1 is the file card2.mcd, and sector 70 starts at byte 70 * 128 = 8960.
    ASSERT_EQ(memcard_write_sector(1, 70, frame), 0);
    // The new frame has 0x5B at this byte (1 ^ 0x5A), so 0xFF means that the sector is still only
    // in memory. Without this check the test could pass with the card already written before the
    // save.
    ASSERT_EQ(tessaly_test::read_file(cards / "card2.mcd")[70 * 128 + 1], 0xFF) << "not yet on disk";
    ASSERT_TRUE(savestate_request_save(2));
    poll(&cpu_, 0x80010040);
    ASSERT_TRUE(savestate_slot_exists(2));
    const std::vector<uint8_t> card = tessaly_test::read_file(cards / "card2.mcd");
    ASSERT_EQ(card.size(), size_t(kMemcardBytes));
    EXPECT_EQ(std::vector<uint8_t>(card.begin() + 70 * 128, card.begin() + 71 * 128), std::vector<uint8_t>(frame, frame + 128));
    EXPECT_EQ(memcard_is_unsaved(1), 0);
    memcard_init_slots(nullptr, nullptr);
}

TEST_F(Savestate, ALoadThatCannotResumeChangesNothing) {
    configure(dir_.path());
    CPUState bad = cpu_;
    bad.pc = 0x80000080;
    // Written directly, since a save through the poll would replace this unusable PC with a
    // fallback or be deferred.
    ASSERT_TRUE(boot_state_save(&bad, kChecksum, kEntry, slot_file(4).c_str()));
    stamp(5);
    // A copy of the whole 2 MiB of RAM, so the check after the failed load catches a change
    // anywhere in it, not only at the stamped byte.
    const std::vector<uint8_t> ram(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    ASSERT_TRUE(savestate_request_load(4));
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(&cpu_, 0), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 5 — resume pc=0x80000080 (null/undispatchable)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(std::vector<uint8_t>(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000), ram);
    EXPECT_EQ(cpu_.gpr[8], 5u);

    uint8_t* blob = nullptr;
    size_t size = 0;
    // The same image again, this time as a queued blob. It carries no slot number, so the failure
    // is reported as slot 1 with a [blob] mark, although the file is that of slot 5.
    ASSERT_TRUE(savestate_read_slot(4, &blob, &size));
    ASSERT_TRUE(savestate_request_load_blob_protocol(blob, size));
    std::free(blob);
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(&cpu_, 0), 0u);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 1 — resume pc=0x80000080 (null/undispatchable) [blob]\n"),
              std::string::npos)
        << err;
    // A slot without a file.
    ASSERT_TRUE(savestate_request_load(7));
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll(&cpu_, 0), 0u);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 8 " + slot_file(7).string()), std::string::npos) << err;
}

TEST_F(Savestate, AFailedWriteKeepsTheOldSlotAndThumbnail) {
    configure(dir_.path());
    stamp(1);
    ASSERT_TRUE(savestate_request_save(6));
    poll(&cpu_, 0x80010040);
    const std::vector<uint8_t> old_state = tessaly_test::read_file(slot_file(6));
    const fs::path thumb = dir_.path() / "openbios" / "state_80010000_slot06.thumb";
    const std::vector<uint8_t> old_thumb = tessaly_test::read_file(thumb);
    stamp(2);
    platform_user_file_inject_write_failure(ENOSPC, 1);
    ASSERT_TRUE(savestate_request_save(6));
    testing::internal::CaptureStderr();
    // Another PC than the first save used. The resume address after the load below then tells
    // which of the two states was on disk.
    poll(&cpu_, 0x80010080);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: SAVE FAILED slot 7 @ pc=0x80010080"),
              std::string::npos);
    EXPECT_EQ(tessaly_test::read_file(slot_file(6)), old_state);
    EXPECT_EQ(tessaly_test::read_file(thumb), old_thumb);
    ASSERT_TRUE(savestate_request_load(6));
    EXPECT_EQ(poll(&cpu_, 0), 0x80010040u);
    EXPECT_EQ(cpu_.gpr[8], 1u);
}

// A state and its thumbnail are one pair: whatever happens between their two writes, the slot shows the old
// pair or the new one, never a new state beside the old picture.
TEST_F(Savestate, AStateAndItsThumbnailAreKeptAsOnePair) {
    configure(dir_.path());
    const fs::path thumb = dir_.path() / "openbios" / "state_80010000_slot05.thumb";
    const fs::path pending = thumb.string() + ".new";
    std::vector<uint32_t> px(kThumbWidth * kThumbHeight);
    // Saves to slot 5 and returns the bytes of the state and the thumbnail, from which the test
    // later puts together the mixed sets of files that an interrupted save leaves.
    auto save = [&](uint8_t seed) {
        stamp(seed);
        EXPECT_TRUE(savestate_request_save(5));
        poll(&cpu_, 0x80010040);
        return std::make_pair(tessaly_test::read_file(slot_file(5)), tessaly_test::read_file(thumb));
    };
    const auto [state_a, thumb_a] = save(1);
    const auto [state_b, thumb_b] = save(2);
    ASSERT_EQ(thumb_b.size(), kThumbStampedFileBytes);
    // The screen did not change between the two saves, so the files can differ only by the stamp
    // that ties each picture to its state.
    ASSERT_NE(thumb_a, thumb_b) << "each picture carries its state's stamp";
    EXPECT_FALSE(fs::exists(pending));

    // Killed after the new state, before its picture: the old picture is never shown beside it, the pending
    // one is, and the next start puts it in place.
    tessaly_test::write_file(thumb, thumb_a);
    tessaly_test::write_file(pending, thumb_b);
    EXPECT_TRUE(savestate_read_thumb(5, px.data(), kThumbWidth, kThumbHeight));
    fs::remove(pending);
    EXPECT_FALSE(savestate_read_thumb(5, px.data(), kThumbWidth, kThumbHeight)) << "a picture of another state";
    tessaly_test::write_file(pending, thumb_b);
    // Acts as the next start. The pending picture's stamp matches the state on disk, so it
    // replaces the old picture.
    configure(dir_.path());
    EXPECT_EQ(tessaly_test::read_file(thumb), thumb_b);
    EXPECT_FALSE(fs::exists(pending));

    // Killed before the new state was written: the old pair stands and the pending picture goes.
    tessaly_test::write_file(slot_file(5), state_a);
    tessaly_test::write_file(thumb, thumb_a);
    tessaly_test::write_file(pending, thumb_b);
    // Here the pending picture belongs to state b while state a is on disk, so the start removes
    // it and keeps the pair that matches.
    configure(dir_.path());
    EXPECT_EQ(tessaly_test::read_file(thumb), thumb_a);
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_TRUE(savestate_read_thumb(5, px.data(), kThumbWidth, kThumbHeight));

    // A thumbnail that cannot be written after its state (here a folder in its place): the old picture is
    // removed, never left beside the new state, the pending one stands in and the next start puts it in place.
    fs::remove(thumb);
    // A file cannot be renamed over a folder, so the state gets written and then the step that
    // puts its picture in place fails.
    fs::create_directory(thumb);
    stamp(4);
    EXPECT_TRUE(savestate_request_save(5));
    testing::internal::CaptureStderr();
    poll(&cpu_, 0x80010040);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("; the old one is removed and the new one waits in " +
                                                          pending.string()),
              std::string::npos);
    const std::vector<uint8_t> state_d = tessaly_test::read_file(slot_file(5)), thumb_d = tessaly_test::read_file(pending);
    // The new state did reach the disk, so this is the failure between the two writes and not a
    // refused save.
    EXPECT_NE(state_d, state_a);
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_TRUE(savestate_read_thumb(5, px.data(), kThumbWidth, kThumbHeight));
    configure(dir_.path());
    EXPECT_EQ(tessaly_test::read_file(thumb), thumb_d);
    EXPECT_FALSE(fs::exists(pending));
    // Puts pair a back, as the full-disk case below compares against it.
    tessaly_test::write_file(slot_file(5), state_a);
    tessaly_test::write_file(thumb, thumb_a);

    // A full disk keeps the old pair and leaves nothing pending.
    platform_user_file_inject_write_failure(ENOSPC, -1);
    stamp(3);
    EXPECT_TRUE(savestate_request_save(5));
    testing::internal::CaptureStderr();
    poll(&cpu_, 0x80010040);
    // The text is not needed, but the capture has to be ended: gtest allows one stderr capture at
    // a time.
    testing::internal::GetCapturedStderr();
    // The injected failure is not part of the fixture and would outlive this test, so it is taken
    // back here.
    platform_user_file_inject_write_failure(0, 0);
    EXPECT_EQ(tessaly_test::read_file(slot_file(5)), state_a);
    EXPECT_EQ(tessaly_test::read_file(thumb), thumb_a);
    EXPECT_FALSE(fs::exists(pending));
}

// A slot the player made read-only keeps its state and its picture; the save says so and fails.
TEST_F(Savestate, AReadOnlySlotIsLeftAsItIs) {
    configure(dir_.path());
    stamp(1);
    ASSERT_TRUE(savestate_request_save(4));
    poll(&cpu_, 0x80010040);
    const std::vector<uint8_t> state = tessaly_test::read_file(slot_file(4));
    const fs::path thumb = dir_.path() / "openbios" / "state_80010000_slot04.thumb";
    const std::vector<uint8_t> picture = tessaly_test::read_file(thumb);
    // On POSIX the mode of a file does not stop a rename over it, so the slot is kept only if the
    // save looks at the mode itself. The three read bits make the 0444 in the message.
    fs::permissions(slot_file(4), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    stamp(2);
    ASSERT_TRUE(savestate_request_save(4));
    testing::internal::CaptureStderr();
    poll(&cpu_, 0x80010080);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(slot_file(4).string() + " is read-only (mode 0444); it is left as it is"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 5"), std::string::npos) << err;
    EXPECT_EQ(tessaly_test::read_file(slot_file(4)), state);
    EXPECT_EQ(tessaly_test::read_file(thumb), picture);
    // The refused save must not leave its picture waiting, or a later start would find a pending
    // thumbnail without its state.
    EXPECT_FALSE(fs::exists(thumb.string() + ".new"));
}

TEST_F(Savestate, ThumbnailsSampleTheDisplay) {
    configure(dir_.path());
    // Filled with a value that is neither black nor white, so a pixel the read left untouched
    // would show up.
    std::vector<uint32_t> px(kThumbWidth * kThumbHeight, 0x12345678);
    ASSERT_TRUE(savestate_capture_thumb(0));  // the display is off after reset
    ASSERT_TRUE(savestate_read_thumb(0, px.data(), kThumbWidth, kThumbHeight));
    EXPECT_EQ(px, std::vector<uint32_t>(px.size(), 0xFF000000u));

    // Fills the whole 1024 by 512 VRAM with all fifteen colour bits set, so the expected picture
    // does not depend on where the display area lies.
    std::vector<uint16_t> white(1024 * 512, 0x7FFF);
    gr_vram_transfer_in(0, 0, 1024, 512, white.data());
    gpu_write_gp1(0x03000000);  // display on
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_FALSE(info.disabled);
    // The expected colour comes from the display's own conversion, so the test does not fix how
    // five-bit colours widen to eight. The thumbnail adds full alpha.
    const uint32_t white_argb = gpu_display_pixel_argb(&info, 0, 0) | 0xFF000000u;
    ASSERT_TRUE(savestate_capture_thumb(1));
    ASSERT_TRUE(savestate_read_thumb(1, px.data(), kThumbWidth, kThumbHeight));
    EXPECT_EQ(px, std::vector<uint32_t>(px.size(), white_argb));
    // A capture on its own writes the plain size. Only a save through the poll adds the stamp that
    // ties the picture to a state.
    EXPECT_EQ(fs::file_size(dir_.path() / "openbios" / "state_80010000_slot01.thumb"), kThumbFileBytes);

    // The size asked for must be the size stored: the read refuses a mismatch and does not scale.
    EXPECT_FALSE(savestate_read_thumb(1, px.data(), 64, kThumbHeight));
    std::vector<uint8_t> narrow = tessaly_test::read_file(dir_.path() / "openbios" / "state_80010000_slot01.thumb");
    // Now the file disagrees while the caller asks for the right size, so the read must check the
    // header and not only its arguments.
    narrow[4] = 64;
    tessaly_test::write_file(dir_.path() / "openbios" / "state_80010000_slot01.thumb", narrow);
    EXPECT_FALSE(savestate_read_thumb(1, px.data(), kThumbWidth, kThumbHeight));
}

}  // namespace
