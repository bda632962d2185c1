// A machine for the save-state tests: a blank 512 KiB BIOS image, no disc, the software renderer, started
// through the device table as machine construction starts it. No guest code runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "devices/machine.h"

inline void start_test_machine(const tessaly_test::TempDir& dir, CPUState* cpu) {
    tessaly_test::write_file(dir / "bios.bin", std::vector<uint8_t>(512 * 1024, 0));
    MachineSetup setup;
    setup.bios_path = (dir / "bios.bin").string();
    setup.cpu = cpu;
    std::string error;
    ASSERT_TRUE(machine_start(setup, &error)) << error;
}
