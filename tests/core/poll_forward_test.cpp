// The poll fast-forward's decoder: which guest loops it takes for pure polls (nothing but loads, register
// arithmetic that cannot trap and a conditional branch back to the head), read from RAM or the BIOS ROM,
// and decoded again when the code changes. The fast-forward itself is tested on a translated guest
// program (poll_guest.cpp) and on the end-to-end machine traces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/poll_forward.h"

namespace {

enum Reg : u32 { zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, s2 = 18, s3 = 19, ra = 31 };

constexpr u32 i_type(u32 op, u32 rs, u32 rt, s32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (u32(imm) & 0xFFFF); }
constexpr u32 r_type(u32 rs, u32 rt, u32 rd, u32 sa, u32 fn) { return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn; }
constexpr u32 kNop = 0;
constexpr u32 lw(u32 rt, s32 off, u32 base) { return i_type(0x23, base, rt, off); }
constexpr u32 lbu(u32 rt, s32 off, u32 base) { return i_type(0x24, base, rt, off); }
constexpr u32 lhu(u32 rt, s32 off, u32 base) { return i_type(0x25, base, rt, off); }
constexpr u32 lwl(u32 rt, s32 off, u32 base) { return i_type(0x22, base, rt, off); }
constexpr u32 sw(u32 rt, s32 off, u32 base) { return i_type(0x2B, base, rt, off); }
constexpr u32 andi(u32 rt, u32 rs, s32 imm) { return i_type(0x0C, rs, rt, imm); }
constexpr u32 addi(u32 rt, u32 rs, s32 imm) { return i_type(0x08, rs, rt, imm); }
constexpr u32 addiu(u32 rt, u32 rs, s32 imm) { return i_type(0x09, rs, rt, imm); }
constexpr u32 lui(u32 rt, s32 imm) { return i_type(0x0F, 0, rt, imm); }
constexpr u32 sltu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x2B); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x20); }
constexpr u32 mult(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr u32 mflo(u32 rd) { return r_type(0, 0, rd, 0, 0x12); }
constexpr u32 kSyscall = 0x0000000C;
constexpr u32 mfc0(u32 rt, u32 rd) { return (0x10u << 26) | (rt << 16) | (rd << 11); }
// Branches take their offset in instructions from the delay slot.
constexpr u32 beq(u32 rs, u32 rt, s32 off) { return i_type(0x04, rs, rt, off); }
constexpr u32 bne(u32 rs, u32 rt, s32 off) { return i_type(0x05, rs, rt, off); }
constexpr u32 blez(u32 rs, s32 off) { return i_type(0x06, rs, 0, off); }
constexpr u32 bltz(u32 rs, s32 off) { return i_type(0x01, rs, 0, off); }
constexpr u32 bgezal(u32 rs, s32 off) { return i_type(0x01, rs, 0x11, off); }
constexpr u32 jal(u32 target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 jr(u32 rs) { return r_type(rs, 0, 0, 0, 0x08); }

struct LoopCase {
    const char* what;
    std::vector<u32> code;
    bool pure;
};

// Each case starts at kHead; a back branch at word i reaches the head with offset -(i + 1).
constexpr u32 kHead = 0x80020000u;

void write_code(u8* base, const std::vector<u32>& code) {
    for (size_t i = 0; i < code.size(); ++i) std::memcpy(base + 4 * i, &code[i], 4);  // the host is little-endian
}

class PollLoopDecoder : public ::testing::Test {
protected:
    void SetUp() override { memory_reset(); }
    u8* ram_at(u32 addr) { return memory_get_ram_ptr() + (addr & 0x1FFFFF); }
};

TEST_F(PollLoopDecoder, TakesOnlyLoadsArithmeticAndABranchBackToTheHead) {
    // Fifteen no-ops and the branch back over them, with its delay slot.
    std::vector<u32> longer_loop(17, kNop);
    longer_loop[15] = beq(zero, zero, -16);
    const LoopCase cases[] = {
        {"the BIOS event wait", {lw(v1, 788, a0), kNop, beq(v1, a1, -3), kNop}, true},
        {"a flag bit in a byte", {lbu(t0, 0, a0), andi(t0, t0, 1), beq(t0, zero, -3), kNop}, true},
        {"a halfword against a limit", {lhu(t0, 4, s2), sltu(t1, t0, s3), bne(t1, zero, -3), kNop}, true},
        {"an address built in the loop", {lui(at, 0x8006), lw(t0, 0x100, at), blez(t0, -3), kNop}, true},
        {"a load in the delay slot", {kNop, bltz(t0, -2), lw(t0, 0, s2)}, true},
        {"a counting register", {addiu(s3, s3, 1), lw(t0, 0, s2), beq(t0, zero, -3), kNop}, true},
        {"a store", {lw(t0, 0, s2), sw(t0, 4, s2), beq(t0, zero, -3), kNop}, false},
        {"a store in the delay slot", {lw(t0, 0, s2), beq(t0, zero, -2), sw(t0, 4, s2)}, false},
        {"a branch before the head", {lw(t0, 0, s2), beq(t0, zero, -3), kNop}, false},
        {"a forward branch first", {lw(t0, 0, s2), beq(t0, zero, 4), kNop, bne(t0, zero, -4), kNop}, false},
        {"a linking branch back", {lw(t0, 0, s2), bgezal(t0, -2), kNop}, false},
        {"a call", {lw(t0, 0, s2), jal(0x80030000u), kNop, beq(t0, zero, -4), kNop}, false},
        {"a return", {lw(t0, 0, s2), jr(ra), kNop}, false},
        {"a system call", {kSyscall, lw(t0, 0, s2), beq(t0, zero, -3), kNop}, false},
        {"a multiply", {lw(t0, 0, s2), mult(t0, t0), mflo(t1), beq(t1, zero, -4), kNop}, false},
        {"a coprocessor move", {mfc0(t0, 12), beq(t0, zero, -2), kNop}, false},
        {"a trapping add", {addi(t0, t0, 1), beq(t0, zero, -2), kNop}, false},
        {"an unaligned load", {lwl(t0, 3, s2), beq(t0, zero, -2), kNop}, false},
        {"a loop longer than the decoder looks", longer_loop, false},
    };
    for (const LoopCase& c : cases) {
        memory_reset();
        write_code(ram_at(kHead), c.code);
        EXPECT_EQ(poll_forward_loop_is_pure(kHead), c.pure ? 1 : 0) << c.what;
    }
}

TEST_F(PollLoopDecoder, ReadsTheBiosRomAndTheRamMirrors) {
    const std::vector<u32> loop = {lw(v1, 788, a0), kNop, beq(v1, a1, -3), kNop};
    write_code(memory_get_bios_ptr() + 0x1E8A8, loop);
    EXPECT_EQ(poll_forward_loop_is_pure(0xBFC1E8A8u), 1);
    write_code(ram_at(0x00000900u), loop);
    EXPECT_EQ(poll_forward_loop_is_pure(0x00000900u), 1);
    EXPECT_EQ(poll_forward_loop_is_pure(0xA0000900u), 1);
    // Neither the scratchpad nor the I/O ports hold code it reads, nor does an unaligned head.
    EXPECT_EQ(poll_forward_loop_is_pure(0x1F800000u), 0);
    EXPECT_EQ(poll_forward_loop_is_pure(0x1F801070u), 0);
    EXPECT_EQ(poll_forward_loop_is_pure(0x80000902u), 0);
}

TEST_F(PollLoopDecoder, ChangedCodeIsDecodedAgain) {
    write_code(ram_at(kHead), {lw(t0, 0, s2), kNop, beq(t0, zero, -3), kNop});
    EXPECT_EQ(poll_forward_loop_is_pure(kHead), 1);
    write_code(ram_at(kHead + 4), {sw(t0, 4, s2)});
    EXPECT_EQ(poll_forward_loop_is_pure(kHead), 0);
    write_code(ram_at(kHead + 4), {add(t1, t0, t0)});
    EXPECT_EQ(poll_forward_loop_is_pure(kHead), 0);
    write_code(ram_at(kHead + 4), {kNop});
    EXPECT_EQ(poll_forward_loop_is_pure(kHead), 1);
}

}  // namespace
