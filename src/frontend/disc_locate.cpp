#include "frontend/disc_locate.h"

#include <cctype>
#include <system_error>

#include "cdrom/cue_sheet.h"

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The raw .bin keeps only the data; the swap is safe when the sheet holds nothing more than that file read
// from its first sector: one data track at INDEX 01 00:00:00 of the only FILE, which is this .bin.
bool sheet_is_whole_single_data_track(const fs::path& cue, const fs::path& bin) {
    const TessalyV4::CueSheet sheet = TessalyV4::parse_cue_sheet(cue);
    if (!sheet.read_ok) return true;
    if (sheet.files.size() != 1 || sheet.tracks.size() != 1) return false;
    const TessalyV4::CueTrack& t = sheet.tracks.front();
    if (t.audio || t.file_index != 0 || t.index1 != 0 || (t.has_index0 && t.index0 != t.index1)) return false;
    std::error_code ec;
    return fs::equivalent(sheet.files.front().path, bin, ec);
}

}  // namespace

fs::path normalize_disc_path_for_launch(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    if (upper(p.extension().string()) != ".CUE") return p;
    for (const char* ext : {".bin", ".BIN"}) {
        fs::path bin = p;
        bin.replace_extension(ext);
        if (!is_file(bin)) continue;
        if (!sheet_is_whole_single_data_track(p, bin)) return p;
        fs::path abs = fs::absolute(bin, ec);
        return ec ? bin : abs;
    }
    return p;
}

std::string region_label_from_serial(const std::string& serial) {
    const std::string s = upper(serial);
    if (s.size() <= 2) return {};
    const std::string four = s.substr(0, 4), three = s.substr(0, 3);
    if (four == "SCUS" || four == "SLUS" || three == "LSP") return "(USA)";
    if (four == "SCES" || four == "SLES") return "(Europe)";
    if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
    return {};
}
