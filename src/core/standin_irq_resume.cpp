// Stand-in for the interrupt check's resume latches until the check is built: no PC is ever latched.
#include "core/interrupts.h"

__attribute__((weak)) u32 psx_compiled_irq_resume_pc() { return 0; }
__attribute__((weak)) u32 psx_last_irq_check_pc() { return 0; }
