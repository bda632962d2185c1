// tessaly: entry point of the runtime.
//
// Until the windowed front end exists, the program runs the machine headless: it boots the BIOS from the
// reset vector, loads the game from the disc image the player names, runs a number of frames with the
// software renderer and no window, keeps the memory cards in their folder, and can write the last
// displayed picture to a PPM file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "devices/memcard.h"
#include "frontend/headless_machine.h"

namespace {

constexpr const char* kUsage =
    "usage: tessaly [options] [DISC]\n"
    "  DISC                 the game's disc image (.cue, .bin, .iso, .img, .chd); same as --disc\n"
    "  --disc FILE          the game's disc image\n"
    "  --bios FILE          a 512 KiB BIOS image (default: bios/openbios.bin beside the program)\n"
    "  --frames N           run N frames, then stop (default 600; at most 10000000)\n"
    "  --cards DIR          memory-card folder (default: memcards)\n"
    "  --screenshot FILE    write the last displayed picture as a PPM file\n"
    "  --boot-skip          leave out the BIOS start-up screen\n"
    "  --interpret          run the game's code in the interpreter instead of its translation\n"
    "  --disc-speed N       1 real drive speed (default), N > 1 N times faster, 0 accelerated\n"
    "  --version            print the version and exit\n"
    "  --help               print this text and exit\n";

struct Options {
    std::string disc, bios, cards = "memcards", screenshot;
    unsigned long frames = 600;
    int disc_speed = 1;
    bool boot_skip = false;
    bool interpret = false;
};

bool parse_number(const char* text, unsigned long max, unsigned long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
    *out = v;
    return true;
}

// The bundled BIOS image: bios/openbios.bin in the program's folder.
std::string bundled_bios_path(const char* argv0) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::absolute(argv0, ec);
    return (exe.parent_path() / "bios" / "openbios.bin").string();
}

// 0: run, 1: error (message written), 2: done (version or help printed).
int parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tessaly: %s needs a value\n%s", name, kUsage);
                return nullptr;
            }
            return argv[++i];
        };
        if (std::strcmp(a, "--version") == 0) {
            std::printf("tessaly %s\n", TESSALY_VERSION);
            return 2;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::printf("tessaly %s\n%s", TESSALY_VERSION, kUsage);
            return 2;
        } else if (std::strcmp(a, "--boot-skip") == 0) {
            o->boot_skip = true;
        } else if (std::strcmp(a, "--interpret") == 0) {
            o->interpret = true;
        } else if (std::strcmp(a, "--disc") == 0 || std::strcmp(a, "--bios") == 0 ||
                   std::strcmp(a, "--cards") == 0 || std::strcmp(a, "--screenshot") == 0) {
            const char* v = value(a);
            if (!v) return 1;
            std::string& target = a[2] == 'd' ? o->disc : a[2] == 'b' ? o->bios : a[2] == 'c' ? o->cards
                                                                                                  : o->screenshot;
            target = v;
        } else if (std::strcmp(a, "--frames") == 0) {
            const char* v = value(a);
            if (!v) return 1;
            if (!parse_number(v, 10000000, &o->frames) || o->frames == 0) {
                std::fprintf(stderr, "tessaly: --frames takes a whole number from 1 to 10000000, not \"%s\"\n", v);
                return 1;
            }
        } else if (std::strcmp(a, "--disc-speed") == 0) {
            const char* v = value(a);
            if (!v) return 1;
            unsigned long n = 0;
            if (!parse_number(v, 64, &n)) {
                std::fprintf(stderr, "tessaly: --disc-speed takes a whole number from 0 to 64, not \"%s\"\n", v);
                return 1;
            }
            o->disc_speed = static_cast<int>(n);
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "tessaly: unknown option %s\n%s", a, kUsage);
            return 1;
        } else if (o->disc.empty()) {
            o->disc = a;
        } else {
            std::fprintf(stderr, "tessaly: more than one disc image named (%s and %s)\n", o->disc.c_str(), a);
            return 1;
        }
    }
    if (o->bios.empty()) o->bios = bundled_bios_path(argv[0]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    Options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed == 2) return 0;
    if (parsed == 1) return 1;

    std::printf("tessaly %s\n", TESSALY_VERSION);
    if (opt.disc.empty()) std::printf("tessaly: no disc image named; the BIOS runs without a disc\n");
    if (!opt.cards.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(opt.cards, ec);
        if (ec) {
            std::fprintf(stderr, "tessaly: cannot create the memory-card folder %s: %s\n", opt.cards.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }

    headless::MachineConfig config;
    config.bios_path = opt.bios;
    config.disc_path = opt.disc;
    config.card_dir = opt.cards;
    config.disc_speed_divisor = opt.disc_speed;
    config.boot_skip = opt.boot_skip;
    config.interpret_game = opt.interpret;
    headless::RunOptions run;
    run.vblanks = static_cast<uint32_t>(opt.frames);

    const headless::RunResult r = headless::run_machine(config, run);
    // The run flushed the cards at its end; one that still holds unsaved changes ends the program with 1.
    const bool cards_lost = memcard_report_unsaved() > 0;
    if (!r.ok) {
        std::fprintf(stderr, "tessaly: %s\n", r.error.c_str());
        return 1;
    }
    uint32_t w = 0, h = 0;
    headless::display_picture(&w, &h);
    std::printf("tessaly: ran %u frames; picture %ux%u, hash %016llx; sound in %llu of %llu frames\n", r.frames,
                w, h, static_cast<unsigned long long>(headless::display_picture_hash()),
                static_cast<unsigned long long>(r.audio.nonzero_frames),
                static_cast<unsigned long long>(r.audio.frames));
    if (!opt.screenshot.empty()) {
        std::string error;
        if (!headless::write_display_ppm(opt.screenshot, &error)) {
            std::fprintf(stderr, "tessaly: the picture is not written: %s\n", error.c_str());
            return 1;
        }
        std::printf("tessaly: picture written to %s\n", opt.screenshot.c_str());
    }
    return cards_lost ? 1 : 0;
}
