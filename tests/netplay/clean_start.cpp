// Every test of this program starts as if the program had just started, whichever tests ran before it in
// the same process: no match, the display and the decoder at power-on (a movie is a 24-bit display or a
// recent colour decode, which the movie rules of rollback read), the working directory and the environment
// of the program's start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "netplay/netplay_front.h"

extern char** environ;

namespace {

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e)
        if (const char* eq = std::strchr(*e, '=')) vars.emplace(std::string(*e, size_t(eq - *e)), eq + 1);
    return vars;
}

class CleanStart : public testing::EmptyTestEventListener {
public:
    CleanStart() : directory_(std::filesystem::current_path()), environment_(environment()) {}

    void OnTestStart(const testing::TestInfo&) override {
        std::error_code ec;
        std::filesystem::current_path(directory_, ec);
        for (const auto& [name, value] : environment())
            if (!environment_.count(name)) unsetenv(name.c_str());
        for (const auto& [name, value] : environment_) setenv(name.c_str(), value.c_str(), 1);
        psx_netplay_shutdown();
        gpu_reset_state(1);
        mdec_init();
    }

private:
    const std::filesystem::path directory_;
    const std::map<std::string, std::string> environment_;
};

[[maybe_unused]] const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CleanStart);
    return true;
}();

}  // namespace
