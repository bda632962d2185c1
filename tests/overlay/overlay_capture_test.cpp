// The capture store: capture documents from known RAM and bitmaps, the content-addressed history with its
// addendum log and durable copies, and the DMA hooks that preserve executed code before a transfer
// overwrites it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "mini_guest.h"
#include "overlay/overlay_capture.h"

namespace fs = std::filesystem;

namespace {

// Capture documents are built here from hand-made evidence: a RAM image, one bit per 4-byte word
// for executed code and for dispatch entries, and one bit per page for what to look at. The
// document tests compare the text, and the store tests commit the same kind of evidence into a
// temporary folder and compare the files. The DMA tests use the machine's own RAM and bitmaps
// instead, because the hooks read those. Store and bitmaps are shared by the whole process, so
// state is reset or cleared before it is used.
constexpr uint32_t kRam = 0x200000;
// RAM has 512 such pages, so the last one is 511, or 0x1FF.
constexpr uint32_t kPage = 4096;

// The page bits only choose where to look. A window also needs a marked word, so a test usually
// has to set both.
struct Evidence {
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRam, 0);
    std::vector<uint8_t> executed = std::vector<uint8_t>(kCaptureBitmapBytes, 0);
    std::vector<uint8_t> dispatch = std::vector<uint8_t>(kCaptureBitmapBytes, 0);
    uint32_t pages[kCapturePageWords] = {};

    // One bitmap byte covers eight words, 32 bytes of RAM. Offset 0xF008 gives byte 0x780 and bit
    // 2.
    static void set(std::vector<uint8_t>& bits, uint32_t offset) { bits[offset >> 5] |= uint8_t(1u << ((offset >> 2) & 7)); }
    // Page 511 is bit 31 of word 15.
    void select(uint32_t page) { pages[page >> 5] |= 1u << (page & 31); }
    void word(uint32_t offset, uint32_t v) { std::memcpy(&ram[offset], &v, 4); }
    std::string document() const {
        return capture_document(pages, kCapturePageWords, dispatch.data(), executed.data(), ram.data());
    }
    // The result is the signature of the document, or 0 when the commit failed. The sequence tells
    // which snapshot is newer, whatever order they are committed in.
    uint64_t commit(const char* reason, uint64_t sequence) const {
        return write_and_commit_snapshot(kCapturePageWords, pages, dispatch.data(), executed.data(), ram.data(), reason,
                                         sequence);
    }
};

// Both PC lists come with their quotes already in place. The entries fill two fields, because the
// dispatch entries are also the seeds, while the function entries stay empty.
std::string window(const char* load, uint32_t size, const std::string& b64, const std::string& executed,
                   const std::string& entries) {
    return "  {\n    \"schema\": \"tessaly overlay capture v2\",\n    \"load_addr\": \"" + std::string(load) +
           "\",\n    \"size\": " + std::to_string(size) + ",\n    \"bytes_b64\": \"" + b64 +
           "\",\n    \"executed_pcs\": [" + executed + "],\n    \"dispatch_entry_pcs\": [" + entries +
           "],\n    \"function_entry_pcs\": [],\n    \"seeds\": [" + entries + "]\n  }";
}

TEST(CaptureDocument, WindowsFollowTheBandsAndTheFileFormatToTheByte) {
    g_overlay_region_floor = 0x20000;  // bands [0, 16), [16, 32), [32, 512) pages
    Evidence e;
    // Pages 15 and 16 are one run, cut at the 64 KiB band boundary; page 20 is selected without any bit set.
    for (uint32_t p : {15u, 16u, 20u, 511u}) e.select(p);
    // Different values in each window, so that bytes taken from the wrong address change the
    // base64 text.
    e.word(15 * kPage, 0x12345678);
    e.word(16 * kPage + 8, 0x9ABCDEF0);
    e.word(511 * kPage + 4092, 0x0BADF00D);
    Evidence::set(e.executed, 15 * kPage);
    Evidence::set(e.executed, 15 * kPage + 8);
    Evidence::set(e.dispatch, 15 * kPage);
    // The word after a window belongs to it: a bit there makes the window.
    Evidence::set(e.executed, 17 * kPage);
    // The last page ends with RAM, so its window is 4096 bytes. The other two take one word more
    // and are 4100.
    Evidence::set(e.executed, 511 * kPage + 4);
    auto b64 = [&](uint32_t start, uint32_t size) { return capture_base64(&e.ram[start], size); };
    // The first window's extra word is at 0x10000, where the second window starts, so the two
    // overlap by four bytes. Page 20 gives no window, since a selected page without a marked word
    // is skipped.
    const std::string expected =
        "[\n" + window("0x8000F000", 4100, b64(15 * kPage, 4100), "\"0x8000F000\", \"0x8000F008\"", "\"0x8000F000\"") +
        ",\n" + window("0x80010000", 4100, b64(16 * kPage, 4100), "\"0x80011000\"", "") + ",\n" +
        window("0x801FF000", 4096, b64(511 * kPage, 4096), "\"0x801FF004\"", "") + "\n]\n";
    EXPECT_EQ(e.document(), expected);
    // No evidence still gives a well-formed, empty array.
    EXPECT_EQ(Evidence{}.document(), "[\n\n]\n");
}

TEST(CaptureDocument, Base64AndTheCompactFormAreTheStandardOnes) {
    // The lengths cover all three endings: two padding signs, one and none.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases)
        EXPECT_EQ(capture_base64(reinterpret_cast<const uint8_t*>(c.in), std::strlen(c.in)), c.out) << c.in;
    // Blanks are dropped only outside strings. The escaped quote must not be taken for the end of
    // the string, or the blank after it would be lost.
    EXPECT_EQ(capture_compact_json("[\n  {\"a b\": \"x \\\" y\",\n \"n\": [1, 2]}\n]\n"),
              "[{\"a b\":\"x \\\" y\",\"n\":[1,2]}]");
}

TEST(CaptureDocument, ThePageMarginWidensOnlyTheSpanLookedAt) {
    mini_guest::reset_machine();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, kCaptureBitmapBytes);
    // The value 1 marks the first word of each page. Page 0x10 starts at 0x10000, which is bitmap
    // byte 0x800.
    for (uint32_t p : {0x10u, 0x12u, 0x40u, 0x1FFu}) g_dirty_ram_exec_pc_bitmap[(p * kPage) >> 5] = 1;
    uint32_t pages[kCapturePageWords];
    auto selected = [&](uint32_t p) { return (pages[p >> 5] >> (p & 31)) & 1u; };
    capture_executed_pages(0x11000, 0x12000, pages);  // page 0x11 alone, widened to 0x10..0x12
    // Pages 0x10 and 0x12 lie outside the span that was asked for and are found through the margin
    // of one page on each side. Page 0x11 was looked at but holds nothing.
    EXPECT_TRUE(selected(0x10));
    EXPECT_FALSE(selected(0x11)) << "no executed word there";
    EXPECT_TRUE(selected(0x12));
    EXPECT_FALSE(selected(0x40));
    // The margin above the last page would run past RAM, so it has to stop there.
    capture_executed_pages(0x30000, 0x1FF004, pages);  // a high in the last page: to the end of RAM
    EXPECT_TRUE(selected(0x40));
    EXPECT_TRUE(selected(0x1FF));
    // An empty span gets no margin, though page 0x12 beside it has an executed word. The array
    // still holds the earlier result, so this also shows that it is cleared on every call.
    capture_executed_pages(0x12000, 0x12000, pages);
    for (uint32_t w : pages) EXPECT_EQ(w, 0u);
}

// ---- the store on disk ----

class CaptureStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        mini_guest::reset_machine();
        overlay_capture_reset_for_testing();
        g_overlay_region_floor = 0x98000;
        // Only the name is set. The store folder does not exist yet, so the tests that write files
        // create it first.
        ASSERT_EQ(overlay_capture_set_path(latest().c_str()), 1);
        a.select(0x100);
        a.word(0x100000, 0x11111111);
        Evidence::set(a.executed, 0x100000);
        // b differs from a in a single word of RAM, which is enough to give it another document
        // and signature.
        b = a;
        b.word(0x100000, 0x22222222);
    }
    void TearDown() override { overlay_capture_reset_for_testing(); }
    fs::path latest() const { return dir / "store" / "overlay_captures.json"; }
    fs::path history() const { return dir / "store" / "overlay_captures.json.d"; }
    fs::path addendum() const { return dir / "store" / "overlay_captures.addendum.jsonl"; }
    static size_t files_in(const fs::path& d) {
        size_t n = 0;
        // Iterating over a missing folder throws, so this is only for folders known to exist.
        for (const auto& e : fs::directory_iterator(d)) n += e.is_regular_file();
        return n;
    }
    // A last line without a newline is returned too, so a log that was cut short still shows its
    // end.
    static std::vector<std::string> lines(const fs::path& file) {
        std::vector<std::string> out;
        std::string text = tessaly_test::read_text(file), line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) out.push_back(line);
        return out;
    }
    // History files are named by the signature as 16 upper-case hexadecimal digits.
    static std::string name(uint64_t sig) {
        char b[32];
        std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(sig));
        return b;
    }
    tessaly_test::TempDir dir;
    Evidence a, b;
};

TEST_F(CaptureStoreTest, HistoryKeepsEveryDistinctCaptureOnceAndTheLatestFileTheNewest) {
    fs::create_directories(dir / "store");
    const uint64_t sa = a.commit("autocap", 1);
    ASSERT_NE(sa, 0u);
    EXPECT_EQ(sa, capture_signature(a.document()));
    // A later sequence does not make the capture a new one: the content alone decides.
    EXPECT_EQ(a.commit("autocap", 2), sa);
    EXPECT_EQ(files_in(history()), 1u) << "identical commits share one history file";
    EXPECT_EQ(tessaly_test::read_text(history() / (name(sa) + ".json")), a.document());

    // b's signature names a file that holds other bytes: b takes the numbered names.
    const uint64_t sb = capture_signature(b.document());
    // Both the plain name and the first numbered one are taken by other bytes. The store has to
    // compare contents, not just names, and moves on to "-2".
    tessaly_test::write_text(history() / (name(sb) + ".json"), "someone else's\n");
    tessaly_test::write_text(history() / (name(sb) + "-1.json"), "and another\n");
    // The signature stays that of the content, even though the file name now has a number added.
    EXPECT_EQ(b.commit("autocap", 4), sb);
    EXPECT_EQ(tessaly_test::read_text(history() / (name(sb) + "-2.json")), b.document());
    EXPECT_EQ(tessaly_test::read_text(latest()), b.document());

    // An older snapshot enters the history but does not replace the newer latest file.
    Evidence older = a;
    older.word(0x100004, 0x33333333);
    // Sequence 3 is below the 4 already committed, so this snapshot is the older one although it
    // arrives later.
    const uint64_t so = older.commit("preserve-outgoing", 3);
    EXPECT_EQ(tessaly_test::read_text(history() / (name(so) + ".json")), older.document());
    EXPECT_EQ(tessaly_test::read_text(latest()), b.document());
}

TEST_F(CaptureStoreTest, DurableHistoryWritesOneAddendumLinePerDistinctCapture) {
    fs::create_directories(dir / "store");
    fs::create_directories(dir / "persist");
    // A log cut short by a crash gets its line closed first.
    tessaly_test::write_text(addendum(), "{\"cut\":");
    // The blank and the dot in the game's name become underscores in file names and in the log.
    overlay_capture_configure_history(1, (dir / "persist").c_str(), "SLUS 905.17");
    const uint64_t sa = a.commit("autocap", 1);
    // The repeated commit must add neither a log line nor a copy, which the counts below confirm.
    EXPECT_EQ(a.commit("autocap", 2), sa);
    const uint64_t sb = b.commit("shutdown-or-manual", 3);
    const std::vector<std::string> log = lines(addendum());
    ASSERT_EQ(log.size(), 3u) << tessaly_test::read_text(addendum());
    EXPECT_EQ(log[0], "{\"cut\":");
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(dir / "persist")) copies.push_back(e.path());
    // The names are equal up to the four-digit number, so sorting puts them in the order they were
    // written.
    std::sort(copies.begin(), copies.end());
    ASSERT_EQ(copies.size(), 2u);
    const std::string first = copies[0].filename().string(), prefix = "SLUS_905_17_";
    const std::string session = first.substr(prefix.size(), first.find("_0001_") - prefix.size());
    // Sixteen characters come before the process number, which helps to keep sessions of different
    // processes apart.
    EXPECT_EQ(session.find("-p" + std::to_string(getpid())), 16u) << session;
    EXPECT_EQ(copies[0].filename(), "SLUS_905_17_" + session + "_0001_" + name(sa) + ".json");
    EXPECT_EQ(copies[1].filename(), "SLUS_905_17_" + session + "_0002_" + name(sb) + ".json");
    EXPECT_EQ(tessaly_test::read_text(copies[1]), b.document());
    // The logged sequence is 2 although the commit was given 3: it counts the distinct captures of
    // the session and is not the caller's number.
    EXPECT_EQ(log[2], "{\"schema\":\"tessaly overlay capture addendum v2\",\"game\":\"SLUS_905_17\",\"session\":\"" +
                          session + "\",\"sequence\":2,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"" + name(sb) +
                          "\",\"snapshot\":\"" + copies[1].string() + "\"}");
}

TEST_F(CaptureStoreTest, WithoutAPersistFolderTheLogHoldsTheCaptureInline) {
    fs::create_directories(dir / "store");
    // Without a game name the log says UNKNOWN. Without a folder there is no copy to point to, so
    // the line carries the compact document and the schema is v1 instead of v2.
    overlay_capture_configure_history(1, nullptr, nullptr);
    const uint64_t sa = a.commit("autocap", 1);
    const std::vector<std::string> log = lines(addendum());
    ASSERT_EQ(log.size(), 1u);
    const std::string head = "{\"schema\":\"tessaly overlay capture addendum v1\",\"game\":\"UNKNOWN\",\"session\":\"";
    ASSERT_EQ(log[0].compare(0, head.size(), head), 0) << log[0];
    const std::string tail = "\",\"sequence\":1,\"reason\":\"autocap\",\"fnv64\":\"" + name(sa) +
                             "\",\"captures\":" + capture_compact_json(a.document()) + "}";
    // The session text between head and tail changes from run to run, so only the two ends are
    // compared.
    EXPECT_EQ(log[0].substr(log[0].size() - tail.size()), tail);
}

TEST_F(CaptureStoreTest, AFailedHistoryWriteCommitsNothing) {
    // The history directory's name is taken by a file: the history cannot be written.
    fs::create_directories(dir / "store");
    tessaly_test::write_text(history(), "not a folder\n");
    // The result 0 is how a caller learns that the capture was not kept.
    EXPECT_EQ(a.commit("autocap", 1), 0u);
}

TEST_F(CaptureStoreTest, APathOf768CharactersIsRefusedAndThePreviousOneKept) {
    const std::string long_path = "/" + std::string(767, 'x');
    EXPECT_EQ(overlay_capture_set_path(long_path.c_str()), 0);
    EXPECT_EQ(std::string(overlay_capture_path()), latest().string());
    // One character less, 767, is accepted, so the limit lies exactly between the two.
    EXPECT_EQ(overlay_capture_set_path(long_path.substr(1).c_str()), 1);
}

// ---- the DMA hooks ----

// The store is active from the first CD-ROM DMA after the game started.
void make_active() {
    fntrace_mark_game_started(&mini_guest::cpu);
    overlay_capture_set_enabled(1);
    const uint8_t word[4] = {1, 2, 3, 4};
    // The block is the last word below 0x1C0000, away from the addresses that the tests use.
    overlay_capture_on_dma(0x1C0000 - 4, 4, word);
    // ASSERT in a helper leaves only the helper, so the test itself goes on after a failure here.
    ASSERT_EQ(overlay_capture_active(), 1);
}

TEST_F(CaptureStoreTest, ADmaOverExecutedCodePreservesItFirstAndADmaElsewhereLeavesTheEvidence) {
    fs::create_directories(dir / "store");
    make_active();
    uint8_t* ram = memory_get_ram_ptr();
    // Evidence left in the shared bitmaps by earlier tests would otherwise end up in the capture.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, kCaptureBitmapBytes);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, kCaptureBitmapBytes);
    std::memcpy(ram + 0x120000, "\x08\x00\xE0\x03", 4);
    g_dirty_ram_exec_pc_bitmap[0x120000 >> 5] = 1;
    g_dirty_ram_dispatch_pc_bitmap[0x120000 >> 5] = 1;
    // The page bitmap has to agree with the word bitmap. Page 0x120 is bit 0 of word 9.
    g_dirty_ram_exec_page_bitmap[0x120 >> 5] |= 1u << (0x120 & 31);
    g_dirty_ram_exec_pc_bitmap[0x150000 >> 5] = 1;

    overlay_capture_before_dma(0x130000, 2048);  // no executed word there
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x120000 >> 5], 1);
    overlay_capture_wait_pending();
    // The wait comes first, because a capture still on its way to disk would make this check pass
    // too early.
    EXPECT_FALSE(fs::exists(history()));

    // The writer has to be running before the transfer, so that the snapshot goes through its
    // queue.
    ASSERT_EQ(preserve_writer_start(), 1);
    // The transfer covers only the second half of page 0x120, and the executed word at 0x120000
    // lies before it. It is preserved and cleared all the same, because the hook works on whole
    // pages.
    overlay_capture_before_dma(0x120800, 2048);
    // The span's evidence is gone at once (a new epoch); what lies beyond it is not touched.
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x120000 >> 5], 0);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x120000 >> 5], 0);
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0x120 >> 5] >> (0x120 & 31)) & 1u, 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x150000 >> 5], 1);
    overlay_capture_wait_pending();  // the preserve writer drains its queue
    // Exactly one file: the transfer over the executed page was captured once, and the earlier one
    // added nothing.
    ASSERT_EQ(files_in(history()), 1u);
    const std::string doc = tessaly_test::read_text(latest());
    EXPECT_NE(doc.find("\"load_addr\": \"0x80120000\""), std::string::npos) << doc.substr(0, 300);
    EXPECT_NE(doc.find("\"dispatch_entry_pcs\": [\"0x80120000\"]"), std::string::npos);
}

TEST_F(CaptureStoreTest, TheBlockTableKeepsNewBytesForAKnownAddressAndStopsAt4096) {
    make_active();
    std::vector<uint8_t> bytes(16, 0xAA);
    // The region is the 64 bytes from 0x100000, and the blocks sent below fill bytes 16 to 31 of
    // it.
    const uint32_t before = overlay_capture_get_region_crc(0x100000, 64);
    overlay_capture_on_dma(0x100010, 16, bytes.data());
    const uint32_t with_a = overlay_capture_get_region_crc(0x100000, 64);
    EXPECT_NE(with_a, before);
    bytes.assign(16, 0xBB);
    overlay_capture_on_dma(0x100010, 16, bytes.data());
    EXPECT_NE(overlay_capture_get_region_crc(0x100000, 64), with_a) << "the entry takes the new bytes";
    const int base = overlay_capture_count();
    // Every round uses a new address, four bytes on, so each adds one entry. The loop ends only
    // when the table is full. Even 4096 steps stay below 0x14000, clear of the block at 0x100010.
    for (uint32_t i = 0; overlay_capture_count() < static_cast<int>(kCaptureDmaBlockCap); ++i)
        overlay_capture_on_dma(0x10000 + 4 * i, 4, bytes.data());
    EXPECT_GT(base, 0);
    // A new address is turned away when the table is full, and the count stays at the limit.
    overlay_capture_on_dma(0x1B0000, 4, bytes.data());
    EXPECT_EQ(overlay_capture_count(), static_cast<int>(kCaptureDmaBlockCap));
    // A known address is still updated when the table is full.
    const uint32_t full = overlay_capture_get_region_crc(0x100000, 64);
    bytes.assign(16, 0xCC);
    overlay_capture_on_dma(0x100010, 16, bytes.data());
    EXPECT_NE(overlay_capture_get_region_crc(0x100000, 64), full);
}

}  // namespace
