// Persistent game options: guest RAM variables named in game_options.toml whose values are written to an
// options file at exit and offered back at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TessalyV4 {

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 1;
    uint32_t init_store_pc = 0;
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

// Reads game_options.toml. A missing or empty path, or one that does not exist, gives an empty list;
// refusals throw std::runtime_error (or the TOML library's own errors).
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

// The options file for a game: <state_dir>/<id>.options ("game" for an empty id). The id becomes a file
// name, so one holding a path separator, a NUL, a drive colon or "..", is refused: the result is then
// empty and error holds the reason.
std::filesystem::path game_options_file_path(const std::filesystem::path& state_dir, const std::string& game_id,
                                             std::string* error = nullptr);

// The start-up sequence: reads game_options.toml beside game.toml and arms the options with the options
// file of the game. Problems are reported in one line on standard error and leave the feature off.
void game_options_start(const std::filesystem::path& game_toml_path, const std::filesystem::path& state_dir,
                        const std::string& game_id);

}  // namespace TessalyV4

// Runtime side (emulation thread). mins and maxs may be null (no range).
void game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                            const int32_t* mins, const int32_t* maxs, int count);
// The value a guest store to addr should write: the loaded option value when there is one.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);
// Writes the options file from guest RAM (registered as an exit handler).
void game_options_save_now();
int game_options_debug_json(char* buf, int size);
// Unconfigured again (feature off).
void game_options_reset();
