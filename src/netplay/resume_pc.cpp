#include "netplay/resume_pc.h"

#include "core/interp.h"
#include "core/traps.h"

namespace {

constexpr uint32_t kBiosRomFirst = 0xBFC00000u, kBiosRomLast = 0xBFCFFFFFu;
// RAM code starts with the kernel's, after its vectors and tables. A machine spends much of a frame in the
// kernel (an event wait spins there until the vblank): a state taken there resumes there, since any other
// address would run the guest on from a place its registers do not belong to.
constexpr uint32_t kKernelCodeFirst = 0x500u;
constexpr uint32_t kRamEnd = 0x200000u;

}  // namespace

bool psx_resumable_pc(uint32_t pc) {
    // The RAM vectors lie below the kernel's code; the ROM's is inside the ROM.
    if (!psx_is_dispatchable(pc) || (pc & 3u) || pc == kExceptionVectorRom) return false;
    if (pc >= kBiosRomFirst && pc <= kBiosRomLast) return true;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= kKernelCodeFirst && phys < kRamEnd;
}
