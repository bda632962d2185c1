// Recorded references of the machine's behaviour: digests of memory and snapshot sections kept in small
// text files under tests/, one line per value set ("<run> <fields...>", '#' starts a comment). A test
// compares what it measures with its lines; with TESSALY_RECORD_TRACE=1 it prints them instead
// ("trace-ref: <file> <run> <fields...>"), and scripts/record_traces.sh rewrites the files from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly_test {

// A 64-bit digest of a byte range, eight bytes a step (cheap enough to take at every vblank).
uint64_t digest64(const uint8_t* p, size_t n);

bool recording_references();

// The fields of every line of run in the file (path relative to tests/), in file order.
std::vector<std::vector<std::string>> reference_lines(const std::string& relative_path, const std::string& run);

// Compares the lines measured for run with the file's (all of them, in order), or prints them while
// recording. Each line is its fields joined by single spaces.
void expect_reference(const std::string& relative_path, const std::string& run, const std::vector<std::string>& lines);

std::string hex64(uint64_t v);

}  // namespace tessaly_test
