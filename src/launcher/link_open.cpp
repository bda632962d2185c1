/*
 * Decides which addresses count as web links and hands those to the desktop's opener. The check
 * runs again inside the opening call, so a caller that skipped it still cannot pass on another
 * kind of address.
 */
#include "launcher/link_open.h"

#include "platform/open_address.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Whether text begins with the scheme, its letters compared without case.
bool starts_with_scheme(const char* text, const char* scheme) {
    // A text shorter than the scheme stops at its own terminator, which matches no scheme letter,
    // so nothing past its end is read.
    for (; *scheme; ++scheme, ++text) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *scheme) return false;
    }
    return true;
}

}  // namespace

bool launcher_link_openable(const char* address) {
    if (!address) return false;
    size_t rest = 0;
    if (starts_with_scheme(address, "https://")) {
        rest = 8;
    } else if (starts_with_scheme(address, "http://")) {
        rest = 7;
    } else {
        return false;
    }
    // A host must follow: "https://" alone or "https:///path" names nothing to open.
    if (address[rest] == '\0' || address[rest] == '/' || address[rest] == '?' || address[rest] == '#') return false;
    for (const char* c = address; *c; ++c) {
        // Through a signed char, bytes from 0x80 up would be negative and fail the comparison with
        // 0x20.
        const auto b = static_cast<unsigned char>(*c);
        if (b <= 0x20 || b == 0x7f) return false;
    }
    return true;
}

bool launcher_open_link(const char* address) {
    if (!launcher_link_openable(address)) return false;
    std::string error;
    if (platform_open_address(address, &error)) return true;
    std::fprintf(stderr, "[launcher] cannot open link: %s\n", error.c_str());
    return false;
}
