#include "platform/address_text.h"

namespace {

// Decimal digits without a leading zero, at most max_digits of them, as a number; false for anything else.
bool plain_decimal(std::string_view text, size_t max_digits, uint32_t* value) {
    if (text.empty() || text.size() > max_digits || (text[0] == '0' && text.size() > 1)) return false;
    uint32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = v;
    return true;
}

}  // namespace

bool platform_parse_ipv4(std::string_view text, uint32_t* address) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = part < 3 ? text.find('.') : text.size();
        uint32_t octet = 0;
        if (dot == std::string_view::npos || !plain_decimal(text.substr(0, dot), 3, &octet) || octet > 255)
            return false;
        value = value << 8 | octet;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    if (address) *address = value;
    return true;
}

bool platform_host_text_valid(std::string_view text) {
    if (platform_parse_ipv4(text, nullptr)) return true;
    const size_t dot = text.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
    return !text.empty() && !last.empty() && !(last[0] >= '0' && last[0] <= '9');
}

bool platform_parse_port(std::string_view text, uint16_t* port) {
    uint32_t value = 0;
    if (!plain_decimal(text, 5, &value) || value < 1 || value > 65535) return false;
    if (port) *port = static_cast<uint16_t>(value);
    return true;
}
