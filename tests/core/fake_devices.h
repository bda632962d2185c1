// A scripted SIO device for the core tests: it reports one programmable event and records every step
// the cycle clock gives it. It replaces the SIO stand-in in the core test executable.
#pragma once

#include <cstdint>
#include <vector>

namespace fake_sio {
// Clock value of the next event, or UINT64_MAX for none. The event is forgotten once reached.
extern uint64_t event_at;
extern std::vector<uint32_t> steps;
extern uint32_t seq;
extern int card_active;
// Called at every step the clock gives the device (in a service pass), when set.
extern void (*on_step)();
void reset();
}  // namespace fake_sio
