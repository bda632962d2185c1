// The poll fast-forward's decoder: which guest loops it takes for pure polls (nothing but loads, register
// arithmetic that cannot trap and a conditional branch back to the head) and for counting waits (the same
// with one store into a RAM word that only the word's own count or a value computed without it reaches),
// read from RAM or the BIOS ROM, and decoded again when the code changes. The fast-forward itself is tested on a translated guest
// program (poll_guest.cpp) and on the end-to-end machine traces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/poll_forward.h"

namespace {

// The values are the MIPS register numbers, since the encoders below shift them straight into the
// instruction fields.
enum Reg : u32 { zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, s2 = 18, s3 = 19, ra = 31 };

// The mask keeps a negative immediate out of the register fields: -3 becomes 0xFFFD, and beq(v1,
// a1, -3) encodes as 0x1065FFFD.
constexpr u32 i_type(u32 op, u32 rs, u32 rt, s32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (u32(imm) & 0xFFFF); }
constexpr u32 r_type(u32 rs, u32 rt, u32 rd, u32 sa, u32 fn) { return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn; }
constexpr u32 kNop = 0;
// Loads and stores take their arguments in assembler order, register, offset, base, while the base
// goes into the rs field.
constexpr u32 lw(u32 rt, s32 off, u32 base) { return i_type(0x23, base, rt, off); }
constexpr u32 lbu(u32 rt, s32 off, u32 base) { return i_type(0x24, base, rt, off); }
constexpr u32 lhu(u32 rt, s32 off, u32 base) { return i_type(0x25, base, rt, off); }
constexpr u32 lwl(u32 rt, s32 off, u32 base) { return i_type(0x22, base, rt, off); }
constexpr u32 sw(u32 rt, s32 off, u32 base) { return i_type(0x2B, base, rt, off); }
constexpr u32 sh(u32 rt, s32 off, u32 base) { return i_type(0x29, base, rt, off); }
constexpr u32 ori(u32 rt, u32 rs, s32 imm) { return i_type(0x0D, rs, rt, imm); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr u32 or_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr u32 andi(u32 rt, u32 rs, s32 imm) { return i_type(0x0C, rs, rt, imm); }
constexpr u32 addi(u32 rt, u32 rs, s32 imm) { return i_type(0x08, rs, rt, imm); }
constexpr u32 addiu(u32 rt, u32 rs, s32 imm) { return i_type(0x09, rs, rt, imm); }
constexpr u32 lui(u32 rt, s32 imm) { return i_type(0x0F, 0, rt, imm); }
constexpr u32 sltu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x2B); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 0x20); }
constexpr u32 mult(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr u32 mflo(u32 rd) { return r_type(0, 0, rd, 0, 0x12); }
constexpr u32 kSyscall = 0x0000000C;
// The rs field stays 0, which is what selects a move from the coprocessor.
constexpr u32 mfc0(u32 rt, u32 rd) { return (0x10u << 26) | (rt << 16) | (rd << 11); }
// Branches take their offset in instructions from the delay slot.
constexpr u32 beq(u32 rs, u32 rt, s32 off) { return i_type(0x04, rs, rt, off); }
constexpr u32 bne(u32 rs, u32 rt, s32 off) { return i_type(0x05, rs, rt, off); }
constexpr u32 blez(u32 rs, s32 off) { return i_type(0x06, rs, 0, off); }
// bltz and bgezal share opcode 1 and are told apart by the rt field, 0 against 0x11, so that field
// names no register here.
constexpr u32 bltz(u32 rs, s32 off) { return i_type(0x01, rs, 0, off); }
constexpr u32 bgezal(u32 rs, s32 off) { return i_type(0x01, rs, 0x11, off); }
// The field holds the word address without its top four bits: 0x80030000 becomes 0xC000. The
// processor takes the missing bits from the address of the delay slot.
constexpr u32 jal(u32 target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr u32 jr(u32 rs) { return r_type(rs, 0, 0, 0, 0x08); }

constexpr PollLoopForm kRefused = PollLoopForm::Refused;
constexpr PollLoopForm kPoll = PollLoopForm::Poll;
constexpr PollLoopForm kCounting = PollLoopForm::Counting;

struct LoopCase {
    const char* what;
    std::vector<u32> code;
    PollLoopForm form;
};

// Each case starts at kHead; a back branch at word i reaches the head with offset -(i + 1).
constexpr u32 kHead = 0x80020000u;

void write_code(u8* base, const std::vector<u32>& code) {
    for (size_t i = 0; i < code.size(); ++i) std::memcpy(base + 4 * i, &code[i], 4);  // the host is little-endian
}

// Tells a pure poll from everything else; a counting loop gives 0 just like a refused one.
int is_pure(u32 pc) { return poll_forward_loop_form(pc) == kPoll ? 1 : 0; }

class PollLoopDecoder : public ::testing::Test {
protected:
    void SetUp() override { memory_reset(); }
    // Masking to 2 MiB drops the segment bits, so a cached, uncached or physical address leads to
    // the same host byte.
    u8* ram_at(u32 addr) { return memory_get_ram_ptr() + (addr & 0x1FFFFF); }
};

TEST_F(PollLoopDecoder, TakesLoadsArithmeticOneProvenStoreAndABranchBackToTheHead) {
    // Fifteen no-ops and the branch back over them, with its delay slot.
    std::vector<u32> longer_loop(17, kNop);
    // The branch is word 15 and its delay slot word 16, so an offset of -16 leads exactly to the
    // head. The loop is well formed and is refused for its length alone.
    longer_loop[15] = beq(zero, zero, -16);
    // The accepted counts step by a constant, and the registers that held them are loaded anew
    // before the turn ends, so no count outlives its turn outside RAM. The refused ones break
    // this: a count is left in a register, decides the branch, or is changed by a shift or by
    // another register. Load delay matters too: a store or branch right after a load still sees
    // the register's older value, which comes from the turn before. That is why the accepted loops
    // put a no-op between a load and the use of its result.
    const LoopCase cases[] = {
        {"the BIOS event wait", {lw(v1, 788, a0), kNop, beq(v1, a1, -3), kNop}, kPoll},
        {"a flag bit in a byte", {lbu(t0, 0, a0), andi(t0, t0, 1), beq(t0, zero, -3), kNop}, kPoll},
        {"a halfword against a limit", {lhu(t0, 4, s2), sltu(t1, t0, s3), bne(t1, zero, -3), kNop}, kPoll},
        {"an address built in the loop", {lui(at, 0x8006), lw(t0, 0x100, at), blez(t0, -3), kNop}, kPoll},
        {"a load in the delay slot", {kNop, bltz(t0, -2), lw(t0, 0, s2)}, kPoll},
        {"a counting register", {addiu(s3, s3, 1), lw(t0, 0, s2), beq(t0, zero, -3), kNop}, kPoll},
        {"a count of the turns in RAM", {lw(v0, 0x1F80, s3), kNop, addiu(v0, v0, 1), sw(v0, 0x1F80, s3),
                                         lw(v0, 0x1070, v1), kNop, andi(v0, v0, 1), beq(v0, zero, -8), kNop},
         kCounting},
        {"the count copied and moved on by two", {lw(t0, 0, s3), kNop, or_(t1, zero, t0), addiu(t1, t1, 2), sw(t1, 0, s3),
                                                  lw(t0, 4, s3), lw(t1, 8, s3), kNop, bne(t1, t0, -9), kNop},
         kCounting},
        {"the same register stored each turn", {sw(s2, 8, s3), lw(t0, 0, a0), kNop, beq(t0, zero, -4), kNop}, kCounting},
        {"a value computed from another load", {lw(t0, 0, a0), kNop, ori(t1, t0, 1), sw(t1, 8, s3), beq(t0, zero, -5), kNop},
         kCounting},
        {"the count read back after the store", {lw(t0, 0, s3), kNop, addiu(t0, t0, 1), sw(t0, 0, s3), lw(t0, 0, s3),
                                                 kNop, lw(t0, 4, s3), kNop, beq(t0, zero, -9), kNop},
         kCounting},
        {"a store of the same value in the delay slot", {lw(t0, 0, a0), kNop, beq(t0, zero, -3), sw(s2, 8, s3)}, kCounting},
        {"a store of the value just loaded", {lw(t0, 0, s2), sw(t0, 4, s2), beq(t0, zero, -3), kNop}, kRefused},
        {"a branch on the value just loaded, a store in the delay slot", {lw(t0, 0, s2), beq(t0, zero, -2), sw(t0, 4, s2)},
         kRefused},
        {"the count left in a register", {lw(t0, 0, s3), kNop, addiu(t0, t0, 1), sw(t0, 0, s3), lw(t1, 4, s3), kNop,
                                          beq(t1, zero, -7), kNop},
         kRefused},
        {"the count read back and kept", {lw(t0, 0, s3), kNop, addiu(t0, t0, 1), sw(t0, 0, s3), lw(t1, 0, s3),
                                          lw(t0, 4, s3), kNop, beq(t0, zero, -8), addu(t0, t1, zero)},
         kRefused},
        {"the count deciding the branch", {lw(t0, 0, s3), kNop, addiu(t0, t0, 1), sw(t0, 0, s3), bne(t0, zero, -5), kNop},
         kRefused},
        {"the count shifted", {lw(t0, 0, s3), kNop, sll(t0, t0, 1), sw(t0, 0, s3), lw(t0, 4, s3), kNop, beq(t0, zero, -7),
                               kNop},
         kRefused},
        {"the count added to another register", {lw(t0, 0, s3), kNop, addu(t0, t0, s2), sw(t0, 0, s3), lw(t0, 4, s3), kNop,
                                                 beq(t0, zero, -7), kNop},
         kRefused},
        {"two stores", {sw(s2, 8, s3), sw(s2, 12, s3), lw(t0, 0, a0), kNop, beq(t0, zero, -5), kNop}, kRefused},
        {"a halfword store", {sh(s2, 8, s3), lw(t0, 0, a0), kNop, beq(t0, zero, -4), kNop}, kRefused},
        {"a store through a register the loop writes", {lw(t0, 0, a0), kNop, sw(s2, 0, t0), beq(t0, zero, -4), kNop},
         kRefused},
        {"a load of part of the stored word", {lbu(t1, 1, s3), kNop, sw(s2, 0, s3), beq(t1, zero, -4), kNop}, kRefused},
        {"a branch before the head", {lw(t0, 0, s2), beq(t0, zero, -3), kNop}, kRefused},
        {"a forward branch first", {lw(t0, 0, s2), beq(t0, zero, 4), kNop, bne(t0, zero, -4), kNop}, kRefused},
        {"a linking branch back", {lw(t0, 0, s2), bgezal(t0, -2), kNop}, kRefused},
        {"a call", {lw(t0, 0, s2), jal(0x80030000u), kNop, beq(t0, zero, -4), kNop}, kRefused},
        {"a return", {lw(t0, 0, s2), jr(ra), kNop}, kRefused},
        {"a system call", {kSyscall, lw(t0, 0, s2), beq(t0, zero, -3), kNop}, kRefused},
        {"a multiply", {lw(t0, 0, s2), mult(t0, t0), mflo(t1), beq(t1, zero, -4), kNop}, kRefused},
        {"a coprocessor move", {mfc0(t0, 12), beq(t0, zero, -2), kNop}, kRefused},
        {"a trapping add", {addi(t0, t0, 1), beq(t0, zero, -2), kNop}, kRefused},
        {"an unaligned load", {lwl(t0, 3, s2), beq(t0, zero, -2), kNop}, kRefused},
        {"a loop longer than the decoder looks", longer_loop, kRefused},
    };
    for (const LoopCase& c : cases) {
        // The loops differ in length, so the words of a longer case before would otherwise still
        // stand behind a shorter one.
        memory_reset();
        write_code(ram_at(kHead), c.code);
        EXPECT_EQ(poll_forward_loop_form(kHead), c.form) << c.what;
    }
}

TEST_F(PollLoopDecoder, ReadsTheBiosRomAndTheRamMirrors) {
    const std::vector<u32> loop = {lw(v1, 788, a0), kNop, beq(v1, a1, -3), kNop};
    // The host offset 0x1E8A8 is the distance of 0xBFC1E8A8 from the ROM's base at 0xBFC00000.
    write_code(memory_get_bios_ptr() + 0x1E8A8, loop);
    EXPECT_EQ(is_pure(0xBFC1E8A8u), 1);
    // The loop is written once and then asked for by its physical and its uncached address, which
    // must both lead to the same code.
    write_code(ram_at(0x00000900u), loop);
    EXPECT_EQ(is_pure(0x00000900u), 1);
    EXPECT_EQ(is_pure(0xA0000900u), 1);
    // Neither the scratchpad nor the I/O ports hold code it reads, nor does an unaligned head.
    EXPECT_EQ(is_pure(0x1F800000u), 0);
    EXPECT_EQ(is_pure(0x1F801070u), 0);
    // The address is inside RAM and two bytes into the loop, so it is the alignment that rules it
    // out.
    EXPECT_EQ(is_pure(0x80000902u), 0);
}

TEST_F(PollLoopDecoder, ChangedCodeIsDecodedAgain) {
    write_code(ram_at(kHead), {lw(t0, 0, s2), kNop, beq(t0, zero, -3), kNop});
    EXPECT_EQ(is_pure(kHead), 1);
    // The word is replaced through the host pointer, without a bus store that could announce the
    // change, so the decoder must not answer from a result it kept for this address. The new store
    // directly follows the load of the same register.
    write_code(ram_at(kHead + 4), {sw(t0, 4, s2)});
    EXPECT_EQ(is_pure(kHead), 0);
    // add traps on overflow where addu does not, so leaving out its turns could hide an exception.
    write_code(ram_at(kHead + 4), {add(t1, t0, t0)});
    EXPECT_EQ(is_pure(kHead), 0);
    // Putting the no-op back restores the first loop word for word, and the earlier refusals must
    // not stick to the address.
    write_code(ram_at(kHead + 4), {kNop});
    EXPECT_EQ(is_pure(kHead), 1);
}

}  // namespace
