/*
 * Settles which disc image a run mounts and whether it can start the game.
 * resolve_disc_for_runtime goes through its sources in order and hands each candidate to
 * validate_disc_for_launch, which tells the player the verdict of check_disc_for_launch. That
 * check normalises the path first, then opens, identifies and probes the normalised file, so the
 * verdict is about the file that will be mounted. A refusal stops the candidate, while a warning
 * is only shown. read_boot_program serves both the probe, which needs just the header, and
 * disc_boot_program_file, which needs the whole program.
 */
#include "frontend/disc_locate.h"

#include <cctype>
#include <cstring>
#include <system_error>

#include "base/runtime_paths.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/disc_identity.h"
#include "cdrom/iso_reader.h"
#include "core/ps1_exe.h"
#include "frontend/frontend_settings.h"
#include "frontend/runtime_prompts.h"

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 0x7F become where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The error_code overload makes a failed query count as absent instead of throwing.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The raw .bin keeps only the data; the swap is safe when the sheet holds nothing more than that file read
// from its first sector: one data track at INDEX 01 00:00:00 of the only FILE, which is this .bin.
bool sheet_is_whole_single_data_track(const fs::path& cue, const fs::path& bin) {
    const TessalyV4::CueSheet sheet = TessalyV4::parse_cue_sheet(cue);
    // A sheet that cannot be read says nothing of its tracks: it is kept, and refused with its reason.
    if (!sheet.read_ok) return false;
    if (sheet.files.size() != 1 || sheet.tracks.size() != 1) return false;
    const TessalyV4::CueTrack& t = sheet.tracks.front();
    // An INDEX 00 equal to INDEX 01 is let through, since a pregap of no length moves nothing.
    if (t.audio || t.file_index != 0 || t.index1 != 0 || (t.has_index0 && t.index0 != t.index1)) return false;
    std::error_code ec;
    // Compares the files themselves and not their spelling, so a relative path or other letter
    // case still matches. An error yields false, which keeps the sheet.
    return fs::equivalent(sheet.files.front().path, bin, ec);
}

const char* kDash = " \xE2\x80\x94 ";

// A track placed at or past the image's end cannot be read: the file was cut short.
std::string track_table_fault(PS1::ISOReader& iso) {
    const uint32_t sectors = iso.GetSectorCount();
    // Tracks count from 1, and the first misplaced one is reported. With 1000 sectors the last
    // readable one is 999, so a track starting at 1000 already fails.
    for (size_t n = 1; n <= iso.TrackCount(); ++n) {
        const uint32_t start = iso.TrackStartLBA(static_cast<int32_t>(n));
        if (start >= sectors)
            return "The image ends at sector " + std::to_string(sectors) + ", but its track table places track " +
                   std::to_string(n) + " at sector " + std::to_string(start) + ": the file is shorter than the disc.";
    }
    return {};
}

// Why an open image cannot start the game, or empty.
std::string boot_fault(PS1::ISOReader& iso) {
    // Runs before the program is looked for, so that a shortened image is reported as such and not
    // as a missing or unreadable program.
    if (std::string why = track_table_fault(iso); !why.empty()) return why;
    BootProgram boot;
    std::string why;
    if (!read_boot_program(iso, false, &boot, &why)) return why;
    return {};
}

// The data file beside a cue sheet: its stem with ".bin", then ".BIN", then the same name in any letter case
// (the file systems the sheets come from ignore case).
fs::path sibling_bin(const fs::path& cue) {
    for (const char* ext : {".bin", ".BIN"}) {
        fs::path bin = cue;
        bin.replace_extension(ext);
        if (is_file(bin)) return bin;
    }
    // Reached only when neither direct spelling exists. Both sides are put in upper case, so
    // Game.cue finds gAmE.Bin.
    const std::string want = upper(cue.stem().string() + ".bin");
    std::error_code ec;
    // Opening or advancing the iterator reports through ec, and an error ends the scan as if
    // nothing matched.
    for (fs::directory_iterator it(cue.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        // A separate error code keeps one entry that cannot be queried from ending the whole scan
        // through ec.
        if (it->is_regular_file(fec) && upper(it->path().filename().string()) == want) return it->path();
    }
    return {};
}

}  // namespace

// Fills *reason only on failure. *out may be partly filled by then, so callers must go by the
// return value.
bool read_boot_program(PS1::ISOReader& iso, bool whole_file, BootProgram* out, std::string* reason) {
    PS1::ISOFileEntry cnf_entry;
    if (!iso.FindFile("SYSTEM.CNF", cnf_entry)) {
        *reason = "The disc has no SYSTEM.CNF, so the console cannot find the game's program on it.";
        return false;
    }
    // One sector's worth of text is read, and the buffer is then cut to the bytes delivered. If
    // nothing was read the text is empty and the search for BOOT fails below.
    std::vector<uint8_t> cnf(2048);
    cnf.resize(static_cast<size_t>(iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size())));
    const std::string text(cnf.begin(), cnf.end());
    const size_t boot = text.find("BOOT");
    // The colon must stand on the BOOT line itself, otherwise one from a later line would be
    // taken. A last line without a line break is accepted.
    const size_t colon = boot == std::string::npos ? boot : text.find(':', boot);
    const size_t eol = boot == std::string::npos ? boot : text.find_first_of("\r\n", boot);
    if (boot == std::string::npos || colon == std::string::npos || (eol != std::string::npos && colon > eol)) {
        *reason = "SYSTEM.CNF on the disc names no boot program.";
        return false;
    }
    size_t start = colon + 1;
    while (start < text.size() && (text[start] == '\\' || text[start] == '/')) ++start;
    // For "BOOT = cdrom:\SLUS_000.01;1" the start lies after the backslash and the end at the
    // semicolon, which gives SLUS_000.01. A line with nothing after the colon gives an empty name,
    // refused below.
    const size_t end = text.find_first_of(";\r\n \t", start);
    out->name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    PS1::ISOFileEntry exe;
    if (out->name.empty() || !iso.FindFile(out->name, exe)) {
        *reason = "The boot program " + out->name + " that SYSTEM.CNF names is not on the disc.";
        return false;
    }
    // The size is the disc's word: a program larger than its header and all of RAM is no program.
    if (exe.size < Tessaly::kPsxExeMinFileBytes || exe.size > Tessaly::kPsxExeHeaderBytes + Tessaly::kPsxExeMaxPayloadBytes) {
        *reason = "The boot program " + out->name + " has a size (" + std::to_string(exe.size) +
                  " bytes) that no PS-X EXE program has.";
        return false;
    }
    // The size limits above have already bounded this allocation.
    const uint32_t want = whole_file ? exe.size : static_cast<uint32_t>(Tessaly::kPsxExeHeaderBytes);
    out->bytes.assign(want, 0);
    Tessaly::PS1ExeHeader header{};
    // Stands as the reason when the read falls short, because validate_header is not called then.
    std::string why = "it cannot be read";
    const bool read = iso.ReadFile(out->name, out->bytes.data(), want) == want;
    // Copied out rather than cast in place, so the header is properly aligned whatever the byte
    // buffer's address.
    if (read) std::memcpy(&header, out->bytes.data(), sizeof header);
    if (!read || !Tessaly::PS1ExeParser::validate_header(header, why)) {
        *reason = "The boot program " + out->name + " has no valid PS-X EXE header (" + why + ").";
        return false;
    }
    return true;
}

std::vector<uint8_t> disc_boot_program_file(const fs::path& image) {
    PS1::ISOReader iso;
    BootProgram boot;
    std::string why;
    if (image.empty() || !iso.Open(image.string()) || !read_boot_program(iso, true, &boot, &why)) return {};
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // program would be copied.
    return std::move(boot.bytes);
}

fs::path normalize_disc_path_for_launch(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // If no absolute path can be formed, the path goes on as it was given.
    if (ec) p = path;
    if (upper(p.extension().string()) != ".CUE") return p;
    const fs::path bin = sibling_bin(p);
    // A .bin with the right name is not enough: the sheet must also name that very file. Otherwise
    // the sheet itself is mounted.
    if (bin.empty() || !sheet_is_whole_single_data_track(p, bin)) return p;
    fs::path abs = fs::absolute(bin, ec);
    return ec ? bin : abs;
}

std::string region_label_from_serial(const std::string& serial) {
    const std::string s = upper(serial);
    if (s.size() <= 2) return {};
    // substr stops at the end of the string, so a serial of three letters is still compared
    // correctly. "slus-00001" becomes "SLUS" here and gives "(USA)".
    const std::string four = s.substr(0, 4), three = s.substr(0, 3);
    if (four == "SCUS" || four == "SLUS" || three == "LSP") return "(USA)";
    if (four == "SCES" || four == "SLES") return "(Europe)";
    if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
    return {};
}

DiscCheck check_disc_for_launch(const fs::path& chosen, const std::string& expected_serial) {
    DiscCheck c;
    // Comes first because both the open and the identification below must see the file that the
    // drive will get.
    c.mount_path = normalize_disc_path_for_launch(chosen);
    PS1::ISOReader iso;
    if (!iso.Open(c.mount_path.string())) {
        c.refusal = iso.GetLastError();
        // Identification is skipped, so identity keeps its defaults and warning stays empty beside
        // a refusal.
        return c;
    }
    c.identity = TessalyV4::identify_disc(c.mount_path, expected_serial, 0, false, false, nullptr);
    const TessalyV4::DiscIdentity& id = c.identity;
    // Only one warning is kept, the earliest found: the identification error, then the serial,
    // then the boot probe. An empty expected serial turns the second test off.
    c.warning = id.error;
    if (c.warning.empty() && id.iso_header && !expected_serial.empty() && !id.serial_matches)
        c.warning = "The disc header is readable, but it does not contain the expected game ID " +
                    upper(expected_serial) + " in the early disc metadata.";
    if (c.warning.empty() && id.iso_header) c.warning = boot_fault(iso);
    return c;
}

bool validate_disc_for_launch(const fs::path& path, const std::string& expected_serial, DiscCheck* check) {
    DiscCheck c = check_disc_for_launch(path, expected_serial);
    // Read before c is moved from at the end, after which its strings can no longer be relied on.
    const bool usable = c.refusal.empty();
    if (!usable) {
        std::error_code ec;
        // symlink_status does not follow a link, so a link whose target is gone still counts as
        // something at the path.
        const bool nothing = !fs::exists(fs::symlink_status(path, ec));
        launcher_warning(nothing ? "Disc Image Not Found" : "Disc Image Cannot Be Used",
                         c.refusal + "\n\nSelected path:\n" + path.string());
    } else if (!c.warning.empty()) {
        launcher_warning("Disc Image Warning",
                         c.warning + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    }
    // Handed over on refusal too, so the caller can read the reason.
    if (check) *check = std::move(c);
    return usable;
}

fs::path resolve_disc_for_runtime(const fs::path& run_disc, const char* command_line, const std::string& expected_serial,
                                  const char* argv0, DiscCheck* check, bool* refused) {
    // Stands in when the caller wants no details, so that mount_path can be read through check on
    // every route below.
    DiscCheck scratch;
    if (!check) check = &scratch;
    if (refused) *refused = false;
    if (command_line && *command_line) {
        // A refused command-line disc ends the search, so the run does not quietly start with
        // another image.
        if (validate_disc_for_launch(command_line, expected_serial, check)) return check->mount_path;
        if (refused) *refused = true;
        return {};
    }
    if (!run_disc.empty()) {
        fs::path g = run_disc;
        if (g.is_relative())
            if (fs::path found = resolve_existing_runtime_path(g.string().c_str(), argv0); !found.empty()) g = found;
        // A missing file is passed over in silence. One that exists but is refused is told to the
        // player, and the search goes on with the next source.
        if (is_file(g) && validate_disc_for_launch(g, expected_serial, check)) return check->mount_path;
    }
    if (const fs::path cached = read_cached_path(argv0, kDiscSidecar); !cached.empty()) {
        if (is_file(cached) && validate_disc_for_launch(cached, expected_serial, check)) return check->mount_path;
    }
    const std::string& name = s_picker_game_name;
    const std::string label = expected_serial.empty() ? "" : " (" + expected_serial + ")";
    launcher_info(name + kDash + "game disc image needed",
                  "Step 2 of 2 \xE2\x80\x94 game disc image\n\nIn the next window, select your " + name + label +
                      " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin next "
                      "to it), .bin, .img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS \xE2\x80\x94 the BIOS "
                      "was already chosen.)");
    const std::vector<PlatformFileFilter> filters = {
        {"PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)", "*.cue;*.bin;*.img;*.iso;*.car;*.chd"},
        {"All Files (*.*)", "*.*"}};
    // A refused choice opens the picker again after its message. When the picker returns false the
    // function gives up, and *refused stays false.
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(name + kDash + "Step 2 of 2: select " + name +
                                   " disc image (.cue / .bin / .img / .iso / .car / .chd)",
                               filters, &chosen, "--disc"))
            return {};
        if (validate_disc_for_launch(chosen, expected_serial, check)) {
            // Stores the normalised path, so the next run may find the .bin here although the
            // player picked its cue sheet.
            write_cached_path(argv0, kDiscSidecar, check->mount_path);
            return check->mount_path;
        }
    }
}
