// The input correction contract: the decision and the classification of a held and an arrived stick, with
// the default parameters, without hooks and with each gate, as one table.
#include <gtest/gtest.h>

#include "netplay/rnet_input_contract.h"

namespace {

// Which gates a case installs, each answering yes.
enum GateSet { kNoHooks, kNoGates, kSameYes, kButtonsYes, kDeltaYes, kVetoYes, kPredictedYes, kReleaseYes };

// Holds the arguments a gate was called with. The starting values cannot be mistaken for real
// ones: the deltas arrive as magnitudes, so -1 is free, but a held y may be -1 itself and starts
// at -1000, outside the int8_t range.
struct GateCalls {
    int dx = -1, dy = -1, jitter = -1, invented = -1;
    int zone = -1, held_y = -1000;
};

// Serves both the same-input and the buttons gate, which share this signature.
int yes_tick(void*, uint32_t, int, const RNetInputContractParams*) { return 1; }
// Accepts, and keeps the figures so that a test can check what the decision passed in.
int yes_delta(void* user, int dx, int dy, int jitter, int invented) {
    auto* c = static_cast<GateCalls*>(user);
    c->dx = dx, c->dy = dy, c->jitter = jitter, c->invented = invented;
    return 1;
}
int yes(void*) { return 1; }
// Keeps the zone and the held y; the zone depends on the held stick, as the gate figures test
// below shows.
int yes_release(void* user, int zone, int held_y) {
    auto* c = static_cast<GateCalls*>(user);
    c->zone = zone, c->held_y = held_y;
    return 1;
}

// Installs at most one gate and leaves the other pointers null. kNoHooks and kNoGates both give a
// struct without gates; the table test tells them apart by passing a null pointer for the first.
// The calls object is kept by address and must outlive the use of the hooks.
RNetInputContractHooks hooks_with(GateSet g, GateCalls* calls) {
    RNetInputContractHooks h{};
    h.user = calls;
    if (g == kSameYes) h.same_input = yes_tick;
    if (g == kButtonsYes) h.buttons = yes_tick;
    if (g == kDeltaYes) h.delta = yes_delta;
    if (g == kVetoYes) h.veto = yes;
    if (g == kPredictedYes) h.predicted_input = yes;
    if (g == kReleaseYes) h.release = yes_release;
    return h;
}

// With the defaults two sticks have equal buttons and are real, so a case spells out buttons or
// the invented flag just where they matter.
struct Stick {
    int x, y;
    uint16_t buttons = 0xFFFF;
    bool invented = false;
};

// Both frames of a case carry the same tick, 77, so the tick cannot be the difference between
// them. The stick values are narrowed to int8_t and must lie within -128 to 127; the full left
// case uses the lower end.
RNetInputContractFrame frame(const Stick& s) {
    return RNetInputContractFrame{77, s.buttons, static_cast<int8_t>(s.x), static_cast<int8_t>(s.y),
                                  static_cast<uint8_t>(s.invented)};
}

// One row of the table: the held and the arrived stick, whether the ticks were already simulated
// (completed 1) or this is the current tick (0), the gate, and the two expected results. A
// decision of 0 means that no rule lets the arrived stick replace the held one quietly.
struct Case {
    const char* what;
    Stick held, arrived;
    int completed;
    GateSet gates;
    int decision;
    int klass;
};

// Decision and class are judged apart. From 40 to 45 the change of 5 is above the jitter bound of
// 3 and within the drift bound of 12, so both say drift; with a veto the decision falls to 0 and
// the class stays drift. From 57 to 54 the change of 3 is classed as jitter, yet the decision is 0
// because one side reaches the dash threshold.
TEST(InputContract, DecisionAndClassification) {
    const Case cases[] = {
        // Ticks already simulated, real held frame.
        {"drift within 12", {40, 0}, {45, 0}, 1, kNoHooks, kRNetReplaceDrift, kRNetCorrDrift},
        {"jitter within 3", {40, 0}, {42, 0}, 1, kNoHooks, kRNetReplaceJitter, kRNetCorrJitter},
        {"a change of 20 past the dash threshold", {40, 0}, {60, 0}, 1, kNoHooks, 0, kRNetCorrOther},
        {"a change of 13 below the dash threshold", {40, 0}, {53, 0}, 1, kNoHooks, 0, kRNetCorrOther},
        {"release", {40, 0}, {5, 0}, 1, kNoHooks, 0, kRNetCorrRelease},
        {"a fall back by more than the dead zone", {60, 0}, {-20, -20}, 1, kNoHooks, 0, kRNetCorrRelease},
        {"synthetic value on the held stick", {85, 0}, {80, 0}, 1, kNoHooks, 0, kRNetCorrOther},
        {"synthetic value on the arrived stick", {80, 0}, {85, 0}, 1, kNoHooks, 0, kRNetCorrOther},
        {"both below the dash threshold", {50, 0}, {40, 0}, 1, kNoHooks, kRNetReplaceDrift, kRNetCorrDrift},
        {"intents differ", {60, 0}, {-60, 0}, 1, kNoHooks, 0, kRNetCorrOther},
        {"one reaches the dash threshold", {57, 0}, {54, 0}, 1, kNoHooks, 0, kRNetCorrJitter},
        {"held stick does not look analog", {10, 5}, {12, 6}, 1, kNoHooks, 0, kRNetCorrOther},
        {"a press out of the centre", {0, 0}, {30, 0}, 1, kNoHooks, 0, kRNetCorrPress},
        {"full left on integers", {-128, 0}, {-126, 0}, 1, kNoHooks, kRNetReplaceJitter, kRNetCorrJitter},
        {"buttons differ", {40, 0, 0xFFFE}, {45, 0}, 1, kNoHooks, 0, kRNetCorrButtons},
        {"same input", {40, 0}, {40, 0}, 1, kNoHooks, kRNetReplaceSameInput, kRNetCorrJitter},
        // A predicted held frame is absorbed only through the predicted-input gate.
        {"predicted, no hooks", {40, 0, 0xFFFF, true}, {45, 0}, 1, kNoHooks, 0, kRNetCorrDrift},
        {"predicted, no gates", {40, 0, 0xFFFF, true}, {45, 0}, 1, kNoGates, 0, kRNetCorrDrift},
        {"predicted, gate accepts", {40, 0, 0xFFFF, true}, {45, 0}, 1, kPredictedYes, kRNetReplacePredictedGate,
         kRNetCorrDrift},
        {"predicted beyond drift, gate accepts", {40, 0, 0xFFFF, true}, {53, 0}, 1, kPredictedYes, 0, kRNetCorrOther},
        {"predicted, same input, same-input gate", {40, 0, 0xFFFF, true}, {40, 0}, 1, kSameYes,
         kRNetReplaceSameGateObjected, kRNetCorrJitter},
        {"real, same input, same-input gate", {40, 0}, {40, 0}, 1, kSameYes, kRNetReplaceSameInput, kRNetCorrJitter},
        {"real, no gates", {40, 0}, {45, 0}, 1, kNoGates, kRNetReplaceDrift, kRNetCorrDrift},
        {"delta gate accepts", {40, 0}, {45, 0}, 1, kDeltaYes, kRNetReplaceDeltaGate, kRNetCorrDrift},
        {"veto objects", {40, 0}, {45, 0}, 1, kVetoYes, 0, kRNetCorrDrift},
        {"buttons gate accepts before any stick rule", {40, 0}, {5, 0}, 1, kButtonsYes, kRNetReplaceButtonsGate,
         kRNetCorrRelease},
        {"buttons gate is not asked when buttons differ", {40, 0, 0xFFFE}, {40, 0}, 1, kButtonsYes, 0,
         kRNetCorrButtons},
        // The current tick.
        {"inside the dead zone both", {0, 0}, {10, 0}, 0, kNoHooks, kRNetReplaceCurrentInsignificant, kRNetCorrOther},
        {"leaves the dead zone", {0, 0}, {13, 0}, 0, kNoHooks, 0, kRNetCorrOther},
        {"moves by 10", {30, 0}, {40, 0}, 0, kNoHooks, kRNetReplaceCurrentInsignificant, kRNetCorrDrift},
        {"moves by 13", {30, 0}, {43, 0}, 0, kNoHooks, 0, kRNetCorrOther},
        {"horizontal reversal", {6, 20}, {-6, 20}, 0, kNoHooks, 0, kRNetCorrDrift},
        {"buttons differ on the current tick", {30, 0, 0xFFFE}, {30, 0}, 0, kNoHooks, 0, kRNetCorrButtons},
        {"release gate accepts", {30, 0}, {50, 0}, 0, kReleaseYes, kRNetReplaceReleaseGate, kRNetCorrOther},
        {"release beats the release gate", {40, 0}, {5, 0}, 0, kReleaseYes, 0, kRNetCorrRelease},
        {"predicted, current tick", {30, 0, 0xFFFF, true}, {40, 0}, 0, kNoHooks, kRNetReplaceCurrentInsignificant,
         kRNetCorrDrift},
    };
    // Declared without values, so the defaults must be filled in before the first decision.
    RNetInputContractParams params;
    rnet_input_contract_params_init_defaults(&params);
    for (const Case& c : cases) {
        // A fresh record per case; the hooks built next point to it, and both last for one turn of
        // the loop.
        GateCalls calls;
        const RNetInputContractHooks hooks = hooks_with(c.gates, &calls);
        const RNetInputContractFrame h = frame(c.held), a = frame(c.arrived);
        // Passing a null pointer and passing hooks without gates are separate inputs, and the
        // table expects the same answers for both where it tries them.
        EXPECT_EQ(rnet_input_contract_stick_replace_decide(&h, &a, c.completed, &params, c.gates == kNoHooks ? nullptr : &hooks),
                  c.decision)
            << c.what;
        // The classification receives neither the completed flag nor the hooks, so a gate can
        // change the decision but not the class.
        EXPECT_EQ(rnet_input_contract_classify_correction(&h, &a, &params), c.klass) << c.what;
    }
}

TEST(InputContract, GatesSeeTheFiguresOfTheCase) {
    RNetInputContractParams params;
    rnet_input_contract_params_init_defaults(&params);
    GateCalls calls;
    RNetInputContractHooks hooks = hooks_with(kDeltaYes, &calls);
    // The sticks differ by 5 in x and by -2 in y; the gate sees 5 and 2, so the sign is dropped.
    // Along with them come the default jitter bound of 3 and an invented flag of 0, as both frames
    // are real.
    const RNetInputContractFrame h = frame({40, 20}), a = frame({45, 18});
    ASSERT_EQ(rnet_input_contract_stick_replace_decide(&h, &a, 1, &params, &hooks), kRNetReplaceDeltaGate);
    EXPECT_EQ(calls.dx, 5);
    EXPECT_EQ(calls.dy, 2);
    EXPECT_EQ(calls.jitter, 3);
    EXPECT_EQ(calls.invented, 0);
    // The same calls object is used again; the release gate writes other fields than the delta
    // gate did.
    hooks = hooks_with(kReleaseYes, &calls);
    const RNetInputContractFrame small = frame({3, -5});
    // This passes 0 for completed, since the release gate is tried for the current tick.
    ASSERT_EQ(rnet_input_contract_stick_replace_decide(&small, &a, 0, &params, &hooks), kRNetReplaceReleaseGate);
    EXPECT_EQ(calls.zone, 12) << "the larger of the release dead zone and the held magnitude";
    EXPECT_EQ(calls.held_y, -5);
    // The held stick is now {40, 20}. The zone becomes 40, the larger axis alone and not the sum
    // of 60, because 40 exceeds the dead zone of 12.
    ASSERT_EQ(rnet_input_contract_stick_replace_decide(&h, &a, 0, &params, &hooks), kRNetReplaceReleaseGate);
    EXPECT_EQ(calls.zone, 40);
}

TEST(InputContract, SignificanceAndTheStickPredicates) {
    RNetInputContractParams p;
    rnet_input_contract_params_init_defaults(&p);
    // A synthetic vertical push that falls back on an otherwise centred stick is exempt in analog mode.
    const RNetInputContractFrame up = frame({0, -85}), near_centre = frame({3, -10});
    // The third argument selects analog mode. The same pair is exempt with 1 and significant with
    // 0.
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&up, &near_centre, 1, &p), 0);
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&up, &near_centre, 0, &p), 1);
    // The counterpart of the exemption: the arrived x of -30 is more than 25 from the centre, so
    // analog mode does not excuse it.
    const RNetInputContractFrame side = frame({85, 0}), side_back = frame({-30, 10});
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&side, &side_back, 1, &p), 1) << "|A.x| above 25";
    // A null arrived frame counts as significant.
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&up, nullptr, 0, &p), 1);
    // Centred stick: a push beyond 25 is significant even when the zone is wider.
    p.analog_deadzone = 30;
    // 26 is one beyond 25 but inside the widened zone of 30, so this pair separates the two
    // limits.
    const RNetInputContractFrame centre = frame({0, 0}), push = frame({0, 26});
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&centre, &push, 1, &p), 1);
    // The defaults are restored between groups because the changed parameter would carry over into
    // the next checks.
    rnet_input_contract_params_init_defaults(&p);
    p.release_deadzone = 0;
    // The sticks differ by a single unit in y, the smallest change there is.
    const RNetInputContractFrame a = frame({20, 5}), b = frame({20, 6});
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&a, &b, 0, &p), 1) << "zone 0: any change";

    rnet_input_contract_params_init_defaults(&p);
    // The bound is exclusive and taken per axis: 13 on one axis passes, while 12 on both does not.
    EXPECT_EQ(rnet_input_contract_stick_looks_analog(13, 0, &p), 1);
    EXPECT_EQ(rnet_input_contract_stick_looks_analog(12, 12, &p), 0);
    EXPECT_EQ(rnet_input_contract_stick_looks_analog(-85, 40, &p), 0);
    // At -85 the synthetic magnitude matched whatever the sign, and the stick did not count as
    // analog. Setting the magnitude to 0 turns that exclusion off, and the same stick passes.
    p.synthetic_magnitude = 0;
    EXPECT_EQ(rnet_input_contract_stick_looks_analog(-85, 40, &p), 1);
    rnet_input_contract_params_init_defaults(&p);
    // The y values 7 and -30 point in opposite directions, but 7 is too small to count as a
    // direction. With 9 it does count, and the intents differ.
    EXPECT_EQ(rnet_input_contract_stick_same_analog_intent(40, 7, 40, -30, &p), 1) << "y below the direction minimum";
    EXPECT_EQ(rnet_input_contract_stick_same_analog_intent(40, 9, 40, -30, &p), 0);
    // Both sides are past the dash threshold but in opposite directions, which is a disagreement;
    // 60 and 70 lie on the same side and agree.
    EXPECT_EQ(rnet_input_contract_stick_dash_gate_disagree_x(60, -60, &p), 1);
    EXPECT_EQ(rnet_input_contract_stick_dash_gate_disagree_x(60, 70, &p), 0);
    // With a minimum of 0 the pair 60 and 10 raises no disagreement.
    p.dash_min = 0;
    EXPECT_EQ(rnet_input_contract_stick_dash_gate_disagree_x(60, 10, &p), 0);
}

}  // namespace
