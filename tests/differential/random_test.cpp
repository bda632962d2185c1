// Seeded random programs (random_program.h) run interpreted and translated, with the instruction cache
// on and off: registers, HI/LO, RAM and cycles must agree exactly. A failing seed prints its program.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "core/dispatch.h"
#include "core/memory.h"
#include "diff_run.h"
#include "random_program.h"
#include RANDOM_SEEDS_HEADER

namespace {

using differential::Mode;
using differential::Outcome;

struct Program {
    differential::Exe exe;
    std::map<std::string, u32> symbols;
};

// The executable and symbol table are loaded on the first call and then shared, so the seeds of
// one test process don't read the files again.
const Program& program() {
    static Program p = [] {
        Program q;
        differential::load_exe(GUEST_EXE_PATH, &q.exe);
        q.symbols = differential::read_symbols(GUEST_SYMS_PATH);
        return q;
    }();
    return p;
}

class RandomProgram : public ::testing::TestWithParam<u32> {};

TEST_P(RandomProgram, InterpretedAndTranslatedRunsAgree) {
    const u32 seed = GetParam();
    const Program& p = program();
    // Translated game code runs only inside the game's text window; beyond it everything is interpreted.
    ASSERT_LE((p.exe.load & 0x1FFFFFu) + p.exe.size, kGameTextEnd)
        << "the programs do not fit the game text window: build fewer seeds at a time";
    auto it = p.symbols.find(random_program::routine_name(seed));
    // This has to stop the test, because it->second is used below and the end iterator must not be
    // dereferenced.
    ASSERT_NE(it, p.symbols.end()) << random_program::routine_name(seed) << " is not in " << GUEST_SYMS_PATH;
    const std::vector<u8> scratch = random_program::scratch_contents(seed);
    // Passed to all four runs, so that they start from the same scratch bytes whatever the run
    // before stored there. The mask turns the address 0x80100000 into the RAM offset 0x100000.
    auto fill = [&] {
        std::memcpy(memory_get_ram_ptr() + (random_program::kScratchAddr & 0x1FFFFFu), scratch.data(), scratch.size());
    };
    // Findings are collected over both cache settings, so a failure shows whether one or both are
    // affected and the program is printed once.
    std::string report;
    for (bool icache : {true, false}) {
        Outcome in = differential::run(p.exe, it->second, Mode::Interpreted, icache, fill);
        Outcome tr = differential::run(p.exe, it->second, Mode::Translated, icache, fill);
        std::string d;
        if (!in.finished) d += "the interpreted run did not return\n";
        if (!tr.finished) d += "the translated run did not return\n";
        // A translated run that fell back to the interpreter would partly compare the interpreter
        // with itself, so a nonzero count fails the seed even if the end states agree.
        if (tr.interpreted) d += "the translated run interpreted " + std::to_string(tr.interpreted) + " instructions\n";
        d += differential::differences(in, tr);
        if (!d.empty()) report += std::string(icache ? "instruction cache on" : "instruction cache off") + ", interpreted vs translated:\n" + d;
    }
    if (!report.empty())
        ADD_FAILURE() << "seed " << seed << "\n" << report << "program:\n" << random_program::program_source(seed);
}

// GoogleTest needs unique parameter names of letters, digits and underscores; seed 4711 becomes
// seed_4711.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomProgram, ::testing::ValuesIn(kRandomProgramSeeds),
                         [](const ::testing::TestParamInfo<u32>& i) { return "seed_" + std::to_string(i.param); });

}  // namespace
