/*
 * Checks and converts the short texts that mods are described with, and turns values back into
 * text. Parsers report failure through their return value, so a result counts only after true, or
 * after valid is set for a version. The layers build on each other: version_satisfies rests on
 * compare_semver and parse_semver, while option values and constraints go through
 * parse_canonical_int64, which checks itself against format_int64. No state is kept between calls,
 * so order does not matter.
 */
#include "mods/mod_text.h"

#include <algorithm>
#include <charconv>

#include "cdrom/psx_sha256.h"

namespace TessalyV4 {

namespace {

constexpr size_t kMaxIdBytes = 96;

bool id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Gives 0 to 15, or -1 for a character that is no digit, so callers must test the sign before they
// combine digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hex_blank(char c) { return c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A non-empty run of ASCII digits that fits signed 64 bits (leading zeros allowed).
bool parse_version_number(std::string_view digits, int64_t& out) {
    if (digits.empty()) return false;
    // from_chars would accept a leading '-', so the digits are checked first.
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // A number beyond 64 bits sets ec, and the pointer test proves that the whole text was used.
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

// Brings the result of compare, of which just the sign is defined, down to -1, 0 or 1.
int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool valid_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxIdBytes) return false;
    if (text.front() == '.' || text.back() == '.') return false;
    for (char c : text)
        if (!id_byte(c)) return false;
    return true;
}

bool valid_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    // Uppercase is refused here although hex_digit accepts it, so a digest has a single spelling
    // and can be compared as text.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Blanks are dropped before pairing, so "3C 08_00" gives three bytes and even "3 C" gives one.
// When a bad digit turns up, out keeps the bytes decoded before it, so it must not be used after
// false.
bool parse_hex_bytes(std::string_view text, ModBytes& out) {
    out.clear();
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (!hex_blank(c)) digits.push_back(c);
    if (digits.size() % 2 != 0) return false;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

ParsedVersion parse_semver(std::string_view text) {
    ParsedVersion v;
    std::string_view core = text;
    // The first '-' ends the numeric part and later ones belong to the prerelease: "1.0.0-beta-2"
    // gives "beta-2".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        v.prerelease = std::string(text.substr(dash + 1));
    }
    int64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = core.find('.');
        const std::string_view digits = core.substr(0, dot);
        // Failure returns a fresh value, so numbers already parsed never leak out of an invalid
        // version.
        if (!parse_version_number(digits, *parts[i])) return ParsedVersion{};
        if (i < 2) {
            if (dot == std::string_view::npos) return ParsedVersion{};
            core.remove_prefix(dot + 1);
        } else {
            core.remove_prefix(digits.size());
        }
    }
    // After the patch number only one closing '.' may follow.
    if (!(core.empty() || core == ".")) return ParsedVersion{};
    v.valid = true;
    return v;
}

int compare_semver(std::string_view a, std::string_view b) {
    const ParsedVersion va = parse_semver(a), vb = parse_semver(b);
    // One invalid side is enough to compare both texts as bytes.
    if (!va.valid || !vb.valid) return compare_bytes(a, b);
    const int64_t pa[3] = {va.major, va.minor, va.patch}, pb[3] = {vb.major, vb.minor, vb.patch};
    for (int i = 0; i < 3; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    // With equal numbers a release ranks above its prereleases: "1.0.0-beta" sorts before "1.0.0".
    if (va.prerelease.empty() != vb.prerelease.empty()) return va.prerelease.empty() ? 1 : -1;
    return compare_bytes(va.prerelease, vb.prerelease);
}

bool version_satisfies(std::string_view version, std::string_view requirement) {
    if (requirement.empty() || requirement == "*") return true;
    auto starts = [&](std::string_view p) { return requirement.substr(0, p.size()) == p; };
    // The two-character operators must be tried first. Otherwise ">=1.0.0" would match ">" and
    // leave "=1.0.0", which is no valid version.
    if (starts(">=")) return compare_semver(version, requirement.substr(2)) >= 0;
    if (starts("<=")) return compare_semver(version, requirement.substr(2)) <= 0;
    if (starts(">")) return compare_semver(version, requirement.substr(1)) > 0;
    if (starts("<")) return compare_semver(version, requirement.substr(1)) < 0;
    if (starts("^")) {
        const std::string_view base = requirement.substr(1);
        const ParsedVersion v = parse_semver(version), b = parse_semver(base);
        // Both sides must be valid here, so the byte order fallback cannot decide: "^1.2.0"
        // accepts "1.9.0" but neither "1.1.0" nor "2.0.0".
        return v.valid && b.valid && v.major == b.major && compare_semver(version, base) >= 0;
    }
    return version == requirement;
}

bool parse_canonical_int64(std::string_view text, int64_t& out) {
    int64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // Writing the value back exposes other spellings: "007" parses as 7 and "-0" as 0, and neither
    // matches its plain text. The caller's out is written after this test alone.
    if (format_int64(value) != text) return false;
    out = value;
    return true;
}

std::string format_int64(int64_t value) {
    // The longest text, the lowest 64-bit value, takes 20 characters, so to_chars cannot run out
    // of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

bool valid_option_value(const ModOption& option, std::string_view value) {
    switch (option.type) {
        case ModOptionType::boolean: return value == "true" || value == "false";
        case ModOptionType::choice:
            for (const ModChoice& c : option.choices)
                if (c.value == value) return true;
            return false;
        case ModOptionType::integer: {
            int64_t v = 0;
            if (!parse_canonical_int64(value, v)) return false;
            // A step below 1 is refused before it can become a zero divisor, and v is known to be
            // at least min before the subtraction.
            if (v < option.min || v > option.max || option.step < 1) return false;
            // Steps count from min, not from zero: with min -5 and step 5, "0" is 5 away and
            // passes, while "3" is 8 away and fails. Unsigned arithmetic keeps the distance right
            // even when it exceeds the signed range.
            return (static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min)) % static_cast<uint64_t>(option.step) == 0;
        }
    }
    return false;
}

bool holds_control_character(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative and count as below 0x20.
    return std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; });
}

uint64_t encoding_byte_count(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 1;
        case ModValueEncoding::u16le: return 2;
        case ModValueEncoding::u32le: return 4;
        case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 0;
}

uint64_t encoding_max_value(ModValueEncoding encoding) {
    switch (encoding) {
        case ModValueEncoding::u8: return 0xFF;
        case ModValueEncoding::u16le: return 0xFFFF;
        case ModValueEncoding::u32le:
        case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFF;
    }
    return 0;
}

// Testing the two ends covers the values between them. For u8, a range of 0 to 250 with addend 10
// reaches 260 and is refused. A sum that overflows 64 bits is refused as well.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
    int64_t lo = 0, hi = 0;
    if (__builtin_add_overflow(option.min, addend, &lo) || __builtin_add_overflow(option.max, addend, &hi)) return false;
    if (lo < 0) return false;
    return hi < 0 || static_cast<uint64_t>(hi) <= encoding_max_value(encoding);
}

// An unknown name returns false and leaves out untouched. A new encoding needs an entry here and a
// case in both switches above.
bool parse_value_encoding(std::string_view text, ModValueEncoding& out) {
    static constexpr std::pair<std::string_view, ModValueEncoding> kNames[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
    };
    for (const auto& [name, e] : kNames)
        if (text == name) {
            out = e;
            return true;
        }
    return false;
}

bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp& out) {
    static constexpr std::pair<std::string_view, ModIntegerPredicateOp> kNames[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
    };
    for (const auto& [name, op] : kNames)
        if (text == name) {
            out = op;
            return true;
        }
    return false;
}

bool mips_lui_ori_linked(const uint8_t* guard8) {
    // Reads a little-endian word. Each byte is widened to unsigned first, since shifting a signed
    // int by 24 could reach the sign bit.
    auto word = [&](int at) {
        return uint32_t(guard8[at]) | uint32_t(guard8[at + 1]) << 8 | uint32_t(guard8[at + 2]) << 16 |
               uint32_t(guard8[at + 3]) << 24;
    };
    constexpr uint32_t kOpLui = 15, kOpOri = 13;
    const uint32_t lui = word(0), ori = word(4);
    const uint32_t reg = (lui >> 16) & 31;
    // Both instructions must name one register, so that ORI completes the value LUI loaded. For
    // register 8 the words are 0x3C08xxxx and 0x3508xxxx; the immediates are not examined.
    return (lui >> 26) == kOpLui && ((lui >> 21) & 31) == 0 && reg != 0 && (ori >> 26) == kOpOri &&
           ((ori >> 21) & 31) == reg && ((ori >> 16) & 31) == reg;
}

// Compares neighbours, which is enough to order the whole list. Equal values pass in both
// directions, and fewer than two options always pass. The reason pointer may be null, and *reason
// is written on failure only.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string& option_id)>& value_of,
                          std::string* reason) {
    auto label = [&](const std::string& id) {
        // Falls back to the id when the package has no such option, so the message still names
        // something.
        const ModOption* o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    const bool nondecreasing = constraint.direction == ModOrderDirection::nondecreasing;
    for (size_t i = 0; i + 1 < constraint.options.size(); ++i) {
        const std::string& a_id = constraint.options[i];
        const std::string& b_id = constraint.options[i + 1];
        int64_t a = 0, b = 0;
        if (!parse_canonical_int64(value_of(a_id), a) || !parse_canonical_int64(value_of(b_id), b)) {
            if (reason) *reason = "constraint references a non-integer value";
            return false;
        }
        // For a nondecreasing list with values 10, 20, 15 the first pair holds and the second
        // fails, so the message names the second and third options.
        if (nondecreasing ? b < a : b > a) {
            if (reason)
                *reason = label(a_id) +
                          (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                          label(b_id);
            return false;
        }
    }
    return true;
}

std::string hex_bytes(const ModBytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string fingerprint_text(std::string_view bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return psx_sha256_hex(digest);
}

std::string fingerprint_text(const ModBytes& bytes) {
    // Forwards to the text overload, so equal bytes give equal fingerprints whichever type holds
    // them.
    return fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view patch_target_name(ModPatchTarget target) {
    switch (target) {
        case ModPatchTarget::main_exe: return "main_exe";
        case ModPatchTarget::disc_raw: return "disc_raw";
        case ModPatchTarget::disc_user: return "disc_user";
    }
    return "main_exe";
}

}  // namespace TessalyV4
