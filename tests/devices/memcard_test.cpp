// Memory-card images: the formatted layout, opening, flushing, importing and re-binding card files.
#include "devices/memcard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace fs = std::filesystem;
using tessaly_test::read_file;
using tessaly_test::TempDir;
using tessaly_test::write_file;

namespace {

std::vector<uint8_t> expected_formatted_image() {
    std::vector<uint8_t> img(kMemcardBytes, 0);
    auto frame = [&img](int n) { return img.data() + n * 128; };
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    frame(0)[127] = 0x0E;
    for (int n = 1; n <= 15; ++n) {
        frame(n)[0] = 0xA0;
        frame(n)[8] = 0xFF;
        frame(n)[9] = 0xFF;
        frame(n)[127] = 0xA0;
    }
    for (int n = 16; n <= 35; ++n) {
        for (int i = 0; i < 4; ++i) frame(n)[i] = 0xFF;
        frame(n)[8] = 0xFF;
        frame(n)[9] = 0xFF;
        frame(n)[127] = 0x00;
    }
    std::copy(frame(0), frame(0) + 128, frame(63));
    std::fill(img.begin() + 64 * 128, img.end(), 0xFF);
    return img;
}

MemcardSlotConfig slot_cfg(bool enabled, const std::string* path = nullptr) {
    return MemcardSlotConfig{enabled ? 1 : 0, path ? path->c_str() : nullptr};
}

std::vector<uint8_t> image_of(int slot) {
    std::vector<uint8_t> img(kMemcardBytes);
    EXPECT_EQ(memcard_export_raw(slot, img.data()), 0);
    return img;
}

std::string bound_path(int slot) {
    char path[kMemcardPathChars] = {};
    memcard_debug_info(slot, path, nullptr, nullptr, nullptr);
    return path;
}

int dirty(int slot) {
    int d = -1;
    memcard_debug_info(slot, nullptr, nullptr, nullptr, &d);
    return d;
}

}  // namespace

TEST(MemcardImage, FormattedImageHasTheExactLayout) {
    std::vector<uint8_t> img(kMemcardBytes, 0x55);
    memcard_format(img.data());
    EXPECT_EQ(img, expected_formatted_image());
}

TEST(MemcardImage, MissingCardsAreCreatedFormattedInANewDirectory) {
    TempDir tmp;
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
    EXPECT_FALSE(fs::exists(tmp / "a/b/cards/card1.mcd.tmp"));
}

TEST(MemcardImage, ShortOrLongerFileLeavesTheSlotEmptyAndTheFileAlone) {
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
        EXPECT_EQ(memcard_write_sector(0, 0, frame), -1);
        memcard_flush_all();
        EXPECT_EQ(read_file(tmp / "card1.mcd"), odd_file) << size;
    }
}

TEST(MemcardImage, DisabledSlotStaysEmptyAndExplicitPathWins) {
    TempDir tmp;
    std::vector<uint8_t> img = expected_formatted_image();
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
    EXPECT_FALSE(fs::exists(tmp / "card2.mcd"));
}

TEST(MemcardImage, NoDirectoryAndNoPathLeavesBothSlotsEmpty) {
    memcard_init_slots(nullptr, nullptr);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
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
    EXPECT_NE(err.find("tessaly: memory card 1:"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(1), 1);
    std::vector<uint8_t> img(kMemcardBytes, 0);
    EXPECT_EQ(memcard_import_raw(0, img.data()), -1) << "the unreadable file is not bound";
    EXPECT_TRUE(fs::is_symlink(tmp / "card1.mcd"));
}

TEST(MemcardImage, PermissionDeniedCardIsLeftAlone) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop a privileged user";
    TempDir tmp;
    std::vector<uint8_t> img(kMemcardBytes, 0x42);
    write_file(tmp / "card1.mcd", img);
    fs::permissions(tmp / "card1.mcd", fs::perms::none);
    testing::internal::CaptureStderr();
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    fs::permissions(tmp / "card1.mcd", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), img);
}

TEST(MemcardImage, OverlongPathsAreRefusedWithAMessage) {
    TempDir tmp;
    const std::string good = (tmp / "good.mcd").string();
    const std::string longp = (tmp.path() / std::string(600, 'x')).string();
    MemcardSlotConfig cfg[2] = {slot_cfg(true, &longp), slot_cfg(true, &good)};
    testing::internal::CaptureStderr();
    memcard_init_slots(nullptr, cfg);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("path too long"), std::string::npos) << err;
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(bound_path(0), "");
    EXPECT_EQ(memcard_is_present(1), 1);

    testing::internal::CaptureStderr();
    memcard_rebind_paths(nullptr, longp.c_str());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("path too long"), std::string::npos);
    EXPECT_EQ(bound_path(1), good) << "the old path is kept, not a cut one";

    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_rebind_dir(longp.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bound_path(1), good);
}

TEST(MemcardImage, WriteSectorMarksDirtyAndFlushReplacesTheFile) {
    TempDir tmp;
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    uint8_t frame[128];
    for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(memcard_write_sector(0, 1024, frame), -1);
    EXPECT_EQ(memcard_write_sector(2, 5, frame), -1);
    ASSERT_EQ(memcard_write_sector(0, 100, frame), 0);
    EXPECT_EQ(dirty(0), 1);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), expected_formatted_image()) << "nothing on disk before the flush";
    memcard_flush_all();
    EXPECT_EQ(dirty(0), 0);
    std::vector<uint8_t> want = expected_formatted_image();
    std::copy(frame, frame + 128, want.begin() + 100 * 128);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), want);
    EXPECT_FALSE(fs::exists(tmp / "card1.mcd.tmp"));
}

TEST(MemcardImage, FailedFlushStaysDirtyAndIsRetried) {
    TempDir tmp;
    const std::string sub = (tmp / "sub").string();
    memcard_init_slots(sub.c_str(), nullptr);
    uint8_t frame[128] = {1, 2, 3};
    ASSERT_EQ(memcard_write_sector(0, 70, frame), 0);
    // The card's folder turns read-only for this process: replace it with a plain file.
    fs::remove_all(sub);
    write_file(sub, {0});
    memcard_flush(0);
    EXPECT_EQ(dirty(0), 1) << "the next flush tries again";
    fs::remove(sub);
    fs::create_directory(sub);
    memcard_flush(0);
    EXPECT_EQ(dirty(0), 0);
    EXPECT_EQ(read_file(fs::path(sub) / "card1.mcd")[70 * 128 + 2], 3);
}

TEST(MemcardImage, ImportMakesABoundSlotPresentAndWritesAtOnce) {
    TempDir tmp;
    write_file(tmp / "card1.mcd", std::vector<uint8_t>(10, 0));
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 0);
    std::vector<uint8_t> img = expected_formatted_image();
    img[5000] = 0x77;
    EXPECT_EQ(memcard_import_raw(0, img.data()), 0);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(dirty(0), 0);
    EXPECT_EQ(read_file(tmp / "card1.mcd"), img);
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_export_raw(3, img.data()), -1);
}

TEST(MemcardImage, RebindDirWritesBothCardsThereAndReloadReadsThemBack) {
    TempDir tmp;
    memcard_init_slots((tmp / "home").string().c_str(), nullptr);
    uint8_t frame[128] = {9};
    memcard_write_sector(1, 64, frame);
    const std::string sandbox = (tmp / "sandbox" / "net").string();
    ASSERT_EQ(memcard_rebind_dir(sandbox.c_str()), 0);
    EXPECT_EQ(bound_path(0), sandbox + "/card1.mcd");
    EXPECT_EQ(read_file(fs::path(sandbox) / "card2.mcd")[64 * 128], 9);
    EXPECT_EQ(read_file(tmp / "home/card2.mcd")[64 * 128], 0xFF) << "the player's own card is not touched";

    memcard_rebind_paths("", (tmp / "home/card2.mcd").string().c_str());
    EXPECT_EQ(bound_path(0), sandbox + "/card1.mcd");
    EXPECT_EQ(bound_path(1), (tmp / "home/card2.mcd").string());
    memcard_reload_bound();
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_EQ(image_of(1)[64 * 128], 0xFF);

    fs::remove(fs::path(sandbox) / "card1.mcd");
    memcard_reload_bound();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_rebind_dir(""), -1);
}

TEST(MemcardImage, SummaryCountsUsedBlocks) {
    TempDir tmp;
    MemcardSummary s{};
    EXPECT_EQ(memcard_summary_path("", nullptr), -1);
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
    EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardBytes - 10, 64, buf), 10u);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(memcard_debug_read_buffer(0, kMemcardBytes, 4, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(2, 0, 4, buf), 0u);
    uint8_t first2[2] = {};
    int present = 0;
    EXPECT_EQ(memcard_debug_info(0, nullptr, first2, &present, nullptr), 0);
    EXPECT_EQ(first2[0], 'M');
    EXPECT_EQ(present, 1);
    EXPECT_EQ(memcard_debug_info(-1, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(MemcardImage, FlushThroughASymbolicLinkKeepsTheLink) {
    TempDir tmp;
    fs::create_directory(tmp / "store");
    ASSERT_EQ(memcard_format_file((tmp / "store/real.mcd").string().c_str()), 0);
    fs::create_symlink(tmp / "store/real.mcd", tmp / "card1.mcd");
    memcard_init_slots(tmp.path().string().c_str(), nullptr);
    ASSERT_EQ(memcard_is_present(0), 1);
    uint8_t frame[128] = {0x5A};
    memcard_write_sector(0, 64, frame);
    memcard_flush(0);
    EXPECT_EQ(dirty(0), 0);
    EXPECT_TRUE(fs::is_symlink(tmp / "card1.mcd"));
    EXPECT_EQ(read_file(tmp / "store/real.mcd")[64 * 128], 0x5A);
}
