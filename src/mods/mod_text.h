// The mod system's text rules: identifiers, SHA-256 texts, hexadecimal bytes, versions and their order and
// requirements, canonical integers, selectable option values and the byte encodings of option values.
// Pure functions without state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace TessalyV4 {

// 1 to 96 bytes of a-z, 0-9, '.', '_', '-', neither starting nor ending with '.'.
bool valid_id(std::string_view text);
// Exactly 64 lowercase hexadecimal digits.
bool valid_sha256(std::string_view text);
// Pairs of hexadecimal digits (either case) after dropping '_' and white space; no "0x" prefix. The empty
// text gives no bytes and succeeds.
bool parse_hex_bytes(std::string_view text, ModBytes& out);

struct ParsedVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

// major.minor.patch, optionally one trailing '.', then optionally '-' and a prerelease of any bytes.
ParsedVersion parse_semver(std::string_view text);
// Negative, zero or positive as a sorts before, with or after b. An invalid text is ordered byte-wise.
int compare_semver(std::string_view a, std::string_view b);
// "" and "*", ">=X", "<=X", ">X", "<X", "^X" (same major, at least X), else the exact text.
bool version_satisfies(std::string_view version, std::string_view requirement);

// A base-10 signed 64-bit integer written exactly as plain decimal writes it back (no '+', no leading
// zeros, no "-0", no blanks).
bool parse_canonical_int64(std::string_view text, int64_t& out);
// Plain decimal text of a value, whatever the locale.
std::string format_int64(int64_t value);

bool valid_option_value(const ModOption& option, std::string_view value);

// A byte below 0x20 or 0x7F. Versions, option values and resource paths go into the plan's canonical text
// unescaped, one entry per line: such a byte there could spell lines of another plan.
bool holds_control_character(std::string_view text);

// Bytes an encoded value occupies in a guard (a LUI/ORI pair owns only bytes 0-1 and 4-5 of its eight).
uint64_t encoding_byte_count(ModValueEncoding encoding);
uint64_t encoding_max_value(ModValueEncoding encoding);
// Every selectable value of the option plus the addend lies in 0 .. encoding_max_value.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);
bool parse_value_encoding(std::string_view text, ModValueEncoding& out);
bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp& out);

// Eight guard bytes hold LUI r, imm followed by ORI r, r, imm with r not the zero register.
bool mips_lui_ori_linked(const uint8_t* guard8);

// An ordered_integer constraint over the values that value_of gives for its option ids. On failure *reason
// names the first broken pair by the options' labels.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string& option_id)>& value_of,
                          std::string* reason);

// Two lowercase hexadecimal digits per byte.
std::string hex_bytes(const ModBytes& bytes);
// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string fingerprint_text(std::string_view bytes);
std::string fingerprint_text(const ModBytes& bytes);

// "main_exe", "disc_raw" or "disc_user".
std::string_view patch_target_name(ModPatchTarget target);

}  // namespace TessalyV4
