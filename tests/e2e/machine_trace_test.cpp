// The machine's behaviour against recorded references: a trace of every vblank (clock, RAM, VRAM and
// SPU RAM digests) and the bytes of every snapshot section at a few points of a run, translated and
// interpreted. Linked into every end-to-end executable; each runs the cases of its own program. Each
// case is a test of its own (and so a process of its own): an interpreted run must not follow a
// translated one, whose registered text would stay.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/trace_ref.h"
#include "core/poll_forward.h"
#include "e2e_fixture.h"
#include "e2e_trace.h"

namespace {

struct TraceCase {
    const char* program;
    const char* run;
    const char* disc;
    uint32_t vblanks;
    bool interpreted;
    uint32_t save_at_frame;  // snapshot cases: the frame of the snapshot
    bool forward = true;     // the polling fast-forward
    const char* reference = nullptr;  // the run whose reference lines it must match, when not its own
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.run; }

// Pad 1 in the scene: right held from vblank 100 to 139, down from 150 to 159 (active low).
uint16_t scene_pad(uint32_t frame) {
    uint16_t pressed = 0;
    if (frame >= 100 && frame < 140) pressed |= 0x0020;
    if (frame >= 150 && frame < 160) pressed |= 0x0040;
    return static_cast<uint16_t>(~pressed);
}

#ifndef E2E_BENCH0_CUE
#define E2E_BENCH0_CUE ""
#define E2E_BENCH100_CUE ""
#define E2E_BENCH400_CUE ""
#define E2E_BENCH1600_CUE ""
#endif
#ifndef E2E_POLL0_CUE
#define E2E_POLL0_CUE ""
#define E2E_POLL400_CUE ""
#define E2E_COUNTERS_CUE ""
#endif

const TraceCase kTraceCases[] = {
    {"scene", "scene/translated", E2E_DISC_CUE, 200, false, 0},
    {"scene", "scene/interpreted", E2E_DISC_CUE, 200, true, 0},
    {"loader", "loader/translated", E2E_DISC_CUE, 120, false, 0},
    {"loader", "loader/interpreted", E2E_DISC_CUE, 120, true, 0},
    {"bench", "bench0/translated", E2E_BENCH0_CUE, 60, false, 0},
    {"bench", "bench0/interpreted", E2E_BENCH0_CUE, 60, true, 0},
    {"bench", "bench100/translated", E2E_BENCH100_CUE, 60, false, 0},
    {"bench", "bench100/interpreted", E2E_BENCH100_CUE, 60, true, 0},
    {"bench", "bench400/translated", E2E_BENCH400_CUE, 60, false, 0},
    {"bench", "bench400/interpreted", E2E_BENCH400_CUE, 60, true, 0},
    {"bench", "bench1600/translated", E2E_BENCH1600_CUE, 60, false, 0},
    {"bench", "bench1600/interpreted", E2E_BENCH1600_CUE, 60, true, 0},
    // The programs that wait on the hardware's registers, with the fast-forward of their waits and without.
    {"poll", "poll0/translated", E2E_POLL0_CUE, 60, false, 0},
    {"poll", "poll0/translated/unforwarded", E2E_POLL0_CUE, 60, false, 0, false, "poll0/translated"},
    {"poll", "poll0/interpreted", E2E_POLL0_CUE, 60, true, 0},
    {"poll", "poll0/interpreted/unforwarded", E2E_POLL0_CUE, 60, true, 0, false, "poll0/interpreted"},
    {"poll", "poll400/translated", E2E_POLL400_CUE, 60, false, 0},
    {"poll", "poll400/translated/unforwarded", E2E_POLL400_CUE, 60, false, 0, false, "poll400/translated"},
    {"poll", "poll400/interpreted", E2E_POLL400_CUE, 60, true, 0},
    {"poll", "poll400/interpreted/unforwarded", E2E_POLL400_CUE, 60, true, 0, false, "poll400/interpreted"},
    {"counters", "counters/translated", E2E_COUNTERS_CUE, 60, false, 0},
    {"counters", "counters/translated/unforwarded", E2E_COUNTERS_CUE, 60, false, 0, false, "counters/translated"},
    {"counters", "counters/interpreted", E2E_COUNTERS_CUE, 60, true, 0},
    {"counters", "counters/interpreted/unforwarded", E2E_COUNTERS_CUE, 60, true, 0, false, "counters/interpreted"},
    // A call for every primitive, waits that are no pure polls, a routine loaded into RAM, another release.
    {"shapes", "calls/translated", E2E_SHAPESCALLS_CUE, 60, false, 0},
    {"shapes", "calls/interpreted", E2E_SHAPESCALLS_CUE, 60, true, 0},
    {"shapes", "waits/translated", E2E_SHAPESWAITS_CUE, 60, false, 0},
    {"shapes", "waits/translated/unforwarded", E2E_SHAPESWAITS_CUE, 60, false, 0, false, "waits/translated"},
    {"shapes", "waits/interpreted", E2E_SHAPESWAITS_CUE, 60, true, 0},
    {"shapes", "waits/interpreted/unforwarded", E2E_SHAPESWAITS_CUE, 60, true, 0, false, "waits/interpreted"},
    {"shapes", "ramcode/translated", E2E_SHAPESRAMCODE_CUE, 60, false, 0},
    {"shapes", "ramcode/interpreted", E2E_SHAPESRAMCODE_CUE, 60, true, 0},
    {"shapes", "changed/translated", E2E_SHAPESCHANGED_CUE, 60, false, 0},
};

const TraceCase kSnapshotCases[] = {
    {"scene", "scene/translated@30", E2E_DISC_CUE, 31, false, 30},
    {"scene", "scene/translated@120", E2E_DISC_CUE, 121, false, 120},
    {"scene", "scene/interpreted@120", E2E_DISC_CUE, 121, true, 120},
    {"loader", "loader/translated@60", E2E_DISC_CUE, 61, false, 60},
    {"bench", "bench400/translated@30", E2E_BENCH400_CUE, 31, false, 30},
    {"bench", "bench400/interpreted@30", E2E_BENCH400_CUE, 31, true, 30},
    {"shapes", "calls/interpreted@30", E2E_SHAPESCALLS_CUE, 31, true, 30},
    {"shapes", "waits/interpreted@30", E2E_SHAPESWAITS_CUE, 31, true, 30},
    {"shapes", "changed/translated@30", E2E_SHAPESCHANGED_CUE, 31, false, 30},
};

template <size_t N>
std::vector<TraceCase> cases_of_this_program(const TraceCase (&all)[N]) {
    std::vector<TraceCase> out;
    for (const TraceCase& c : all)
        if (std::strcmp(c.program, E2E_PROGRAM) == 0) out.push_back(c);
    return out;
}

std::string case_name(const ::testing::TestParamInfo<TraceCase>& info) {
    std::string n = info.param.run;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

headless::MachineConfig config_for(const TraceCase& c, const tessaly_test::TempDir& cards) {
    headless::MachineConfig config = e2e::machine_config(c.disc, cards.path().string());
    config.interpret_game = c.interpreted;
    return config;
}

headless::RunOptions options_for(const TraceCase& c) {
    headless::RunOptions o;
    o.vblanks = c.vblanks;
    if (std::strcmp(c.program, "scene") == 0) o.pad1 = scene_pad;
    o.save_at_frame = c.save_at_frame;
    return o;
}

class MachineTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(MachineTrace, EveryVblankMatchesTheRecordedTrace) {
    const TraceCase& c = GetParam();
    tessaly_test::TempDir cards;
    poll_forward_set_enabled(c.forward);
    e2e::MachineTrace t = e2e::run_traced(config_for(c, cards), options_for(c));
    poll_forward_set_enabled(true);
    ASSERT_TRUE(t.ok) << t.error;
    // A run recorded as another's is not recorded again.
    if (c.reference && tessaly_test::recording_references()) return;
    tessaly_test::expect_reference("e2e/machine_trace.ref", c.reference ? c.reference : c.run, t.lines);
}

INSTANTIATE_TEST_SUITE_P(Runs, MachineTrace, ::testing::ValuesIn(cases_of_this_program(kTraceCases)), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MachineTrace);

class SnapshotSections : public ::testing::TestWithParam<TraceCase> {};

TEST_P(SnapshotSections, AreByteForByteTheRecordedOnes) {
    const TraceCase& c = GetParam();
    tessaly_test::TempDir cards;
    headless::RunResult r = headless::run_machine(config_for(c, cards), options_for(c));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_FALSE(r.saved.empty());
    std::vector<std::string> lines;
    for (const headless::SnapshotSection& s : r.saved.sections())
        lines.push_back(std::to_string(s.type) + " " + std::to_string(s.bytes.size()) + " " +
                        tessaly_test::hex64(tessaly_test::digest64(s.bytes.data(), s.bytes.size())));
    tessaly_test::expect_reference("e2e/snapshot_sections.ref", c.run, lines);
}

INSTANTIATE_TEST_SUITE_P(Points, SnapshotSections, ::testing::ValuesIn(cases_of_this_program(kSnapshotCases)),
                         case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SnapshotSections);

}  // namespace
