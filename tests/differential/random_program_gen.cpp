// Writes the random programs of a set of seeds as one assembly file, and the seed list as a header
// for the test that runs them.
//
//   random_program_gen --seeds LIST --asm FILE.S --header FILE.h
//
// LIST is a comma-separated list of seeds and ranges FIRST-LAST ("1-32,4711").
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "random_program.h"

namespace {

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "random_program_gen: %s\n", msg.c_str());
    std::exit(1);
}

bool parse_seed(const std::string& s, std::uint32_t* out) {
    // The digit test refuses signs and spaces, which strtoull would accept. Ten digits are at most
    // 9,999,999,999, which fits 64 bits, so the comparison below sees the true value: 4294967295
    // passes, while 4294967296 has a valid length but is refused.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

std::vector<std::uint32_t> parse_seeds(const std::string& list) {
    std::vector<std::uint32_t> seeds;
    std::stringstream ss(list);
    std::string part;
    while (std::getline(ss, part, ',')) {
        // The split is at the first dash, so "1-2-3" leaves "2-3" as the upper end, which
        // parse_seed refuses. A part without a dash is a range of one seed; an empty part, as in
        // "1,,2", ends the program.
        size_t dash = part.find('-');
        std::uint32_t lo = 0, hi = 0;
        if (dash == std::string::npos) {
            if (!parse_seed(part, &lo)) die("bad seed " + part);
            hi = lo;
        } else if (!parse_seed(part.substr(0, dash), &lo) || !parse_seed(part.substr(dash + 1), &hi) || hi < lo) {
            die("bad seed range " + part);
        }
        // The counter is 64 bits wide because hi may be 4294967295: a 32-bit counter would wrap to
        // 0 there and the loop would never end.
        for (std::uint64_t s = lo; s <= hi; ++s) seeds.push_back(static_cast<std::uint32_t>(s));
    }
    if (seeds.empty()) die("no seeds");
    return seeds;
}

void write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // The text may still sit in the stream's buffer, so the flush has to come before the check. A
    // failed open or insertion leaves the stream failed too, so this one test covers them all.
    if (!f.flush()) die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    std::string list, asm_path, header_path;
    // Options are taken in pairs, and the bound keeps argv[i + 1] on a real argument.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--seeds") list = argv[i + 1];
        else if (k == "--asm") asm_path = argv[i + 1];
        else if (k == "--header") header_path = argv[i + 1];
        else die("unknown option " + k);
    }
    if (list.empty() || asm_path.empty() || header_path.empty())
        die("usage: random_program_gen --seeds LIST --asm FILE.S --header FILE.h");
    std::vector<std::uint32_t> seeds = parse_seeds(list);
    write(asm_path, random_program::file_source(seeds));
    std::string h = "// Seeds of the random programs in this build, made by random_program_gen.\n#pragma once\n"
                    "#include <cstdint>\ninline constexpr std::uint32_t kRandomProgramSeeds[] = {";
    // Sixteen seeds go on a line: entry 0 opens the first, entries 1 to 15 follow a comma and a
    // space, and entry 16 starts the next line.
    for (size_t i = 0; i < seeds.size(); ++i) h += (i == 0 ? "\n    " : i % 16 ? ", " : ",\n    ") + std::to_string(seeds[i]);
    h += "\n};\n";
    write(header_path, h);
    return 0;
}
