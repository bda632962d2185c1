// The other consoles' model features behind their test hosts: the cartridge checks of the media
// choice, Transfer Pak ports, the password record and text, the solar sensor, battery saves, MSU-1 and
// the ROM patch prepared at PLAY.
#include "launcher/othersys/othersys_model.h"

#include "launcher/othersys/recompui_hash.h"
#include "launcher/othersys/rom_patch.h"
#include "launcher_othersys/othersys_hosts.h"
#include "launcher_othersys/patch_fixtures.h"
#include "platform/user_file.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using othersys_test::build;
using othersys_test::Bytes;
using othersys_test::bytes;
using othersys_test::cartridge_game;
using othersys_test::IpsBuilder;
using othersys_test::n64_game;
using othersys_test::TpakHost;
using tessaly_test::read_file;
using tessaly_test::read_text;
using tessaly_test::TempDir;
using tessaly_test::write_file;
using tessaly_test::write_text;

// Forty lower-case hex digits, the form in which the model keeps its own digests, so results can
// be compared as text.
std::string sha1_of(const Bytes& data) {
    uint8_t digest[20];
    char hex[41];
    recompui_sha1_compute(data.data(), data.size(), digest);
    recompui_sha1_hex(digest, hex);
    return hex;
}

// The cast to unsigned char is required: toupper is undefined for a negative char. The tests use
// this to find out which digest comparisons ignore case.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A cartridge image with a copier header: what is hashed is the game after it.
struct Cartridge {
    TempDir dir;
    Bytes game = Bytes(64 * 1024, 0);
    std::string path;
    std::string sha1;
    std::string sha1_upper;
    uint8_t sha256[32];
    // Points into sha1_upper of the same object, and host() passes such pointers on. A Cartridge
    // therefore has to stay where it is and outlive each game info made from it.
    const char* sha1_list[1];

    explicit Cartridge(const char* name = "game.smc") {
        for (size_t i = 0; i < game.size(); ++i) game[i] = static_cast<uint8_t>(i * 7 + 3);
        // The header is filled with 0xCC, so hashing the whole file of 512 + 65536 bytes would
        // give other digests than hashing the game alone.
        Bytes file(512 + game.size(), 0xCC);
        std::copy(game.begin(), game.end(), file.begin() + 512);
        path = (dir / name).string();
        write_file(path, file);
        sha1 = sha1_of(game);
        sha1_upper = upper(sha1);
        recompui_sha256_compute(game.data(), game.size(), sha256);
        sha1_list[0] = sha1_upper.c_str();
    }
    // A host that expects this cartridge by all three digests, each taken over the game without
    // its header. The cast presents the single 32-byte digest as a list with one entry.
    RirazaLauncherCGameInfo host() const {
        RirazaLauncherCGameInfo g = cartridge_game("SUPER NINTENDO", "snes");
        g.has_expected_crc32 = 1;
        g.expected_crc32 = recompui_crc32_compute(game.data(), game.size());
        g.expected_sha256_list = reinterpret_cast<const uint8_t(*)[32]>(sha256);
        g.expected_sha256_count = 1;
        g.expected_sha1_list = sha1_list;
        g.expected_sha1_count = 1;
        return g;
    }
};

TEST(CartridgeChoice, ImagesAreCheckedWithoutTheirHeader) {
    Cartridge cart;
    const RirazaLauncherCGameInfo g = cart.host();
    // Passing a path to build selects the ROM right away, so the digests are ready without a
    // separate launcher_model_set_rom call.
    auto m = build(&g, nullptr, cart.path.c_str());
    EXPECT_TRUE(m->crc32_ok);
    EXPECT_TRUE(m->sha256_ok);
    EXPECT_TRUE(m->sha1_ok) << "an expected SHA-1 in upper case matches";
    EXPECT_EQ(std::string(m->rom_sha1_hex), cart.sha1);
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 1);
    EXPECT_EQ(std::string(m->rom_file_name), "game.smc");

    // One wrong digest of each kind, and an expected text with something after its 40 digits.
    RirazaLauncherCGameInfo wrong = g;
    // Flipping one bit is enough. The three expected values are wrong independently, so each flag
    // below is tested on its own.
    wrong.expected_crc32 ^= 1;
    uint8_t other256[32] = {};
    wrong.expected_sha256_list = reinterpret_cast<const uint8_t(*)[32]>(other256);
    // 41 characters, of which the first 40 match: comparing just the length of a digest would
    // wrongly accept it.
    const std::string longer = cart.sha1 + " ";
    const char* longer_list[] = {longer.c_str()};
    wrong.expected_sha1_list = longer_list;
    auto w = build(&wrong, nullptr, cart.path.c_str());
    EXPECT_FALSE(w->crc32_ok);
    EXPECT_FALSE(w->sha256_ok);
    EXPECT_FALSE(w->sha1_ok);
    EXPECT_EQ(launcher_model_rom_verified(w.get()), 0);

    // An iNES file is hashed without its 16-byte header.
    TempDir dir;
    Bytes nes = bytes("NES\x1A");
    nes.resize(16, 0);
    const Bytes prg(16384, 0x42);
    // The expected CRC-32 covers the 16384 data bytes alone, so it matches only if the 16 header
    // bytes before them are left out.
    nes.insert(nes.end(), prg.begin(), prg.end());
    write_file(dir / "game.nes", nes);
    RirazaLauncherCGameInfo ng = cartridge_game("NINTENDO ENTERTAINMENT SYSTEM", "nes");
    ng.has_expected_crc32 = 1;
    ng.expected_crc32 = recompui_crc32_compute(prg.data(), prg.size());
    auto n = build(&ng, nullptr, (dir / "game.nes").string().c_str());
    EXPECT_TRUE(n->crc32_ok);
    EXPECT_EQ(n->rom_sha1_hex[0], '\0') << "no SHA-1 without expected SHA-1 texts";
}

TEST(TransferPak, PortsInsertInspectAndToggle) {
    // The test host keeps its counters in static members, which carry over from one test to the
    // next unless they are reset.
    TpakHost::reset();
    RirazaLauncherCSettings s{};
    std::strcpy(s.tpak_rom_path[0], "/carts/red.gb");
    std::strcpy(s.tpak_save_path[0], "/carts/red.sav");
    std::strcpy(s.tpak_rom_path[3], "/carts/blue.gb");  // no fourth port on this host
    // Three ports, 0 to 2. The settings name cartridges for ports 0 and 3, so a single inspection
    // is expected.
    const RirazaLauncherCGameInfo g = n64_game(3);
    auto m = build(&g, &s);
    EXPECT_EQ(TpakHost::calls, 1) << "only ports below the host's count with a cartridge are inspected";
    EXPECT_EQ(TpakHost::last_save, "/carts/red.sav");
    ASSERT_TRUE(m->tpak_info_valid[0]);
    EXPECT_STREQ(m->tpak_info[0].trainer_name, "ASH");
    EXPECT_FALSE(m->tpak_info_valid[3]);

    // tpak_enabled 0 with a cartridge reads as on; toggling gives -1, then 1.
    EXPECT_TRUE(launcher_model_tpak_enabled(m.get(), 0));
    // Off has to be stored as -1, because 0 together with a cartridge reads as on and would switch
    // the port back on.
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], -1);
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 0));
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(m->settings.tpak_enabled[0], 1);
    // Port 1 also holds 0 but has no cartridge, and so it reads as off.
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 1));
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 3)) << "a port past the host's count";

    // A new cartridge switches the port on and is inspected without a save; an unreadable one is not valid.
    launcher_model_set_tpak_rom(m.get(), 1, "/carts/other.gb");
    EXPECT_EQ(m->settings.tpak_enabled[1], 1);
    // A missing save reaches the host as null and not as an empty string, which the test host
    // records separately.
    EXPECT_TRUE(TpakHost::last_save_null);
    ASSERT_TRUE(m->tpak_info_valid[1]);
    // The title fills its array up to the last place, which is kept for the terminator.
    EXPECT_EQ(std::strlen(m->tpak_info[1].title), sizeof m->tpak_info[1].title - 1) << "the host's text is cut";
    launcher_model_set_tpak_save(m.get(), 1, "/carts/other.sav");
    EXPECT_EQ(TpakHost::last_save, "/carts/other.sav");
    // Inserting switches the port on even when the cartridge cannot be read. Only the validity
    // flag tells the two cases apart.
    launcher_model_set_tpak_rom(m.get(), 2, "/carts/bad.gb");
    EXPECT_FALSE(m->tpak_info_valid[2]);
    EXPECT_EQ(m->settings.tpak_enabled[2], 1);

    // Remembered so that the check after clearing does not depend on how many inspections happened
    // before.
    const int calls = TpakHost::calls;
    launcher_model_clear_tpak(m.get(), 1);
    EXPECT_EQ(TpakHost::calls, calls) << "clearing inspects nothing";
    EXPECT_EQ(m->settings.tpak_rom_path[1][0], '\0');
    EXPECT_EQ(m->settings.tpak_save_path[1][0], '\0');
    // Clearing goes back to 0, the unset state, and not to the -1 of a port switched off by hand.
    EXPECT_EQ(m->settings.tpak_enabled[1], 0);
    EXPECT_FALSE(m->tpak_info_valid[1]);

    // One port just past the host's count and one negative. Both must be refused before they are
    // used as an index.
    launcher_model_set_tpak_rom(m.get(), 3, "/carts/red.gb");
    launcher_model_set_tpak_rom(m.get(), -1, "/carts/red.gb");
    EXPECT_STREQ(m->settings.tpak_rom_path[3], "/carts/blue.gb") << "ports out of range are left alone";
}

// A password record host: the record at `offset` of a file padded to `min_size`.
struct PasswordHost {
    // The folder is declared before the path because members are initialised in this order and the
    // path is made from it. The game info then points into path, so the object must not be moved
    // while a model uses it.
    TempDir dir;
    std::string path = (dir / "save.bin").string();
    RirazaLauncherCGameInfo game = cartridge_game("GAME BOY ADVANCE", "gba");
    PasswordHost(int min_size, int offset) {
        game.password_record_path = path.c_str();
        game.password_record_label = "Password";
        game.password_record_min_size = min_size;
        game.password_record_offset = offset;
    }
};

// Lays out a record of 22 bytes: the magic, one version byte, the twelve digits as values and not
// as characters, then the check byte. A check_delta other than 0 spoils the check byte. For bad
// digits it is computed over those same digits, so that only the digit rule can reject the record.
Bytes record_bytes(const uint8_t digits[12], int version, int check_delta) {
    Bytes r(std::begin(kLmKztPassMagic), std::end(kLmKztPassMagic));
    r.push_back(static_cast<uint8_t>(version));
    r.insert(r.end(), digits, digits + 12);
    r.push_back(static_cast<uint8_t>(password_check_byte(digits) + check_delta));
    return r;
}

TEST(Password, RecordCommitAndReload) {
    // A minimum size of 0 leaves the size of a new file to the launcher, which makes it 2048
    // bytes. The record goes at offset 100.
    PasswordHost host(0, 100);
    auto m = build(&host.game);
    EXPECT_EQ(m->password_text[0], '\0') << "a missing record file is not set";

    launcher_model_password_commit(m.get(), " 1234-5678 1234\t");
    // Blanks, tabs and dashes in the typed text are dropped, and the twelve digits are shown again
    // in groups of four.
    EXPECT_STREQ(m->password_text, "1234-5678-1234");
    Bytes file = read_file(host.path);
    ASSERT_EQ(file.size(), 2048u) << "a new file is zero-filled to its size";
    const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
    // The record takes bytes 100 to 121, so its check byte is at 100 + 21.
    EXPECT_EQ(Bytes(file.begin() + 100, file.begin() + 122), record_bytes(digits, 1, 0));
    EXPECT_EQ(file[100 + 21], password_check_byte(digits));
    const Bytes record = record_bytes(digits, 1, 0);
    // Counts the zeros in the whole file: the 2048 - 22 bytes around the record plus any zeros
    // inside it. One stray byte outside the record would lower the count.
    EXPECT_EQ(std::count(file.begin(), file.end(), 0), 2048 - 22 + std::count(record.begin(), record.end(), 0));

    // A 0, a 9, a 13th digit, another character or nothing change nothing.
    for (const char* bad : {"1234-5678-1230", "9234-5678-1234", "1234-5678-12341", "1234-5678-123x", "", "1234"}) {
        SCOPED_TRACE(bad);
        launcher_model_password_commit(m.get(), bad);
        EXPECT_STREQ(m->password_text, "1234-5678-1234");
        // The whole file is compared, so a rejected password may not even rewrite part of the
        // record.
        EXPECT_EQ(read_file(host.path), file);
    }
    // Null is taken like any other unusable input: the password stays as it was.
    launcher_model_password_commit(m.get(), nullptr);
    EXPECT_STREQ(m->password_text, "1234-5678-1234");

    // A longer file keeps its length and its other bytes.
    Bytes longer(5000, 0xAB);
    write_file(host.path, longer);
    launcher_model_password_commit(m.get(), "888877776666");
    Bytes after = read_file(host.path);
    ASSERT_EQ(after.size(), 5000u);
    // Bytes 99 and 122 are the direct neighbours of the record, the first ones that a wrong offset
    // or length would hit.
    EXPECT_EQ(after[99], 0xAB);
    EXPECT_EQ(after[122], 0xAB);
    EXPECT_STREQ(m->password_text, "8888-7777-6666");
}

TEST(Password, RecordsThatDoNotCheckOutShowAsNotSet) {
    PasswordHost host(64, 0);
    // Starts with 8 and contains 1, so both ends of the permitted range 1 to 8 occur in a record
    // that must be accepted.
    const uint8_t good[12] = {8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3};
    uint8_t zero_digit[12];
    std::memcpy(zero_digit, good, sizeof good);
    zero_digit[5] = 0;
    uint8_t nine_digit[12];
    std::memcpy(nine_digit, good, sizeof good);
    nine_digit[11] = 9;
    struct Case {
        const char* what;
        Bytes record;
        bool shown;
    };
    // 21 bytes, one short of a record. The good record's file has 22 bytes, below the host's
    // minimum of 64, and is still shown, so the minimum matters for writing and not for reading.
    Bytes short_record = record_bytes(good, 1, 0);
    short_record.pop_back();
    const Case kCases[] = {
        {"a good record", record_bytes(good, 1, 0), true},
        {"a wrong check byte", record_bytes(good, 1, 1), false},
        {"version 2", record_bytes(good, 2, 0), false},
        {"a digit 0", record_bytes(zero_digit, 1, 0), false},
        {"a digit 9", record_bytes(nine_digit, 1, 0), false},
        {"a file cut inside the record", short_record, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        write_file(host.path, c.record);
        // The record is read while the model is built, so each case needs its file in place first
        // and a model of its own.
        auto m = build(&host.game);
        EXPECT_STREQ(m->password_text, c.shown ? "8123-4567-8123" : "");
    }

    // A record offset at the end of the minimum size makes the file just long enough.
    PasswordHost tight(16, 10);
    auto t = build(&tight.game);
    launcher_model_password_commit(t.get(), "1111-2222-3333");
    // The record ends at 10 + 22 = 32, past the minimum size of 16, so the larger of the two
    // decides the length of the file.
    EXPECT_EQ(read_file(tight.path).size(), 32u);
    EXPECT_STREQ(t->password_text, "1111-2222-3333");
}

TEST(Password, TextFile) {
    TempDir dir;
    const std::string path = (dir / "password.txt").string();
    // Only the first line counts, and its carriage return must not become part of the password.
    write_text(path, "HELLO-WORLD\r\nsecond line\r\n");
    RirazaLauncherCGameInfo g = cartridge_game("NINTENDO ENTERTAINMENT SYSTEM", "nes");
    g.password_text_path = path.c_str();
    auto m = build(&g);
    EXPECT_STREQ(m->password_text, "HELLO-WORLD");
    launcher_model_password_commit(m.get(), "NEW WORD");
    // A commit replaces the whole file with one line: the second line is gone and the line ending
    // is a plain newline.
    EXPECT_EQ(read_text(path), "NEW WORD\n");
    EXPECT_STREQ(m->password_text, "NEW WORD");
}

TEST(Solar, TrimmingClampsAndTheOffer) {
    RirazaLauncherCGameInfo g = cartridge_game("GAME BOY ADVANCE", "gba");
    g.offers_solar = 1;
    auto m = build(&g);
    // Trimming a text of blanks alone leaves an empty postal code.
    launcher_model_set_solar_zip(m.get(), "   ");
    EXPECT_STREQ(m->settings.solar_postal_code, "");
    launcher_model_set_solar_zip(m.get(), " \t 90210 ");
    EXPECT_STREQ(m->settings.solar_postal_code, "90210");
    launcher_model_set_solar_zip(m.get(), "12345678901234567890");
    // Twenty characters go in and the first fifteen are kept.
    EXPECT_STREQ(m->settings.solar_postal_code, "123456789012345");
    launcher_model_set_solar_country(m.get(), " De ");
    EXPECT_STREQ(m->settings.solar_country, "De");
    // The full-sun value is held between 300 and 1200: 1500 becomes 1200 and 10 becomes 300. The
    // manual step below is held between 0 and 8 in the same way, and a source of 7 ends up as 1.
    launcher_model_set_solar_full_sun(m.get(), 1500);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    launcher_model_set_solar_full_sun(m.get(), 10);
    EXPECT_EQ(m->settings.solar_full_sun, 300);
    launcher_model_set_solar_manual_step(m.get(), -3);
    EXPECT_EQ(m->settings.solar_level, 0);
    launcher_model_set_solar_manual_step(m.get(), 12);
    EXPECT_EQ(m->settings.solar_level, 8);
    launcher_model_set_solar_source(m.get(), 7);
    EXPECT_EQ(m->settings.solar_source, 1);
    // Null empties the field, unlike a null password, which changes nothing.
    launcher_model_set_solar_zip(m.get(), nullptr);
    EXPECT_STREQ(m->settings.solar_postal_code, "");

    // The offer is read when a model is built, so a second model is needed. With the offer off,
    // the setters leave the settings as they are.
    g.offers_solar = 0;
    auto off = build(&g);
    launcher_model_set_solar_zip(off.get(), "12345");
    launcher_model_set_solar_source(off.get(), 1);
    EXPECT_STREQ(off->settings.solar_postal_code, "");
    EXPECT_EQ(off->settings.solar_source, 0);
}

// A host with a battery save path in a temporary folder. The game info points into save, so the
// host must outlive the models built from it. No save file exists until a test writes one.
struct SaveHost {
    TempDir dir;
    std::string save = (dir / "game.srm").string();
    RirazaLauncherCGameInfo game = cartridge_game("SUPER NINTENDO", "snes");
    SaveHost() { game.battery_save_path = save.c_str(); }
};

TEST(BatterySave, ImportKeepsTheOldSaveBesideIt) {
    SaveHost host;
    auto m = build(&host.game);
    ASSERT_TRUE(m->offers_battery_save);
    write_text(host.save, "old save");
    write_text(host.dir / "chosen.sav", "new save");
    // The current save is first copied to the same name with ".bak" added, and then replaced by
    // the chosen file.
    launcher_model_import_sram(m.get(), (host.dir / "chosen.sav").string().c_str());
    EXPECT_EQ(read_text(host.save), "new save");
    EXPECT_EQ(read_text(host.save + ".bak"), "old save");

    // A chosen file that cannot be read leaves the save as it was (after its backup).
    launcher_model_import_sram(m.get(), (host.dir / "missing.sav").string().c_str());
    EXPECT_EQ(read_text(host.save), "new save");
    // The backup is made before the chosen file is read, so even this failed import overwrites it.
    // There is one backup, and it holds whatever the save was at the last attempt.
    EXPECT_EQ(read_text(host.save + ".bak"), "new save");
}

TEST(BatterySave, AnImportThatFailsWhileWritingLeavesNoHalfSave) {
    SaveHost host;
    auto m = build(&host.game);
    write_text(host.dir / "chosen.sav", std::string(4096, 'n'));
    // Files are written under a temporary name first. This looks through the folder for names that
    // still carry that suffix, so a failed write that did not tidy up is noticed.
    auto no_temporaries = [&host] {
        for (const auto& entry : fs::directory_iterator(host.dir.path())) {
            EXPECT_EQ(entry.path().string().find(std::string(kUserFileTempSuffix)), std::string::npos) << entry.path();
        }
    };
    // No save yet: the failed write, as on a full disk, leaves no save at all.
    platform_user_file_inject_write_failure(ENOSPC, 1);
    launcher_model_import_sram(m.get(), (host.dir / "chosen.sav").string().c_str());
    EXPECT_FALSE(fs::exists(host.save));
    no_temporaries();

    // A save that cannot be backed up is not replaced.
    write_text(host.save, "old save");
    // The count -1 makes writes go on failing, so the import and the clearing below both meet it.
    platform_user_file_inject_write_failure(ENOSPC, -1);
    launcher_model_import_sram(m.get(), (host.dir / "chosen.sav").string().c_str());
    // Clearing deletes the save only once the backup exists. With the backup failing, the save has
    // to stay.
    launcher_model_clear_sram(m.get());
    // Switches the failure off again. It belongs to the whole process and not to this test, so it
    // would otherwise reach the tests that follow.
    platform_user_file_inject_write_failure(0, 0);
    EXPECT_EQ(read_text(host.save), "old save");
    EXPECT_FALSE(fs::exists(host.save + ".bak"));
    no_temporaries();
}

TEST(BatterySave, ClearBacksUpThenDeletes) {
    SaveHost host;
    auto m = build(&host.game);
    // With nothing to back up there must be no empty backup either, since it could replace a
    // useful one.
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(fs::exists(host.save + ".bak")) << "clearing without a save does nothing";
    write_text(host.save, "old save");
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(fs::exists(host.save));
    EXPECT_EQ(read_text(host.save + ".bak"), "old save");
}

TEST(Msu1, OutputNames) {
    struct Case {
        const char* rom;
        const char* out;
    };
    // The mark goes before the last extension only, and both kinds of slash end a folder name. In
    // "roms.d/game" the dot belongs to the folder, so the mark is added at the end.
    const Case kCases[] = {
        {"C:/roms/game.sfc", "C:/roms/game.msu1.sfc"},
        {"C:\\roms\\game.v1.sfc", "C:\\roms\\game.v1.msu1.sfc"},
        {"roms.d/game", "roms.d/game.msu1"},
        {"game.sfc", "game.msu1.sfc"},
    };
    for (const Case& c : kCases) EXPECT_EQ(msu1_output_name(c.rom), c.out);
}

TEST(Msu1, TheOfferAppliesThePatchBesideTheRom) {
    TempDir dir;
    const Bytes rom(1024, 0x11);
    write_file(dir / "game.sfc", rom);
    write_file(dir / "msu1.ips", IpsBuilder().record(2, bytes("MSU")).end());
    // The record promises nine bytes and holds two. The literal is split because the letters a and
    // b are hex digits and would otherwise be read as part of the \x09 escape.
    write_file(dir / "broken.ips", othersys_test::raw("PATCH\x00\x00\x02\x00\x09" "ab"));
    const std::string patch = (dir / "msu1.ips").string();
    RirazaLauncherCGameInfo g = cartridge_game("SUPER NINTENDO", "snes");
    g.offers_msu1 = 1;
    g.msu1_patch_path = patch.c_str();
    // The offer appears for a ROM that checks out, so the host has to expect the CRC-32 of this
    // image.
    g.has_expected_crc32 = 1;
    g.expected_crc32 = recompui_crc32_compute(rom.data(), rom.size());
    auto m = build(&g);
    // The result 1 means that the MSU-1 question is now open. The same call at the end of this
    // part returns 0, because the question has been answered.
    EXPECT_EQ(launcher_model_set_rom(m.get(), (dir / "game.sfc").string().c_str()), 1);
    ASSERT_TRUE(m->msu1_prompt);

    launcher_model_apply_msu1_patch(m.get());
    const fs::path out = dir / "game.msu1.sfc";
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(std::string(m->rom_path), out.string()) << "the patched image is selected";
    EXPECT_TRUE(m->msu1_prompt_handled);
    EXPECT_FALSE(m->msu1_prompt);
    EXPECT_EQ(read_file(dir / "game.sfc"), rom) << "the source image is never changed";
    // The record starts at offset 2, so the first letter of "MSU" shows that the patch was applied
    // and the image was not just copied.
    EXPECT_EQ(read_file(out)[2], 'M');
    EXPECT_EQ(launcher_model_set_rom(m.get(), (dir / "game.sfc").string().c_str()), 0) << "offered once per run";

    // A patch that does not apply writes nothing and keeps the offer.
    const std::string broken = (dir / "broken.ips").string();
    g.msu1_patch_path = broken.c_str();
    // The patched image from before is removed, so that its absence later proves the broken patch
    // wrote nothing.
    fs::remove(out);
    // A new model, because the old one remembers that the question was answered.
    auto b = build(&g, nullptr, (dir / "game.sfc").string().c_str());
    ASSERT_TRUE(b->msu1_prompt);
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(b.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + broken + ")\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(b->msu1_prompt);
    // Declining closes the question and marks it as answered, just as applying the patch does.
    launcher_model_skip_msu1_patch(b.get());
    EXPECT_FALSE(b->msu1_prompt);
    EXPECT_TRUE(b->msu1_prompt_handled);
}

// A ROM-patch host: a verified cartridge, a patch and a cache folder.
struct PatchHost {
    // Declared first, since the other files are created in its folder. The game info points into
    // the cartridge and the cache string, so all of them have to live as long as the models.
    Cartridge cart;
    std::string cache;
    std::string patch_path;
    std::string expected;
    RirazaLauncherCGameInfo game;
    Bytes patch;
    explicit PatchHost(const char* rom_name = "game.smc") : cart(rom_name) {
        // The cache folder already ends in a backslash, and the launcher must take that as a
        // separator and add none of its own. The prepared file's name is therefore simply this
        // text plus the digests.
        cache = (cart.dir / "cache\\").string();
        fs::create_directories(cart.dir / "cache\\");
        // Offset 0x200 is 512, the first byte after the copier header. Offsets count from the
        // start of the file, header included.
        patch = IpsBuilder().record(0x200, bytes("PATCHED")).end();
        patch_path = (cart.dir / "fix.ips").string();
        write_file(patch_path, patch);
        game = cart.host();
        game.offers_rom_patch = 1;
        game.rom_patch_cache_dir = cache.c_str();
    }
    // Builds a fresh model from game as it is at this moment, so a test can change the host
    // between two calls. Choosing the patch also switches patching on.
    std::unique_ptr<LauncherModel> model() {
        auto m = build(&game, nullptr, cart.path.c_str());
        launcher_model_set_rom_patch(m.get(), patch_path.c_str());
        return m;
    }
};

TEST(RomPatch, PreparedAtPlayIntoTheCache) {
    PatchHost host;
    auto m = host.model();
    EXPECT_EQ(m->settings.rom_patch_enabled, 1);
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_status;
    EXPECT_STREQ(m->rom_patch_status, "Patch prepared and checksum-verified.");

    // cache\ + source SHA-1 + "-" + patch SHA-1 + the ROM's extension.
    const std::string name = host.cache + host.cart.sha1 + "-" + sha1_of(host.patch) + ".smc";
    EXPECT_EQ(std::string(m->effective_rom_path), name);
    EXPECT_EQ(std::string(launcher_model_effective_rom_path(m.get())), name);
    // The patch is applied to the file with its header, unlike the digests that verify the ROM, so
    // the expected image is computed from the whole file.
    Bytes file = read_file(host.cart.path);
    Bytes patched;
    ASSERT_TRUE(ips_apply(file.data(), file.size(), host.patch.data(), host.patch.size(), &patched));
    EXPECT_EQ(read_file(name), patched);
    EXPECT_EQ(std::string(m->settings.rom_patch_result_sha1), sha1_of(patched));
    EXPECT_EQ(std::string(m->effective_rom_sha1), sha1_of(patched));
    // Eight lower-case digits with leading zeros, plus the terminator.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", recompui_crc32_compute(patched.data(), patched.size()));
    EXPECT_STREQ(m->settings.rom_patch_result_crc32, crc);
    EXPECT_EQ(std::string(m->settings.rom_patch_source_path), host.cart.path);

    // A second PLAY rewrites the same file; choosing the ROM again drops the prepared image.
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
    EXPECT_EQ(std::string(m->effective_rom_path), name);
    // The prepared image belongs to the ROM it was made from, so any new choice has to drop it,
    // even when the same file is chosen.
    launcher_model_set_rom(m.get(), host.cart.path.c_str());
    EXPECT_EQ(m->effective_rom_path[0], '\0');

    // The expected patched digest is exact: the same digest in upper case is another release.
    const std::string expected = sha1_of(patched);
    // Both texts are named variables because the host keeps only their pointers. Unlike the
    // cartridge's expected SHA-1, this comparison takes case into account.
    const std::string shouting = upper(expected);
    host.game.rom_patch_expected_sha1 = expected.c_str();
    auto ok = host.model();
    EXPECT_EQ(launcher_model_prepare_rom_patch(ok.get()), 1);
    host.game.rom_patch_expected_sha1 = shouting.c_str();
    auto other = host.model();
    EXPECT_EQ(launcher_model_prepare_rom_patch(other.get()), 0);
    EXPECT_STREQ(other->rom_patch_status, "This executable was built for a different patch release.");
}

TEST(RomPatch, ExtensionRuleAndCacheFolder) {
    PatchHost host("x.verylongextension");
    host.cache = (host.cart.dir / "new" / "cache").string();
    // Set again because assigning a new text to cache may have moved its buffer, and the host
    // would be left with the old pointer.
    host.game.rom_patch_cache_dir = host.cache.c_str();
    auto m = host.model();
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_status;
    const std::string name = std::string(m->effective_rom_path);
    // An extension as long as this one is not carried over to the cache, and ".rom" takes its
    // place.
    EXPECT_EQ(name.substr(name.size() - 4), ".rom");
    // This cache path has no separator at its end, so one is added before the file name.
    EXPECT_EQ(name.substr(0, host.cache.size() + 1), host.cache + "/");
    EXPECT_TRUE(fs::exists(name)) << "the cache folder is made when missing";
}

TEST(RomPatch, EveryRefusalHasItsMessage) {
    PatchHost host;
    struct Case {
        const char* what;
        // Runs after the model is built and before the patch is prepared, so each case starts from
        // a working setup and breaks one thing in it.
        std::function<void(PatchHost&, LauncherModel*)> arrange;
        const char* message;
    };
    // Longer than the space for the prepared path. It lives outside the cases because the model
    // keeps just the pointer to it.
    const std::string long_cache(500, 'c');
    const Case kCases[] = {
        {"an unverified ROM", [](PatchHost&, LauncherModel* m) { m->sha1_ok = 0; },
         "The source ROM must verify before applying a patch."},
        {"no SHA-1 of the ROM", [](PatchHost&, LauncherModel* m) { m->rom_sha1_hex[0] = '\0'; },
         "The source ROM must verify before applying a patch."},
        {"no cache folder", [](PatchHost&, LauncherModel* m) { m->rom_patch_cache_dir = ""; },
         "Patch file or cache directory is unavailable."},
        {"a patch that is gone", [](PatchHost& h, LauncherModel*) { fs::remove(h.patch_path); },
         "Could not read the source ROM or patch file."},
        {"a patch for another ROM",
         [](PatchHost& h, LauncherModel*) { write_file(h.patch_path, bytes("BPS1 not for this image at all")); },
         "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"a cache path too long", [&long_cache](PatchHost&, LauncherModel* m) { m->rom_patch_cache_dir = long_cache.c_str(); },
         "The patched-ROM cache path is too long."},
        {"a cache that cannot be written",
         [](PatchHost&, LauncherModel*) { platform_user_file_inject_write_failure(ENOSPC, 1); },
         "Could not write the patched-ROM cache."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, ROM and patch, since some of them delete or overwrite
        // files.
        PatchHost h;
        auto m = h.model();
        c.arrange(h, m.get());
        EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
        EXPECT_STREQ(m->rom_patch_status, c.message);
        // After a refusal no prepared image may be left selected, or PLAY could start one that was
        // not checked.
        EXPECT_EQ(m->effective_rom_path[0], '\0');
        // Clears a failure that a case may have left unused, so it cannot hit the files the next
        // case sets up.
        platform_user_file_inject_write_failure(0, 0);
    }
}

TEST(RomPatch, SelectionToggleAndStart) {
    PatchHost host;
    auto m = host.model();
    // Off: PLAY goes on with the ROM itself, remembered as the source.
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    // The result 1 means that PLAY may go on, not that a patch was applied: the prepared path
    // stays empty.
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
    EXPECT_EQ(std::string(m->settings.rom_patch_source_path), host.cart.path);
    EXPECT_EQ(m->effective_rom_path[0], '\0');

    launcher_model_clear_rom_patch(m.get());
    EXPECT_EQ(m->settings.rom_patch_path[0], '\0');
    // Switching on needs a patch file. Without one the switch stays off and the status text says
    // why.
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_STREQ(m->rom_patch_status, "Select a patch file first.");
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);

    // A new run keeps the patch only where it is offered and set.
    RirazaLauncherCSettings s{};
    std::strcpy(s.rom_patch_path, "/patches/fix.ips");
    std::strcpy(s.rom_patch_result_sha1, "ffff");
    s.rom_patch_enabled = 1;
    auto kept = build(&host.game, &s);
    EXPECT_EQ(kept->settings.rom_patch_enabled, 1);
    // The digest describes an image prepared in an earlier run, so it is emptied until this run
    // prepares its own.
    EXPECT_EQ(kept->settings.rom_patch_result_sha1[0], '\0');
    RirazaLauncherCGameInfo plain = host.game;
    plain.offers_rom_patch = 0;
    auto dropped = build(&plain, &s);
    // Where patching is not offered, the path is dropped along with the switch, so settings from
    // another game cannot take effect.
    EXPECT_EQ(dropped->settings.rom_patch_enabled, 0);
    EXPECT_EQ(dropped->settings.rom_patch_path[0], '\0');
    launcher_model_set_rom_patch(dropped.get(), "/patches/fix.ips");
    EXPECT_EQ(dropped->settings.rom_patch_path[0], '\0') << "not offered";
    EXPECT_EQ(launcher_model_prepare_rom_patch(dropped.get()), 1);
    // No model at all also counts as nothing to prepare, so PLAY is not held up.
    EXPECT_EQ(launcher_model_prepare_rom_patch(nullptr), 1);
}

TEST(OtherConsoleOffers, FeaturesOffOnlyStoreTheirFolders) {
    const RirazaLauncherCGameInfo g = cartridge_game("SUPER NINTENDO", "snes");
    auto m = build(&g);
    // A switch for something the host does not offer has no effect, while the folders set below
    // are stored anyway.
    launcher_model_toggle_msu1(m.get());
    launcher_model_toggle_hdpack(m.get());
    EXPECT_EQ(m->settings.msu1_enabled, 0);
    EXPECT_EQ(m->settings.hdpack_enabled, 0);
    launcher_model_set_msu1_dir(m.get(), "/music");
    launcher_model_set_hdpack_dir(m.get(), "/hd");
    EXPECT_STREQ(m->settings.msu1_dir, "/music");
    EXPECT_STREQ(m->settings.hdpack_dir, "/hd");

    RirazaLauncherCGameInfo on = g;
    // The same toggles on a host that offers both features, to show that the offer alone made the
    // difference.
    on.offers_msu1 = on.offers_hdpack = 1;
    auto o = build(&on);
    launcher_model_toggle_msu1(o.get());
    launcher_model_toggle_hdpack(o.get());
    EXPECT_EQ(o->settings.msu1_enabled, 1);
    EXPECT_EQ(o->settings.hdpack_enabled, 1);
}

}  // namespace
