// The snapshot cursor: one walk over a state measures, writes, reads and dumps its section; every
// operation is bounds-checked and the first failure sticks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/snapshot_io.h"

namespace {

enum class Phase : uint8_t { Idle = 0, Busy = 2 };

// Mixes widths, signedness, an array and an enum, so the packed section differs from the struct's
// memory layout.
struct Sample {
    uint32_t word = 0;
    int16_t signed_half = 0;
    uint8_t bytes[3] = {};
    Phase phase = Phase::Idle;
    int wide_flag = 0;          // stored as one byte
    uint64_t not_in_section = 0;  // the assignment leaves it alone
};

// The order of these calls is the byte layout of the section; moving one changes the expected
// bytes and dump below.
template <class Io>
void sample_fields(Io& io, Sample& s) {
    io.field("word", s.word);
    io.field("signed_half", s.signed_half);
    io.field("bytes", s.bytes);
    // Takes two bytes that belong to no member; they are written as zero and have no entry in the
    // dump.
    io.reserved(2);
    io.field("phase", s.phase);
    io.template field_as<uint8_t>("wide_flag", s.wide_flag, false);
}
// A function template cannot be passed as a value by itself; the generic lambda lets each helper
// supply its own cursor type.
constexpr auto kWalk = [](auto& io, Sample& s) { sample_fields(io, s); };
// Counted by hand without padding: 13 bytes, with phase and wide_flag taking one each.
constexpr size_t kSampleBytes = 4 + 2 + 3 + 2 + 1 + 1;

Sample filled() {
    Sample s;
    s.word = 0x11223344u;
    s.signed_half = -2;
    s.bytes[0] = 0xA0, s.bytes[1] = 0xB1, s.bytes[2] = 0xC2;
    s.phase = Phase::Busy;
    s.wide_flag = 1;
    s.not_in_section = 77;
    return s;
}

TEST(SnapshotIo, OneWalkMeasuresWritesAndReadsTheSameLittleEndianBytes) {
    const Sample s = filled();
    EXPECT_EQ(snapshot_measure(kWalk, s), kSampleBytes);
    // The 0xEE fill proves that the reserved bytes are really written as zero, not skipped.
    std::vector<uint8_t> out(kSampleBytes, 0xEE);
    ASSERT_TRUE(snapshot_write(kWalk, s, out.data(), out.size()));
    const std::vector<uint8_t> want = {0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xA0, 0xB1, 0xC2, 0, 0, 2, 1};
    EXPECT_EQ(out, want);
    Sample back;
    ASSERT_TRUE(snapshot_read(kWalk, back, out.data(), out.size()));
    EXPECT_EQ(back.word, s.word);
    EXPECT_EQ(back.signed_half, -2);
    EXPECT_EQ(std::memcmp(back.bytes, s.bytes, 3), 0);
    EXPECT_EQ(back.phase, Phase::Busy);
    EXPECT_EQ(back.wide_flag, 1);
}

TEST(SnapshotIo, ShortBuffersAndWrongLengthsFailAndTheFailureSticks) {
    const Sample s = filled();
    std::vector<uint8_t> out(kSampleBytes - 1);
    EXPECT_FALSE(snapshot_write(kWalk, s, out.data(), out.size()));
    EXPECT_FALSE(snapshot_write(kWalk, s, nullptr, 100));
    // One byte longer than the section, so the longest length tried below stays inside real
    // memory; too many bytes are refused just like too few.
    std::vector<uint8_t> bytes(kSampleBytes + 1);
    Sample back;
    for (size_t n : {size_t(0), kSampleBytes - 1, kSampleBytes + 1})
        EXPECT_FALSE(snapshot_read(kWalk, back, bytes.data(), n)) << n;
    EXPECT_FALSE(snapshot_read(kWalk, back, nullptr, kSampleBytes));

    // The cursor sees 3 bytes of a larger buffer: the 4-byte word fails first, leaving room that
    // the single byte could have used.
    SnapshotIo io = SnapshotIo::reading(bytes.data(), 3);
    uint32_t w = 0;
    uint8_t b = 0;
    EXPECT_FALSE(io.field("w", w));
    EXPECT_FALSE(io.field("b", b)) << "a byte would still fit, but the cursor has failed";
    EXPECT_FALSE(io.ok());
}

TEST(SnapshotIo, AnEmptyBlockWithoutABufferMovesNothing) {
    uint8_t out[4] = {1, 2, 3, 4};
    SnapshotIo w = SnapshotIo::writing(out, sizeof out);
    // Null is accepted here because the length is zero; the count stays at 0 and no failure is
    // recorded.
    EXPECT_TRUE(w.bytes(nullptr, 0));
    EXPECT_EQ(w.count(), 0u);
    SnapshotIo r = SnapshotIo::reading(out, sizeof out);
    EXPECT_TRUE(r.bytes(nullptr, 0));
    EXPECT_EQ(r.count(), 0u);
    EXPECT_EQ(out[0], 1);
}

TEST(SnapshotIo, AssignCopiesOnlyTheFieldsTheWalkNames) {
    Sample live;
    // 5 differs from the 77 in the staged copy, so a whole-struct assignment would be caught.
    live.not_in_section = 5;
    Sample staged = filled();
    snapshot_assign_fields(kWalk, live, staged);
    EXPECT_EQ(live.word, staged.word);
    EXPECT_EQ(live.wide_flag, 1);
    EXPECT_EQ(live.phase, Phase::Busy);
    EXPECT_EQ(live.not_in_section, 5u);
}

TEST(SnapshotIo, TextFormNamesEveryDumpedFieldAndStopsWhenFull) {
    const Sample s = filled();
    char text[256];
    snapshot_dump(kWalk, s, text, sizeof text);
    // Values are hexadecimal at the field's width, so -2 appears as fffe, and array elements carry
    // their index in the name.
    EXPECT_STREQ(text, " word 11223344 signed_half fffe bytes0 a0 bytes1 b1 bytes2 c2 phase 2");
    char small[12];
    snapshot_dump(kWalk, s, small, sizeof small);
    // Eleven characters plus the terminator fill the 12 bytes, cutting the value midway.
    EXPECT_STREQ(small, " word 11223");
    snapshot_dump(kWalk, s, small, 1);
    EXPECT_STREQ(small, "");
}

}  // namespace
