// The SPU digest's switch: read once per process, on only for the exact value "1", announced once. Each case
// runs in a child forked from a process that has not read it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/test_util.h"
#include "devices/spu.h"
#include "netplay/netplay_state_digest.h"

namespace {

constexpr int kSpuMoved = 1, kAuxMoved = 2, kExtMoved = 4, kRegsMoved = 8;

// In a child process with PSX_RB_SPU_DIG_REGS_ONLY as given: which digests one SPU RAM byte moves (taken
// twice over), and the child's standard error.
int spu_ram_byte_moves(const std::optional<std::string>& value, std::string* err) {
    const tessaly_test::TempDir dir;
    const std::string path = (dir / "spu_switch.err").string();
    const pid_t pid = fork();
    if (pid == 0) {
        if (value) setenv("PSX_RB_SPU_DIG_REGS_ONLY", value->c_str(), 1);
        else unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        if (!std::freopen(path.c_str(), "w", stderr)) _exit(100);
        int moved = 0;
        for (int round = 0; round < 2; ++round) {
            const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest(), ext = netplay_baseline_ext_digest(),
                           regs = netplay_spu_regs_digest();
            spu_get_ram_ptr()[0x4321] ^= 0x10;
            spu_ram_note_written(0x4321, 1);
            moved |= (netplay_spu_digest() != spu ? kSpuMoved : 0) | (netplay_aux_digest() != aux ? kAuxMoved : 0) |
                     (netplay_baseline_ext_digest() != ext ? kExtMoved : 0) |
                     (netplay_spu_regs_digest() != regs ? kRegsMoved : 0);
        }
        std::fflush(stderr);
        _exit(moved);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    *err = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST_ALONE(StateDigest, OnlyTheExactValueOneLeavesSpuRamOut) {
    const std::string announcement =
        "tessaly: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \u2014 skip SPU RAM in spu/aux)\n";
    struct Case {
        std::optional<std::string> value;
        int moved;
        int lines;
    };
    const Case cases[] = {
        {"1", 0, 1},
        {"01", kSpuMoved | kAuxMoved | kExtMoved, 0},
        {"1 ", kSpuMoved | kAuxMoved | kExtMoved, 0},
        {"0", kSpuMoved | kAuxMoved | kExtMoved, 0},
        {std::nullopt, kSpuMoved | kAuxMoved | kExtMoved, 0},
    };
    for (const Case& c : cases) {
        std::string err;
        const std::string shown = c.value ? "\"" + *c.value + "\"" : "unset";
        EXPECT_EQ(spu_ram_byte_moves(c.value, &err), c.moved) << shown;
        EXPECT_EQ(count_of(err, announcement), c.lines) << shown << ": " << err;
    }
}

}  // namespace
