// Random MIPS I programs for the differential test: one routine per seed, in GNU assembler text, with
// registers seeded with edge values, a scratch buffer, bounded loops, forward branches, jump tables,
// calls (JAL, JALR, BLTZAL, BGEZAL) into leaf functions, every load and store width, multiply and
// divide with early MFHI/MFLO, and the division edges. The same seed always gives the same text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace random_program {

// Every routine reads and writes only this buffer and its own stack frame.
inline constexpr std::uint32_t kScratchAddr = 0x80100000u;
inline constexpr std::uint32_t kScratchBytes = 1024;

// Name of the routine of a seed ("rand_<seed>").
std::string routine_name(std::uint32_t seed);

// The routine of a seed and its leaf functions (text and data sections).
std::string program_source(std::uint32_t seed);

// A whole assembly file with the routines of the seeds.
std::string file_source(const std::vector<std::uint32_t>& seeds);

// The scratch buffer's contents before a run of the seed's routine (kScratchBytes bytes).
std::vector<std::uint8_t> scratch_contents(std::uint32_t seed);

}  // namespace random_program
