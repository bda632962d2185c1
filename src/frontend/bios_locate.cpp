/*
 * Decides which BIOS image a run uses and activates the compiled back end that belongs to it.
 * Files are recognised by content: size and CRC32 must equal those of a registered back end,
 * whatever the file is called. For a normal start, a path from the command line or the cached one
 * is tried first, then the bundled image, then a file picker. A match session goes another way,
 * which only finds a path and neither activates a back end nor asks the player.
 */
#include "frontend/bios_locate.h"

#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/runtime_paths.h"
#include "cdrom/crc32.h"
#include "core/dispatch.h"
#include "frontend/frontend_settings.h"
#include "frontend/runtime_prompts.h"
#include "platform/user_file.h"

#ifndef TESSALY_RETAIL_BIOS_CRC32
#define TESSALY_RETAIL_BIOS_CRC32 0x37157331u
#endif

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kValidatedRetailBiosCrc32 = TESSALY_RETAIL_BIOS_CRC32;
// No BIOS image is this large; a bigger file is not read to compute a checksum nothing can match.
constexpr uint64_t kBiosFileReadMax = 16u << 20;

// Retail discovery: every name in every folder of one level before the next level up.
constexpr const char* kSubdirs[] = {"bios", "", "system", "firmware", "tessaly/bios", "tessaly-v4/bios"};
// Several spellings are listed because file names are case-sensitive on many file systems.
constexpr const char* kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                  "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};

const char* kPickerDash = " \xE2\x80\x94 ";

// The error_code overload makes a failed lookup, such as a folder without access, count as absent
// instead of throwing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

fs::path canonical_or_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? absolute_or_same(p) : c;
}

// Calls fn for each registered back end until it returns false. Entries without an image are
// skipped, so callers may use b->image unchecked. The first call below must stay ahead of the
// loop, which could otherwise see an unfilled registry.
template <typename Fn>
void for_each_backend(Fn fn) {
    psx_bios_has_selectable();  // the registry is filled on first use
    for (u32 i = 0; i < psx_bios_registry_count && i < kBiosRegistryCapacity; ++i) {
        const BiosBackend* b = psx_bios_registry[i];
        if (b && b->image && !fn(b)) return;
    }
}

bool registry_empty() {
    bool any = false;
    for_each_backend([&](const BiosBackend*) {
        any = true;
        return false;
    });
    return !any;
}

// True means a non-empty file whose size is known. Above kBiosFileReadMax the result is still true
// but crc is left as the caller set it, so callers start it at 0 and depend on the size comparison
// to reject the file.
bool file_crc(const fs::path& path, uint32_t* crc, uint64_t* size) {
    std::FILE* f = platform_open_regular_file(path, nullptr);
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long end = ok ? std::ftell(f) : -1;
    ok = end >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) *size = static_cast<uint64_t>(end);
    if (ok && *size >= 1 && *size <= kBiosFileReadMax) {
        std::vector<uint8_t> bytes(static_cast<size_t>(*size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (ok) *crc = crc32_compute(bytes.data(), bytes.size());
    }
    std::fclose(f);
    return ok && *size >= 1;
}

// A retail image (not the open BIOS) that the build accepts; with no back ends at all, the validated dump.
bool accepted_retail_dump(const fs::path& file) {
    if (!is_regular(file)) return false;
    // Without back ends there is nothing to match against, so size and checksum are compared with
    // the fixed retail values instead.
    if (registry_empty()) {
        uint32_t crc = 0;
        uint64_t size = 0;
        return file_crc(file, &crc, &size) && size == kRetailBiosBytes && crc == validated_retail_bios_crc32();
    }
    const BiosBackend* b = bios_backend_for_file(file);
    return b && !b->image->built_in;
}

}  // namespace

namespace {
uint32_t s_retail_crc_override = 0;
// A separate flag, so that 0 can be used as an override too.
bool s_retail_crc_overridden = false;
}  // namespace

uint32_t validated_retail_bios_crc32() {
    return s_retail_crc_overridden ? s_retail_crc_override : kValidatedRetailBiosCrc32;
}

void bios_locate_set_retail_crc_for_testing(uint32_t crc) {
    s_retail_crc_override = crc;
    s_retail_crc_overridden = true;
}

// Tries the text as given, then through resolve_bios_rom, then in the executable's folder and
// those above it. Null or empty text gives an empty path. When nothing is found the text itself
// comes back, so a caller must still check that the result exists.
fs::path resolve_bios_path(const char* text, const char* argv0) {
    if (!text || !*text) return {};
    const fs::path t(text);
    if (path_exists(t)) return absolute_or_same(t);
    if (const fs::path r = TessalyV4::resolve_bios_rom(t); r != t) return absolute_or_same(r);
    // A full path that names nothing is not looked for elsewhere.
    if (t.is_absolute()) return t;
    // From here on t is relative, which the joins below need: joining an absolute path to a folder
    // would discard the folder.
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (const fs::path d = find_upward(exe_dir, t); !d.empty()) return d / t;
    // Climbs to the root: from /opt/game/bin it tries that folder, /opt/game, /opt and /. An
    // unchanged result from resolve_bios_rom counts as a miss.
    for (fs::path level = absolute_or_same(exe_dir);;) {
        const fs::path candidate = level / t;
        if (const fs::path r = TessalyV4::resolve_bios_rom(candidate); r != candidate && path_exists(r)) return r;
        const fs::path parent = level.parent_path();
        if (parent.empty() || parent == level) break;
        level = parent;
    }
    if (const fs::path d = find_upward(exe_dir, fs::path("tessaly-v4") / t); !d.empty()) return d / "tessaly-v4" / t;
    return t;
}

// Null when the file cannot be read or matches no back end. size_out is set whenever a size above
// 0 was found, even if reading then failed; crc_out is set only after file_crc succeeds.
const BiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
    uint32_t crc = 0;
    uint64_t size = 0;
    const bool read = file_crc(path, &crc, &size);
    if (size_out && size) *size_out = size;
    if (!read) return nullptr;
    if (crc_out) *crc_out = crc;
    const BiosBackend* match = nullptr;
    for_each_backend([&](const BiosBackend* b) {
        if (b->image->rom_size == size && b->image->crc32 == crc) match = b;
        return match == nullptr;
    });
    return match;
}

std::string bios_accepted_images() {
    std::string list;
    for_each_backend([&](const BiosBackend* b) {
        if (b->image->built_in) return true;
        if (!list.empty()) list += ", ";
        list += std::string(b->image->id ? b->image->id : "?") + " (" + std::to_string(b->image->rom_size / 1024) +
                " KB)";
        return true;
    });
    return list.empty() ? "(this build ships its own BIOS)" : list;
}

// A match is activated at once, so a true result means the back end is already in place. Calling
// this merely to test a file would change the active BIOS.
bool validate_bios_for_launch(const fs::path& path) {
    uint32_t crc = 0;
    uint64_t size = 0;
    if (const BiosBackend* b = bios_backend_for_file(path, &crc, &size)) return psx_bios_activate(b) != 0;
    // A folder, FIFO or device is named for what it is, not shown as an image of 0 bytes.
    std::string why;
    // Opened again only to learn why it failed; a file that opens goes on to the mismatch message.
    if (std::FILE* f = platform_open_regular_file(path, &why)) {
        std::fclose(f);
    } else if (!why.empty()) {
        launcher_warning("BIOS Mismatch", "That BIOS cannot be read: " + why + ".\n\nThis build accepts: " +
                                              bios_accepted_images());
        return false;
    }
    char text[512];
    // snprintf cuts the message at 511 characters if the list of accepted images is long.
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

// The nearest level wins. Each of the 36 folder and name pairs per level is checked by content, so
// a wrong file with a fitting name does not end the search. Nothing is activated.
fs::path discover_retail_bios_near(const char* argv0) {
    for (fs::path level = exe_dir_from_argv(argv0); !level.empty();) {
        for (const char* sub : kSubdirs) {
            const fs::path folder = *sub ? level / sub : level;
            for (const char* name : kNames)
                if (accepted_retail_dump(folder / name)) return canonical_or_absolute(folder / name);
        }
        const fs::path parent = level.parent_path();
        if (parent.empty() || level == level.root_path() || parent == level) break;
        level = parent;
    }
    return {};
}

// A non-empty result always comes with its back end activated, through validate_bios_for_launch or
// the bundled branch. An empty one means that no BIOS was settled on.
fs::path resolve_bios_for_runtime(const char* command_line, const char* argv0, bool command_line_given) {
    const BiosBackend* bundled = psx_bios_bundled();
    const bool selectable = psx_bios_has_selectable() != 0;
    const bool use_bundled = bundled && s_openbios_allowed;

    // Call this only when use_bundled is true, since the warning reads bundled->image. Activation
    // comes last in the condition, so an image that does not match leaves the active back end
    // alone.
    auto bundled_branch = [&]() -> fs::path {
        const fs::path p = resolve_bios_path(s_bundled_bios_rel.empty() ? nullptr : s_bundled_bios_rel.c_str(), argv0);
        if (!p.empty() && path_exists(p) && bios_backend_for_file(p) == bundled && psx_bios_activate(bundled)) return p;
        launcher_warning("Bundled BIOS Missing",
                         std::string("This build ships its own BIOS (") +
                             (bundled->image->id ? bundled->image->id : "?") +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             (s_bundled_bios_rel.empty() ? "(default path)" : s_bundled_bios_rel) +
                             "\n\nReinstall or rebuild.");
        return {};
    };
    if (!selectable && use_bundled) {
        const fs::path p = bundled_branch();
        // A build that carries only its own BIOS plays on it whatever was chosen: the player is told so.
        if (!p.empty() && command_line && command_line_given && *command_line) {
            const fs::path chosen = resolve_bios_path(command_line, argv0);
            std::error_code ec;
            // Compares the files rather than the spelling, so a link to the bundled image is not
            // reported. A chosen path that does not exist is.
            if (!chosen.empty() && !fs::equivalent(chosen, p, ec))
                std::fprintf(stderr, "tessaly: this build runs only its bundled BIOS (%s); %s is not used\n",
                             p.c_str(), chosen.c_str());
        }
        return p;
    }

    fs::path candidate;
    // A command-line path that names nothing does not fall back to the cached one; the run goes on
    // to the bundled image or the picker.
    if (command_line && command_line_given && *command_line) {
        candidate = resolve_bios_path(command_line, argv0);
    } else if (const fs::path cached = read_cached_path(argv0, kBiosSidecar); !cached.empty() && path_exists(cached)) {
        candidate = cached;
    }
    if (!candidate.empty() && path_exists(candidate)) {
        if (validate_bios_for_launch(candidate)) return candidate;
        // The player has already been warned about the rejected file. Without a permitted bundled
        // BIOS the start ends here and the picker is not opened.
        if (!(s_openbios_allowed && bundled)) return {};
    }
    if (use_bundled) return bundled_branch();
    // With no back ends the picker could only reject whatever was chosen.
    if (registry_empty()) {
        launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                         "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & "
                         "rebuild in the launcher. After that succeeds, open this same shortcut again \xE2\x80\x94 it "
                         "starts the game from build-release/ (where bios/, mods/, and settings live).\n\nOr run "
                         "build-release/<game>.exe directly.");
        return {};
    }

    const std::string accepted = bios_accepted_images();
    const std::string& name = s_picker_game_name;
    launcher_info(name + kPickerDash + "PlayStation BIOS needed",
                  name + " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next window, "
                         "select your PlayStation BIOS dump. This build requires the exact image it was compiled "
                         "from: " +
                      accepted +
                      ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                      "legally obtain it.\n\n(This is NOT the game disc \xE2\x80\x94 that is asked for next.)");
    const std::vector<PlatformFileFilter> filters = {{"PlayStation BIOS (*.bin)", "*.bin"}, {"All Files (*.*)", "*.*"}};
    // A rejected file brings the picker up again, until one is accepted or none is chosen. The
    // path is cached only after it has been validated.
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(name + kPickerDash + "Step 1 of 2: select PlayStation BIOS (" + accepted + ")", filters,
                               &chosen, "--bios"))
            return {};
        if (validate_bios_for_launch(chosen)) {
            write_cached_path(argv0, kBiosSidecar, chosen);
            return chosen;
        }
    }
}

// True means that the session names a BIOS known here, and out is then written; on false it is
// left untouched. For "openbios" the path is empty.
bool resolve_match_session_bios_path(const fs::path& current, const char* command_line, const char* argv0,
                                     fs::path* out) {
    if (!out || g_lnch_session_bios.empty()) return false;
    if (g_lnch_session_bios == "openbios") {
        out->clear();
        return true;
    }
    if (g_lnch_session_bios != "scph1001") return false;
    // Any accepted image that is not built in passes, judged by content. The current path is tried
    // first, then the command line, the cached path and the folders near the executable.
    auto retail = [](const fs::path& p) {
        if (p.empty() || !path_exists(p)) return false;
        const BiosBackend* b = bios_backend_for_file(p);
        return b && !b->image->built_in;
    };
    fs::path found;
    if (retail(current)) {
        found = current;
    } else if (command_line && *command_line && retail(resolve_bios_path(command_line, argv0))) {
        found = resolve_bios_path(command_line, argv0);
    } else if (const fs::path cached = read_cached_path(argv0, kBiosSidecar); retail(cached)) {
        found = cached;
    } else {
        found = discover_retail_bios_near(argv0);
    }
    *out = found;
    // True even when the search found nothing, so the caller must check for an empty path.
    return true;
}
