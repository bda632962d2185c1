// The running program as the operating system knows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The longest executable path accepted, in characters; a longer one counts as not known.
inline constexpr int kModulePathCapacity = 1040;

// The file of the running executable; empty when the system cannot say or the path does not fit.
std::filesystem::path platform_module_path();

// Tests run as if the executable were this file (empty: the real one again).
void platform_module_path_set_for_testing(const std::filesystem::path& path);

// When process `pid` of this machine started, as a stamp that differs for a later process given the same
// id: 0 when no such process is running (an ended process not yet reaped counts as ended); empty when the
// system cannot say.
std::optional<uint64_t> platform_process_start_stamp(int64_t pid);
