#include "common/trace_ref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/test_util.h"

namespace tessaly_test {

uint64_t digest64(const uint8_t* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    h ^= h >> 29;
    return h * 0xC4CEB9FE1A85EC53ull;
}

bool recording_references() {
    const char* v = std::getenv("TESSALY_RECORD_TRACE");
    return v && v[0] == '1';
}

std::vector<std::vector<std::string>> reference_lines(const std::string& relative_path, const std::string& run) {
    std::vector<std::vector<std::string>> out;
    std::istringstream text(read_text(source_dir() / "tests" / relative_path));
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name != run) continue;
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        out.push_back(std::move(f));
    }
    return out;
}

void expect_reference(const std::string& relative_path, const std::string& run, const std::vector<std::string>& lines) {
    if (recording_references()) {
        for (const std::string& l : lines) std::printf("trace-ref: %s %s %s\n", relative_path.c_str(), run.c_str(), l.c_str());
        std::fflush(stdout);
        return;
    }
    std::vector<std::vector<std::string>> want = reference_lines(relative_path, run);
    ASSERT_FALSE(want.empty()) << "no reference lines for " << run << " in tests/" << relative_path;
    EXPECT_EQ(want.size(), lines.size()) << run;
    for (size_t i = 0; i < want.size() && i < lines.size(); ++i) {
        std::string joined;
        for (const std::string& f : want[i]) joined += (joined.empty() ? "" : " ") + f;
        EXPECT_EQ(joined, lines[i]) << run << ", line " << i;
    }
}

std::string hex64(uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

}  // namespace tessaly_test
