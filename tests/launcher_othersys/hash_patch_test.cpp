// The cartridge digests against published test vectors, the part of an image that is hashed, and the
// IPS, IPS32 and BPS appliers with patches the tests build.
#include "launcher/othersys/recompui_hash.h"
#include "launcher/othersys/rom_patch.h"

#include "launcher_othersys/patch_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using othersys_test::BpsBuilder;
using othersys_test::Bytes;
using othersys_test::bytes;
using othersys_test::IpsBuilder;

// The text buffer holds 40 digits and a terminator. The conversion to std::string stops at that
// terminator, so recompui_sha1_hex has to write it.
std::string sha1_text(const std::string& message) {
    uint8_t digest[20];
    char hex[41];
    recompui_sha1_compute(message.data(), message.size(), digest);
    recompui_sha1_hex(digest, hex);
    return hex;
}

// Writes the hex text itself, high half of each byte first: 0xBA gives 0xBA >> 4 = 11, which is
// 'b', then 0xBA & 15 = 10, which is 'a'.
std::string sha256_text(const std::string& message) {
    uint8_t digest[32];
    recompui_sha256_compute(message.data(), message.size(), digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

TEST(CartridgeHashes, PublishedVectors) {
    // A null pointer is fine as long as the length is 0, and the CRC-32 of nothing is 0. The next
    // line uses the customary check value of the algorithm, computed over the nine digits.
    EXPECT_EQ(recompui_crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(recompui_crc32_compute("123456789", 9), 0xCBF43926u);

    struct Vector {
        std::string message;
        const char* sha1;
        const char* sha256;
    };
    // 56 bytes, one more than fits a single final block: 56 + 1 marker byte + 8 length bytes = 65,
    // over the block size of 64.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The expected digests are lower-case hex, as both helpers return them. The million-byte
    // message is exactly 15625 blocks of 64, so it too ends with a block of padding alone.
    const Vector kVectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The padding's edges: 55 bytes still fit one final block, 64 need a block of padding alone.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : kVectors) {
        // The trace names a case by its length, since printing a message of a million bytes would
        // bury the failure.
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(sha1_text(v.message), v.sha1);
        EXPECT_EQ(sha256_text(v.message), v.sha256);
    }
}

TEST(CartridgeHashes, HeadersLeftOutOfTheHash) {
    Bytes ines = bytes("NES\x1A");
    ines.resize(16 + 8192, 0);
    // Sixteen bytes of header and no data behind them: skipping the header would leave nothing to
    // hash, so 0 bytes are skipped.
    Bytes ines_header_only = bytes("NES\x1A");
    ines_header_only.resize(16, 0);
    struct Case {
        const char* what;
        Bytes data;
        size_t skipped;
    };
    // 1049088 is 1048576 + 512. The image is all zeros, so its size alone has to give the copier
    // header away.
    const Case kCases[] = {
        {"a copier header on 1 MiB", Bytes(1049088, 0), 512},
        {"a plain 1 MiB image", Bytes(1048576, 0), 0},
        {"an iNES image", ines, 16},
        {"nothing but an iNES header", ines_header_only, 0},
        {"a small image", Bytes(100, 0), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cart_hash_header_bytes(c.data.data(), c.data.size()), c.skipped);
    }
}

TEST(IpsPatches, RecordsRunsAndGrowth) {
    // A record at 1 MiB on a 512 KiB image: the image grows to the record's end, the gap zero-filled.
    const Bytes rom(512 * 1024, 0xEE);
    // The builder calls chain, and end() adds the closing marker. The run writes 0x7A, the letter
    // z, three times from 0x20, and the last record lies far beyond the source's end at 0x80000.
    const Bytes patch = IpsBuilder().record(0x10, bytes("HI")).run(0x20, 3, 0x7A).record(0x100000, bytes("END!")).end();
    Bytes out;
    ASSERT_TRUE(ips_apply(rom.data(), rom.size(), patch.data(), patch.size(), &out));
    // The last record starts at 0x100000 and holds four bytes, hence 0x100004. The size is
    // asserted because the lines below index into the result.
    ASSERT_EQ(out.size(), 0x100004u);
    EXPECT_EQ(std::string(out.begin() + 0x10, out.begin() + 0x12), "HI");
    EXPECT_EQ(std::string(out.begin() + 0x20, out.begin() + 0x23), "zzz");
    // The run covers 0x20 to 0x22, so the byte here is still the source's.
    EXPECT_EQ(out[0x24], 0xEE);
    EXPECT_EQ(out[rom.size() - 1], 0xEE);
    // First and last byte of the gap between the old end, 0x80000, and the record at 0x100000.
    EXPECT_EQ(out[rom.size()], 0);
    EXPECT_EQ(out[0xFFFFF], 0);
    EXPECT_EQ(std::string(out.end() - 4, out.end()), "END!");
    EXPECT_EQ(rom[0x10], 0xEE) << "the source is never changed";

    // IPS32: offsets past 16 MiB, terminated by "EEOF".
    const Bytes wide = IpsBuilder(true).record(0x01000002, bytes("W")).end();
    // The source is empty, so the whole image comes from the patch. One byte at 0x01000002, an
    // offset that does not fit the three bytes of plain IPS, makes the size 0x01000003.
    ASSERT_TRUE(rom_patch_apply(nullptr, 0, wide.data(), wide.size(), &out));
    ASSERT_EQ(out.size(), 0x01000003u);
    EXPECT_EQ(out.back(), 'W');
}

TEST(IpsPatches, EndingsAndRejections) {
    const Bytes rom(64, 1);
    struct Case {
        const char* what;
        Bytes patch;
        bool accepted;
    };
    // Reading out instead of calling end() gives the patch without its closing marker. Dropping
    // two bytes then leaves a record that promises four bytes and holds two.
    Bytes cut = IpsBuilder().record(4, bytes("ABCD")).out;
    cut.resize(cut.size() - 2);
    Bytes trailing = IpsBuilder().record(4, bytes("AB")).end();
    const std::string junk = "whatever follows";
    trailing.insert(trailing.end(), junk.begin(), junk.end());
    // The fill value is the last byte of a run record, so removing one byte leaves a run with
    // nothing to write.
    Bytes cut_run = IpsBuilder().run(4, 9, 3).out;
    cut_run.pop_back();
    Bytes stub = IpsBuilder().record(4, bytes("AB")).out;
    stub.insert(stub.end(), {'E', 'O'});  // too short for another offset
    // A patch may stop between two records but not inside one. The literals that contain zero
    // bytes go through raw instead of bytes.
    const Case kCases[] = {
        {"a whole record without EOF", IpsBuilder().record(4, bytes("AB")).out, true},
        {"two stray bytes after the last record", stub, true},
        {"bytes after EOF", trailing, true},
        {"a record cut short", cut, false},
        {"a run cut short", cut_run, false},
        {"only the magic and an offset", othersys_test::raw("PATCH\x00\x00\x04"), false},
        {"shorter than the magic and an offset", bytes("PATCHEO"), false},
        {"another magic", othersys_test::raw("PATCX\x00\x00\x04\x00\x01Z"), false},
        {"four bytes", bytes("PATC"), false},
        {"only the IPS32 magic", IpsBuilder(true).out, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The result starts with three bytes in it, so a refusal has to clear it and cannot merely
        // leave it alone.
        Bytes out(3, 9);
        EXPECT_EQ(ips_apply(rom.data(), rom.size(), c.patch.data(), c.patch.size(), &out), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(out.empty());
        }
    }
    // Refused with a null source of length 5 and no place for the result. The two builders are
    // separate temporaries, and both live until the call has returned.
    EXPECT_FALSE(ips_apply(nullptr, 5, IpsBuilder().end().data(), IpsBuilder().end().size(), nullptr));
}

TEST(IpsPatches, TargetsLargerThanAnyImageAreRefused) {
    // One byte at 0xFFFFFF00 asks for an image of 0xFFFFFF01 bytes, almost 4 GiB, from a patch of
    // a few bytes.
    const Bytes patch = IpsBuilder(true).record(0xFFFFFF00u, bytes("X")).end();
    Bytes out;
    EXPECT_FALSE(ips_apply(nullptr, 0, patch.data(), patch.size(), &out));
}

// source "0123456789" to "012ab89ab899999956": every action, an overlapping target copy and a backward
// source copy.
BpsBuilder sample_bps() {
    BpsBuilder b;
    b.source = bytes("0123456789");
    // Copy offsets are relative to where the previous copy of that kind ended. Step by step:
    // "012", "ab", source 8 to 9 "89", target 3 to 6 "ab89" (next position 7), then five bytes
    // from 7 + 3 = 10, where only one '9' exists yet and the copy feeds itself. The last step goes
    // from source 10 back to 5 and takes "56".
    b.source_read(3).target_read("ab").source_copy(2, 8).target_copy(4, 3).target_copy(5, 3).source_copy(2, -5);
    return b;
}
const Bytes kSampleTarget = bytes("012ab89ab899999956");

TEST(BpsPatches, AValidPatchReproducesItsTarget) {
    BpsBuilder b = sample_bps();
    // Metadata sits between the header and the first action, so the applier has to step over it to
    // find the actions.
    b.metadata = "<notes/>";
    const Bytes patch = b.build(kSampleTarget);
    Bytes out;
    ASSERT_TRUE(rom_patch_apply(b.source.data(), b.source.size(), patch.data(), patch.size(), &out));
    EXPECT_EQ(out, kSampleTarget);
    EXPECT_EQ(ips_detect_format(patch.data(), patch.size()), kRomPatchBps);
}

TEST(BpsPatches, EveryCheckRejects) {
    const BpsBuilder b = sample_bps();
    struct Case {
        const char* what;
        othersys_test::BpsFaults faults;
    };
    // Each case disturbs a single field of an otherwise good patch, so a missing check shows up as
    // one named case.
    const Case kCases[] = {
        {"a wrong source size", {.source_size_delta = 1}},
        {"a wrong source CRC-32", {.source_crc_xor = 1}},
        {"a wrong target CRC-32", {.target_crc_xor = 0x100}},
        {"a wrong patch CRC-32", {.patch_crc_xor = 0x80000000u}},
        {"bytes left before the footer", {.bytes_before_footer = 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Bytes patch = b.build(kSampleTarget, c.faults);
        // Filled beforehand so that the refusal has to empty it, as with the IPS patches.
        Bytes out(4, 1);
        EXPECT_FALSE(bps_apply(b.source.data(), b.source.size(), patch.data(), patch.size(), &out));
        EXPECT_TRUE(out.empty());
    }

    // A patch for another source, and reads outside the source or ahead of the target.
    const Bytes other = bytes("0123456780");
    const Bytes patch = b.build(kSampleTarget);
    Bytes out;
    // The other source has the same length and differs in its last digit, so the size check passes
    // and the checksum must refuse it.
    EXPECT_FALSE(bps_apply(other.data(), other.size(), patch.data(), patch.size(), &out));
    BpsBuilder past_source;
    past_source.source = bytes("0123");
    // The source has bytes 0 to 3. Copying two bytes from offset 3 takes the '3' and then needs a
    // byte 4.
    past_source.source_copy(2, 3);
    EXPECT_FALSE(bps_apply(past_source.source.data(), 4, past_source.build(bytes("3?")).data(),
                           past_source.build(bytes("3?")).size(), &out));
    BpsBuilder ahead;
    ahead.source = bytes("ab");
    // One byte has been written at position 0, and the copy asks for position 1, the very byte it
    // is about to produce. The case after it asks for the position before the start.
    ahead.target_read("x").target_copy(1, 1);
    const Bytes ahead_patch = ahead.build(bytes("xx"));
    EXPECT_FALSE(bps_apply(ahead.source.data(), 2, ahead_patch.data(), ahead_patch.size(), &out));
    BpsBuilder behind;
    behind.source = bytes("ab");
    behind.target_read("x").target_copy(1, -1);
    const Bytes behind_patch = behind.build(bytes("xx"));
    EXPECT_FALSE(bps_apply(behind.source.data(), 2, behind_patch.data(), behind_patch.size(), &out));
}

TEST(BpsPatches, ClaimsBeyondThePatchAreRefused) {
    // A target size no image has, and a number longer than ten bytes: neither is believed.
    BpsBuilder huge;
    huge.source = bytes("a");
    huge.target_size = 1ull << 62;
    const Bytes big = huge.build(bytes("a"));
    Bytes out;
    // A size of 2 to the power 62 could never be allocated, so the applier must return false and
    // not let an allocation failure escape.
    EXPECT_FALSE(bps_apply(huge.source.data(), 1, big.data(), big.size(), &out));

    Bytes endless = bytes("BPS1");
    // In a BPS number the high bit marks the last byte, so these eleven zero bytes form a number
    // that never ends. The twelve bytes added next leave room for the three checksums of the
    // footer.
    endless.insert(endless.end(), 11, 0x00);
    endless.resize(endless.size() + 12, 0);
    EXPECT_FALSE(bps_apply(nullptr, 0, endless.data(), endless.size(), &out));
    // Here each 0x80 is a finished number with the value 0, so the three header numbers are well
    // formed, but the patch ends without its footer.
    const Bytes short_patch = bytes("BPS1\x80\x80\x80");
    EXPECT_FALSE(bps_apply(nullptr, 0, short_patch.data(), short_patch.size(), &out));
}

TEST(PatchFormats, DetectionAndChoice) {
    struct Case {
        std::string patch;
        int format;
    };
    // The magic alone decides: five bytes of "PATCH" are enough to be recognised, four are not.
    const Case kCases[] = {
        {"PATCHxyz", kRomPatchIps}, {"IPS32xyz", kRomPatchIps32}, {"BPS1abcd", kRomPatchBps},
        {"PATCH", kRomPatchIps},    {"PATC", kRomPatchUnknown},   {"UPS1abcd", kRomPatchUnknown},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.patch);
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.patch.data()), c.patch.size()), c.format);
    }
    // Long enough that only its unknown magic can be the reason for the refusal.
    const Bytes ups = bytes("UPS1 something long enough");
    Bytes out;
    EXPECT_FALSE(rom_patch_apply(nullptr, 0, ups.data(), ups.size(), &out));
}

}  // namespace
