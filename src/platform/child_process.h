// Child programs the system starts and waits for (the trusted decoders and tool chains it hands files to).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Runs `program` (an absolute path; no search) with `args` after its own name, and waits for it without a
// time limit. The child gets the parent's environment, folder, standard output and standard error, reads
// standard input from /dev/null and inherits no other descriptor. Returns false when it could not be
// started, with the system's error number in *spawn_error; otherwise true with its exit status in
// *exit_code (128 plus the signal number when a signal ended it).
bool platform_run_program(const std::filesystem::path& program, const std::vector<std::string>& args, int* exit_code,
                          int* spawn_error);
