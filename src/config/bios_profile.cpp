// BIOS profiles: TOML descriptions of a BIOS image for the translation tool chain. Nothing at run time
// reads one; the reader keeps the format and its checks defined.
#include "config/config_internal.h"
#include "config/toml_file.h"
#include "config/bios_rom.h"
#include "config/config_loader.h"

#include <fmt/format.h>
#include <toml.hpp>

#include <stdexcept>

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

// Null means the key is absent. The pointer leads into t, so it is good only while the parsed
// document lives.
const toml::value* opt(const toml::value& t, const char* key) {
    return t.contains(key) ? &t.as_table().at(key) : nullptr;
}
// as_string throws for a value of another type, so addresses have to be quoted in the file:
// "0xBFC00000", not a bare number.
std::string str_of(const toml::value& v) { return v.as_string().str; }
// For a required key: toml::find throws when it is absent, and parse_hex uses the label to name it
// when its text is not hexadecimal.
uint32_t hex_key(const toml::value& t, const char* key, const char* label) {
    return parse_hex(str_of(toml::find(t, key)), label);
}

}  // namespace

// Fills the profile from top to bottom and throws at the first problem, so a caller gets either a
// complete profile or an exception. Optional keys that are absent leave the defaults of
// BiosProfile in place.
BiosProfile load_bios_config(const fs::path& path) {
    BiosProfile b;
    b.config_path = fs::absolute(path);
    const std::string cp = b.config_path.string();
    std::error_code ec;
    if (!fs::exists(b.config_path, ec)) throw std::runtime_error(fmt::format("config file not found: {}", cp));
    // The base differs from load_game_config, which joins relative paths to the folder of the file
    // itself; here the climb to a project marker decides.
    b.project_root = find_project_root(b.config_path);
    // Relative paths (the ROM, the seeds, the output folder) are joined to the project root.
    const fs::path& base = b.project_root;
    toml::value root;
    try {
        root = parse_toml_file(b.config_path);
    } catch (const toml::syntax_error& e) {
        // Rethrown as a runtime_error that names the file, the same type the other refusals here
        // use.
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", cp, e.what()));
    }
    // This throws on each call, which is why the code after a refuse uses the pointer it tested
    // without another check.
    auto refuse = [&](const std::string& what) { throw std::runtime_error(fmt::format("{}: {}", cp, what)); };
    if (root.contains("runtime"))
        refuse("a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
               "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
               "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
               "kernel-call HLE tier.)");
    // [program] wins over [game] here, and 'rom' over 'exe' below; the game.toml reader prefers
    // them the other way round.
    const toml::value* prog = opt(root, "program");
    if (!prog) prog = opt(root, "game");
    if (!prog) refuse("missing [program] (or [game]) block");
    b.name = str_of(toml::find(*prog, "name"));
    if (auto v = opt(*prog, "id")) b.id = str_of(*v);
    // Kept as written because the default out_stem comes from it and not from the resolved file:
    // "scph1001.bin" gives the stem "scph1001" even when the dump that is found is
    // PSX-SCPH1001.rom.
    std::string rom_value;
    if (auto v = opt(*prog, "rom"))
        rom_value = str_of(*v);
    else if (auto e = opt(*prog, "exe"))
        rom_value = str_of(*e);
    else
        refuse("[program] missing 'rom' or 'exe' field");
    b.rom_path = resolve_bios_rom(fs::absolute(base / rom_value));

    b.load_address = hex_key(*prog, "load_address", "program.load_address");
    // An image without entry_pc is entered at its load address.
    b.entry_pc = opt(*prog, "entry_pc") ? hex_key(*prog, "entry_pc", "program.entry_pc") : b.load_address;
    b.text_size = hex_key(*prog, "text_size", "program.text_size");
    if (auto img = opt(root, "image")) {
        if (auto v = opt(*img, "sha256")) b.image_sha256 = str_of(*v);
        if (auto v = opt(*img, "redistributable")) b.redistributable = v->as_boolean();
    }

    const toml::value* rc = opt(root, "recompiler");
    if (!rc) refuse("missing [recompiler] block");
    const toml::value* seeds = opt(*rc, "seeds");
    if (!seeds) refuse("[recompiler] missing 'seeds' field");
    b.seeds = fs::absolute(base / str_of(*seeds));
    // An absolute out_dir replaces the base, as joining paths does; a relative one lands below the
    // project root.
    b.out_dir = fs::absolute(base / (opt(*rc, "out_dir") ? str_of(*opt(*rc, "out_dir")) : std::string("generated")));
    if (auto v = opt(*rc, "strict")) b.strict = v->as_boolean();
    b.out_stem = opt(*rc, "out_stem") ? str_of(*opt(*rc, "out_stem")) : derive_out_stem(fs::path(rom_value).filename().string());

    if (auto v = opt(*rc, "bios_vectors")) {
        for (const auto& e : v->as_array()) {
            BiosVectorTable t;
            t.ram_addr = hex_key(e, "ram_addr", "bios_vectors.ram_addr");
            t.index_reg = static_cast<uint32_t>(toml::find(e, "index_reg").as_integer());
            t.table_rom_addr = hex_key(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            t.table_count = static_cast<uint32_t>(toml::find(e, "table_count").as_integer());
            // Only this key of a vector table is optional; without it the field keeps its default.
            if (e.contains("table_ram_addr")) t.table_ram_addr = hex_key(e, "table_ram_addr", "bios_vectors.table_ram_addr");
            b.bios_vectors.push_back(t);
        }
    }
    if (auto v = opt(*rc, "bios_aliases")) {
        for (const auto& e : v->as_array())
            b.bios_aliases.push_back({hex_key(e, "ram_addr", "bios_aliases.ram_addr"),
                                      hex_key(e, "target_key", "bios_aliases.target_key")});
    }
    if (auto am = opt(*rc, "address_model")) {
        // The key may be spelled out, but a single value is accepted. That mask drops the top
        // three address bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
        if (auto m = opt(*am, "normalize_mask"))
            if (parse_hex(str_of(*m), "address_model.normalize_mask") != 0x1FFFFFFFu)
                refuse("address_model.normalize_mask must be 0x1FFFFFFF");
        if (auto copies = opt(*am, "copy")) {
            for (const auto& e : copies->as_array()) {
                BiosCopyRegion r;
                r.name = str_of(toml::find(e, "name"));
                r.rom_lo = hex_key(e, "rom_lo", "address_model.copy.rom_lo");
                r.rom_hi = hex_key(e, "rom_hi", "address_model.copy.rom_hi");
                r.ram_lo = hex_key(e, "ram_lo", "address_model.copy.ram_lo");
                r.runtime_base = hex_key(e, "runtime_base", "address_model.copy.runtime_base");
                // Required and compared exactly, so "RAM" is refused; past the check, anything
                // that is not "ram" is known to be "rom".
                std::string key = str_of(toml::find(e, "dispatch_key"));
                if (key != "ram" && key != "rom")
                    refuse(fmt::format("address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", r.name, key));
                r.dispatch_ram = key == "ram";
                if (auto k = opt(e, "kernel_bless")) r.kernel_bless = k->as_boolean();
                b.copy_regions.push_back(std::move(r));
            }
        }
    }
    if (auto v = opt(*rc, "install_slots"))
        for (const auto& e : v->as_array()) b.install_slots.push_back(hex_key(e, "ram_addr", "install_slots.ram_addr"));
    if (auto re = opt(*rc, "runtime_exports")) {
        // Leaving a key out leaves its field at the default, and with it the feature that the
        // refusal of [runtime] above ties to that key.
        if (re->contains("shell_entry_phys"))
            b.shell_entry_phys = hex_key(*re, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (re->contains("deliver_event_ret"))
            b.deliver_event_ret = hex_key(*re, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return b;
}

}  // namespace TessalyV4
