// The shapes program on the project's BIOS: a call for every primitive, waits the polling fast-forward cannot
// take, a routine loaded from the disc into RAM, and another release of the program whose random-number
// function differs from the translation.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "e2e_fixture.h"
#include "e2e_trace.h"

namespace {

constexpr uint32_t kShapesMagic = 0x50414853u;
constexpr uint32_t kVblanks = 90;
constexpr uint32_t kMeasuredFrom = 60;

struct Shape {
    const char* name;
    const char* cue;
    uint32_t number;
};
const Shape kShapes[] = {{"calls", E2E_SHAPESCALLS_CUE, 1},
                         {"waits", E2E_SHAPESWAITS_CUE, 2},
                         {"ramcode", E2E_SHAPESRAMCODE_CUE, 3}};

struct Played {
    e2e::ResultBlock block;
    uint64_t picture = 0;
};

Played play(const char* cue, bool interpreted) {
    tessaly_test::TempDir cards;
    headless::MachineConfig config = e2e::machine_config(cue, cards.path().string());
    config.interpret_game = interpreted;
    headless::RunOptions o;
    o.vblanks = kVblanks;
    const headless::RunResult r = headless::run_machine(config, o);
    EXPECT_TRUE(r.ok) << r.error;
    return {e2e::read_result_block(), headless::display_picture_hash()};
}

// The interpreted runs come first: a translated run's registered text would stay for the runs after it.
TEST(E2eShapes, EachDiscDrawsItsShapeAndTheInterpretedProgramEndsAsTheTranslatedOne) {
    std::vector<Played> interpreted;
    for (const Shape& s : kShapes) interpreted.push_back(play(s.cue, true));
    for (size_t i = 0; i < std::size(kShapes); ++i) {
        const Shape& s = kShapes[i];
        const Played translated = play(s.cue, false);
        ASSERT_TRUE(translated.block.valid) << s.name;
        ASSERT_EQ(translated.block.values.size(), 4u) << s.name;
        EXPECT_EQ(translated.block.values[0], kShapesMagic) << s.name;
        EXPECT_EQ(translated.block.values[1], s.number) << s.name;
        EXPECT_GT(translated.block.values[2], kVblanks / 3) << s.name << ": frames drawn";
        EXPECT_NE(translated.block.values[3], 0u) << s.name;
        EXPECT_EQ(interpreted[i].block.values, translated.block.values) << s.name;
        EXPECT_EQ(interpreted[i].picture, translated.picture) << s.name;
    }
}

// Code without a usable translation all takes one way into the interpreter, whatever made it so: the program
// under --interpret, the function of another release whose bytes differ from the translation, and a routine
// the game loaded into RAM. Each runs in the dirty-RAM interpreter, which the dispatcher enters where control
// comes into that code (a call, a return) and which then goes on by itself from instruction to instruction,
// clean code or not: far fewer dispatcher steps a triangle than the code has instructions. No other
// interpreter (a precise slice) takes part. The --interpret run comes first, before any translated run
// registers the program's text.
TEST(E2eShapes, TheInterpretedProgramAChangedFunctionAndALoadedRoutineTakeTheSameInterpreterPath) {
    struct Case {
        const char* what;
        const char* cue;
        bool interpret_game;
        uint32_t insns_per_triangle;  // at least, of the code that has no translation to run
    };
    const Case cases[] = {{"--interpret", E2E_SHAPESCALLS_CUE, true, 60},
                          {"a changed function", E2E_SHAPESCHANGED_CUE, false, 4},
                          {"a loaded routine", E2E_SHAPESRAMCODE_CUE, false, 30}};
    for (const Case& c : cases) {
        tessaly_test::TempDir cards;
        headless::MachineConfig config = e2e::machine_config(c.cue, cards.path().string());
        config.interpret_game = c.interpret_game;
        headless::RunOptions o;
        o.vblanks = kVblanks;
        uint64_t insns0 = 0, dispatches0 = 0, frames0 = 0;
        o.on_vblank = [&](uint32_t frame) {
            if (frame != kMeasuredFrom) return;
            insns0 = g_dirty_ram_insns_run;
            dispatches0 = g_psx_dispatch_steps;
            frames0 = e2e::read_result_block().values.at(2);
        };
        const uint64_t slices = g_slice_fired;
        const headless::RunResult r = headless::run_machine(config, o);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        const e2e::ResultBlock b = e2e::read_result_block();
        ASSERT_TRUE(b.valid) << c.what;
        const uint64_t frames = b.values[2] - frames0;
        const uint64_t insns = g_dirty_ram_insns_run - insns0;
        const uint64_t dispatches = g_psx_dispatch_steps - dispatches0;
        EXPECT_GT(frames, (kVblanks - kMeasuredFrom) / 2) << c.what;
        EXPECT_GT(insns, frames * 400 * c.insns_per_triangle) << c.what;
        EXPECT_LT(dispatches, frames * 400 * 4) << c.what << ": dispatcher steps";
        EXPECT_EQ(g_slice_fired, slices) << c.what;
    }
}

// The loaded routine returns into the program's loop, whose text lies in a page the disc read marked, so the
// interpreter goes on there; handing that stretch to the translation must leave the machine and a snapshot as
// interpreting it does (every interrupt check where it was, by path, and the interpreter's own counts).
TEST(E2eShapes, TheLoadedRoutinesReturnHandedToTheTranslationLeavesEveryVblankAsInterpretingIt) {
    e2e::expect_handoff_changes_nothing(E2E_SHAPESRAMCODE_CUE, 5000);
}

// The waits shape's vblank wait counts its turns in a RAM word while it polls I_STAT. Fast-forwarded, it must
// leave every vblank and a snapshot as running every iteration does, translated and interpreted.
class E2eShapesForward : public ::testing::TestWithParam<bool> {};

TEST_P(E2eShapesForward, TheCountingWaitFastForwardedLeavesEveryVblankAsRunningItDoes) {
    // Most of a frame is the wait: thousands of iterations a vblank.
    e2e::expect_forwarding_changes_nothing(E2E_SHAPESWAITS_CUE, GetParam(), 100000);
}

INSTANTIATE_TEST_SUITE_P(Modes, E2eShapesForward, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Interpreted" : "Translated"; });

}  // namespace
