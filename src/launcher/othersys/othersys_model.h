// The launcher model's features for cartridge consoles: Transfer Pak cartridges per controller port,
// the battery save with import and clear, MSU-1 music and its ROM patch, the solar sensor, an HD
// texture pack, the game password (a small binary record or a text file), the light-gun options and
// IPS/BPS patching at PLAY with a cache of patched images; also what choosing a cartridge image
// verifies. Every operation takes the model first, does nothing on a null model, and does nothing (or
// only stores a value) when the game description does not offer its feature. This program's host always
// names the console "PLAYSTATION", so none of these runs here.
#pragma once

#include "launcher/launcher_model.h"

#include <cstdint>
#include <string>

// The password record the game's runtime reads, 22 bytes at the record offset of its file.
inline constexpr char kLmKztPassMagic[8] = {'K', 'Z', 'T', 'P', 'A', 'S', 'S', '\0'};
inline constexpr int kPasswordDigits = 12;
inline constexpr int kPasswordRecordBytes = 22;
inline constexpr int kPasswordRecordVersion = 1;
inline constexpr int kPasswordDefaultFileBytes = 2048;
// The record's check byte over the 12 digits (each 1..8).
uint8_t password_check_byte(const uint8_t digits[12]);

// Transfer Pak ports 0..tpak_count-1; other ports are ignored.
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
// Inserted: the port's state is above 0, or 0 with a cartridge set.
bool launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
// Asks the host to describe every port's cartridge (model start).
void launcher_model_inspect_tpak_ports(LauncherModel* model);

// Battery save: the old save is first copied to "<save>.bak"; a save that cannot be backed up is left
// alone. The chosen file replaces the save in one step, so a failed copy leaves the old save.
void launcher_model_import_sram(LauncherModel* model, const char* path);
void launcher_model_clear_sram(LauncherModel* model);

void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
// Writes "<folder><name>.msu1<.ext>" beside the ROM with the MSU-1 IPS patch applied and selects it.
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
// The MSU-1 patched image's name for a ROM path: C:/roms/game.sfc gives C:/roms/game.msu1.sfc.
std::string msu1_output_name(const char* rom_path);

void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int level);
void launcher_model_set_solar_full_sun(LauncherModel* model, int watts_per_m2);

void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);

// password_text from the record file (shown "dddd-dddd-dddd"), else the first line of the text file;
// empty when neither holds a valid password.
void launcher_model_password_reload(LauncherModel* model);
// Stores a password (12 digits 1..8; blanks and '-' skipped; anything else refused silently), then
// reloads.
void launcher_model_password_commit(LauncherModel* model, const char* text);

void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// At PLAY: 1 when the game may start (with the patched image prepared when patching is on), 0 to stop
// and show rom_patch_status.
int launcher_model_prepare_rom_patch(LauncherModel* model);
// The patch state a new launcher run starts with.
void launcher_model_init_rom_patch(LauncherModel* model);

// The cartridge branch of choosing the media: hashes the image (without a copier or iNES header) and
// sets crc32_ok, sha256_ok, sha1_ok and rom_sha1_hex against the host's expectations.
void launcher_model_hash_cartridge(LauncherModel* model);
