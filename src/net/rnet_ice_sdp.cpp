/*
 * Reads descriptions and candidate lines as views that shrink from the front, copying only the
 * result into the caller's buffer. next_line and next_field do the splitting, and the public
 * functions build on them or search the raw text directly. Nothing is kept between calls.
 */
#include "net/rnet_ice_sdp.h"

#include "platform/address_text.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next line of a description (without its '\n'), taken off the front of rest.
std::string_view next_line(std::string_view* rest) {
    // Without a '\n' end is npos, and the whole remainder is the last line. "a\n\nb" gives "a", an
    // empty line and "b".
    const size_t end = rest->find('\n');
    const std::string_view line = rest->substr(0, end);
    rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
    return line;
}

// The next blank-separated field of a line, taken off the front of rest (empty when none is left).
std::string_view next_field(std::string_view* rest) {
    while (!rest->empty() && is_blank(rest->front())) rest->remove_prefix(1);
    size_t end = 0;
    while (end < rest->size() && !is_blank((*rest)[end])) ++end;
    const std::string_view field = rest->substr(0, end);
    rest->remove_prefix(end);
    return field;
}

bool is_candidate_line(std::string_view line) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    // substr shortens itself at the end of the view, so a line shorter than the prefix simply
    // compares unequal.
    return line.substr(0, 12) == "a=candidate:" || line.substr(0, 10) == "candidate:";
}

}  // namespace

int rnet_ice_relay_only_description(const char* description, char* out, size_t cap) {
    if (!description || !out || cap == 0) return -1;
    if (cap > kRNetIceDescriptionBytes) cap = kRNetIceDescriptionBytes;
    std::string_view rest(description);
    size_t used = 0;
    while (!rest.empty()) {
        std::string_view line = next_line(&rest);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_candidate_line(line) && line.find(" typ relay") == std::string_view::npos) continue;
        // The two extra bytes are the '\n' and the final NUL: a first line of 5 characters needs a
        // cap of at least 7. The NUL is written only after the last line, so out must not be read
        // as a string after -1.
        if (used + line.size() + 1 + 1 > cap) return -1;
        std::memcpy(out + used, line.data(), line.size());
        used += line.size();
        out[used++] = '\n';
    }
    out[used] = '\0';
    return 0;
}

int rnet_ice_candidate_is_relay(const char* line) { return line && std::strstr(line, " typ relay") ? 1 : 0; }

const char* rnet_ice_candidate_type(const char* line) {
    if (!line) return nullptr;
    static const char* const kTypes[] = {"relay", "srflx", "prflx", "host"};
    for (const char* type : kTypes) {
        // The longest needle, " typ " with a five-letter type, takes 11 bytes with its NUL. A
        // longer type added to the table must still fit in 16.
        char needle[16] = " typ ";
        std::strcat(needle, type);
        if (std::strstr(line, needle)) return type;
    }
    return nullptr;
}

int rnet_ice_candidate_public_ipv4(const char* line) {
    if (!line) return -1;
    std::string_view v(line);
    if (v.substr(0, 2) == "a=") v.remove_prefix(2);
    if (v.substr(0, 10) == "candidate:") v.remove_prefix(10);
    std::string_view field;
    // A line with fewer than five fields leaves field empty, because next_field keeps returning
    // empty views at the end.
    for (int n = 0; n < 5; ++n) field = next_field(&v);  // foundation, component, transport, priority, address
    uint32_t a = 0;
    if (!platform_parse_ipv4(field, &a)) return -1;
    const bool private_range = (a >> 24) == 10 || (a >> 24) == 127 || (a >> 16) == 0xA9FE ||
                               (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
    return private_range ? 0 : 1;
}

namespace {

// cap must be at least 1, since cap - 1 would wrap at 0; both callers check this first.
void copy_view(std::string_view v, char* out, size_t cap) {
    const size_t n = v.size() < cap - 1 ? v.size() : cap - 1;
    std::memcpy(out, v.data(), n);
    out[n] = '\0';
}

}  // namespace

int rnet_ice_description_value(const char* description, const char* prefix, char* out, size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = '\0';
    if (!description || !prefix || !*prefix) return 0;
    const std::string_view want(prefix);
    std::string_view rest(description);
    while (!rest.empty()) {
        std::string_view line = next_line(&rest);
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        // The first line with the prefix decides. If its value is empty the result is 0, even when
        // a later line has one.
        if (line.substr(0, want.size()) != want) continue;
        line.remove_prefix(want.size());
        while (!line.empty() && (line.back() == '\r' || is_blank(line.back()))) line.remove_suffix(1);
        copy_view(line, out, cap);
        return out[0] ? 1 : 0;
    }
    return 0;
}

int rnet_ice_candidate_ufrag(const char* line, char* out, size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = '\0';
    if (!line) return 0;
    std::string_view rest(line);
    // Cutting at the first line end keeps text after the candidate line from being read as more
    // fields. An "a=candidate:" prefix needs no removal, as it holds no blank and counts as part
    // of the foundation.
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    // foundation, component, transport, priority, address, port, "typ", type; then name and value pairs.
    for (int n = 0; n < 8; ++n)
        if (next_field(&rest).empty()) return 0;
    for (;;) {
        const std::string_view name = next_field(&rest);
        const std::string_view value = next_field(&rest);
        if (name.empty() || value.empty()) return 0;
        if (name == "ufrag") {
            copy_view(value, out, cap);
            return 1;
        }
    }
}
