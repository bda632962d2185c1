// Runs a guest routine of a PS-X EXE twice from the same start, wholly interpreted and translated
// under the dispatcher, and compares what the two runs leave: registers, HI/LO, RAM and cycles.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace differential {

inline constexpr u32 kStopAddr = 0x80000F00u;
inline constexpr u32 kStackTop = 0x801FFF00u;

struct Exe {
    std::vector<u8> bytes;
    u32 entry = 0, load = 0, size = 0;
};

// Reads a PS-X EXE; fails the current test and answers false when it is not one.
bool load_exe(const std::string& path, Exe* out);
// nm output of the program: symbol name to address.
std::map<std::string, u32> read_symbols(const std::string& path);

struct Outcome {
    CPUState cpu{};
    std::vector<u8> ram;
    u64 cycles = 0;
    u64 interpreted = 0;     // instructions the interpreter ran
    u64 compiled_calls = 0;  // calls from interpreted code that ran translated code
    bool finished = false;   // returned to the stop address with the stack as it was
};

enum class Mode { Interpreted, Translated };

// Loads the image into fresh RAM and calls entry as one guest call. An interpreted run holds the
// text as changed code against a reference that matches nothing, so no translation may run; a
// translated run registers the true text. prepare runs after the image is loaded and before the call
// (it fills data the routine reads).
Outcome run(const Exe& exe, u32 entry, Mode mode, bool icache = true, const std::function<void()>& prepare = {});

// What differs between two runs, one line each; empty when they agree.
std::string differences(const Outcome& a, const Outcome& b);

u32 le32(const u8* p);

}  // namespace differential
