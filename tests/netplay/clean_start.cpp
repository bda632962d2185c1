// Every test of this program starts as if the program had just started: the environment as it was then.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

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
    CleanStart() : start_(environment()) {}
    void OnTestStart(const testing::TestInfo&) override {
        for (const auto& [name, value] : environment())
            if (!start_.count(name)) unsetenv(name.c_str());
        for (const auto& [name, value] : start_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    const std::map<std::string, std::string> start_;
};

const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new CleanStart);
    return true;
}();

}  // namespace
