// Font files looked over before Dear ImGui's TrueType reader sees them. That reader trusts the table
// directory: a file cut short sends it past the end of the buffer, and a file without the tables it needs
// stops the program with an assertion. Only the directory and the fixed parts of the tables it reads
// first are checked here; the fonts are the launcher's own files, not the player's.
#include "launcher/ui/launcher_fonts.h"

#include "platform/user_file.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kSfntHeaderBytes = 12;
constexpr size_t kTableRecordBytes = 16;
constexpr size_t kCollectionHeaderBytes = 16;  // tag, version, font count, the first font's offset
// Where the TrueType reader looks first: head's index-to-location format, hhea's metric count, maxp's
// glyph count, cmap's encoding records.
constexpr uint32_t kHeadMinBytes = 54;
constexpr uint32_t kHheaMinBytes = 36;
constexpr uint32_t kMaxpMinBytes = 6;
constexpr uint32_t kCmapHeaderBytes = 4;
constexpr uint32_t kCmapRecordBytes = 8;

uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

struct Table {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool present = false;
};

struct Tables {
    Table cmap, head, hhea, hmtx, loca, glyf, maxp, cff;
};

Table* slot_for(Tables& t, const unsigned char* tag) {
    static constexpr struct {
        const char* tag;
        Table Tables::*table;
    } kKnown[] = {{"cmap", &Tables::cmap}, {"head", &Tables::head}, {"hhea", &Tables::hhea},
                  {"hmtx", &Tables::hmtx}, {"loca", &Tables::loca}, {"glyf", &Tables::glyf},
                  {"maxp", &Tables::maxp}, {"CFF ", &Tables::cff}};
    for (const auto& k : kKnown) {
        if (std::memcmp(tag, k.tag, 4) == 0) return &(t.*k.table);
    }
    return nullptr;
}

// The font at `start` of the file (a single font, or the first of a collection).
bool font_is_sound(const unsigned char* file, size_t size, size_t start) {
    if (start > size || size - start < kSfntHeaderBytes) return false;
    const unsigned char* font = file + start;
    const uint32_t version = be32(font);
    if (version != 0x00010000u && std::memcmp(font, "true", 4) != 0 && std::memcmp(font, "OTTO", 4) != 0) {
        return false;
    }
    const size_t count = be16(font + 4);
    if (count == 0 || (size - start - kSfntHeaderBytes) / kTableRecordBytes < count) return false;
    Tables tables;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* record = font + kSfntHeaderBytes + i * kTableRecordBytes;
        const uint32_t offset = be32(record + 8);
        const uint32_t length = be32(record + 12);
        // Table offsets count from the start of the file, also inside a collection.
        if (offset > size || length > size - offset) return false;
        if (Table* t = slot_for(tables, record)) *t = Table{offset, length, true};
    }
    if (!tables.cmap.present || !tables.head.present || !tables.hhea.present || !tables.hmtx.present) return false;
    if (tables.glyf.present ? !tables.loca.present : !tables.cff.present) return false;
    if (tables.head.length < kHeadMinBytes || tables.hhea.length < kHheaMinBytes) return false;
    if (tables.maxp.present && tables.maxp.length < kMaxpMinBytes) return false;
    if (tables.cmap.length < kCmapHeaderBytes) return false;
    const unsigned char* cmap = file + tables.cmap.offset;
    const uint32_t encodings = be16(cmap + 2);
    if ((tables.cmap.length - kCmapHeaderBytes) / kCmapRecordBytes < encodings) return false;
    for (uint32_t i = 0; i < encodings; ++i) {
        const uint32_t subtable = be32(cmap + kCmapHeaderBytes + i * kCmapRecordBytes + 4);
        if (subtable > tables.cmap.length || tables.cmap.length - subtable < 4) return false;
    }
    return true;
}

bool file_is_sound(const std::string& data) {
    const auto* file = reinterpret_cast<const unsigned char*>(data.data());
    const size_t size = data.size();
    if (size >= kCollectionHeaderBytes && std::memcmp(file, "ttcf", 4) == 0) {
        if (be32(file + 8) == 0) return false;
        return font_is_sound(file, size, be32(file + 12));
    }
    return font_is_sound(file, size, 0);
}

}  // namespace

bool launcher_font_read(const std::string& path, std::string* data, std::string* problem) {
    std::string bytes;
    std::string error;
    if (!platform_read_regular_file(path, kLauncherFontMaxBytes, &bytes, &error)) {
        if (data) data->clear();
        if (problem) *problem = error;
        return false;
    }
    if (!file_is_sound(bytes)) {
        if (data) data->clear();
        if (problem) *problem = path + " is not a font file";
        return false;
    }
    if (data) *data = std::move(bytes);
    return true;
}
