// The program's command line: the input split at NUL bytes into arguments, read by the program's own
// option parser (the machine is not started).
#include <string>
#include <vector>

#define main tessaly_program_main
#include "frontend/main.cpp"
#undef main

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
    Options o;
    parse_options(static_cast<int>(words.size()), argv.data(), &o);
    return 0;
}
