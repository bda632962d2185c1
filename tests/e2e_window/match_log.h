// What the tests of two installed programs in one match read from the programs' logs and pictures, and the
// gamepad steps they script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <string>

#include "common/png_picture.h"

namespace e2e_window {

// How often part stands in text (occurrences that do not overlap).
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The full-digest lines of a log: tick -> the machine's part digests, the rest of its line. The last line of
// a tick is the state the machine kept, whether it finished the frame live or replayed it after a rollback
// (the " replayed" mark is left out: the same state either way).
inline std::map<uint32_t, std::string> live_digests(const std::string& log) {
    std::map<uint32_t, std::string> out;
    static const std::regex line("tessaly: rb live dig local sim=(\\d+) ([^\\n]*?)(?: replayed)?(?=\\n|$)");
    for (std::sregex_iterator l(log.begin(), log.end(), line), end; l != end; ++l)
        out[uint32_t(std::stoul((*l)[1]))] = (*l)[2];
    return out;
}

// The match's end line.
struct MatchEnd {
    bool found = false;
    uint32_t sim = 0, confirmed = 0;
    int peer_bye = -1;
};
inline MatchEnd match_end(const std::string& log) {
    MatchEnd e;
    std::smatch m;
    static const std::regex line("psx_netplay: match ended sim=(\\d+) frames=\\d+ confirmed=(\\d+) peer_bye=(\\d)");
    if (!std::regex_search(log, m, line)) return e;
    e.found = true;
    e.sim = uint32_t(std::stoul(m[1]));
    e.confirmed = uint32_t(std::stoul(m[2]));
    e.peer_bye = std::stoi(m[3]);
    return e;
}

// Gamepad steps: presses of one button, `length` vblanks each, every `every` vblanks from `first`, all of them
// released before `until`.
inline std::string presses(const std::string& button, uint32_t first, uint32_t length, uint32_t every, uint32_t until) {
    std::string s;
    for (uint32_t at = first; at + length < until; at += every)
        s += std::to_string(at) + " gamepad press " + button + "; " + std::to_string(at + length) +
             " gamepad release " + button + "; ";
    return s;
}

// The pad scripts of a rollback match whose pads change every few frames (late inputs prove predictions wrong
// and episodes open): the host presses right and down and quits at `frames`, the guest presses left and up and
// stays 500 vblanks longer, so that the host's goodbye ends its match.
inline std::string busy_host_pads(uint32_t frames) {
    return "10 gamepad attach; " + presses("dpright", 100, 7, 23, frames) + presses("dpdown", 111, 5, 37, frames) +
           std::to_string(frames) + " quit";
}
inline std::string busy_guest_pads(uint32_t frames) {
    return "10 gamepad attach; " + presses("dpleft", 105, 6, 19, frames) + presses("dpup", 117, 4, 29, frames) +
           std::to_string(frames + 500) + " quit";
}

// Pixels of pad 2's quad in the scene program (GP0 colour 0x00A0F0, however the 15-bit colour is widened).
inline size_t pad2_quad_pixels(const tessaly_test::Picture& p) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
        const uint32_t r = p.rgb[i], g = p.rgb[i + 1], b = p.rgb[i + 2];
        n += r >= 0xE8 && g >= 0x98 && g <= 0xA8 && b <= 0x08;
    }
    return n;
}

}  // namespace e2e_window
