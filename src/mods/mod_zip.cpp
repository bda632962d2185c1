/*
 * Reads ZIP archives held in memory and expands their entries with its own inflate decoder.
 * zip_read_directory finds the end record, walks the central directory and fills the entry list,
 * refusing the archive at the first bad record. zip_entry_data then takes one of those entries
 * with the same archive bytes, locates its payload through the local header, copies or inflates it
 * and compares the checksum. Inflating runs block by block: build_huffman turns code lengths into
 * tables, and decode_symbol reads symbols through them from a shared bit reader. Sizes and offsets
 * from the archive are tested against the real data before they are used.
 */
#include "mods/mod_zip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>

#include "cdrom/crc32.h"
#include "mods/mod_files.h"

namespace TessalyV4 {

namespace {

// Signatures as le32 reads them; in the archive this one is the bytes 50 4B 05 06.
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
// Record sizes here cover the fixed part alone. Names, extra fields and comments follow it with
// lengths of their own.
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kMaxCommentBytes = 65535;
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;

// A fast table entry holds symbol + 1 in its low ten bits and the code length above them. Symbol
// 65 with an 8-bit code is stored as 8 << 10 | 66 = 8258. The added 1 keeps symbol 0 apart from an
// empty entry.
constexpr unsigned kFastMask = (1u << kHuffmanFastBits) - 1;
constexpr unsigned kFastSymbolBits = 10;
constexpr uint16_t kFastSymbolMask = (1u << kFastSymbolBits) - 1;

// The most one input byte of a deflate stream can stand for: a 258-byte copy in two bits.
constexpr size_t kMaxExpansionPerByte = 1032;
constexpr size_t kMaxExpansionSlack = 258;

constexpr int kEndOfBlock = 256;
constexpr int kFirstLengthSymbol = 257;
constexpr int kLengthSymbols = 29;
constexpr int kDistanceSymbols = 30;
// The fixed codes also assign codes to literal symbols 286 and 287 and distance symbols 30 and 31,
// which stand for nothing; codes() refuses them when they appear.
constexpr size_t kFixedLiteralCodes = 288;
constexpr size_t kFixedDistanceCodes = 32;
constexpr size_t kCodeLengthCodes = 19;

// Indexed by symbol - 257. The copy length is the base plus the extra bits: symbol 266 has base 13
// and one extra bit, so it means 13 or 14.
constexpr uint16_t kLengthBase[kLengthSymbols] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[kLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distances work the same way, indexed by the symbol itself: symbol 10 has base 33 and four extra
// bits, so it covers 33 to 48.
constexpr uint16_t kDistanceBase[kDistanceSymbols] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                      33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[kDistanceSymbols] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Always returns false, so a caller can report and leave in one statement. The message is dropped
// when error is null.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// A name for a message: control bytes as \xNN, so a NUL cannot cut the message short.
std::string shown_name(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const auto b = uint8_t(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Mirrors the lowest length bits: 110 becomes 011. Huffman codes arrive highest bit first, while
// the bit buffer keeps the earliest bit lowest.
uint32_t reversed_bits(uint32_t code, unsigned length) {
    uint32_t out = 0;
    for (unsigned i = 0; i < length; ++i) out |= ((code >> i) & 1) << (length - 1 - i);
    return out;
}

// One code, bit by bit: the canonical code of length n is the count of shorter codes, doubled per length.
bool decode_slowly(InflateBits& bits, const HuffmanTable& table, int& symbol) {
    // Here first is the lowest code of the current length and index is where its symbols start.
    // With code lengths 1, 2, 2 and input bits 1, 1, the first round finds no match and sets index
    // 1, first 2 and code 2. The second makes code 3, and 3 - 2 = 1 picks symbols[2], the third
    // symbol.
    int code = 0, first = 0, index = 0;
    for (unsigned length = 1; length <= kHuffmanMaxBits; ++length) {
        uint32_t bit = 0;
        if (!bits.take(1, bit)) return false;
        code |= int(bit);
        const int count = table.counts[length];
        if (code - first < count) {
            symbol = table.symbols[index + code - first];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    // No code of any length matched, which an incomplete code makes possible.
    return false;
}

// Decodes one deflate stream into the caller's buffer, which must outlive the object. Running
// consumes the bit reader, so an object serves for one run. Each block type checks before
// appending that out_ stays within declared_; this also keeps declared_ - out_.size() from
// wrapping.
class Inflater {
public:
    Inflater(const uint8_t* data, size_t size, size_t declared, ModBytes& out)
        : bits_(data, size), declared_(declared), out_(out) {}

    bool run() {
        out_.clear();
        // The declared size is only a claim: never reserve more than these bytes can expand to.
        const size_t input = size_t(bits_.end - bits_.next);
        // The comparison divides so that the product cannot overflow. An input of 100 bytes allows
        // 100 * 1032 + 258 = 103458 bytes, however much was declared.
        const size_t can_expand_to = input < (SIZE_MAX - kMaxExpansionSlack) / kMaxExpansionPerByte
                                         ? input * kMaxExpansionPerByte + kMaxExpansionSlack
                                         : SIZE_MAX;
        out_.reserve(std::min(declared_, can_expand_to));
        for (uint32_t final_block = 0; !final_block;) {
            uint32_t type = 0;
            // The final flag comes before the type, and a block that carries it is still decoded
            // before the loop ends.
            if (!bits_.take(1, final_block) || !bits_.take(2, type)) return false;
            bool ok = false;
            if (type == 0) ok = stored();
            else if (type == 1) ok = codes(fixed_tables().literals, fixed_tables().distances);
            else if (type == 2) ok = dynamic();
            // Block type 3 matches no branch, leaves ok false and ends here.
            if (!ok) return false;
        }
        // Too much output was refused inside the blocks, so this catches a stream that ends early.
        return out_.size() == declared_;
    }

private:
    struct Tables {
        HuffmanTable literals, distances;
    };

    // Built on first use and shared afterwards; the language makes that initialisation happen once
    // even with several threads. The literal lengths 8, 9, 7 and 8 for the four symbol ranges are
    // set by the deflate format.
    static const Tables& fixed_tables() {
        static const Tables tables = [] {
            Tables t;
            uint8_t lengths[kFixedLiteralCodes];
            std::fill(lengths, lengths + 144, 8);
            std::fill(lengths + 144, lengths + 256, 9);
            std::fill(lengths + 256, lengths + 280, 7);
            std::fill(lengths + 280, lengths + kFixedLiteralCodes, 8);
            build_huffman(lengths, kFixedLiteralCodes, t.literals);
            std::fill(lengths, lengths + kFixedDistanceCodes, 5);
            build_huffman(lengths, kFixedDistanceCodes, t.distances);
            return t;
        }();
        return tables;
    }

    bool stored() {
        bits_.buffer >>= bits_.count % 8;  // to the next byte boundary
        bits_.count -= bits_.count % 8;
        uint32_t length = 0, inverted = 0;
        // The length is followed by its complement: 5 must come with 0xFFFA, since the two
        // together give 0xFFFF.
        if (!bits_.take(16, length) || !bits_.take(16, inverted) || (length ^ inverted) != 0xFFFF) return false;
        if (length > declared_ - out_.size()) return false;
        // Whole bytes still in the bit buffer come first, then the input itself.
        for (; length && bits_.count >= 8; --length) {
            out_.push_back(uint8_t(bits_.buffer));
            bits_.buffer >>= 8;
            bits_.count -= 8;
        }
        // The bit count is a multiple of 8 by now, so if bytes are still wanted the buffer is
        // empty and next points at the first of them.
        if (size_t(bits_.end - bits_.next) < length) return false;
        out_.insert(out_.end(), bits_.next, bits_.next + length);
        bits_.next += length;
        return true;
    }

    // Reads a block that brings its own codes, in three stages: the lengths of a small code, the
    // literal and distance lengths written in that code, and then the data itself.
    bool dynamic() {
        uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!bits_.take(5, hlit) || !bits_.take(5, hdist) || !bits_.take(4, hclen)) return false;
        // The stored counts are offsets from their minimum, giving 257 to 288 literal lengths and
        // 1 to 32 distance lengths.
        const size_t literal_count = hlit + 257, distance_count = hdist + 1, total = literal_count + distance_count;
        uint8_t lengths[kHuffmanMaxSymbols] = {};
        for (size_t i = 0; i < hclen + 4; ++i) {
            uint32_t length = 0;
            if (!bits_.take(3, length)) return false;
            // Lengths that are not sent stay zero, which marks their symbols as unused.
            lengths[kCodeLengthOrder[i]] = uint8_t(length);
        }
        HuffmanTable code_lengths;
        if (!build_huffman(lengths, kCodeLengthCodes, code_lengths)) return false;
        std::fill(lengths, lengths + kCodeLengthCodes, 0);
        // Both sets of lengths form one sequence, so a repeat may begin among the literals and run
        // on into the distances. They are split only after the loop.
        for (size_t index = 0; index < total;) {
            int symbol = 0;
            if (!decode_symbol(bits_, code_lengths, symbol)) return false;
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t value = 0;
            uint32_t repeat = 0;
            if (symbol == 16) {
                // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
                if (index == 0 || !bits_.take(2, repeat)) return false;
                value = lengths[index - 1];
                repeat += 3;
            } else if (symbol == 17) {
                if (!bits_.take(3, repeat)) return false;
                repeat += 3;
            } else {
                // Symbol 18 writes 11 to 138 zeros, and symbol 17 above writes 3 to 10; value
                // keeps its zero for both.
                if (!bits_.take(7, repeat)) return false;
                repeat += 11;
            }
            // A repeat must end within the announced count, and this has to be known before fill
            // writes.
            if (index + repeat > total) return false;
            std::fill(lengths + index, lengths + index + repeat, value);
            index += repeat;
        }
        Tables tables;
        if (!build_huffman(lengths, literal_count, tables.literals) ||
            !build_huffman(lengths + literal_count, distance_count, tables.distances))
            return false;
        return codes(tables.literals, tables.distances);
    }

    // Decodes symbols until the end-of-block mark. Below 256 a symbol is a byte; above it begins a
    // copy, read in the order length symbol, its extra bits, distance symbol, its extra bits.
    bool codes(const HuffmanTable& literals, const HuffmanTable& distances) {
        for (;;) {
            int symbol = 0;
            if (!decode_symbol(bits_, literals, symbol)) return false;
            if (symbol < kEndOfBlock) {
                if (out_.size() >= declared_) return false;
                out_.push_back(uint8_t(symbol));
                continue;
            }
            if (symbol == kEndOfBlock) return true;
            symbol -= kFirstLengthSymbol;
            // Symbols 286 and 287 become 29 and 30 here and must be stopped before they index the
            // length tables.
            if (symbol >= kLengthSymbols) return false;
            uint32_t extra = 0;
            if (!bits_.take(kLengthExtra[symbol], extra)) return false;
            const size_t length = kLengthBase[symbol] + extra;
            // The variable now holds the distance symbol, which is checked before it indexes the
            // distance tables.
            if (!decode_symbol(bits_, distances, symbol) || symbol >= kDistanceSymbols) return false;
            if (!bits_.take(kDistanceExtra[symbol], extra)) return false;
            const size_t distance = kDistanceBase[symbol] + extra;
            // A copy may not reach back before the start of the output: with 10 bytes written,
            // distance 11 fails. Earlier blocks count as output too.
            if (distance > out_.size() || length > declared_ - out_.size()) return false;
            // One byte at a time: a copy that overlaps its own output repeats it.
            const size_t from = out_.size() - distance;
            // With "ab" written, distance 2 and length 5 append "ababa". The source is kept as an
            // index, which stays right when the buffer grows.
            for (size_t i = 0; i < length; ++i) out_.push_back(out_[from + i]);
        }
    }

    InflateBits bits_;
    size_t declared_;
    ModBytes& out_;
};

}  // namespace

// Builds both lookup forms from a list of code lengths: symbols sorted by length for
// decode_slowly, and a direct table for short codes. Codes are not stored in the stream but follow
// from the lengths, in order of length and then of symbol. After false the table must not be used.
bool build_huffman(const uint8_t* lengths, size_t count, HuffmanTable& table) {
    if (count > kHuffmanMaxSymbols) return false;
    table = HuffmanTable{};
    for (size_t i = 0; i < count; ++i) {
        if (lengths[i] > kHuffmanMaxBits) return false;
        ++table.counts[lengths[i]];
    }
    if (table.counts[0] == count) return false;
    int left = 1;  // codes of the current length still free
    for (unsigned length = 1; length <= kHuffmanMaxBits; ++length) {
        // Each extra bit doubles the free codes. Lengths 1, 2, 2 leave 1 and then 0, a complete
        // code; three codes of length 1 give 2 - 3 = -1 and are refused. Codes left over are
        // allowed.
        left = (left << 1) - table.counts[length];
        if (left < 0) return false;
    }
    // Where the symbols of each length begin in the sorted list, from the running sum of the
    // counts.
    uint16_t offsets[kHuffmanMaxBits + 2] = {};
    for (unsigned length = 1; length <= kHuffmanMaxBits; ++length)
        offsets[length + 1] = uint16_t(offsets[length] + table.counts[length]);
    // The first code of each length: for lengths 1, 2, 2 the codes of length 2 start at (0 + 1) <<
    // 1 = 2, binary 10.
    uint32_t next_code[kHuffmanMaxBits + 1] = {};
    for (unsigned length = 2; length <= kHuffmanMaxBits; ++length)
        next_code[length] = (next_code[length - 1] + table.counts[length - 1]) << 1;
    for (size_t symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (!length) continue;
        table.symbols[offsets[length]++] = uint16_t(symbol);
        const uint32_t code = next_code[length]++;
        // Longer codes get no fast entry, so decode_symbol finds them through counts and symbols.
        if (length > kHuffmanFastBits) continue;
        // The code arrives first bit first: every input whose low bits are its reverse decodes to it.
        const uint16_t entry = uint16_t((length << kFastSymbolBits) | (symbol + 1));
        // The code 10 reads as 01 from the buffer, so it fills slots 1, 5, 9 and so on, whatever
        // the bits after it are.
        for (uint32_t fill = reversed_bits(code, length); fill <= kFastMask; fill += 1u << length) table.fast[fill] = entry;
    }
    return true;
}

// Looks at the next bits without using them up and then removes just the length of the code found.
// Long codes and the end of the input go to decode_slowly, which takes single bits and fails when
// they run out.
bool decode_symbol(InflateBits& bits, const HuffmanTable& table, int& symbol) {
    bits.need(kHuffmanFastBits);  // as many as the input still has
    const uint16_t entry = table.fast[bits.buffer & kFastMask];
    const unsigned length = entry >> kFastSymbolBits;
    // Near the end fewer bits may be left than the table index uses. A match longer than that
    // would rest on bits the input does not have.
    if (entry && length <= bits.count) {
        symbol = int(entry & kFastSymbolMask) - 1;
        bits.buffer >>= length;
        bits.count -= length;
        return true;
    }
    return decode_slowly(bits, table, symbol);
}

// Succeeds only if the stream expands to exactly declared_size bytes. After false, out may hold
// part of the output.
bool inflate_raw(const uint8_t* data, size_t size, size_t declared_size, ModBytes& out) {
    return Inflater(data, size, declared_size, out).run();
}

// Lists the entries without reading their payloads. On failure entries may hold those read before
// the bad record, so the list counts only after true.
bool zip_read_directory(const ModBytes& archive, std::vector<ZipEntry>& entries, std::string* error) {
    entries.clear();
    const size_t size = archive.size();
    if (size < kEndRecordBytes) return fail(error, "not a ZIP archive");
    const uint8_t* a = archive.data();
    // A comment of up to 65535 bytes may follow the end record, which bounds the search: in an
    // archive of 100000 bytes it goes back no further than offset 34443.
    const size_t lowest = size >= kEndRecordBytes + kMaxCommentBytes ? size - kEndRecordBytes - kMaxCommentBytes : 0;
    size_t end_record = size - kEndRecordBytes;
    while (le32(a + end_record) != kEndRecordSignature) {
        if (end_record == lowest) return fail(error, "ZIP end record is missing");
        --end_record;
    }
    const uint16_t count = le16(a + end_record + 10);
    // Two 32-bit values are added in 64 bits, so the sum in the next check cannot wrap.
    const uint64_t directory_size = le32(a + end_record + 12), directory_offset = le32(a + end_record + 16);
    if (count > kMaxZipEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");
    if (count == 0) return fail(error, "archive root does not contain manifest.toml");

    uint64_t expanded = 0;
    // Each name as the file system will see it: two entries that land on one path are refused, since one
    // would silently replace the other.
    std::set<std::string> paths;
    size_t at = size_t(directory_offset);
    for (uint16_t i = 0; i < count; ++i) {
        // The offset never passes size: the directory check limits its start and the length check
        // below limits each step. The subtraction therefore cannot wrap.
        if (size - at < kCentralHeaderBytes || le32(a + at) != kCentralHeaderSignature)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t* h = a + at;
        if (le16(h + 8) & kFlagEncrypted) return fail(error, "encrypted ZIP entries are not supported");
        ZipEntry e;
        e.method = le16(h + 10);
        if (e.method != kZipStored && e.method != kZipDeflated) return fail(error, "ZIP compression method is not supported");
        e.crc32 = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.uncompressed_size = le32(h + 24);
        const size_t name_bytes = le16(h + 28), variable = name_bytes + le16(h + 30) + le16(h + 32);
        e.local_offset = le32(h + 42);
        if (size - at - kCentralHeaderBytes < variable) return fail(error, "ZIP entry name is truncated");
        e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderBytes), name_bytes);
        // Must come before the name check and the directory test, so that both see '/' as the one
        // separator.
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        e.directory = !e.name.empty() && e.name.back() == '/';
        // The closing '/' is cut off, so a directory "x/" and a file "x" count as the same path
        // below.
        const std::string_view checked = e.directory ? std::string_view(e.name).substr(0, e.name.size() - 1) : e.name;
        if (!safe_archive_name(checked)) return fail(error, "unsafe ZIP path: " + shown_name(e.name));
        if (!paths.insert(std::filesystem::path(checked).lexically_normal().string()).second)
            return fail(error, "duplicate ZIP path: " + e.name);
        // Adds the claimed sizes before anything is expanded. Inflating later holds each entry to
        // its claim, so the limit also bounds the real output.
        expanded += e.uncompressed_size;
        if (expanded > kMaxZipExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(e));
        at += kCentralHeaderBytes + variable;
    }
    return true;
}

// Expects an entry that zip_read_directory produced from this same archive, since whatever is not
// deflated is treated as stored. The sizes and checksum come from the directory record, not from
// the local header.
bool zip_entry_data(const ModBytes& archive, const ZipEntry& entry, ModBytes& out, std::string* error) {
    out.clear();
    const size_t size = archive.size();
    const uint8_t* a = archive.data();
    // The offset is tested first so that the subtraction cannot wrap, and the signature is read
    // only when a whole header fits.
    if (entry.local_offset > size || size - entry.local_offset < kLocalHeaderBytes ||
        le32(a + entry.local_offset) != kLocalHeaderSignature)
        return fail(error, "ZIP local entry is invalid");
    const uint8_t* local = a + entry.local_offset;
    // Uses the local header's own name and extra lengths, since its extra field may differ in size
    // from the one in the directory.
    const uint64_t data_at = uint64_t(entry.local_offset) + kLocalHeaderBytes + le16(local + 26) + le16(local + 28);
    if (data_at + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* data = a + data_at;
    if (entry.method == kZipDeflated) {
        if (!inflate_raw(data, entry.compressed_size, entry.uncompressed_size, out))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
    } else {
        if (entry.compressed_size != entry.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
        out.assign(data, data + entry.compressed_size);
    }
    // The checksum covers the expanded bytes. When it differs, out still holds them, so callers
    // must go by the return value.
    if (crc32_compute(out.data(), out.size()) != entry.crc32) return fail(error, "ZIP entry checksum failed: " + entry.name);
    return true;
}

}  // namespace TessalyV4
