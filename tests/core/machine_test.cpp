// The machine's table of devices: every snapshot section has one row, each row writes a section its
// reader takes back unchanged, and a reader refuses a section of the wrong length without changing
// anything.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/test_util.h"
#include "core/memory.h"
#include "devices/machine.h"

namespace {

class MachineTable : public ::testing::Test {
protected:
    void SetUp() override {
        tessaly_test::write_file(dir_ / "bios.bin", std::vector<uint8_t>(512 * 1024, 0));
        setup_.bios_path = (dir_ / "bios.bin").string();
        setup_.cpu = &cpu_;
        std::string error;
        ASSERT_TRUE(machine_start(setup_, &error)) << error;
    }
    std::vector<uint8_t> section(const MachineDevice& d) {
        std::vector<uint8_t> b(d.snapshot_bytes(&cpu_));
        EXPECT_TRUE(d.snapshot_write(&cpu_, b.data(), b.size())) << d.name;
        return b;
    }
    tessaly_test::TempDir dir_;
    MachineSetup setup_;
    CPUState cpu_{};
};

TEST_F(MachineTable, EverySectionOfTheSnapshotOrderHasExactlyOneRow) {
    std::set<uint32_t> types;
    for (uint32_t t : machine_snapshot_order()) {
        EXPECT_TRUE(types.insert(t).second) << t;
        const MachineDevice* d = machine_device_for_section(t);
        ASSERT_NE(d, nullptr) << t;
        EXPECT_EQ(d->section, t);
    }
    EXPECT_EQ(types.size(), machine_devices().size());
    EXPECT_EQ(machine_device_for_section(kSectionNone), nullptr);
    EXPECT_EQ(machine_device_for_section(40), nullptr);
}

TEST_F(MachineTable, EachSectionRoundTripsAndAWrongLengthChangesNothing) {
    memory_get_ram_ptr()[0x1234] = 0x5A;
    cpu_.gpr[4] = 0xCAFEF00Du;
    for (const MachineDevice& d : machine_devices()) {
        SCOPED_TRACE(d.name);
        // A reader may settle what the state derives (the GTE's canonical registers, the MDEC's capped
        // decode age): what it took back once, it writes and takes back unchanged.
        const std::vector<uint8_t> first = section(d);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(d.snapshot_read(&cpu_, first.data(), first.size()));
        const std::vector<uint8_t> before = section(d);
        EXPECT_TRUE(d.snapshot_read(&cpu_, before.data(), before.size()));
        EXPECT_EQ(section(d), before);
        std::vector<uint8_t> longer = before;
        longer.push_back(0);
        // Sections end where their layout says; the dirty-page bitmap takes any whole number of words and
        // the MDEC's section any data behind its payload.
        EXPECT_FALSE(d.snapshot_read(&cpu_, before.data(), before.size() - 1));
        if (d.section != kSectionMdec) { EXPECT_FALSE(d.snapshot_read(&cpu_, longer.data(), longer.size())); }
        EXPECT_FALSE(d.snapshot_read(&cpu_, nullptr, before.size()));
        EXPECT_EQ(section(d), before) << "a refused section changed the state";
    }
    EXPECT_EQ(memory_get_ram_ptr()[0x1234], 0x5A);
    EXPECT_EQ(cpu_.gpr[4], 0xCAFEF00Du);
}

TEST_F(MachineTable, ADiscThatCannotBeReadStopsTheStartWithItsPath) {
    MachineSetup s = setup_;
    s.disc_path = (dir_ / "missing.cue").string();
    std::string error;
    EXPECT_FALSE(machine_start(s, &error));
    EXPECT_NE(error.find("missing.cue"), std::string::npos) << error;
    s.disc_path.clear();
    s.bios_path = (dir_ / "none.bin").string();
    EXPECT_FALSE(machine_start(s, &error));
    EXPECT_NE(error.find("none.bin"), std::string::npos) << error;
}

}  // namespace
