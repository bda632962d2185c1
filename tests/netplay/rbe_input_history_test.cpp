// The input history's slots, hold-last and idle invention, promotion, and the pad conversions in and out of
// it.
#include <gtest/gtest.h>

#include "netplay/netplay_input_hist.h"
#include "netplay/rbe_input_history.h"

namespace {

// Exercises a per-seat ring of input frames and the conversions between frames, pads and contract
// frames. The fixture starts each of its tests with an empty two-seat history; those tests store
// frames, let the history invent missing ones and read both back by tick. Tests without the
// fixture convert single values and need no history. Button words are active low: 0xFFFF means
// nothing held, and a cleared bit is a press. This helper builds a valid, not invented frame.
RbeInputFrame real(uint32_t tick, uint16_t buttons, int8_t x = 0, int8_t y = 0, uint8_t analog = 0) {
    return RbeInputFrame{tick, buttons, x, y, 0, 1, analog, 0};
}

class InputHistory : public testing::Test {
protected:
    void SetUp() override { rbe_ih_reset(&h, 2); }
    RbeInputHistory h;
};

TEST_F(InputHistory, AFrameAnswersOnlyUntilItsSlotIsOverwritten) {
    const RbeInputFrame five = real(5, 0xFFFE);
    ASSERT_EQ(rbe_ih_put(&h, 0, &five), 1);
    RbeInputFrame got{};
    ASSERT_EQ(rbe_ih_get(&h, 0, 5, &got), 1);
    EXPECT_EQ(got.buttons, 0xFFFE);
    EXPECT_EQ(rbe_ih_get(&h, 1, 5, &got), 0) << "another seat";
    EXPECT_EQ(rbe_ih_overwritten(&h, 0, 5), 0);
    EXPECT_EQ(rbe_ih_overwritten(&h, 1, 5), 0) << "an empty slot was never written";
    // Tick 5 sits in the slot that 133 would use, 128 ticks on. Only a later tick counts as having
    // overwritten one, so the answer is 0 here and turns to 1 for tick 5 once 133 is stored.
    EXPECT_EQ(rbe_ih_overwritten(&h, 0, 133), 0) << "an earlier tick in the slot";
    const RbeInputFrame later = real(133, 0xFFFD);
    ASSERT_EQ(rbe_ih_put(&h, 0, &later), 1);
    EXPECT_EQ(rbe_ih_get(&h, 0, 5, &got), 0);
    EXPECT_EQ(rbe_ih_get(&h, 0, 133, &got), 1);
    EXPECT_EQ(rbe_ih_overwritten(&h, 0, 5), 1);
    EXPECT_EQ(rbe_ih_overwritten(&h, 0, 133), 0);
    EXPECT_EQ(rbe_ih_overwritten(&h, 7, 5), 0) << "a seat outside the history";
}

TEST_F(InputHistory, HoldLastCopiesTheLatestFrameWithinItsWindowElseInventsTheNeutralPad) {
    const RbeInputFrame two = real(2, 0xBFFF, 30, -20, 1);
    RbeInputFrame out{};
    ASSERT_EQ(rbe_ih_put(&h, 1, &two), 1);
    // 129 - 2 = 127 ticks back is the farthest distance at which a frame is still copied.
    ASSERT_EQ(rbe_ih_invent_hold_last(&h, 1, 129, &out), 1);
    EXPECT_EQ(out.tick, 129u);
    EXPECT_EQ(out.buttons, 0xBFFF);
    EXPECT_EQ(out.stick_x, 30);
    EXPECT_EQ(out.stick_y, -20);
    EXPECT_EQ(out.analog, 1);
    EXPECT_EQ(out.invented, 1);
    EXPECT_EQ(out.valid, 1);
    RbeInputFrame stored{};
    ASSERT_EQ(rbe_ih_get(&h, 1, 129, &stored), 1) << "the invention is stored";
    EXPECT_EQ(stored.invented, 1);
    // An invented frame counts for the next invention.
    ASSERT_EQ(rbe_ih_invent_hold_last(&h, 1, 130, &out), 1);
    EXPECT_EQ(out.buttons, 0xBFFF);

    // The reset removes the inventions at 129 and 130. With 129 left in place, tick 130 would copy
    // it from one tick back and never reach the limit of the window.
    rbe_ih_reset(&h, 2);
    ASSERT_EQ(rbe_ih_put(&h, 1, &two), 1);
    ASSERT_EQ(rbe_ih_invent_hold_last(&h, 1, 130, &out), 1) << "tick 2 lies 128 back";
    EXPECT_EQ(out.buttons, kRbeButtonsNone);
    EXPECT_EQ(out.stick_x, 0);
    EXPECT_EQ(out.analog, 0);
    // The search must stop at tick 0 rather than wrap below it, so the neutral pad is the only
    // answer.
    ASSERT_EQ(rbe_ih_invent_hold_last(&h, 0, 0, &out), 1) << "nothing before tick 0";
    EXPECT_EQ(out.buttons, kRbeButtonsNone);
}

TEST_F(InputHistory, IdleInventionAndPromotion) {
    RbeInputFrame out{};
    // Everything is held at tick 9, right before the invented tick, so a hold-last copy would show
    // up at once where the idle frame is expected.
    const RbeInputFrame pressed = real(9, 0x0000, 50, 50, 1);
    ASSERT_EQ(rbe_ih_put(&h, 1, &pressed), 1);
    ASSERT_EQ(rbe_ih_invent_idle(&h, 1, 10, &out), 1);
    EXPECT_EQ(out.buttons, kRbeButtonsNone);
    EXPECT_EQ(out.invented, 1);

    RbeInputFrame arrived = real(10, 0xFFEF, -3, 4, 1);
    arrived.invented = 1;  // whatever it says, a promoted frame is real input
    // The slot already holds the idle invention for tick 10. Promotion replaces it and clears the
    // invented mark, even though the frame passed in carries one.
    ASSERT_EQ(rbe_ih_promote(&h, 1, &arrived), 1);
    ASSERT_EQ(rbe_ih_get(&h, 1, 10, &out), 1);
    EXPECT_EQ(out.invented, 0);
    EXPECT_EQ(out.buttons, 0xFFEF);
    EXPECT_EQ(out.stick_x, -3);
    EXPECT_EQ(out.analog, 1);
}

TEST_F(InputHistory, OutOfRangeSeatsAndInvalidFramesChangeNothing) {
    RbeInputFrame f = real(3, 0x1234);
    // With two seats the valid indices are 0 and 1, so 2 is the first one outside.
    EXPECT_EQ(rbe_ih_put(&h, 2, &f), 0);
    EXPECT_EQ(rbe_ih_put(&h, -1, &f), 0);
    EXPECT_EQ(rbe_ih_invent_idle(&h, 2, 3, &f), 0);
    EXPECT_EQ(rbe_ih_put(nullptr, 0, &f), 0);
    f.valid = 0;
    EXPECT_EQ(rbe_ih_put(&h, 0, &f), 0);
    EXPECT_EQ(rbe_ih_promote(&h, 0, &f), 0);
    EXPECT_EQ(rbe_ih_get(&h, 0, 3, nullptr), 0);
    // The seat count is clamped to 1..8: 0 becomes 1 and 12 becomes 8.
    rbe_ih_reset(&h, 0);
    EXPECT_EQ(h.seats, 1);
    rbe_ih_reset(&h, 12);
    EXPECT_EQ(h.seats, 8);
}

TEST(InputHistoryPads, APadThroughTheHistoryKeepsButtonsAndLeftStickNormalised) {
    struct Case {
        const char* what;
        PsxNetPad pad;
        // The expected frame axes, centred on 0: the pad's byte less 128, so 200 gives 72 and 30
        // gives -98. An offset of -8 (120) is snapped to 0, and a digital pad's axes are ignored.
        int8_t x, y;
        // The left stick after the way back, which adds 128 again: 72 returns as 200, but the
        // snapped 120 returns as 128. The right stick has no place in the frame and comes back as
        // 128.
        uint8_t back_lx, back_ly;
    };
    const Case cases[] = {
        {"left X 120 in analog mode snaps to centre", {0xFFFF, 120, 200, 128, 128, 1, 1}, 0, 72, 128, 200},
        {"the right stick comes back centred", {0xFFF0, 30, 128, 10, 250, 1, 1}, -98, 0, 30, 128},
        {"a digital pad has every axis centred", {0x7FFF, 0, 255, 0, 0, 0, 1}, 0, 0, 128, 128},
    };
    for (const Case& c : cases) {
        RbeInputFrame f{};
        netplay_ih_pad_to_frame(&c.pad, 44, 0, &f);
        EXPECT_EQ(f.tick, 44u) << c.what;
        EXPECT_EQ(f.valid, 1) << c.what;
        EXPECT_EQ(f.invented, 0) << c.what;
        EXPECT_EQ(f.buttons, c.pad.buttons) << c.what;
        EXPECT_EQ(f.stick_x, c.x) << c.what;
        EXPECT_EQ(f.stick_y, c.y) << c.what;
        EXPECT_EQ(f.analog, c.pad.analog) << c.what;
        PsxNetPad back{};
        netplay_ih_frame_to_pad(&f, &back);
        EXPECT_EQ(back.buttons, c.pad.buttons) << c.what;
        EXPECT_EQ(back.lx, c.back_lx) << c.what;
        EXPECT_EQ(back.ly, c.back_ly) << c.what;
        EXPECT_EQ(back.rx, 128) << c.what;
        EXPECT_EQ(back.ry, 128) << c.what;
        EXPECT_EQ(back.valid, 1) << c.what;
    }
}

TEST(InputHistoryPads, NoPadOrNoFrameGivesTheNeutralPad) {
    RbeInputFrame f{};
    netplay_ih_pad_to_frame(nullptr, 3, 1, &f);
    EXPECT_EQ(f.buttons, kRbeButtonsNone);
    EXPECT_EQ(f.invented, 1);
    EXPECT_EQ(f.valid, 1);
    // The pad starts with values other than the neutral ones, so the checks below pass only if the
    // conversion wrote those fields.
    PsxNetPad pad{0, 1, 2, 3, 4, 1, 0};
    RbeInputFrame empty{};
    netplay_ih_frame_to_pad(&empty, &pad);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.lx, 128);
    EXPECT_EQ(pad.ry, 128);
    EXPECT_EQ(pad.analog, 0);
    EXPECT_EQ(pad.valid, 1);

    RNetInputContractFrame c{1, 2, 3, 4, 5};
    rbe_ih_frame_to_contract(nullptr, &c);
    // The fields are ORed together, so the result is 0 only if each of the five was cleared from
    // its starting value.
    EXPECT_EQ(c.tick | c.buttons | c.stick_x | c.stick_y | c.invented, 0);
    RbeInputFrame guess = real(8, 0xFFF7, -128, 5);
    // Any nonzero mark has to come out as exactly 1 in the contract frame, hence 7 and not 1 here.
    guess.invented = 7;
    rbe_ih_frame_to_contract(&guess, &c);
    EXPECT_EQ(c.invented, 1);
    // The lowest int8_t value passes through unchanged, without being clamped to -127.
    EXPECT_EQ(c.stick_x, -128);
}

}  // namespace
