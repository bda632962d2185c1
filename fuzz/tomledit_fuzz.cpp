// The in-place edit of one controller key in game.toml (the settings screen's writer): the input is the
// file. A file that parsed before must parse after, hold the new value and have nothing else changed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/config_loader.h"
#include "config/toml_file.h"
#include "fuzz_util.h"

namespace {

// The value with controller.rumble taken out (a table is copied).
toml::value without_key(toml::value v) {
    if (v.is_table() && v.contains("controller") && v.at("controller").is_table()) {
        v.as_table().at("controller").as_table().erase("rumble");
        if (v.at("controller").as_table().empty()) v.as_table().erase("controller");
    }
    return v;
}

// Carriage returns are left out of the input (the editor writes plain line ends, which changes nothing
// but the bytes of multi-line strings).
void upsert_keeps_everything_else(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i)
        if (data[i] != '\r') text.push_back(char(data[i]));
    const auto path = fuzz::write_file("edit/game.toml", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    toml::value before;
    try {
        before = TessalyV4::parse_toml_file(path);
    } catch (const std::exception&) {
        TessalyV4::upsert_game_toml_controller_bool(path, "rumble", true);
        return;
    }
    if (!TessalyV4::upsert_game_toml_controller_bool(path, "rumble", true)) return;
    toml::value after;
    try {
        after = TessalyV4::parse_toml_file(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the edit made a readable file unreadable: %s\n", e.what());
        std::abort();
    }
    const bool set = after.is_table() && after.contains("controller") && after.at("controller").is_table() &&
                     after.at("controller").contains("rumble") && after.at("controller").at("rumble").is_boolean() &&
                     after.at("controller").at("rumble").as_boolean();
    if (!set) {
        std::fprintf(stderr, "the edit did not set controller.rumble\n");
        std::abort();
    }
    if (!(without_key(before) == without_key(after))) {
        std::fprintf(stderr, "the edit changed other values\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        upsert_keeps_everything_else(data, size);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the edit threw: %s\n", e.what());
        std::abort();
    }
    return 0;
}
