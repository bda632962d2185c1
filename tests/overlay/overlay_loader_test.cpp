// The overlay cache and loader with real shards: shared objects built from test sources beside manifests
// the tests write, under a cache in a temporary directory, against guest RAM of the mini machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/dirty_ram.h"
#include "mini_guest.h"
#include "overlay/overlay_backend.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "shard_builder.h"

namespace fs = std::filesystem;
using namespace overlay_test;

// The overlay suite's netplay: re-simulating exactly while a test says so (the suite links with
// --allow-multiple-definition, so this one is taken over the netplay front's).
int psx_netplay_is_resimulating() { return g_fake_resimulating; }
using overlay_detail::ParsedManifest;

namespace {

constexpr u32 kCode = 0x100000;  // a page of RAM code above the overlay region floor

// Returning std::string makes EXPECT_EQ compare the text; two char pointers would be compared by
// address.
std::string msg() { return overlay_loader_last_msg(); }
// The loader keeps 255 characters of a message: the tests' long paths cut it short.
std::string kept(const std::string& text) { return text.substr(0, 255); }

// Googletest builds a new fixture object for each test, so the cache member is constructed before
// SetUp resets the machine. SetUp does not call cache.init(): the tests call it themselves,
// because what lies on disk before or after that first scan is part of what they check.
class OverlayLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        mini_guest::reset_machine();
        // This global outlives a test. A test that stops at a failed ASSERT while it is 1 would
        // otherwise pass it on, and loads and commits in the next test would be refused.
        g_fake_resimulating = 0;
    }
    OverlayCache cache;
};

// ---- manifests ----

struct ManifestCase {
    // One row of the manifest table. provenance is 0 without a header, 1 for hosted-v1, 2 for
    // orphan-v1 and -1 for an unknown or repeated header; it is compared for accepted rows only,
    // so the 0 in a rejected row means nothing.
    const char* name;
    std::string text;
    bool accepted;
    int provenance;
};

// Builds the smallest function record that parses: an F line with CRC 0 and one R line of 0x10
// bytes starting at the entry itself. f_line(0x80045670) gives "F 80045670 0" and "R 80045670 10",
// each ended by a newline.
std::string f_line(u32 entry) {
    char b[64];
    std::snprintf(b, sizeof b, "F %08X 0\nR %08X 10\n", entry, entry);
    return b;
}

TEST(OverlayManifest, FormatRulesAcceptOrRejectAsWritten) {
    const std::string ok = f_line(0x80045670);
    // The lengths sit on either side of the line limits. This line has 1 + 128 = 129 bytes before
    // its newline and no CR. cr_early has its CR after 100 bytes and is 150 bytes long, so it
    // passes; too_long also has an early CR, after 51 bytes, but its 161 bytes exceed 159.
    const std::string comment129 = "#" + std::string(128, 'x') + "\n";
    const std::string cr_early = "#" + std::string(99, 'x') + "\r" + std::string(49, 'x') + "\n";
    const std::string too_long = "#" + std::string(50, 'x') + "\r" + std::string(109, 'x') + "\n";
    std::string seventeen = "F 80045670 0\n";
    // The literal is decimal, but to_string prints the same eight characters, 80045670, that the
    // parser then reads as hexadecimal.
    for (int i = 0; i < 17; ++i) seventeen += "R " + std::to_string(80045670 + 0) + " 4\n";
    // Two rows differ only in the range: "F 45670" passes with "R 80045670" and fails with "R
    // 00045670", so the entry is lifted to KSEG0 while the range must already be written that way.
    // The range beyond 2 MiB starts at offset 0x1FFFF0 and ends at 0x200010, 0x10 bytes past the
    // end of RAM. The NUL row gives its length, 6, because building the string from the literal
    // alone would stop at the NUL.
    const ManifestCase cases[] = {
        {"plain", ok, true, 0},
        {"kuseg entry is stored as kseg0", "F 45670 0\nR 80045670 10\n", true, 0},
        {"129 bytes without CR", ok + comment129, false, 0},
        {"CR within the first 128 bytes", ok + cr_early, true, 0},
        {"more than 159 bytes", ok + too_long, false, 0},
        {"NUL byte", ok + std::string("# a\0b\n", 6), false, 0},
        {"byte above 0x7F", ok + "# caf\xC3\xA9\n", false, 0},
        {"hosted header", "# tessaly overlay provenance hosted-v1\n" + ok, true, 1},
        {"orphan header with CR", "# tessaly overlay provenance orphan-v1\r\n" + ok, true, 2},
        {"unknown header", "# tessaly overlay provenance hosted-v2\n" + ok, true, -1},
        {"repeated header",
         "# tessaly overlay provenance hosted-v1\n# tessaly overlay provenance hosted-v1\n" + ok, true, -1},
        {"P line", "P 0123456789ABCDEF\n" + ok, true, 0},
        {"second P line", "P 1\nP 2\n" + ok, false, 0},
        {"P of 17 digits", "P 10123456789ABCDEF\n" + ok, false, 0},
        {"R before F is ignored", "R 80010000 10\n" + ok, true, 0},
        {"zero-length range", ok + "R 80045680 0\n", false, 0},
        {"seventeenth range", seventeen, false, 0},
        {"no F line", "# nothing\n", false, 0},
        {"nine-digit field", "F 180045670 0\nR 80045670 10\n", false, 0},
        {"junk after a field", "F 80045670 0 x\nR 80045670 10\n", false, 0},
        {"lower-case hex and tabs", "\tF\t80045a70\t0\n R 80045a70 10 \n", true, 0},
        {"duplicate entry", ok + f_line(0x00045670), false, 0},
        {"entry outside its ranges", "F 80045670 0\nR 80045680 10\n", false, 0},
        {"range beyond 2 MiB", "F 801FFFF0 0\nR 801FFFF0 20\n", false, 0},
        {"last entry not kseg0", "F 45670 0\nR 00045670 10\n", false, 0},
        {"unknown tags and comments", "X 1 2\n# F 1 2\nFoo\n" + ok, true, 0},
    };
    for (const ManifestCase& c : cases) {
        ParsedManifest m;
        // The text goes in with its size, so the parser gets the bytes after an embedded NUL as
        // well.
        EXPECT_EQ(overlay_detail::parse_manifest_text(c.text.data(), c.text.size(), &m), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(m.provenance, c.provenance) << c.name;
        }
    }

    // The table checks only the verdict and the provenance. This part reads the parsed values
    // back: the full 64-bit pair id, the CRC from the F line, and the entry 0x45670 stored as
    // 0x80045670.
    ParsedManifest m;
    const std::string text = "P 0123456789ABCDEF\nF 45670 DEADBEEF\nR 80045670 10\n";
    ASSERT_TRUE(overlay_detail::parse_manifest_text(text.data(), text.size(), &m));
    EXPECT_TRUE(m.has_pair);
    EXPECT_EQ(m.pair_id, 0x0123456789ABCDEFull);
    // This has to be an ASSERT, since the next lines index entries[0].
    ASSERT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(m.entries[0].entry, 0x80045670u);
    EXPECT_EQ(m.entries[0].crc, 0xDEADBEEFu);
}

TEST(OverlayManifest, StructuralCheckWantsKseg0AlignedDisjointRangesHoldingTheEntry) {
    // Only the last entry is checked while parsing: an earlier one with a range written in KUSEG passes the
    // parser and is caught before it becomes a candidate.
    const std::string text = "F 45670 0\nR 00045670 40\n" + f_line(0x80046000);
    ParsedManifest m;
    ASSERT_TRUE(overlay_detail::parse_manifest_text(text.data(), text.size(), &m));
    EXPECT_EQ(m.entries[0].entry, 0x80045670u);
    // Lifting the entry to KSEG0 does not lift its range: the entry is now 0x80045670 while the
    // range still starts at 0x00045670, so the entry fails the check.
    EXPECT_EQ(overlay_detail::man_structurally_valid(m.entries[0]), 0);
    EXPECT_EQ(overlay_detail::man_structurally_valid(m.entries[1]), 1);

    // Builds an entry by hand, so shapes the parser might reject still reach the structural check.
    // The braces zero count, which then serves as the write index into start and len; nothing here
    // bounds it, so the lists must stay within the arrays.
    auto entry = [](u32 e, std::initializer_list<std::pair<u32, u32>> ranges) {
        overlay_detail::OverlayManifestEntry m{};
        m.entry = e;
        m.valid = 1;
        for (auto [s, l] : ranges) {
            m.start[m.count] = s;
            m.len[m.count++] = l;
        }
        return m;
    };
    // A range ends before start + length. The first one covers 0x80001000 to 0x80001007, so a
    // second one at 0x80002000 is disjoint, one at 0x80001004 overlaps it, and an entry at
    // 0x80001008 lies just past it. The other two rejections are about alignment: an entry at
    // 0x80001002 and a length of 6 are not multiples of four.
    EXPECT_EQ(overlay_detail::man_structurally_valid(entry(0x80001000, {{0x80001000, 8}, {0x80002000, 4}})), 1);
    EXPECT_EQ(overlay_detail::man_structurally_valid(entry(0x80001000, {{0x80001000, 8}, {0x80001004, 8}})), 0);
    EXPECT_EQ(overlay_detail::man_structurally_valid(entry(0x80001002, {{0x80001000, 8}})), 0);
    EXPECT_EQ(overlay_detail::man_structurally_valid(entry(0x80001008, {{0x80001000, 8}})), 0);
    EXPECT_EQ(overlay_detail::man_structurally_valid(entry(0x80001000, {{0x80001000, 6}})), 0);
}

TEST(OverlayCacheNames, OnlyExactShardNamesParse) {
    struct {
        const char* name;
        int ok;
        // Expected values for the names that parse, left at 0 and not compared for the others. The
        // region comes from the first eight digits and the key from the second eight; a third
        // group of eight is accepted but not returned. The digits may be lower case, the extension
        // may not be upper case.
        u32 region, key;
    } cases[] = {
        {"00010000_0000ABCD.dll", 1, 0x10000, 0xABCD},
        {"8010a000_deadbeef_00000001.dll", 1, 0x8010A000, 0xDEADBEEF},
        {"1234567_89ABCDEF.dll", 0, 0, 0},
        {"00010000_0000ABCD.DLL", 0, 0, 0},
        {"0001000G_0000ABCD.dll", 0, 0, 0},
        {"00010000-0000ABCD.dll", 0, 0, 0},
        {"00010000_0000ABCD_0000000.dll", 0, 0, 0},
        {"00010000_0000ABCD_0000000X.dll", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Cleared for each name, so that values left by an earlier name cannot satisfy the checks
        // below.
        u32 region = 0, key = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &key), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(key, c.key) << c.name;
        }
    }
}

// ---- scan and ABI sweep ----

TEST_F(OverlayLoaderTest, ScanIndexesShardNamesOnlyAndSweepWritesTheMarkerWhenAllPass) {
    const ManifestFunction f = place(kCode, returns(1));
    const std::string man = manifest_text({f});
    cache.add("gcc", "00100000_00000001", shard_of({f}), man);
    cache.add("gcc", "0010000_00000002", shard_of({f}), man);   // seven digits
    cache.add("gcc", "00100000_00000003X", shard_of({f}), man);  // no valid stem
    // Built straight at its full path because the upper-case extension is the point of this one.
    // No manifest is written beside it.
    build_shard(shard_of({f}), cache.shard_dir("gcc") / "00100000_00000004.DLL");
    cache.init();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
    // The marker's name holds the ABI number in hexadecimal: 15 here is 0x15, the runtime value
    // that the mismatch message of a later test prints.
    EXPECT_TRUE(fs::exists(cache.shard_dir("gcc") / ".abi_00000015.ok"));
    EXPECT_TRUE(fs::exists(cache.shard_dir("tcc") / ".abi_00000015.ok"));  // an empty directory passes too
}

TEST_F(OverlayLoaderTest, WrongAbiLeavesTheIndexKeepsItsFilesAndWritesNoMarker) {
    const ManifestFunction f = place(kCode, returns(1));
    // This function has its own address, so a lookup at kCode + 0x100 could be answered only by
    // the shard with the wrong ABI.
    const ManifestFunction g = place(kCode + 0x100, returns(2));
    cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    ShardSpec old = shard_of({g});
    // Decimal 20 is 0x14, one below the runtime's 0x15.
    old.abi = 20;
    const fs::path stale = cache.add("gcc", "00100000_00000002", old, manifest_text({g}));
    cache.init();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
    EXPECT_FALSE(fs::exists(cache.shard_dir("gcc") / ".abi_00000015.ok"));
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fs::path(stale).replace_extension(".ranges")));
    EXPECT_EQ(overlay_detail::try_load_region(kCode + 0x100), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);

    // The sweep's message names what it did (it is the last one of a scan that finds no hash mismatch).
    overlay_loader_rescan();
    // The rescan sweeps the directory again because the first pass left no marker. The rejected
    // shard is still on disk, so it is counted once more: one rejected, one kept.
    EXPECT_EQ(msg(), kept("abi preflight: rejected 1 stale DLL(s), kept 1 in " + cache.shard_dir("gcc").string()));
}

TEST_F(OverlayLoaderTest, WithTheMarkerAWrongAbiIsRefusedOnlyAtLoad) {
    const ManifestFunction f = place(kCode, returns(1));
    ShardSpec old = shard_of({f});
    old.abi = 20;
    const fs::path stale = cache.add("gcc", "00100000_00000002", old, manifest_text({f}));
    // Written before init, so the scan takes the directory as already checked and indexes the
    // shard in spite of its ABI. The file's name is enough; its content is empty.
    tessaly_test::write_text(cache.shard_dir("gcc") / ".abi_00000015.ok", "");
    cache.init();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    // The numbers are the shard's 20 as 0x14 and the runtime's own 0x15. The dash in the message
    // is spelled out as its three UTF-8 bytes.
    EXPECT_EQ(msg(), kept("ABI/flavor mismatch in " + stale.string() +
                         ": dll=0x14 runtime=0x15 \xE2\x80\x94 rejecting without pathname deletion"));
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

// ---- lazy selection ----

TEST_F(OverlayLoaderTest, LazyLoadPrefersGccThenTheNewerFile) {
    const ManifestFunction f = place(kCode, returns(1));
    const std::string man = manifest_text({f});
    cache.add("tcc", "00100000_00000001", shard_of({f}), man);
    const fs::path newer = cache.add("gcc", "00100000_00000002", shard_of({f}), man);
    const fs::path older = cache.add("gcc", "00100000_00000003", shard_of({f}), man);
    // The times are set by hand because files built one after the other could end up too close
    // together, and because the older shard is the one built last. The tcc shard keeps its recent
    // time, which makes it the newest of the three, so choosing a gcc shard shows that the back
    // end is weighed before the age.
    fs::last_write_time(newer, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(2));
    cache.init();
    EXPECT_EQ(overlay_loader_lazy_manifest_count(), 3);
    ASSERT_EQ(overlay_detail::try_load_region(kCode), 1);
    EXPECT_EQ(msg(), kept("loaded " + newer.string() + " -> 1 candidates (0 no-manifest)"));
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    // Asked again (as a stale candidate would), the next best is the other gcc shard.
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 1);
    EXPECT_EQ(msg(), kept("loaded " + older.string() + " -> 1 candidates (0 no-manifest)"));
}

// Goes through three reasons for not loading, one at a time, with the same shard on disk
// throughout: the freeze, a re-simulation, and guest bytes whose CRC is not the manifest's.
TEST_F(OverlayLoaderTest, NothingLoadsWhileFrozenOrResimulatingOrWhenTheBytesDiffer) {
    const ManifestFunction f = place(kCode, returns(1));
    cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    cache.init();
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_load_frozen(), 1);
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    overlay_loader_set_load_freeze(0);
    g_fake_resimulating = 1;
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    g_fake_resimulating = 0;
    put_words(kCode, returns(9));
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    put_words(kCode, returns(1));
    // The load succeeds once the bytes are back, so none of the refusals above struck the shard
    // off for good.
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 1);
}

// Checks how a program counter is turned into the start of the region to look up: the walk goes
// down page by page, in steps of 0x1000, for as long as the page below is marked. The page holding
// the address need not be marked itself: 0x23010 lies in the unmarked page 0x23000, but 0x22000
// below is marked, so the walk continues to 0x20000. From 0x24010 the page below is 0x23000, and
// it stops at once.
TEST_F(OverlayLoaderTest, RegionStepsDownThroughDirtyPagesToItsFloor) {
    g_overlay_region_floor = 0x98000;
    dirty_ram_mark_executable_range(0x20000, 0x3000);   // pages 0x20000..0x22FFF dirty
    // Marks 0x96000 to 0x99FFF. From 0x99010 the walk could go on to 0x96000 by the marks alone,
    // so the expected 0x98000 shows that the floor stops it.
    dirty_ram_mark_executable_range(0x96000, 0x4000);   // across the floor
    dirty_ram_mark_executable_range(0x11E000, 0x3000);  // above it
    struct {
        u32 pc, region;
    } cases[] = {
        {0x8000, 0x8000},      // kernel area: its own page (page 0 floor)
        {0x22010, 0x20000},    // below the floor: down through the dirty pages
        {0x23010, 0x20000},    // the page below is dirty
        {0x24010, 0x24000},    // the page below is clean
        {0x10010, 0x10000},    // lowest static page
        {0x99010, 0x98000},    // never below the floor's page
        {0x120010, 0x11E000},  // above the floor: down through the marked pages
        {0x80120010, 0x11E000},  // KSEG0 form
        {0x130010, 0x130000},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay_detail::lazy_region_for(c.pc), c.region) << std::hex << c.pc;
}

// ---- loading ----

TEST_F(OverlayLoaderTest, ExportsMustMatchTheManifest) {
    const ManifestFunction f = place(kCode, returns(1));
    const ManifestFunction g = place(kCode + 0x40, returns(2));
    // One shard and manifest pair with the result of loading it. message holds only what follows
    // the path; what comes before it is taken from prefixes at the same index.
    struct Case {
        const char* name;
        ShardSpec spec;
        std::string manifest;
        int result;
        std::string message;  // after the path
    };
    // The same library gives opposite results depending on which side has more. A function
    // exported but absent from the manifest is counted as "no-manifest" and the rest still load; a
    // function in the manifest but not exported refuses the whole library, even though its other
    // function is present.
    ShardSpec extra = shard_of({f, g});
    ShardSpec missing = shard_of({f});
    ShardSpec no_init = shard_of({f});
    no_init.with_init = false;
    ShardSpec no_flush = shard_of({f});
    no_flush.with_flush = false;
    const Case cases[] = {
        {"pair export without P line", shard_of({f}, 77), manifest_text({f}), 0,
         " -- rejecting without deleting (publication may be in progress)"},
        {"P line without pair export", shard_of({f}), manifest_text({f}, 77), 0,
         " -- rejecting without deleting (publication may be in progress)"},
        {"pair ids differ", shard_of({f}, 78), manifest_text({f}, 77), 0,
         " -- rejecting without deleting (publication may be in progress)"},
        {"missing function export", missing, manifest_text({f, g}), 0, ": missing func_80100040 -- rejecting whole DLL"},
        {"extra export", extra, manifest_text({f}), 1, " -> 1 candidates (1 no-manifest)"},
        {"no overlay_init", no_init, manifest_text({f}), 0, ""},
        {"no cycle flush", no_flush, manifest_text({f}), 0, ""},
    };
    // Runs parallel to cases, so a new row needs a prefix at the same position.
    const char* prefixes[] = {"DLL/manifest pair mismatch in ", "DLL/manifest pair mismatch in ",
                              "DLL/manifest pair mismatch in ", "manifest/export mismatch in ", "loaded ",
                              "no overlay_init in ", "no ABI-v11 cycle flush export in "};
    // Runs while the cache is still empty. The libraries are added afterwards and loaded by path,
    // so lazy selection plays no part in the results.
    cache.init();
    int i = 0;
    for (const Case& c : cases) {
        char stem[32];
        // A different key for each row gives each library its own path, so one that was opened
        // earlier is not overwritten or mistaken for the next.
        std::snprintf(stem, sizeof stem, "00100000_%08X", i + 1);
        const fs::path dll = cache.add("gcc", stem, c.spec, c.manifest);
        EXPECT_EQ(overlay_detail::load_one_dll(dll.c_str(), nullptr), c.result) << c.name;
        EXPECT_EQ(msg(), kept(prefixes[i] + dll.string() + c.message)) << c.name;
        ++i;
    }
    // Of the seven libraries only the one with the extra export loaded, and it added one
    // candidate.
    EXPECT_EQ(overlay_loader_registered_count(), 1);
}

// Two files with the same pair id, 0xABCDEF, hold the same functions. The second load answers -1,
// distinct from 0 for a refusal and from a positive number of candidates, and adds nothing to the
// table.
TEST_F(OverlayLoaderTest, ADuplicatePairAliasesAndIsNotTriedAgain) {
    const ManifestFunction f = place(kCode, returns(1));
    const std::string man = manifest_text({f}, 0xABCDEF, "hosted-v1");
    const fs::path first = cache.add("gcc", "00100000_00000001", shard_of({f}, 0xABCDEF), man);
    const fs::path second = cache.add("gcc", "00100000_00000002", shard_of({f}, 0xABCDEF), man);
    fs::last_write_time(second, fs::file_time_type::clock::now() - std::chrono::hours(1));
    cache.init();
    ASSERT_EQ(overlay_detail::load_one_dll(first.c_str(), nullptr), 1);
    EXPECT_EQ(overlay_detail::load_one_dll(second.c_str(), nullptr), -1);
    EXPECT_EQ(msg(), kept("validated duplicate overlay pair in " + second.string() +
                         " -- reusing canonical candidate bundle"));
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    // Both paths count as loaded: lazy selection finds nothing left to load.
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    // Still 1: the lookup above did not go through the second file again, which would have counted
    // another alias.
    EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
}

TEST_F(OverlayLoaderTest, AShardThatDoesNotFitTheCandidateTableIsRefusedWhole) {
    // One shard of 32,760 functions (aliases of one body), then a shard of ten.
    constexpr int kBig = 32760;
    std::vector<ManifestFunction> big;
    std::string aliases = "void shard_body(CPUState*) {}\n";
    for (int i = 0; i < kBig; ++i) {
        // The entries are one word apart. The last is 0x80020000 + 4 * 32759 = 0x8003FFDC, well
        // below the second shard's first function at 0x80100000, so the two shards share no
        // address.
        const u32 e = 0x80020000u + 4u * static_cast<u32>(i);
        big.push_back(ManifestFunction{e, 0, {{e, 4}}});
        char line[96];
        // An alias gives one compiled body another exported name, so the library has 32,760
        // symbols without as many functions to compile. The alias attribute needs its target
        // defined in the same translation unit, which is why shard_body is part of this text.
        std::snprintf(line, sizeof line, "void func_%08X(CPUState*) __attribute__((alias(\"shard_body\")));\n", e);
        aliases += line;
    }
    ShardSpec big_spec;
    big_spec.extra = aliases;
    const fs::path big_dll = cache.add("gcc", "00020000_00000001", big_spec, manifest_text(big));
    std::vector<ManifestFunction> ten;
    for (u32 i = 0; i < 10; ++i) ten.push_back(place(kCode + 0x100 * i, returns(i)));
    const fs::path small = cache.add("gcc", "00100000_00000002", shard_of(ten), manifest_text(ten));
    cache.init();
    ASSERT_EQ(overlay_detail::load_one_dll(big_dll.c_str(), nullptr), kBig);
    // The table holds 32,768 candidates, so 8 slots are left for ten functions. The shard is not
    // cut down to the eight that would fit.
    EXPECT_EQ(overlay_detail::load_one_dll(small.c_str(), nullptr), 0);
    EXPECT_EQ(msg(), kept("*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + small.string() +
                         " (10 manifest candidates, 8 slots remain); native coverage is falling back to the "
                         "interpreter"));
    // Counts all ten functions of the suppressed shard, not just the two that were too many.
    EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);  // suppressed for the rest of the run
}

TEST_F(OverlayLoaderTest, ResidentShardsPreloadAtStartAndLoadsAreTimed) {
    const ManifestFunction f = place(kCode, returns(1));
    const fs::path dll = cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    // A .resident file beside the library makes init load it without any call asking for that
    // address. The path is copied first because replace_extension changes the object it is called
    // on.
    tessaly_test::write_text(fs::path(dll).replace_extension(".resident"), "# tessaly bios resident shard v1\n");
    cache.init();
    EXPECT_EQ(msg(), kept("preloaded 1 exact-guarded BIOS resident shard(s), 1 candidates"));
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    uint64_t total = 0, max = 0, last = 0;
    overlay_loader_get_load_timing(&total, &max, &last);
    EXPECT_GT(total, 0u);
    // With a single load the total, the longest and the last time are the same number.
    EXPECT_EQ(max, total);
    EXPECT_EQ(last, total);
}

// ---- publication ----

TEST_F(OverlayLoaderTest, PublicationRegistersOnCommitAndNotDuringAResimulation) {
    const ManifestFunction f = place(kCode, returns(1));
    cache.init();
    // Added after init, so the scan at start cannot have indexed it and the registration below
    // comes from the publication alone.
    const fs::path dll = cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    OverlayPreparedShard* p = overlay_loader_prepare_published(dll.c_str());
    ASSERT_NE(p, nullptr);
    g_fake_resimulating = 1;
    EXPECT_EQ(overlay_loader_commit_published(p), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    g_fake_resimulating = 0;
    // The test prepares again instead of reusing the pointer given to the refused commit. Each
    // prepared shard here goes to exactly one call, a commit or a discard.
    p = overlay_loader_prepare_published(dll.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(p), 1);
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    // A path already loaded is not loaded twice.
    p = overlay_loader_prepare_published(dll.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(p), 0);
    // Preparing works even for a path that is already loaded; it is the commit that turns it down.
    // This last one is given up without a commit, through the discard call.
    overlay_loader_discard_prepared(overlay_loader_prepare_published(dll.c_str()));
}

// Each publication opens its library through a descriptor, whose number comes back once it is closed: the
// second library must still be the second one, not the first again.
TEST_F(OverlayLoaderTest, PublicationsOneAfterTheOtherEachLoadTheirOwnLibrary) {
    // The two functions have different addresses and so different export names. If the second open
    // returned the first library again, it would have no func_80100100 and the commit would fail.
    const ManifestFunction a = place(kCode, returns(1)), b = place(kCode + 0x100, returns(2));
    cache.init();
    const fs::path first = cache.add("gcc", "00100000_00000001", shard_of({a}), manifest_text({a}));
    const fs::path second = cache.add("gcc", "00100000_00000002", shard_of({b}), manifest_text({b}));
    // The first shard is prepared and committed before the second one is prepared, so the first
    // descriptor can be closed and its number handed out again. Preparing both up front would not
    // exercise that.
    for (const fs::path& dll : {first, second}) {
        OverlayPreparedShard* p = overlay_loader_prepare_published(dll.c_str());
        ASSERT_NE(p, nullptr) << dll;
        EXPECT_EQ(overlay_loader_commit_published(p), 1) << dll << ": " << msg();
    }
    EXPECT_EQ(overlay_loader_registered_count(), 2);
}

// ---- where libraries may come from ----

TEST_F(OverlayLoaderTest, LibrariesFromOutsideTheShardDirectoriesAreRefused) {
    const ManifestFunction f = place(kCode, returns(1));
    tessaly_test::TempDir elsewhere;
    const fs::path outside = elsewhere / "00100000_00000001.dll";
    // The library has a valid shard name and a matching manifest, so where it lies is the only
    // reason left to refuse it.
    build_shard(shard_of({f}), outside);
    tessaly_test::write_text(elsewhere / "00100000_00000001.ranges", manifest_text({f}));
    fs::create_symlink(outside, cache.shard_dir("gcc") / "00100000_00000001.dll");
    tessaly_test::write_text(cache.shard_dir("gcc") / "00100000_00000001.ranges", manifest_text({f}));
    // Keeps the ABI sweep out of the way, so that the refusal checked below comes from the load.
    tessaly_test::write_text(cache.shard_dir("gcc") / ".abi_00000015.ok", "");
    cache.init();
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    // The message gives the path of the link inside the shard directory, not that of the file it
    // points to.
    EXPECT_EQ(msg(), kept("refusing " + (cache.shard_dir("gcc") / "00100000_00000001.dll").string() +
                         ": outside this build's shard directories -- its region stays interpreted"));
    // The link was the indirect way in. Loading the outside file by its own path and preparing it
    // for publication have to be refused as well.
    EXPECT_EQ(overlay_detail::load_one_dll(outside.c_str(), nullptr), 0);
    EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

TEST_F(OverlayLoaderTest, ACacheDirectoryOthersCanWriteIsRefused) {
    const ManifestFunction f = place(kCode, returns(1));
    const fs::path dll = cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    const fs::path game_dir = cache.root() / cache.game();
    // Changes a folder above the shard directory, not the library or its own directory: one
    // writable folder on the way down is enough for a refusal.
    chmod(game_dir.c_str(), 0777);
    cache.init();
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    EXPECT_EQ(overlay_loader_prepare_published(dll.c_str()), nullptr);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    chmod(game_dir.c_str(), 0755);
    // With the mode put back and a new scan, the same file loads, so the refusal did not stick to
    // it.
    overlay_loader_rescan();
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 1);
}

// A library loads only when it and every folder from the program's folder down to it are this user's (or
// root's) and nobody else can write them, and no link on the way leaves the program's folder: a library
// planted in any of those places is refused with the reason.
TEST_F(OverlayLoaderTest, ALibraryAnotherUserCouldHavePlacedIsRefused) {
    const ManifestFunction f = place(kCode, returns(1));
    const fs::path dll = cache.add("gcc", "00100000_00000001", shard_of({f}), manifest_text({f}));
    const fs::path shard = cache.shard_dir("gcc"), game = cache.root() / cache.game(), program = cache.root().parent_path();
    cache.init();
    // A passing check before anything is changed, so that the refusals below can be put down to
    // the change made in each case.
    ASSERT_EQ(overlay_detail::shard_path_trusted(dll.c_str(), nullptr, 0), 1) << msg();
    // Giving a file to another user needs root on Linux. Without that right the two ownership
    // cases end in the "cannot plant" failure below.
    const auto owner = [](const fs::path& p, uid_t uid) { return ::chown(p.c_str(), uid, uid) == 0; };
    const auto mode = [](const fs::path& p, mode_t m) { return ::chmod(p.c_str(), m) == 0; };
    // Must be neither this process's own user nor root, since both are accepted as owners. The
    // second number is for a run under 65534 itself.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    const struct {
        std::string why;
        // plant makes the one change that why describes and undo takes it back; both report
        // success. The lambdas hold references to the locals above, so they must not outlive this
        // test.
        std::function<bool()> plant, undo;
    } cases[] = {
        {"directory " + shard.string() + " belongs to another user", [&] { return owner(shard, other); },
         [&] { return owner(shard, ::geteuid()); }},
        {"directory " + game.string() + " belongs to another user", [&] { return owner(game, other); },
         [&] { return owner(game, ::geteuid()); }},
        {"library " + dll.string() + " can be written by other users", [&] { return mode(dll, 0757); },
         [&] { return mode(dll, 0755); }},
        {"directory " + program.string() + " can be written by other users", [&] { return mode(program, 0777); },
         [&] { return mode(program, 0700); }},
    };
    for (const auto& c : cases) {
        // Reported as a failure and not skipped silently, but the remaining cases still run.
        if (!c.plant()) {
            ADD_FAILURE() << "cannot plant: " << c.why;
            continue;
        }
        EXPECT_EQ(overlay_detail::shard_path_trusted(dll.c_str(), nullptr, 0), 0) << c.why;
        EXPECT_EQ(msg(), kept("refusing " + dll.string() + ": " + c.why + " -- its region stays interpreted"));
        EXPECT_EQ(overlay_loader_prepare_published(dll.c_str()), nullptr) << c.why;
        // Stops the test if the change cannot be taken back, since the following cases would then
        // be refused for this reason and not their own.
        ASSERT_TRUE(c.undo()) << c.why;
        // The library passes again straight after the undo, so the earlier verdict was not kept
        // for its path.
        EXPECT_EQ(overlay_detail::shard_path_trusted(dll.c_str(), nullptr, 0), 1) << c.why << ": " << msg();
    }

    // The game's cache folder as a link that leads out of the program's folder, to a private folder.
    tessaly_test::TempDir elsewhere;
    // The rename needs both temporary directories on one file system. The link then takes the old
    // name, so the path in dll still leads to the library, but by way of a folder outside the
    // program's own.
    fs::rename(game, elsewhere / "game");
    fs::create_directory_symlink(elsewhere / "game", game);
    EXPECT_EQ(overlay_detail::shard_path_trusted(dll.c_str(), nullptr, 0), 0);
    char top[4096];
    // The message gives the program's folder with its links resolved, and the temporary directory
    // may itself be reached through one.
    ASSERT_TRUE(::realpath(program.c_str(), top));
    EXPECT_EQ(msg(), kept("refusing " + dll.string() + ": outside the program's folder " + top +
                          " -- its region stays interpreted"));
    EXPECT_EQ(overlay_detail::try_load_region(kCode), 0);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

// ---- back end and paths ----

TEST(OverlayBackend, ResolutionFollowsTheRequestTheOverrideAndTheToolChain) {
    // requested is what the caller asks for, env the override (null for unset) and gcc whether
    // that tool chain is present. An explicit "gcc" holds even without the tool chain; only "auto"
    // and a null request depend on it. A known override beats the request, while "clang" and the
    // empty string are ignored.
    struct {
        const char* requested;
        const char* env;
        int gcc;
        int effective;
    } cases[] = {
        {"gcc", nullptr, 0, kOverlayBackendGcc},      {"tcc", nullptr, 1, kOverlayBackendTcc},
        {"auto", nullptr, 1, kOverlayBackendGcc},     {"auto", nullptr, 0, kOverlayBackendTcc},
        {nullptr, nullptr, 1, kOverlayBackendGcc},    {"auto-no-gcc", nullptr, 1, kOverlayBackendTcc},
        {"gcc", "tcc", 1, kOverlayBackendTcc},        {"gcc", "clang", 0, kOverlayBackendGcc},
        {"tcc", "auto", 1, kOverlayBackendGcc},       {"tcc", "", 1, kOverlayBackendTcc},
        {"whatever", "auto-no-gcc", 1, kOverlayBackendTcc},
    };
    for (const auto& c : cases) {
        // The environment outlasts an iteration, so a row without an override has to remove the
        // one set by the row before.
        if (c.env)
            setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else
            unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.requested, c.gcc), c.effective)
            << (c.requested ? c.requested : "null") << " / " << (c.env ? c.env : "unset");
        EXPECT_EQ(overlay_backend_active(), c.effective);
    }
    // The last row leaves "auto-no-gcc" in the environment. It is removed so that the message
    // below comes from the request, and so that later tests in this process do not inherit it.
    unsetenv("PSX_OVERLAY_BACKEND");
    overlay_backend_resolve("auto-no-gcc", 1);
    EXPECT_STREQ(overlay_backend_last_msg(), "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
}

TEST(OverlayPaths, CanonicalFormsResolveLinksAndDropExtendedPrefixes) {
    char out[256];
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\\\?\\UNC\\server\\share\\cache\\a.dll", "\\\\server\\share\\cache\\a.dll"},
        {"\\\\?\\C:\\cache\\a.dll", "C:\\cache\\a.dll"},
        {"/srv/cache/a.dll", "/srv/cache/a.dll"},
    };
    for (const auto& c : cases) {
        // Returns 1 for the third path too, which has no prefix and is copied unchanged.
        ASSERT_EQ(overlay_path_strip_extended_prefix(c.in, out, sizeof out), 1) << c.in;
        EXPECT_STREQ(out, c.out);
    }
    // The path has 16 characters and does not fit in 8 bytes: the call fails instead of returning
    // a shortened path.
    EXPECT_EQ(overlay_path_strip_extended_prefix("/srv/cache/a.dll", out, 8), 0);

    tessaly_test::TempDir dir;
    fs::create_directories(dir / "real");
    tessaly_test::write_text(dir / "real" / "f", "x");
    fs::create_directory_symlink(dir / "real", dir / "link");
    char canon[1024];
    ASSERT_EQ(overlay_path_canonicalize((dir / "link" / "." / "f").c_str(), canon, sizeof canon), 1);
    // Compared with the canonical form of the real file, not with the path as built, because the
    // temporary directory may itself lie behind a link.
    EXPECT_EQ(fs::path(canon), fs::canonical(dir / "real" / "f"));
    // The path has to exist: a missing file and an empty string both fail.
    EXPECT_EQ(overlay_path_canonicalize((dir / "missing").c_str(), canon, sizeof canon), 0);
    EXPECT_EQ(overlay_path_canonicalize("", canon, sizeof canon), 0);
}

}  // namespace
