// The program's command line: the input split at NUL bytes into arguments, read by the start-up's option
// parser (nothing else of start-up runs).
#include <string>
#include <vector>

#include "frontend/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"tessaly"};
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(data[i]));
        }
    }
    words.push_back(cur);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    StartupState st;
    psx_netplay_config_defaults(&st.netplay);
    startup_parse_command_line(static_cast<int>(words.size()), argv.data(), &st);
    return 0;
}
