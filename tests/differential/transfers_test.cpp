// Control transfers at the edges of functions and linking calls after a load into $ra: each routine
// of the transfers program runs interpreted and translated, with the instruction cache on and off,
// and both runs must leave the same registers, RAM and cycle count.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "diff_run.h"

namespace {

using differential::Outcome;

struct Check {
    int reg;
    u32 value;
};

struct Case {
    const char* symbol;
    std::vector<Check> checks;  // registers with a known result
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.symbol; }

class Transfers : public ::testing::TestWithParam<Case> {};

TEST_P(Transfers, InterpretedAndTranslatedRunsAgree) {
    const Case& c = GetParam();
    differential::Exe exe;
    ASSERT_TRUE(differential::load_exe(GUEST_EXE_PATH, &exe));
    auto syms = differential::read_symbols(GUEST_SYMS_PATH);
    ASSERT_TRUE(syms.count(c.symbol)) << c.symbol;
    for (bool icache : {true, false}) {
        SCOPED_TRACE(icache ? "instruction cache on" : "instruction cache off");
        Outcome in = differential::run(exe, syms[c.symbol], differential::Mode::Interpreted, icache);
        Outcome tr = differential::run(exe, syms[c.symbol], differential::Mode::Translated, icache);
        ASSERT_TRUE(in.finished);
        ASSERT_TRUE(tr.finished);
        EXPECT_GT(in.interpreted, 0u);
        EXPECT_EQ(tr.interpreted, 0u);
        EXPECT_EQ(differential::differences(in, tr), "");
        for (const Check& k : c.checks) EXPECT_EQ(tr.cpu.gpr[k.reg], k.value) << "register " << k.reg;
    }
}

// $5 starts at 10 and the delay slot in the next function adds 1. In the edge case $6 collects the
// delay slots (1 + 4 + 16 + 64) and $7 the code after them (2 + 8 + 32).
INSTANTIATE_TEST_SUITE_P(Programs, Transfers,
                         ::testing::Values(Case{"case_slot_in_next_function", {{5, 11}}},
                                           Case{"case_branch_and_call_at_function_end", {{6, 85}, {7, 42}}},
                                           Case{"case_load_ra_then_jal", {}},
                                           Case{"case_load_ra_then_bltzal", {}},
                                           Case{"case_load_ra_then_bgezal", {}},
                                           Case{"case_load_ra_then_untaken_bltzal", {}}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.symbol + 5); });

}  // namespace
