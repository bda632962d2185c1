// One guest program run twice from the same start: wholly by the dirty-RAM interpreter (its text marked
// as changed code against a reference that matches nothing, so no translation may run), then translated
// under the dispatcher. Both runs must end with the same registers, the same RAM and the same cycle count.
// cpu_loaded writes code into RAM and patches its own text, so its translated run hands over to the
// interpreter and back in both directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace_ref.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "diff_run.h"
#include "gpu/gpu.h"

#if HAVE_HOST_MODEL
extern "C" u32 guest_compute(u32* out);
#endif

namespace {

constexpr u32 kResultAddr = 0x80180000u;
constexpr u32 kResultMagic = 0x544C5352u;

TEST(Differential, InterpretedAndTranslatedRunsAgree) {
    differential::Exe exe;
    ASSERT_TRUE(differential::load_exe(GUEST_EXE_PATH, &exe));
    differential::Outcome in = differential::run(exe, exe.entry, differential::Mode::Interpreted);
    differential::Outcome tr = differential::run(exe, exe.entry, differential::Mode::Translated);
    ASSERT_TRUE(in.finished) << GUEST_PROGRAM_NAME << " interpreted";
    ASSERT_TRUE(tr.finished) << GUEST_PROGRAM_NAME << " translated";
    EXPECT_GT(in.interpreted, 100u);
    if (std::string(GUEST_PROGRAM_NAME) == "cpu_loaded") {
        // Code written at run time is interpreted inside the translated run, and calls back into
        // translated code from there.
        EXPECT_GT(tr.interpreted, 0u);
        EXPECT_GT(tr.compiled_calls, 0u);
    } else {
        EXPECT_EQ(tr.interpreted, 0u);
    }
    const u32 base = kResultAddr & 0x1FFFFF;
    EXPECT_EQ(differential::le32(&in.ram[base]), kResultMagic);
    EXPECT_EQ(differential::differences(in, tr), "");
#if HAVE_HOST_MODEL
    // Both left the result block the same C code computes on the host.
    std::vector<u32> expect(256);
    expect.resize(guest_compute(expect.data()));
    ASSERT_EQ(differential::le32(&tr.ram[base + 4]), expect.size());
    for (size_t i = 0; i < expect.size(); ++i)
        EXPECT_EQ(differential::le32(&tr.ram[base + 8 + 4 * i]), expect[i]) << "value " << i;
#endif
}

// "<cycles> <RAM> <VRAM> <SPU RAM>" as a run left the machine.
std::string end_state(const differential::Outcome& o) {
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    return std::to_string(o.cycles) + " " + tessaly_test::hex64(tessaly_test::digest64(o.ram.data(), o.ram.size())) +
           " " + tessaly_test::hex64(vram ? tessaly_test::digest64(vram, gpu_get_vram_bytes()) : 0) + " " +
           tessaly_test::hex64(tessaly_test::digest64(spu_get_ram_ptr(), spu_get_ram_bytes()));
}

// Both runs end exactly as recorded, so that work on the clock, the interpreter or the translation's
// runtime shows it changed no emulated cycle (cpu_trace.ref; scripts/record_traces.sh records it again).
TEST(Differential, BothRunsEndAsRecorded) {
    differential::Exe exe;
    ASSERT_TRUE(differential::load_exe(GUEST_EXE_PATH, &exe));
    differential::Outcome in = differential::run(exe, exe.entry, differential::Mode::Interpreted);
    const std::string in_state = end_state(in);
    differential::Outcome tr = differential::run(exe, exe.entry, differential::Mode::Translated);
    ASSERT_TRUE(in.finished && tr.finished);
    tessaly_test::expect_reference("differential/cpu_trace.ref", GUEST_PROGRAM_NAME,
                                   {"interpreted " + in_state, "translated " + end_state(tr)});
}

}  // namespace
