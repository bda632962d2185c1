/*
 * Tests a store of recorded routine calls, kept as .dss files in a folder per game. Entering a
 * routine either replays a stored call whose arguments and input bytes match and returns 1, or
 * returns 0 and, if the store is on and idle, arms a recording. The test then plays the routine's
 * part by noting reads and writes, and the return call closes the recording and saves it. This
 * state is global, so the fixture resets it around each test; a test that wants shards read from
 * disk resets and initializes again over the same folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cdrom/crc32.h"
#include "cdrom/datashard.h"
#include "common/test_util.h"
#include "core/clock.h"
#include "core/cpu_state.h"
#include "core/memory.h"

using tessaly_test::read_file;
using tessaly_test::TempDir;
using tessaly_test::write_file;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kKey = 0x80012340;

struct ShardFixture : ::testing::Test {
    CPUState cpu{};
    TempDir dir;
    void SetUp() override {
        memory_reset();
        ds_reset();
        cpu_state_init(&cpu);
        // These registers steer the tests: a0 takes part in choosing a shard, sp tells the armed
        // call's return from a nested one, and ra is where a replay leaves pc.
        cpu.gpr[kRegA0] = 1;
        cpu.gpr[kRegA1] = 2;
        cpu.gpr[kRegSp] = 0x801FFF00;
        cpu.gpr[kRegRa] = 0x80010008;
        ds_init(dir.path().c_str(), "GAME");
        ds_set_enabled(1);
    }
    void TearDown() override { ds_reset(); }
    uint8_t* ram() { return memory_get_ram_ptr(); }
    fs::path shard_dir() { return dir / "GAME" / "datashards"; }
    std::string stats() {
        char buf[1024];
        ds_stats_json(buf, sizeof(buf));
        return buf;
    }
    // One recorded call: reads byte 0x100, writes it, writes and then reads the word at 0x200.
    void record_call() {
        // The byte is read before it is written, so its old value 5 becomes an input of the call.
        ram()[0x100] = 5;
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        ASSERT_EQ(g_ds_recording, 1);
        ds_note_read(0x80000100, 1);
        // This store goes straight into RAM and not over the bus, so the write has to be noted by
        // hand.
        ram()[0x100] = 9;
        ds_note_write(0x80000100, 1);
        psx_write_word(0x80000200, 0x04030201);  // the bus notes the word store
        // The call has already written this word itself, so reading it back adds no input.
        ds_note_read(0x80000200, 4);
        ds_note_read(0xBFC00000, 4);  // BIOS ROM: ignored
        cpu.gpr[kRegV0] = 0x1234;
        cpu.lo = 77;
        psx_datashard_ret(&cpu);
        ASSERT_EQ(g_ds_recording, 0);
    }
};

}  // namespace

TEST_F(ShardFixture, CaptureThenReplayWhenInputsMatch) {
    record_call();
    // The name joins the routine's key with the CRC of the input bytes, here the single byte 05.
    const fs::path file = shard_dir() / "80012340_A2681B02.dss";
    ASSERT_EQ(crc32_compute("\x05", 1), 0xA2681B02u);
    ASSERT_TRUE(fs::exists(file));
    // A 124-byte header, 8 bytes for each range entry, and the data: 1 input byte and 1 + 4 output
    // bytes, 154 in all.
    EXPECT_EQ(fs::file_size(file), 124u + 8 + 1 + 16 + 5);  // one input byte, two output ranges

    // Undo the routine's effects; the same call is replayed.
    ram()[0x100] = 5;
    // Cleared so that the check of 0x203 below can pass only if the replay wrote the word.
    std::memset(ram() + 0x200, 0, 4);
    cpu.gpr[kRegV0] = 0;
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    EXPECT_EQ(ram()[0x100], 9);
    // The word 0x04030201 is stored little-endian, so its top byte 04 lies at 0x203.
    EXPECT_EQ(ram()[0x203], 4);
    EXPECT_EQ(cpu.gpr[kRegV0], 0x1234u);
    EXPECT_EQ(cpu.lo, 77u);
    EXPECT_EQ(cpu.pc, 0x80010008u);
    // A replay may credit cycles but must not set the counter back.
    EXPECT_GE(psx_get_cycle_count(), before);
    EXPECT_NE(stats().find("\"replays\":1,"), std::string::npos) << stats();

    // One input byte differs: not replayed, a fresh capture is armed.
    ram()[0x100] = 6;
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(g_ds_recording, 1);
    EXPECT_NE(stats().find("\"verify_fail\":1,"), std::string::npos);
    // Other arguments: no candidate at all.
    psx_datashard_ret(&cpu);
    // Only a0 differs from the recorded call; the input byte goes back to 5, so the arguments
    // alone keep the first shard from being replayed.
    cpu.gpr[kRegA0] = 99;
    ram()[0x100] = 5;
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
}

TEST_F(ShardFixture, DeviceAccessDmaAndThreadSwitchPoison) {
    // Each event makes the call depend on, or act on, more than the CPU's own memory accesses, so
    // the capture is dropped: one is counted as poisoned and no shard is kept.
    struct Case {
        void (*note)();
        const char* counter;
    } cases[] = {
        {[] { ds_note_read(0x1F801814, 4); }, "\"poison_mmio\":1"},
        {[] { ds_note_dma_write(); }, "\"poison_dma\":1"},
        {[] { ds_note_thread_switch(); }, "\"poison_thread\":1"},
    };
    for (const auto& c : cases) {
        // The reset zeroes the counters, so each case can expect exactly one poisoning.
        ds_reset();
        ds_init(dir.path().c_str(), "GAME");
        ds_set_enabled(1);
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        c.note();
        psx_datashard_ret(&cpu);
        EXPECT_NE(stats().find(c.counter), std::string::npos) << stats();
        EXPECT_NE(stats().find("\"captures_poisoned\":1,"), std::string::npos);
        EXPECT_NE(stats().find("\"shards\":0,"), std::string::npos);
    }
}

TEST_F(ShardFixture, NestedRoutineBelongsToTheOuterCapture) {
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 0x100), 0);  // nested: untouched
    // A return with sp 32 bytes below its value at entry belongs to the nested call and leaves the
    // capture armed. Once sp is restored, the next return ends it.
    cpu.gpr[kRegSp] -= 32;
    psx_datashard_ret(&cpu);  // the nested return passes through
    EXPECT_EQ(g_ds_recording, 1);
    cpu.gpr[kRegSp] += 32;
    psx_datashard_ret(&cpu);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_NE(stats().find("\"captures_ok\":1,"), std::string::npos);
    // An empty capture: no ranges, the CRC of no bytes, a 124-byte file.
    EXPECT_EQ(fs::file_size(shard_dir() / "80012340_00000000.dss"), 124u);
    // Entering the armed key again poisons the armed capture.
    ASSERT_EQ(psx_datashard_enter(&cpu, kKey + 4), 0);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 4), 0);
    EXPECT_NE(stats().find("\"poison_stale\":1"), std::string::npos);
}

TEST_F(ShardFixture, FilesAreLoadedAndBadOnesRefused) {
    record_call();
    const fs::path good = shard_dir() / "80012340_A2681B02.dss";
    const std::vector<uint8_t> bytes = read_file(good);
    // Writes a copy of the good file with a single edit. Seven copies must be refused, while the
    // untouched one, written last, must still load beside them.
    auto variant = [&](const char* name, auto edit) {
        std::vector<uint8_t> b = bytes;
        edit(b);
        write_file(shard_dir() / name, b);
    };
    variant("80012340_00000001.dss", [](auto& b) { b[4] ^= 1; });              // another key in the header
    variant("80012340_00000002.dss", [](auto& b) { b[0] = 'X'; });             // wrong magic
    variant("80012340_00000003.dss", [](auto& b) { b.resize(b.size() - 1); }); // truncated body
    // Bytes 16 to 19 read little-endian become 0x7FFFFFFF, a header value the loader has to
    // refuse.
    variant("80012340_00000004.dss", [](auto& b) { b[16] = 0xFF; b[17] = 0xFF; b[18] = 0xFF; b[19] = 0x7F; });
    // The range entries follow the 124-byte header, so this is the third byte of the first input
    // entry.
    variant("80012340_00000005.dss", [](auto& b) { b[124 + 2] = 0x30; });      // input range beyond scratchpad
    variant("80012340_00000006.dss", [](auto& b) { b.resize(60); });           // truncated header
    // Byte 12 is the fifth byte of a little-endian 64-bit count that starts at byte 8, so a 1
    // there adds 2^32.
    variant("80012340_00000007.dss", [](auto& b) { b[12] = 1; });              // 2^32 cycles more
    fs::remove(good);
    variant("80012340_A2681B02.dss", [](auto&) {});

    // Forgets the shard held in memory, so the next entry has to read the folder.
    ds_reset();
    ds_init(dir.path().c_str(), "GAME");
    ds_set_enabled(1);
    ram()[0x100] = 5;
    std::memset(ram() + 0x200, 0, 4);
    // The files are read at the first entry of their key and not by ds_init, so the messages are
    // caught around this call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(stats().find("\"shards\":1,"), std::string::npos) << stats();
    EXPECT_EQ(ram()[0x203], 4);
    for (int i = 1; i <= 7; ++i)
        EXPECT_NE(err.find("tessaly runtime: data shard " + (shard_dir() / ("80012340_0000000" + std::to_string(i) + ".dss")).string() + " refused: "),
                  std::string::npos)
            << err;
}

TEST_F(ShardFixture, SwitchOffAndStatistics) {
    // While the store is off an entry is not even counted: enters stays 0 below.
    ds_set_enabled(0);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(g_ds_recording, 0);
    EXPECT_EQ(stats(),
              "\"enabled\":0,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,\"captures_poisoned\":0,"
              "\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,\"recording\":0,"
              "\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,\"poison_dma\":0,"
              "\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0");
    // The folder is there although nothing was recorded, so it is made during set-up and not by
    // the first capture.
    EXPECT_TRUE(fs::is_directory(shard_dir()));
}

// Every key's files are read once, also past the first 256 routines: a shard is never loaded twice.
TEST_F(ShardFixture, ManyRoutinesEachReadTheirFilesOnce) {
    record_call();
    ds_reset();
    ds_init(dir.path().c_str(), "GAME");
    ds_set_enabled(1);
    // The 300 keys run from 0x80100000 to 0x801004AC, and each leaves one empty shard.
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(psx_datashard_enter(&cpu, 0x80100000u + 4 * i), 0);
        psx_datashard_ret(&cpu);
    }
    ASSERT_NE(stats().find("\"shards\":300,"), std::string::npos) << stats();
    ram()[0x100] = 5;
    // The first round reads the stored shard and brings the count to 301; the next two must find
    // it in memory and leave the count alone.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 1);
        EXPECT_NE(stats().find("\"shards\":301,"), std::string::npos) << stats();
        // The replay has written 9 over its own input byte. Without the 5 put back, the next round
        // would not match.
        ram()[0x100] = 5;
    }
}
