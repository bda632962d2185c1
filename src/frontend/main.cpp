// tessaly: entry point of the runtime.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaly %s\n", TESSALY_VERSION);
            return 0;
        }
    }
    std::printf("tessaly %s\n", TESSALY_VERSION);
    std::fprintf(stderr, "tessaly: no machine is built yet\n");
    return 1;
}
