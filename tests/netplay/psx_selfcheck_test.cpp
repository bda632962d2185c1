// The self-check's settings and its pad masher, without a machine.
#include "netplay/psx_selfcheck.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

namespace {

// Each settings case runs with one variable set and the rest cleared, and compares a single field
// of the parsed result. The masher is stepped frame by frame with a fixed seed, and its held words
// are reduced to run lengths and button counts. A variable a case sets must be in this list, or
// its value would leak into the cases after it.
constexpr const char* kVariables[] = {"PSX_RB_SELFCHECK",      "PSX_RB_SELFCHECK_INTERVAL",  "PSX_RB_SELFCHECK_SPAN",
                                      "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME",     "PSX_RB_SELFCHECK_MASH",
                                      "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

// A null name leaves every listed variable unset, which is how the defaults are read. An empty
// value is still set, so it tests a different input from an absent one.
PsxSelfcheckSettings settings_with(const char* name, const char* value) {
    for (const char* v : kVariables) unsetenv(v);
    if (name) setenv(name, value, 1);
    return psx_selfcheck_settings_from_env();
}

TEST(SelfcheckSettings, ValuesAreClampedIntoTheirBounds) {
    struct Case {
        const char* name;
        const char* value;
        uint32_t PsxSelfcheckSettings::*field;
        uint32_t expected;
    };
    // The rows pin both ends of a range and the fallback: a span of 200 becomes 120, 2 becomes 4,
    // and empty text gives 32. The interval 99999999999 does not fit 32 bits and must still end at
    // the upper bound rather than wrap.
    const Case cases[] = {
        {"PSX_RB_SELFCHECK_SPAN", "200", &PsxSelfcheckSettings::span, 120},
        {"PSX_RB_SELFCHECK_SPAN", "2", &PsxSelfcheckSettings::span, 4},
        {"PSX_RB_SELFCHECK_SPAN", "", &PsxSelfcheckSettings::span, 32},
        {"PSX_RB_SELFCHECK_INTERVAL", "50", &PsxSelfcheckSettings::interval, 120},
        {"PSX_RB_SELFCHECK_INTERVAL", "99999999999", &PsxSelfcheckSettings::interval, 1000000},
        {"PSX_RB_SELFCHECK_INTERVAL", "seven", &PsxSelfcheckSettings::interval, 600},
        {"PSX_RB_SELFCHECK_PRIME", "9", &PsxSelfcheckSettings::prime, 4},
        {"PSX_RB_SELFCHECK_PRIME", "0", &PsxSelfcheckSettings::prime, 0},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", &PsxSelfcheckSettings::mash_rate, 1},
        {"PSX_RB_SELFCHECK_MASH_RATE", "250", &PsxSelfcheckSettings::mash_rate, 100},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", &PsxSelfcheckSettings::mash_seed, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_with(c.name, c.value).*c.field, c.expected) << c.name << "=\"" << c.value << "\"";
    EXPECT_TRUE(settings_with("PSX_RB_SELFCHECK_FAULT", "7").fault);
    EXPECT_FALSE(settings_with("PSX_RB_SELFCHECK_MASH", "0").mash);
    // A leading 0 is enough to switch off, whatever follows it.
    for (const char* off : {"", "0", "0yes"}) EXPECT_FALSE(settings_with("PSX_RB_SELFCHECK", off).enabled) << off;
    EXPECT_FALSE(settings_with(nullptr, nullptr).enabled);
    EXPECT_TRUE(settings_with("PSX_RB_SELFCHECK", "yes").enabled);
}

// The frames one word is kept for, and the buttons of each pressed word.
struct Holds {
    std::set<uint32_t> pressed_frames, released_frames;
    uint32_t words = 0, with_start = 0, max_buttons = 0, min_buttons = 99;
};

Holds mash_frames(uint32_t seed, uint32_t rate, uint32_t frames) {
    constexpr uint16_t kStart = 0x0008;
    PsxSelfcheckMash m = psx_selfcheck_mash_start(seed);
    Holds h;
    uint32_t run = 0;
    uint16_t word = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        // Read before the step, which may change hold. Going by hold rather than by a changed word
        // keeps two equal draws in a row as two runs.
        const bool fresh = m.hold == 0;
        psx_selfcheck_mash_step(m, rate);
        // Files the run that just ended under its old word, so it must come before the reset
        // below. A word drawn at frame 5 and replaced at frame 8 inserts 3. The run still open
        // when the loop ends is never inserted, as it may be cut short.
        if (fresh && f > 0) (word == 0xFFFF ? h.released_frames : h.pressed_frames).insert(run);
        if (fresh) {
            run = 0;
            word = m.word;
            ++h.words;
            // Pad bits are active low: 0xFFF7 inverts to 0x0008, Start alone. The cast drops the
            // high bits that integer promotion sets.
            const uint16_t pressed = static_cast<uint16_t>(~word);
            if (pressed & kStart) ++h.with_start;
            // Start is left out of the count, so a word pressing only Start would bring the
            // minimum down to 0.
            const uint32_t n = __builtin_popcount(pressed & ~kStart);
            if (word != 0xFFFF) h.max_buttons = std::max(h.max_buttons, n), h.min_buttons = std::min(h.min_buttons, n);
        }
        ++run;
    }
    return h;
}

TEST(SelfcheckMash, PressesHoldTwoToFourFramesAndReleasesOneToThree) {
    const Holds all = mash_frames(12648430, 100, 20000);
    EXPECT_TRUE(all.released_frames.empty()) << "at rate 100 every draw presses";
    EXPECT_EQ(all.pressed_frames, (std::set<uint32_t>{2, 3, 4}));
    EXPECT_EQ(all.min_buttons, 1u);
    EXPECT_EQ(all.max_buttons, 3u);
    const double start_share = double(all.with_start) / all.words;
    EXPECT_GT(start_share, 0.05);
    EXPECT_LT(start_share, 0.11);
    const Holds some = mash_frames(12648430, 30, 20000);
    EXPECT_EQ(some.released_frames, (std::set<uint32_t>{1, 2, 3}));

    // Seed 0 must behave as seed 1, in line with the settings turning a mash seed of 0 into 1.
    PsxSelfcheckMash zero = psx_selfcheck_mash_start(0), one = psx_selfcheck_mash_start(1);
    for (int f = 0; f < 200; ++f) {
        psx_selfcheck_mash_step(zero, 75);
        psx_selfcheck_mash_step(one, 75);
        ASSERT_EQ(zero.word, one.word) << "frame " << f;
    }
    // Equal words alone would also hold for two mashers that never press anything.
    EXPECT_GT(one.edges, 0u);
}

}  // namespace
