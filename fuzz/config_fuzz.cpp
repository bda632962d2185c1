// Configuration files: the first input byte picks the reader, the rest is the file. Refusals are the
// readers' exceptions derived from std::exception; anything else escaping is a fault.
#include <exception>

#include "config/config_loader.h"
#include "config/game_options.h"
#include "config/psx_keybinds.h"
#include "config/text_xlate.h"
#include "core/cpu_state.h"
#include "fuzz_util.h"

// Stores the bytes after the selector under the scratch folder, at a path suited to the chosen
// reader, and runs that reader alone. The loaders that return an object have their result dropped.
// Key bindings, translations and option stores keep state between calls, so their cases also reset
// it and then use what was loaded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The remainder is 0 to 6, so each byte value reaches a case: 9 picks 2, the key bindings.
    const uint8_t which = data[0] % 7;
    ++data;
    --size;
    try {
        switch (which) {
            case 0: (void)TessalyV4::load_game_config(fuzz::write_file("game/game.toml", data, size)); break;
            case 1: (void)TessalyV4::load_user_settings(fuzz::write_file("settings.toml", data, size)); break;
            case 2: {
                const auto p = fuzz::write_file("keys/keybinds.ini", data, size);
                psx_keybinds_reset();
                psx_keybinds_init(p.c_str());
                uint8_t keys[512] = {};
                uint8_t sticks[4];
                for (int pl = 0; pl <= 6; ++pl) {
                    psx_keybinds_pad_word(keys, pl);
                    psx_keybinds_sticks(keys, pl, sticks);
                }
                break;
            }
            case 3: {
                // The table lies below the folder handed to text_xlate_init, so it has to be
                // written before that call.
                fuzz::write_file("xl/translations/table.toml", data, size);
                text_xlate_reset();
                text_xlate_init((fuzz::scratch_dir() / "xl").c_str(), "en");
                CPUState cpu{};
                // Registers 4 to 7 carry the first four arguments on MIPS; they become 0x80010400,
                // 0x80010500, 0x80010600 and 0x80010700.
                for (int r = 4; r < 8; ++r) cpu.gpr[r] = 0x80010000 + 0x100 * r;
                text_xlate_on_dispatch(&cpu, 0x80020000);
                // 1024 by 512 is the whole of the PlayStation's VRAM.
                text_xlate_vram_upload(0, 0, 1024, 512);
                char json[4096];
                text_xlate_debug_json("stats", json, sizeof json);
                break;
            }
            case 4: (void)TessalyV4::load_game_options(fuzz::write_file("opt/game_options.toml", data, size)); break;
            case 5: {
                const auto p = fuzz::write_file("opt/game.options", data, size);
                const uint32_t addrs[2] = {0x80010000, 0x80010004};
                const uint8_t sizes[2] = {1, 2};
                const char* names[2] = {"volume", "speed"};
                // The arrays run in parallel: "volume" is one byte with range 0 to 10, "speed" two
                // bytes with range -5 to 500. The values stored below, 3 and 7, lie within them.
                const int32_t mins[2] = {0, -5}, maxs[2] = {10, 500};
                game_options_configure(p.c_str(), addrs, sizes, names, mins, maxs, 2);
                (void)psx_game_option_store(0x80010000, 3);
                (void)psx_game_option_store(0x80010004, 7);
                char json[4096];
                game_options_debug_json(json, sizeof json);
                // Comes after the dump, which reports on the options configured above.
                game_options_reset();
                break;
            }
            case 6: (void)TessalyV4::load_bios_config(fuzz::write_file("bios/bios.toml", data, size)); break;
        }
    } catch (const std::exception&) {
    }
    // A refused file ends here too, so it counts as an ordinary run.
    return 0;
}
