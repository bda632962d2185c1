// The images of the stand-in translator's run: the packed contract program and the contract BIOS.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"
#include "contract_probe.h"

namespace contract_test {

const Images& images() {
    static const Images img = [] {
        Images i;
        std::vector<u8> exe = tessaly_test::read_file(CONTRACT_EXE_PATH);
        if (exe.size() < 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
            ADD_FAILURE() << CONTRACT_EXE_PATH << " is not a PS-X EXE";
            return i;
        }
        auto le32 = [&](size_t o) {
            return u32(exe[o]) | (u32(exe[o + 1]) << 8) | (u32(exe[o + 2]) << 16) | (u32(exe[o + 3]) << 24);
        };
        i.game_load = le32(0x18);
        u32 size = le32(0x1C);
        i.game_text.assign(exe.begin() + 2048, exe.begin() + 2048 + std::min<size_t>(size, exe.size() - 2048));
        i.rom = tessaly_test::read_file(CONTRACT_ROM_PATH);
        return i;
    }();
    return img;
}

}  // namespace contract_test
