// Memory-card images: the formatted layout, opening, flushing, importing and re-binding card files.
#include "devices/memcard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/host_hooks.h"
#include "platform/user_file.h"

namespace fs = std::filesystem;
using tessaly_test::read_file;
using tessaly_test::TempDir;
using tessaly_test::write_file;

namespace {

// The cases bind card files to the two slots, change the card through sector writes or imports,
// and compare slot state, file bytes and messages. A sector write changes memory and marks the
// slot dirty; a flush takes it to the file, and a failed flush leaves it dirty for a later try.
// Slots are shared by the whole process, so cases that use them start with memcard_init_slots. The
// helper here builds the blank card by hand, independently of memcard_format, so that the two can
// be checked against each other.
std::vector<uint8_t> expected_formatted_image() {
    std::vector<uint8_t> img(kMemcardBytes, 0);
    auto frame = [&img](int n) { return img.data() + n * 128; };
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    // The last byte of a frame is the XOR of the other 127: 'M' 0x4D ^ 'C' 0x43 = 0x0E.
    frame(0)[127] = 0x0E;
    // Frames 1 to 15 are the directory, one per data block. 0xA0 marks a free block and 0xFFFF
    // means no next block; the two 0xFF bytes cancel out, so the checksum is 0xA0 again.
    for (int n = 1; n <= 15; ++n) {
        frame(n)[0] = 0xA0;
        frame(n)[8] = 0xFF;
        frame(n)[9] = 0xFF;
        frame(n)[127] = 0xA0;
    }
    // The bad-sector list: four 0xFF bytes say that the entry is unused. All six 0xFF bytes cancel
    // in the XOR, leaving 0x00.
    for (int n = 16; n <= 35; ++n) {
        for (int i = 0; i < 4; ++i) frame(n)[i] = 0xFF;
        frame(n)[8] = 0xFF;
        frame(n)[9] = 0xFF;
        frame(n)[127] = 0x00;
    }
    // Frame 63 repeats the header, so the copy has to come after frame 0 is complete. Frames 36 to
    // 62 stay zero.
    std::copy(frame(0), frame(0) + 128, frame(63));
    std::fill(img.begin() + 64 * 128, img.end(), 0xFF);
    return img;
}

// The config borrows the string's characters, so the caller's string must outlive the use of the
// config. Without a path, the slot falls back to card1.mcd or card2.mcd in the directory given to
// init.
MemcardSlotConfig slot_cfg(bool enabled, const std::string* path = nullptr) {
    return MemcardSlotConfig{enabled ? 1 : 0, path ? path->c_str() : nullptr};
}

std::vector<uint8_t> image_of(int slot) {
    std::vector<uint8_t> img(kMemcardBytes);
    EXPECT_EQ(memcard_export_raw(slot, img.data()), 0);
    return img;
}

std::string bound_path(int slot) {
    // The zeroed buffer makes a slot without a path come back as an empty string.
    char path[kMemcardPathChars] = {};
    memcard_debug_info(slot, path, nullptr, nullptr, nullptr);
    return path;
}

int dirty(int slot) {
    // Starting from -1 keeps a refused query apart from a slot that is clean.
    int d = -1;
    memcard_debug_info(slot, nullptr, nullptr, nullptr, &d);
    return d;
}

}  // namespace

TEST(MemcardImage, FormattedImageHasTheExactLayout) {
    // The filler differs from the bytes of a blank card, so any byte the formatter skipped would
    // show.
    std::vector<uint8_t> img(kMemcardBytes, 0x55);
    memcard_format(img.data());
    EXPECT_EQ(img, expected_formatted_image());
}

TEST(MemcardImage, MissingCardsAreCreatedFormattedInANewDirectory) {
    TempDir tmp;
    // Three directory levels are missing and the path ends in a slash; neither may prevent the
    // cards from being made.
    const std::string dir = (tmp / "a" / "b" / "cards").string() + "/";
    memcard_init_slots(dir.c_str(), nullptr);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(read_file(tmp / "a/b/cards/card1.mcd"), expected_formatted_image());
    EXPECT_EQ(read_file(tmp / "a/b/cards/card2.mcd"), expected_formatted_image());
    uint8_t frame[128];
    ASSERT_EQ(memcard_read_sector(0, 0, frame), 0);
    EXPECT_EQ(frame[0], 'M');
    EXPECT_EQ(frame[127], 0x0E);
    // No temporary may stay behind beside a newly created card.
    EXPECT_FALSE(fs::exists(tmp / "a/b/cards/card1.mcd.tmp"));
}

TEST(MemcardImage, ShortOrLongerFileLeavesTheSlotEmptyAndTheFileAlone) {
    // Covers a file that is too short, one that is a single byte too long, and one with a longer
    // tail. The size has to match exactly; a longer file is not cut down to its first part.
    for (size_t size : {size_t(100000), size_t(kMemcardBytes + 1), size_t(kMemcardBytes + 3904)}) {
        TempDir tmp;
        std::vector<uint8_t> odd_file = expected_formatted_image();
        odd_file.resize(size, 0x33);
        write_file(tmp / "card1.mcd", odd_file);
        memcard_init_slots(tmp.path().string().c_str(), nullptr);
        EXPECT_EQ(memcard_is_present(0), 0) << size;
        EXPECT_EQ(memcard_is_present(1), 1);
        uint8_t frame[128] = {};
        EXPECT_EQ(memcard_read_sector(0, 0, frame), -1);
        // The refused write must not mark the slot dirty, or the flush below would replace the
        // user's file.
        EXPECT_EQ(memcard_write_sector(0, 0, frame), -1);
        memcard_flush_all();
        EXPECT_EQ(read_file(tmp / "card1.mcd"), odd_file) << size;
    }
}

TEST(MemcardImage, DisabledSlotStaysEmptyAndExplicitPathWins) {
    TempDir tmp;
    std::vector<uint8_t> img = expected_formatted_image();
    // One changed byte tells this card from a freshly formatted one, so a slot that made a blank
    // card would be noticed.
    img[200] = 0x99;
    write_file(tmp / "card1.mcd", img);
    const std::string own = (tmp / "mine.mcd").string();
    write_file(own, img);
    MemcardSlotConfig cfg[2] = {slot_cfg(false), slot_cfg(true, &own)};
    memcard_init_slots(tmp.path().string().c_str(), cfg);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(image_of(1), img);
    EXPECT_EQ(bound_path(1), own);
    // With its own path, slot 1 must not also create the default file in the directory.
    EXPECT_FALSE(fs::exists(tmp / "card2.mcd"));
}

TEST(MemcardImage, NoDirectoryAndNoPathLeavesBothSlotsEmpty) {
    memcard_init_slots(nullptr, nullptr);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    // A slot number out of range reads as absent.
    EXPECT_EQ(memcard_is_present(5), 0);
}

TEST(MemcardImage, UnreadableCardFileIsNeverReplacedByABlankCard) {
    TempDir tmp;
    // A symbolic-link loop cannot be opened even by a privileged user, and renaming a fresh image over
    // it would silently replace it.
    fs::create_symlink("card1.mcd", tmp / "card1.mcd");
    testing::internal::CaptureStderr();
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_TRUE(fs::is_symlink(tmp / "card1.mcd"));
    EXPECT_NE(err.find("tessaly: memory card 1: cannot read " + (tmp / "card1.mcd").string() +
                       ": Too many levels of symbolic links; file left untouched"),
              std::string::npos)
        << err;
    EXPECT_EQ(memcard_is_present(1), 1);
    std::vector<uint8_t> img(kMemcardBytes, 0);
    // Import works on a slot that is empty but bound, as after a wrong-sized file. Here the slot
    // has no path, so the import is refused and cannot overwrite the link.
    EXPECT_EQ(memcard_import_raw(0, img.data()), -1) << "the unreadable file is not bound";
    EXPECT_TRUE(fs::is_symlink(tmp / "card1.mcd"));
}

TEST(MemcardImage, PermissionDeniedCardIsLeftAlone) {
    // The child runs as another user, so it needs a directory that user can reach.
    TempDir tmp(TempDir::kReachable);
    std::vector<uint8_t> img(kMemcardBytes, 0x42);
    write_file(tmp / "card1.mcd", img);
    fs::permissions(tmp / "card1.mcd", fs::perms::none);
    tessaly_test::hand_to_unprivileged(tmp.path());
    // A privileged user may read a file despite its permission bits, so the check runs without
    // privileges. The returned value comes back as the result: 0 when the slot stayed empty.
    const int r = tessaly_test::run_unprivileged(tmp.path(), [&] {
        memcard_init_slots(tmp.path().string().c_str(), nullptr);
        return memcard_is_present(0) == 0 ? 0 : 1;
    });
    if (const std::string why = tessaly_test::unprivileged_skip_reason(r); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r, 0);
    // Read permission has to come back before the parent can compare the bytes.
    fs::permissions(tmp / "card1.mcd", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), img);
}

TEST(MemcardImage, OverlongPathsAreRefusedWithAMessage) {
    TempDir tmp;
    const std::string good = (tmp / "good.mcd").string();
    const std::string longp = (tmp.path() / std::string(600, 'x')).string();
    MemcardSlotConfig cfg[2] = {slot_cfg(true, &longp), slot_cfg(true, &good)};
    testing::internal::CaptureStderr();
    // Without a directory there is no default name to fall back on, so slot 0 stays unbound.
    memcard_init_slots(nullptr, cfg);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("path too long"), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(bound_path(0), "");
    EXPECT_EQ(memcard_is_present(1), 1);

    testing::internal::CaptureStderr();
    // A null path leaves slot 0 as it was; the overlong one is refused for slot 1.
    memcard_rebind_paths(nullptr, longp.c_str());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("path too long"), std::string::npos);
    EXPECT_EQ(bound_path(1), good) << "the old path is kept, not a cut one";

    testing::internal::CaptureStderr();
    // The directory is refused as a whole: the call fails and the slots keep their paths.
    EXPECT_EQ(memcard_rebind_dir(longp.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bound_path(1), good);
}

TEST(MemcardImage, WriteSectorMarksDirtyAndFlushReplacesTheFile) {
    TempDir tmp;
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    uint8_t frame[128];
    for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(i);
    // Sectors run from 0 to 1023, so 1024 is the first one refused; slots are 0 and 1.
    EXPECT_EQ(memcard_write_sector(0, 1024, frame), -1);
    EXPECT_EQ(memcard_write_sector(2, 5, frame), -1);
    ASSERT_EQ(memcard_write_sector(0, 100, frame), 0);
    EXPECT_EQ(dirty(0), 1);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), expected_formatted_image()) << "nothing on disk before the flush";
    memcard_flush_all();
    EXPECT_EQ(dirty(0), 0);
    std::vector<uint8_t> want = expected_formatted_image();
    // Sector 100 starts at byte 100 * 128 = 12800, and nothing else in the file may differ from
    // the blank card.
    std::copy(frame, frame + 128, want.begin() + 100 * 128);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), want);
}

// A save the game makes frame by frame over several vblanks reaches the file once, after the first vblank
// without a write; a card that failed to save is tried again only after the game's next save.
TEST(MemcardImage, AFileIsWrittenOnceTheGameStopsWritingFrames) {
    TempDir tmp;
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    const fs::path card = tmp / "card1.mcd";
    const std::vector<uint8_t> old_card = read_file(card);
    uint8_t frame[128] = {9};
    for (uint32_t sector = 64; sector < 128; ++sector) {
        ASSERT_EQ(memcard_write_sector(0, sector, frame), 0);
        // Each idle flush follows eight writes, so none of the eight calls in this loop sees a
        // quiet interval.
        if (sector % 8 == 7) memcard_flush_idle();  // eight frames a vblank
    }
    EXPECT_EQ(read_file(card), old_card) << "nothing is written while the game writes";
    memcard_flush_idle();  // a quiet vblank
    EXPECT_EQ(dirty(0), 0);
    // Sector 127 is the last one written, so its byte shows that the single save included the end
    // of the sequence.
    EXPECT_EQ(read_file(card)[127 * 128], 9);

    platform_user_file_inject_write_failure(ENOSPC, -1);
    testing::internal::CaptureStderr();
    memcard_write_sector(0, 200, frame);
    // The first call sees the recent write and waits, the second tries to save and fails, and the
    // other three must not try again.
    for (int v = 0; v < 5; ++v) memcard_flush_idle();
    platform_user_file_inject_write_failure(0, 0);
    // The disk would accept the file now, but a failed card waits for a new write by the game.
    memcard_flush_idle();
    EXPECT_EQ(memcard_is_unsaved(0), 1) << "no retry at every vblank";
    memcard_write_sector(0, 201, frame);
    // Two calls are needed after the write: the first notes that the game was writing, the second
    // finds it quiet and saves.
    memcard_flush_idle();
    memcard_flush_idle();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_unsaved(0), 0);
    EXPECT_NE(told.find("memory card 1 saved to " + card.string() + " again"), std::string::npos) << told;
}

TEST(MemcardImage, AFailedSaveIsToldOnceStaysDirtyAndIsRetried) {
    TempDir tmp;
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    const std::vector<uint8_t> old_card = read_file(tmp / "card1.mcd");
    uint8_t frame[128] = {1, 2, 3};
    const fs::path card = tmp / "card1.mcd";
    // The player's screen shows a short notice of the same.
    static std::vector<std::string> notices;
    // The list has to be static, because a lambda without captures is what converts to the hook's
    // function pointer. It therefore outlives one run of the case and is emptied here for repeated
    // runs.
    notices.clear();
    HostHooks hooks = host_hooks_defaults();
    hooks.host_osd_push = [](const char* text, int) { notices.push_back(text); };
    host_hooks_install(hooks);
    // A full disk: every write fails while the guest saves frame after frame.
    platform_user_file_inject_write_failure(ENOSPC, -1);
    testing::internal::CaptureStderr();
    // Six saves fail in a row and the final flush fails too, yet the message compared below
    // appears once.
    for (uint32_t sector = 64; sector < 70; ++sector) {
        ASSERT_EQ(memcard_write_sector(0, sector, frame), 0) << "the guest's write succeeds as on the console";
        memcard_flush(0);
    }
    memcard_flush_all();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "tessaly: memory card 1 not saved: cannot write " + card.string() +
                        ": No space left on device; the card keeps its changes in memory and is saved again at the next "
                        "write\n");
    EXPECT_EQ(dirty(0), 1);
    // The failure belongs to slot 0 alone; slot 1 was never written.
    EXPECT_EQ(memcard_is_unsaved(0), 1);
    EXPECT_EQ(memcard_is_unsaved(1), 0);
    EXPECT_EQ(read_file(card), old_card);
    EXPECT_EQ(image_of(0)[69 * 128 + 2], 3) << "the card in memory holds the save";

    testing::internal::CaptureStderr();
    // The return value is the number of cards whose saves are lost at the end of the run.
    // Reporting does not clear the state: the flush below still has the data to write.
    EXPECT_EQ(memcard_report_unsaved(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tessaly: memory card 1 could not be saved to " + card.string() +
                  ": the saves made on it this run are lost\n");

    // Room again: the next flush writes everything and says so.
    platform_user_file_inject_write_failure(0, 0);
    testing::internal::CaptureStderr();
    memcard_flush(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tessaly: memory card 1 saved to " + card.string() + " again\n");
    EXPECT_EQ(dirty(0), 0);
    EXPECT_EQ(read_file(card)[69 * 128 + 2], 3);
    EXPECT_EQ(memcard_report_unsaved(), 0);
    // Two notices for the whole episode: one at the first failure and one when the card is saved
    // again.
    EXPECT_EQ(notices, (std::vector<std::string>{"Memory card 1 could not be saved", "Memory card 1 saved"}));
    // The hook is global, so the defaults go back in for the cases that follow in this process.
    host_hooks_install(host_hooks_defaults());
}

TEST(MemcardImage, ACardInAReadOnlyFolderIsToldAndKept) {
    TempDir tmp(TempDir::kReachable);
    const fs::path cards = tmp / "cards";
    fs::create_directory(cards);
    ASSERT_EQ(memcard_format_file((cards / "card1.mcd").string().c_str()), 0);
    // The card file itself is writable by everyone, so the folder is the one thing that stands in
    // the way of the save.
    fs::permissions(cards / "card1.mcd", fs::perms::all);
    const std::vector<uint8_t> old_card = read_file(cards / "card1.mcd");
    // Reading and entering the folder stay allowed, so the card opens normally; creating or
    // renaming a file in it does not.
    fs::permissions(cards, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const int r = tessaly_test::run_unprivileged(tmp.path(), [&] {
        // Slot 1 is disabled, so the report can count no card but the first.
        MemcardSlotConfig cfg[2] = {{1, nullptr}, {0, nullptr}};
        memcard_init_slots(cards.string().c_str(), cfg);
        uint8_t frame[128] = {7};
        // Distinct codes tell which step failed in the child: 1 for the write, 2 for the missing
        // unsaved mark, 3 for the report.
        if (memcard_write_sector(0, 64, frame) != 0) return 1;
        memcard_flush(0);
        if (!memcard_is_unsaved(0)) return 2;
        return memcard_report_unsaved() == 1 ? 0 : 3;
    });
    // Write permission is added back before the possible skip, so that the temporary folder can be
    // removed on that path too.
    fs::permissions(cards, fs::perms::owner_all, fs::perm_options::add);
    if (const std::string why = tessaly_test::unprivileged_skip_reason(r); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read_file(cards / "card1.mcd"), old_card);
}

TEST(MemcardImage, CardFilesKeepTheirModeLinksAndNeverReadTemporaries) {
    TempDir tmp;
    // A 0600 card stays 0600.
    ASSERT_EQ(memcard_format_file((tmp / "card1.mcd").string().c_str()), 0);
    fs::permissions(tmp / "card1.mcd", fs::perms::owner_read | fs::perms::owner_write);
    // A stale temporary of a killed run beside the second card, which is missing: the card is made new.
    std::vector<uint8_t> half(kMemcardBytes, 0x11);
    write_file(tmp / ".card2.mcd.999-0000000000000001-0.tessaly-tmp", half);
    write_file(tmp / "card2.mcd.tmp", half);
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    // Neither leftover is taken for the card, although both have the right size: 0x11 bytes would
    // show here.
    EXPECT_EQ(image_of(1), expected_formatted_image());
    uint8_t frame[128] = {0x33};
    memcard_write_sector(0, 64, frame);
    memcard_flush(0);
    // The save replaces the file, so the new one has to take over the old one's mode.
    EXPECT_EQ(fs::status(tmp / "card1.mcd").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The listing also shows that both leftovers beside card 2 are gone and that the flush left no
    // temporary of its own.
    EXPECT_EQ(names, (std::vector<std::string>{"card1.mcd", "card2.mcd"}));

    // A card that is a dangling link is refused, the link kept and nothing made where it points.
    TempDir other;
    fs::create_symlink(other / "gone" / "card1.mcd", other / "card1.mcd");
    // One slot is enabled, so the count of 1 in the report below can come from this card alone.
    MemcardSlotConfig one[2] = {{1, nullptr}, {0, nullptr}};
    testing::internal::CaptureStderr();
    memcard_init_slots(other.path().string().c_str(), one);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("memory card 1 cannot be made: " + (other / "card1.mcd").string() + " is a symbolic link to " +
                        (other / "gone" / "card1.mcd").string() + ", which does not exist"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("; the game has no card 1 this run\n"), std::string::npos) << told;
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_write_sector(0, 64, frame), -1) << "no write goes to a card that is not there";
    // The run then ends as one whose card could not be saved: told again, and counted for status 1.
    memcard_flush_all();
    testing::internal::CaptureStderr();
    // A card that could not be made counts as unsaved even though no sector write was accepted.
    EXPECT_EQ(memcard_report_unsaved(), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("memory card 1 could not be made at " +
                                                          (other / "card1.mcd").string() + ": the game had no card 1"),
              std::string::npos);
    EXPECT_TRUE(fs::is_symlink(other / "card1.mcd"));
    EXPECT_FALSE(fs::exists(other / "gone"));
    // Once the link's target is there again, the next start takes the card as it finds it.
    fs::create_directory(other / "gone");
    ASSERT_EQ(memcard_format_file((other / "gone" / "card1.mcd").string().c_str()), 0);
    // Starting again drops the earlier failure, so the report returns to 0.
    memcard_init_slots(other.path().string().c_str(), one);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_report_unsaved(), 0);
}

TEST(MemcardImage, ACardThatIsNoFileIsRefusedAtOnce) {
    TempDir tmp;
    // Opening a FIFO for reading normally waits for a writer. None exists here, so a plain open
    // would hang the run.
    ASSERT_EQ(::mkfifo((tmp / "card1.mcd").c_str(), 0644), 0);
    fs::create_directory(tmp / "card2.mcd");
    // The work runs under a deadline, and an empty result means that it did not finish in time.
    const auto told = tessaly_test::run_with_deadline(
        [&] {
            testing::internal::CaptureStderr();
            memcard_init_slots(tmp.path().string().c_str(), nullptr);
            std::string err = testing::internal::GetCapturedStderr();
            MemcardSummary s{};
            memcard_summary_path((tmp / "card1.mcd").string().c_str(), &s);
            // Any slot or summary that took the FIFO or directory for a card adds text, so the
            // comparison below covers presence as well as messages.
            return err + (memcard_is_present(0) || memcard_is_present(1) || s.exists ? "present" : "");
        },
        1);
    ASSERT_TRUE(told.has_value()) << "opening a FIFO card blocked";
    EXPECT_EQ(*told, "tessaly: memory card 1: " + (tmp / "card1.mcd").string() +
                         " is a FIFO (named pipe), not a file; file left untouched, slot empty\n"
                         "tessaly: memory card 2: " + (tmp / "card2.mcd").string() +
                         " is a directory, not a file; file left untouched, slot empty\n");
    // The FIFO must still be one: no card file may have been renamed over it.
    EXPECT_EQ(fs::status(tmp / "card1.mcd").type(), fs::file_type::fifo);
}

TEST(MemcardImage, ImportMakesABoundSlotPresentAndWritesAtOnce) {
    TempDir tmp;
    // Ten bytes are no card, so the slot starts empty, but it keeps the path and the import has a
    // file to go to.
    write_file(tmp / "card1.mcd", std::vector<uint8_t>(10, 0));
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 0);
    std::vector<uint8_t> img = expected_formatted_image();
    img[5000] = 0x77;
    EXPECT_EQ(memcard_import_raw(0, img.data()), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    // The slot is clean right after the import, because the image is already on disk without a
    // flush call.
    EXPECT_EQ(dirty(0), 0);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), img);
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_export_raw(3, img.data()), -1);
}

TEST(MemcardImage, RebindDirWritesBothCardsThereAndReloadReadsThemBack) {
    TempDir tmp;
    memcard_init_slots((tmp / "home").string().c_str(), nullptr);
    uint8_t frame[128] = {9};
    // This write is never flushed to the home folder. It exists in memory alone when the slots
    // move.
    memcard_write_sector(1, 64, frame);
    const std::string sandbox = (tmp / "sandbox" / "net").string();
    // Rebinding makes the missing folders and writes both images from memory, the unsaved sector
    // included.
    ASSERT_EQ(memcard_rebind_dir(sandbox.c_str()), 0);
    EXPECT_EQ(bound_path(0), sandbox + "/card1.mcd");
    EXPECT_EQ(read_file(fs::path(sandbox) / "card2.mcd")[64 * 128], 9);
    EXPECT_EQ(read_file(tmp / "home/card2.mcd")[64 * 128], 0xFF) << "the player's own card is not touched";

    // An empty path leaves slot 0 where it is. Slot 1 gets a new path, and its image is loaded by
    // the reload below.
    memcard_rebind_paths("", (tmp / "home/card2.mcd").string().c_str());
    EXPECT_EQ(bound_path(0), sandbox + "/card1.mcd");
    EXPECT_EQ(bound_path(1), (tmp / "home/card2.mcd").string());
    memcard_reload_bound();
    EXPECT_EQ(memcard_is_present(1), 1);
    // The file's 0xFF replaces the 9 held in memory: a reload discards the old contents instead of
    // saving them to the new path.
    EXPECT_EQ(image_of(1)[64 * 128], 0xFF);

    fs::remove(fs::path(sandbox) / "card1.mcd");
    memcard_reload_bound();
    // A reload makes no new card for a missing file, unlike init; the slot becomes empty.
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_rebind_dir(""), -1);
}

TEST(MemcardImage, SummaryCountsUsedBlocks) {
    TempDir tmp;
    MemcardSummary s{};
    EXPECT_EQ(memcard_summary_path("", nullptr), -1);
    // A missing file is a valid answer, not an error: the call returns 0 with exists at 0 and
    // still fills in the 15 blocks.
    EXPECT_EQ(memcard_summary_path((tmp / "none.mcd").string().c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(s.total_blocks, 15u);

    ASSERT_EQ(memcard_format_file((tmp / "f.mcd").string().c_str()), 0);
    EXPECT_EQ(memcard_format_file(""), -1);
    ASSERT_EQ(memcard_summary_path((tmp / "f.mcd").string().c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.formatted, 1);
    EXPECT_EQ(s.used_blocks, 0);
    EXPECT_EQ(s.bytes_read, kMemcardBytes);
    EXPECT_GT(s.mtime, 0);

    std::vector<uint8_t> img = expected_formatted_image();
    // The first byte of directory frame n describes block n, reported at index n - 1: frame 9
    // shows up as block_used[8]. The three values 0x51, 0x53 and 0x52 all count as used, against
    // 0xA0 for a free block.
    img[1 * 128] = 0x51;
    img[2 * 128] = 0x53;
    img[9 * 128] = 0x52;
    write_file(tmp / "used.mcd", img);
    memcard_summary_path((tmp / "used.mcd").string().c_str(), &s);
    EXPECT_EQ(s.used_blocks, 3);
    EXPECT_EQ(s.block_used[0], 1);
    EXPECT_EQ(s.block_used[1], 1);
    EXPECT_EQ(s.block_used[2], 0);
    EXPECT_EQ(s.block_used[8], 1);

    // Too short for a card and without the 'C' after the 'M': the file exists but is not
    // formatted, and the bytes actually read are reported.
    write_file(tmp / "short.mcd", std::vector<uint8_t>(64, 'M'));
    memcard_summary_path((tmp / "short.mcd").string().c_str(), &s);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.formatted, 0);
    EXPECT_EQ(s.bytes_read, 64);
}

TEST(MemcardImage, DebugReadBufferClampsToTheImage) {
    TempDir tmp;
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    uint8_t buf[64];
    // 64 bytes are asked for ten before the end, so ten are copied. A start at the very end gives
    // 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardBytes - 10, 64, buf), 10u);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardBytes, 4, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(2, 0, 4, buf), 0u);
    uint8_t first2[2] = {};
    int present = 0;
    // Outputs passed as null are skipped, so a caller can ask for the fields it needs.
    EXPECT_EQ(memcard_debug_info(0, nullptr, first2, &present, nullptr), 0);
    EXPECT_EQ(first2[0], 'M');
    EXPECT_EQ(present, 1);
    EXPECT_EQ(memcard_debug_info(-1, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(MemcardImage, FlushThroughASymbolicLinkKeepsTheLink) {
    TempDir tmp;
    fs::create_directory(tmp / "store");
    ASSERT_EQ(memcard_format_file((tmp / "store/real.mcd").string().c_str()), 0);
    // The link is in place before the slot is opened, so the card is both read and written through
    // it.
    fs::create_symlink(tmp / "store/real.mcd", tmp / "card1.mcd");
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 1);
    uint8_t frame[128] = {0x5A};
    memcard_write_sector(0, 64, frame);
    memcard_flush(0);
    EXPECT_EQ(dirty(0), 0);
    // A rename onto the link's own name would turn it into a regular file and leave the target
    // with the old card. The save has to replace the target instead.
    EXPECT_TRUE(fs::is_symlink(tmp / "card1.mcd"));
    EXPECT_EQ(read_file(tmp / "store/real.mcd")[64 * 128], 0x5A);
}
