// Emulated vblanks per host second of the scene whose textured quad shows its disc's data (translated, the
// project's BIOS, headless with the software renderer), without mods and with a committed plan of two
// features: the flat quad's colour pair patched from an option at the entry (the patched code then runs in
// the interpreter) and a texture laid over DATA.BIN's first sector. Each figure is the best of the rounds,
// alternating the two, from a fresh boot; it times the vblanks after the first kBootVblanks.
//
//   bench_mods_scene [ROUNDS [VBLANKS]]   (default 3 rounds of 1,200 vblanks)
//
// Pin it to one core for figures that can be compared: taskset -c 2 build/bench/bench_mods_scene
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cdrom/iso_reader.h"
#include "frontend/headless_machine.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_text.h"

#ifdef E2E_BIOS_ROM
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBootVblanks = 120;
constexpr uint32_t kColour = 0x2800C0C0u, kGrey = 0x28C0C0C0u;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_mods_scene: %s\n", why.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Writes the package into <root>/packages: the colour pair's guard found in the executable, the overlay at
// DATA.BIN's first sector with its stock bytes as the expected ones.
void write_package(const fs::path& root, uint32_t* entry) {
    const std::vector<uint8_t> exe = read_all(E2E_SCENE_TEX_EXE);
    if (exe.size() < 0x800) die("cannot read the scene's executable");
    *entry = le32(&exe[0x10]);
    uint32_t colour_at = 0;
    std::string guard;
    for (size_t i = 0x800; i + 8 <= exe.size() && !colour_at; i += 4) {
        const uint32_t lui = le32(&exe[i]), ori = le32(&exe[i + 4]);
        const uint32_t rt = (lui >> 16) & 31;
        if (lui >> 26 == 0x0F && (lui & 0xFFFF) == kColour >> 16 && ori >> 26 == 0x0D && ((ori >> 21) & 31) == rt &&
            ((ori >> 16) & 31) == rt && (ori & 0xFFFF) == (kColour & 0xFFFF)) {
            colour_at = le32(&exe[0x18]) + uint32_t(i - 0x800);
            guard = TessalyV4::hex_bytes(TessalyV4::ModBytes(exe.begin() + long(i), exe.begin() + long(i) + 8));
        }
    }
    if (!colour_at) die("the colour pair is not in the executable");
    PS1::ISOReader reader;
    PS1::ISOFileEntry data;
    uint8_t sector[2048];
    if (!reader.Open(E2E_SCENE_TEX_CUE) || !reader.FindFile("DATA.BIN", data) || !reader.ReadSector(data.lba, sector))
        die("cannot read DATA.BIN");
    std::string disc_sha;
    if (!TessalyV4::sha256_disc_image(E2E_SCENE_TEX_CUE, disc_sha, nullptr)) die("cannot fingerprint the disc");
    std::string texture;
    for (int i = 0; i < 256; ++i) texture += "\xE0\x03";
    const fs::path dir = root / "packages" / "scene.quads" / "1.0.0";
    write(dir / "texture.bin", texture);
    char manifest[4096];
    std::snprintf(manifest, sizeof manifest,
                  "format_version = 5\nid = \"scene.quads\"\nversion = \"1.0.0\"\nname = \"Scene quads\"\n"
                  "[[target]]\ngame_id = \"SCENE\"\ndisc_sha256 = \"%s\"\n"
                  "[[feature]]\nid = \"colour\"\nname = \"Quad colour\"\n"
                  "[[feature]]\nid = \"texture\"\nname = \"Quad texture\"\n"
                  "[[option]]\nfeature = \"colour\"\nid = \"word\"\nlabel = \"Colour word\"\ntype = \"integer\"\n"
                  "min = %u\nmax = %u\nstep = %u\ndefault = %u\n"
                  "[[patch]]\nfeature = \"colour\"\ntarget = \"main_exe\"\naddress = %u\nexpected = \"%s\"\n"
                  "replace_from = { option = \"word\", encoding = \"mips_lui_ori_u32\" }\n"
                  "[[overlay]]\nfeature = \"texture\"\ntarget = \"disc_user\"\noffset = %llu\nfile = \"texture.bin\"\n"
                  "sha256 = \"%s\"\nexpected_sha256 = \"%s\"\n",
                  disc_sha.c_str(), kColour, kGrey, kGrey - kColour, kColour, colour_at, guard.c_str(),
                  static_cast<unsigned long long>(data.lba) * 2048, TessalyV4::fingerprint_text(texture).c_str(),
                  TessalyV4::fingerprint_text(std::string_view(reinterpret_cast<char*>(sector), 512)).c_str());
    write(dir / "manifest.toml", manifest);
    TessalyV4::ModPackage package;
    std::string error;
    if (!TessalyV4::ModPackageManager::read_manifest(dir / "manifest.toml", package, &error)) die(error);
}

// Commits the mods of the root (an empty root: none) for the disc.
void commit(const fs::path& root, uint32_t entry, bool with_mods) {
    std::string error;
    if (!TessalyV4::mod_runtime_initialize(root, "SCENE", entry, E2E_SCENE_TEX_EXE, &error)) die(error);
    TessalyV4::ModPackageManager& m = TessalyV4::mod_runtime_state().manager;
    if (with_mods &&
        !(m.set_feature_enabled("scene.quads", "colour", true, &error) &&
          m.set_feature_enabled("scene.quads", "texture", true, &error) &&
          m.set_feature_option("scene.quads", "colour", "word", std::to_string(kGrey), &error)))
        die(error);
    if (!TessalyV4::mod_runtime_commit(E2E_SCENE_TEX_CUE, &error)) die(error);
    const TessalyV4::ModResolution& plan = TessalyV4::mod_runtime_state().active;
    if (with_mods != (plan.writes.size() == 1 && plan.overlays.size() == 1)) die("the plan is not what was asked for");
}

// One run from a fresh boot: emulated vblanks per host second after the boot.
double run_once(const fs::path& cards, unsigned vblanks) {
    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = E2E_SCENE_TEX_CUE;
    config.card_dir = cards.string();
    headless::RunOptions options;
    options.vblanks = kBootVblanks + vblanks;
    Clock::time_point t0 = Clock::now();
    options.on_vblank = [&](uint32_t frame) {
        if (frame == kBootVblanks) t0 = Clock::now();
    };
    const headless::RunResult r = headless::run_machine(config, options);
    if (!r.ok) die("the machine failed: " + r.error);
    return vblanks / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const unsigned vblanks = argc > 2 ? unsigned(std::max(60, std::atoi(argv[2]))) : 1200;
    const fs::path work = fs::temp_directory_path() / ("tessaly-mods-scene-bench-" + std::to_string(getpid()));
    const fs::path with = work / "mods", without = work / "none", cards = work / "cards";
    fs::create_directories(without);
    fs::create_directories(cards);
    uint32_t entry = 0;
    write_package(with, &entry);
    double best_stock = 0, best_modded = 0;
    for (int i = 0; i < rounds; ++i) {
        commit(without, entry, false);
        best_stock = std::max(best_stock, run_once(cards, vblanks));
        commit(with, entry, true);
        best_modded = std::max(best_modded, run_once(cards, vblanks));
    }
    std::printf("scene, %u vblanks after boot, best of %d: without mods %.0f vblanks/s (%.1fx real time), "
                "with the plan %.0f vblanks/s (%.1fx real time)\n",
                vblanks, rounds, best_stock, best_stock / 60, best_modded, best_modded / 60);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
#else
int main() {
    std::printf("bench_mods_scene: built without the guest programs' discs\n");
    return 0;
}
#endif
