/*
 * Opens a compressed disc image (CHD versions 3, 4 and 5) and returns its contents one hunk at a
 * time, decompressed and checked against the stored checksum. Opening runs in a fixed order: the
 * header is parsed and bounded, then the hunk map is decoded into memory, and the handle is handed
 * out only if both succeed. A read looks up the map entry, follows repeats to the hunk that holds
 * the data, loads the packed bytes and passes them to the codec named by the entry. The handle
 * owns the file, the map, the scratch buffers and the decoder states, and reads overwrite these
 * buffers, so one handle must not serve two reads at once.
 */
#include "cdrom/chd_file.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cdrom/cd_ecc.h"
#include "platform/user_file.h"

namespace {

constexpr uint8_t kChdMagic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr uint32_t kChdV5HeaderBytes = 124;
constexpr uint32_t kChdV4HeaderBytes = 108;
constexpr uint32_t kChdV3HeaderBytes = 120;
constexpr uint32_t kV34MapEntryBytes = 16;
// The version 3 and 4 map ends with this 16-byte marker (the text and its terminating zero).
constexpr char kV34MapEndCookie[kV34MapEntryBytes] = "EndOfListCookie";
constexpr uint32_t kV34FlagHasParent = 1;
constexpr uint32_t kChdMapHeaderBytes = 16;
constexpr uint32_t kChdMetadataEntryHeaderBytes = 16;
// A decoded version 5 entry is kind (1 byte), length (3), offset (6) and CRC-16 (2), with the
// numbers big-endian.
constexpr uint32_t kCompressedMapEntryBytes = 12;
// An uncompressed version 5 map holds just a block number per hunk, counted in hunks from the
// start of the file.
constexpr uint32_t kRawMapEntryBytes = 4;

// One frame is 2,352 sector bytes followed by 96 subcode bytes.
constexpr uint32_t kCdFrameBytes = 2448;
constexpr uint32_t kCdSectorBytes = 2352;
constexpr uint32_t kCdSubcodeBytes = 96;
// Fixed bounds of a CD image, so that no header field can make us allocate more: the longest disc has
// fewer than 500,000 frames, and chdman's CD hunks are a few frames long.
constexpr uint64_t kMaxLogicalBytes = uint64_t(kCdFrameBytes) * 500000;
// This is 2,506,752 bytes, which also keeps every hunk length within the 3-byte length field of a
// map entry.
constexpr uint32_t kMaxHunkBytes = kCdFrameBytes * 1024;
// Metadata entries form a linked list in the file; this cap ends the walk when the links run in a
// circle.
constexpr uint32_t kMaxMetadataEntries = 65536;

// Each char goes through uint8_t first, so that a negative char cannot spread sign bits over the
// other bytes. The first character lands in the top byte: 'z','l','i','b' gives 0x7A6C6962, the
// value a big-endian read of the same four bytes yields.
constexpr uint32_t make_tag(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
constexpr uint32_t kCodecNone = 0;
constexpr uint32_t kCodecZlib = make_tag('z', 'l', 'i', 'b');
constexpr uint32_t kCodecLzma = make_tag('l', 'z', 'm', 'a');
constexpr uint32_t kCodecZstd = make_tag('z', 's', 't', 'd');
constexpr uint32_t kCodecCdZlib = make_tag('c', 'd', 'z', 'l');
constexpr uint32_t kCodecCdLzma = make_tag('c', 'd', 'l', 'z');
constexpr uint32_t kCodecCdZstd = make_tag('c', 'd', 'z', 's');
constexpr uint32_t kCodecCdFlac = make_tag('c', 'd', 'f', 'l');

// Compression of a version 3 or 4 file (one for the whole file).
enum : uint32_t { kV34CompressNone = 0, kV34CompressZlib = 1, kV34CompressZlibPlus = 2, kV34CompressAv = 3 };

// Hunk kinds of a version 3 or 4 map entry (its low four flag bits); bit 4 says the entry has no CRC.
enum : uint8_t {
    // The kind decides what the entry's 8-byte offset field means: a file position for compressed
    // and uncompressed hunks, the data itself for a mini hunk, and a hunk number for a self hunk.
    kV34HunkCompressed = 1,
    kV34HunkUncompressed = 2,
    kV34HunkMini = 3,
    kV34HunkSelf = 4,
    kV34HunkParent = 5,
};
constexpr uint8_t kV34HunkTypeMask = 0x0F;
constexpr uint8_t kV34HunkNoCrc = 0x10;

// Hunk kinds of the v5 compressed map.
enum : uint8_t {
    // Kinds 0 to 3 index the header's four compressor slots. The kinds from kHunkRleSmall on exist
    // only in the packed map: decode_map rewrites them, so chd_read meets no kind above
    // kHunkParent.
    kHunkCodec0 = 0,
    kHunkCodec3 = 3,
    kHunkUncompressed = 4,
    kHunkSelf = 5,
    kHunkParent = 6,
    kHunkRleSmall = 7,
    kHunkRleLarge = 8,
    kHunkSelf0 = 9,
    kHunkSelf1 = 10,
    kHunkParentSelf = 11,
    kHunkParent0 = 12,
    kHunkParent1 = 13,
};

// CRC-16 with polynomial 0x1021, start value 0xFFFF, most significant bit first and no final
// inversion. It checks both the decoded version 5 map and each hunk read through it. The table is
// built on the first call; entry 1, for example, shifts 0x0100 up to 0x8000 in seven steps and
// becomes 0x1021 in the eighth.
uint16_t crc16_ccitt(const uint8_t* p, size_t n) {
    static uint16_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            table[i] = c;
        }
        ready = true;
    }
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

// Reads a big-endian number of up to 8 bytes; the bytes 01 02 03 give 0x010203.
uint64_t be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// The inverse of be: it fills from the last byte backwards, and value bits that do not fit in the
// field are dropped. Three bytes of 0x1234 become 00 12 34.
void put_be(uint8_t* p, int bytes, uint64_t v) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// MSB-first bit reader; reading past the end yields zeros and marks the stream overflowed.
class BitReader {
public:
    // The reader keeps only a pointer, so the buffer must outlive it.
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Handles widths from 0 to 32. Width 0 consumes nothing and returns 0, which the map relies on
    // when its header gives a field no bits.
    uint32_t read(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i) {
            uint32_t bit = 0;
            if (pos_ < size_ * 8) {
                bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
            } else {
                overflow_ = true;
            }
            ++pos_;
            v = (v << 1) | bit;
        }
        return v;
    }
    // The overflow flag is restored along with the position, because looking 8 bits ahead near the
    // end of a valid stream may pass the last byte although the code itself is shorter.
    uint32_t peek(int bits) {
        const uint64_t saved = pos_;
        const bool saved_overflow = overflow_;
        const uint32_t v = read(bits);
        pos_ = saved;
        overflow_ = saved_overflow;
        return v;
    }
    void skip(int bits) { read(bits); }
    bool overflow() const { return overflow_; }

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t pos_ = 0;
    bool overflow_ = false;
};

// The canonical Huffman code of the compressed map: 16 symbols, codes of at most 8 bits, stored as a
// run-length coded list of code lengths.
class MapHuffman {
public:
    static constexpr int kCodes = 16;
    static constexpr int kMaxBits = 8;

    // Reads the 16 code lengths and builds the lookup table from them. It must run before decode,
    // and it leaves the reader at the first bit after the lengths. Returns false for a truncated
    // list or for lengths that form no usable code.
    bool import(BitReader& br) {
        int lengths[kCodes] = {};
        int node = 0;
        while (node < kCodes) {
            int bits = int(br.read(4));
            // The value 1 is an escape. Followed by another 1 it stands for a real length of 1;
            // otherwise the next value is a length to repeat and the one after it the count less
            // three. The values 1, 4, 2 therefore mean five symbols of length 4.
            if (bits != 1) {
                lengths[node++] = bits;
                continue;
            }
            bits = int(br.read(4));
            if (bits == 1) {
                lengths[node++] = 1;
                continue;
            }
            const int repeat = int(br.read(4)) + 3;
            // A run must not pass the sixteenth symbol, or the loop below would write outside
            // lengths.
            if (node + repeat > kCodes) return false;
            for (int r = 0; r < repeat; ++r) lengths[node++] = bits;
        }
        // Testing once after the loop is enough: reads past the end give zeros, which still
        // advance node, so the loop ends even on a truncated stream.
        if (br.overflow()) return false;
        // Canonical codes, longest lengths first from code 0 (the compressor's convention).
        uint32_t histogram[33] = {};
        for (int i = 0; i < kCodes; ++i) {
            if (lengths[i] > kMaxBits) return false;
            histogram[lengths[i]]++;
        }
        // Turns each count in histogram into the first code of that length. With one code of
        // length 1 and two of length 2, length 2 starts at 0 and uses 00 and 01; half of that, 1,
        // is where length 1 starts, giving the code 1.
        uint32_t start = 0;
        for (int len = 32; len > 0; --len) {
            const uint32_t next = (start + histogram[len]) >> 1;
            // Codes of one length must fill whole pairs, since each pair takes up one code of the
            // next shorter length. An odd sum would leave half a pair and is refused, except at
            // length 1, which has no shorter length.
            if (len != 1 && next * 2 != start + histogram[len]) return false;
            histogram[len] = start;
            start = next;
        }
        // Entries left at zero bits mark patterns that no code covers, which decode reports as -1.
        for (auto& e : lookup_) e = {0, 0};
        for (int i = 0; i < kCodes; ++i) {
            if (lengths[i] == 0) continue;
            // Symbols of equal length take consecutive codes in symbol order, so the histogram
            // entry moves on with each one.
            const uint32_t code = histogram[lengths[i]]++;
            // Too many codes of one length run past the values that length can hold; without this
            // test the fill below would leave the table.
            if (code >= (1u << lengths[i])) return false;
            const int shift = kMaxBits - lengths[i];
            // A short code owns each 8-bit pattern that begins with it. Code 1 of length 2 is
            // shifted by 6 and fills entries 64 to 127.
            for (uint32_t k = code << shift; k < ((code + 1) << shift); ++k)
                lookup_[k] = {uint8_t(i), uint8_t(lengths[i])};
        }
        return true;
    }

    // -1 for a bit pattern that belongs to no code.
    int decode(BitReader& br) {
        // Always looks at 8 bits but consumes only the length of the code found, so the next
        // symbol starts right after it.
        const Entry e = lookup_[br.peek(kMaxBits)];
        if (e.bits == 0) return -1;
        br.skip(e.bits);
        return e.symbol;
    }

private:
    struct Entry {
        uint8_t symbol;
        uint8_t bits;
    };
    Entry lookup_[1 << kMaxBits] = {};
};

}  // namespace

// State of one open image. Decoders are created when first needed and reused for later hunks, and
// all of it is released by the destructor, so an open that fails halfway only has to delete the
// object.
struct chd_file {
    FILE* fp = nullptr;
    // Taken once at open; read_at measures every request against it.
    uint64_t file_size = 0;
    chd_header header;
    // For version 5 this selects the map layout that decode_map builds and chd_read expects, so
    // the two must agree on it.
    bool compressed = false;
    // Version 5: 12 bytes per hunk (compressed) or 4 (uncompressed). Versions 3 and 4: the 16-byte entries
    // as the file holds them.
    std::vector<uint8_t> map;
    // Sized to one hunk at the end of opening. Compressed lengths above the hunk size are refused
    // before they are read into it.
    std::vector<uint8_t> packed;      // one hunk's compressed bytes
    std::vector<uint8_t> cd_work;     // sector data then subcode of one CD hunk
    z_stream inflater{};
    // Says whether inflater has been initialised, and so whether to reset it before use and end it
    // on close.
    bool inflater_ready = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    // Counts the frames whose sync and parity were rebuilt, over the life of the handle; a frame
    // read twice counts twice.
    uint64_t ecc_regenerated = 0;

    ~chd_file() {
        if (inflater_ready) inflateEnd(&inflater);
        lzma_end(&lzma);
        if (zstd) ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
        if (fp) std::fclose(fp);
    }

    // Reads exactly the bytes asked for or fails. The size test subtracts rather than adds, so a
    // huge offset from a damaged file cannot wrap around: with a 100-byte file, offset 90 and 20
    // bytes, 20 exceeds the 10 left and the read is refused.
    bool read_at(uint64_t offset, void* out, size_t bytes) {
        if (offset > file_size || bytes > file_size - offset) return false;
        if (fseeko(fp, off_t(offset), SEEK_SET) != 0) return false;
        return std::fread(out, 1, bytes, fp) == bytes;
    }
};

namespace {

// ---- codecs over whole buffers: true only when the output was filled exactly -------------------------

bool inflate_raw(chd_file* chd, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen) {
    z_stream& z = chd->inflater;
    if (!chd->inflater_ready) {
        std::memset(&z, 0, sizeof(z));
        // Negative window bits select raw deflate, with no zlib header or trailing checksum;
        // integrity rests on the hunk's own CRC.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
        chd->inflater_ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        // Resetting keeps the allocated window, which is cheaper than a new initialisation for
        // each hunk.
        return false;
    }
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = uInt(srclen);
    z.next_out = dst;
    z.avail_out = uInt(dstlen);
    const int r = inflate(&z, Z_FINISH);
    // Z_OK and Z_BUF_ERROR are not refused here, since inflate can stop with either one when the
    // output is full before the end marker was reached. The byte count decides instead.
    if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) return false;
    return z.total_out == dstlen;
}

// The sector data of CD hunks is raw LZMA (no header, no end marker) with the encoder's default
// literal and position settings; the uncompressed size is known, so decoding stops when it is reached.
bool lzma_raw(chd_file* chd, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen) {
    // A raw stream carries no settings, so they are set up here and must equal those of the
    // encoder; other lc, lp or pb values would decode to wrong bytes.
    lzma_options_lzma opt{};
    // This function returns true on failure.
    if (lzma_lzma_preset(&opt, 6)) return false;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // Grows to the first power of two that holds the whole output, which is as far back as a match
    // can reach. Eight sectors are 18,816 bytes, so 4,096 doubles three times to 32,768.
    uint32_t dict = 4096;
    while (dict < dstlen && dict < (1u << 30)) dict <<= 1;
    opt.dict_size = dict;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Initialising an lzma_stream already in use is allowed and lets liblzma reuse its memory;
    // lzma_end is left to the destructor.
    if (lzma_raw_decoder(&chd->lzma, filters) != LZMA_OK) return false;
    chd->lzma.next_in = src;
    chd->lzma.avail_in = srclen;
    chd->lzma.next_out = dst;
    chd->lzma.avail_out = dstlen;
    while (chd->lzma.avail_out > 0) {
        const size_t before_in = chd->lzma.avail_in, before_out = chd->lzma.avail_out;
        const lzma_ret r = lzma_code(&chd->lzma, LZMA_RUN);
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) return false;
        // A pass that neither reads nor writes means the input ran out early; leaving here
        // prevents an endless loop, and the test below then fails the hunk.
        if (chd->lzma.avail_in == before_in && chd->lzma.avail_out == before_out) break;
    }
    return chd->lzma.avail_out == 0;
}

bool zstd_whole(chd_file* chd, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen) {
    if (!chd->zstd) chd->zstd = ZSTD_createDCtx();
    if (!chd->zstd) return false;
    // zstd reports an error when the data needs more than dstlen, and the comparison below refuses
    // data that yields less.
    const size_t r = ZSTD_decompressDCtx(chd->zstd, dst, dstlen, src, srclen);
    return !ZSTD_isError(r) && r == dstlen;
}

// FLAC audio without a stream header: the decoder is handed a synthesized STREAMINFO block (44.1 kHz,
// stereo, 16 bits) followed by the hunk's frames, and writes big-endian samples, as CHD stores CD audio.
struct FlacFeed {
    // 42 bytes: the 4-byte marker, a 4-byte block header and 34 bytes of STREAMINFO.
    uint8_t header[0x2A];
    const uint8_t* data;
    size_t data_len;
    size_t pos = 0;  // position in header + data
    uint8_t* out;
    // One pair is 4 bytes of output, two for each channel.
    size_t out_samples;  // stereo sample pairs wanted
    size_t done = 0;
    bool error = false;
};

// Presents header and data to libFLAC as one continuous stream. Position 41 is the last header
// byte and position 42 is data[0].
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* cd) {
    auto* f = static_cast<FlacFeed*>(cd);
    const size_t total = sizeof(f->header) + f->data_len;
    size_t n = 0;
    while (n < *bytes && f->pos < total) {
        buffer[n++] = f->pos < sizeof(f->header) ? f->header[f->pos] : f->data[f->pos - sizeof(f->header)];
        ++f->pos;
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Needed for the decode position that flac_cd asks for at the end: libFLAC takes this offset and
// subtracts the bytes it has buffered but not yet used.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* cd) {
    *offset = static_cast<FlacFeed*>(cd)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Interleaves libFLAC's separate channel buffers into 4-byte pairs, high byte first. Left sample
// 0x1234 of pair 3 goes to bytes 12 and 13 as 12 34, and the right sample follows in 14 and 15.
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* cd) {
    auto* f = static_cast<FlacFeed*>(cd);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        f->error = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The second condition keeps a last frame that is longer than wanted from writing beyond the
    // hunk.
    for (uint32_t i = 0; i < frame->header.blocksize && f->done < f->out_samples; ++i, ++f->done) {
        for (int ch = 0; ch < 2; ++ch) {
            const uint16_t s = uint16_t(int16_t(buffer[ch][i]));
            f->out[f->done * 4 + ch * 2] = uint8_t(s >> 8);
            f->out[f->done * 4 + ch * 2 + 1] = uint8_t(s);
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Any stream error fails the whole hunk, even where libFLAC could find the next frame and go on,
// because a gap would shift the samples after it.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* cd) {
    static_cast<FlacFeed*>(cd)->error = true;
}

// Decodes `dstlen` bytes of audio; `consumed` receives how many bytes of `src` the frames took.
bool flac_cd(chd_file* chd, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen, size_t* consumed) {
    // Created once and kept by the handle; the finish call further down makes it ready for the
    // next initialisation.
    if (!chd->flac) chd->flac = FLAC__stream_decoder_new();
    if (!chd->flac) return false;
    // The block size announced in STREAMINFO is the number of sample pairs halved until it is at
    // most 2,048. Eight sectors hold 4,704 pairs, which gives 2,352 and then 1,176.
    uint32_t block = uint32_t(dstlen / 4);
    while (block > 2048) block /= 2;
    static const uint8_t kStreamInfo[0x2A] = {
        'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22,  // last metadata block: STREAMINFO, 34 bytes
        0x00, 0x00, 0x00, 0x00,                      // min / max block size (filled below)
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,          // frame sizes unknown
        0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00,  // 44100 Hz, 2 channels, 16 bits, length unknown
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // no MD5
    FlacFeed feed;
    std::memcpy(feed.header, kStreamInfo, sizeof(kStreamInfo));
    // Minimum and maximum block size get the same 16-bit value; 1,176 is stored as 04 98.
    feed.header[0x08] = feed.header[0x0A] = uint8_t(block >> 8);
    feed.header[0x09] = feed.header[0x0B] = uint8_t(block);
    feed.data = src;
    feed.data_len = srclen;
    feed.out = dst;
    feed.out_samples = dstlen / 4;

    FLAC__StreamDecoder* d = chd->flac;
    if (FLAC__stream_decoder_init_stream(d, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &feed) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    // Consumes the synthesized header, so that the steps below deal with audio frames.
    bool ok = FLAC__stream_decoder_process_until_end_of_metadata(d) != 0;
    // Each successful step decodes one frame; a step that adds nothing means the data ran out.
    while (ok && !feed.error && feed.done < feed.out_samples) {
        const size_t before = feed.done;
        if (!FLAC__stream_decoder_process_single(d)) ok = false;
        const auto state = FLAC__stream_decoder_get_state(d);
        // The loop may end here with too few samples; the count is compared after the loop.
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) break;
        if (feed.done == before && !feed.error) {
            // Metadata or a lost sync: allow a bounded number of such steps by comparing positions.
            if (feed.pos >= sizeof(feed.header) + feed.data_len) break;
        }
    }
    FLAC__uint64 position = 0;
    // Has to come before finish, which resets the decoder and its position.
    if (ok && !FLAC__stream_decoder_get_decode_position(d, &position)) ok = false;
    FLAC__stream_decoder_finish(d);
    if (!ok || feed.error || feed.done != feed.out_samples) return false;
    // The position counts the synthesized header too, so it is taken off before the result is used
    // as an offset into src.
    if (position < sizeof(feed.header) || position - sizeof(feed.header) > srclen) return false;
    *consumed = size_t(position - sizeof(feed.header));
    return true;
}

// Rebuilds a hunk whose sectors and subcode were compressed as two separate streams. FLAC hunks
// are the audio frames directly followed by deflated subcode; the others begin with one parity bit
// per frame and the length of the sector stream, then hold the two streams. Both parts are
// unpacked into cd_work and then interleaved frame by frame into dst.
bool cd_hunk_decompress(chd_file* chd, uint32_t codec, const uint8_t* src, size_t srclen, uint8_t* dst,
                        size_t dstlen) {
    const size_t frames = dstlen / kCdFrameBytes;
    const size_t sector_bytes = frames * kCdSectorBytes;
    const size_t subcode_bytes = frames * kCdSubcodeBytes;
    chd->cd_work.resize(sector_bytes + subcode_bytes);
    uint8_t* sectors = chd->cd_work.data();
    uint8_t* subcode = sectors + sector_bytes;

    // One bit per frame, rounded up to whole bytes: 8 frames take 1 byte, 9 take 2.
    const size_t ecc_bytes = (frames + 7) / 8;
    const uint8_t* ecc_bits = src;
    if (codec == kCodecCdFlac) {
        size_t used = 0;
        if (!flac_cd(chd, src, srclen, sectors, sector_bytes, &used)) return false;
        // No length is stored in a FLAC hunk; the number of bytes the frames took is the only way
        // to find the subcode.
        if (!inflate_raw(chd, src + used, srclen - used, subcode, subcode_bytes)) return false;
        ecc_bits = nullptr;  // audio frames carry no ECC
    } else {
        // The width of the length field depends on the unpacked hunk size: 8 frames are 19,584
        // bytes and use 2 bytes, 27 frames are 66,096 and use 3.
        const size_t length_bytes = dstlen < 65536 ? 2 : 3;
        const size_t header_bytes = ecc_bytes + length_bytes;
        if (srclen < header_bytes) return false;
        const size_t base_len = size_t(be(src + ecc_bytes, int(length_bytes)));
        // Guards the subtraction for rest_len, which would otherwise wrap around to a huge size.
        if (base_len > srclen - header_bytes) return false;
        const uint8_t* base = src + header_bytes;
        const uint8_t* rest = base + base_len;
        const size_t rest_len = srclen - header_bytes - base_len;
        bool ok = false;
        if (codec == kCodecCdLzma) {
            ok = lzma_raw(chd, base, base_len, sectors, sector_bytes) &&
                 inflate_raw(chd, rest, rest_len, subcode, subcode_bytes);
        } else if (codec == kCodecCdZlib) {
            ok = inflate_raw(chd, base, base_len, sectors, sector_bytes) &&
                 inflate_raw(chd, rest, rest_len, subcode, subcode_bytes);
        } else if (codec == kCodecCdZstd) {
            ok = zstd_whole(chd, base, base_len, sectors, sector_bytes) &&
                 zstd_whole(chd, rest, rest_len, subcode, subcode_bytes);
        }
        if (!ok) return false;
    }
    for (size_t f = 0; f < frames; ++f) {
        uint8_t* frame = dst + f * kCdFrameBytes;
        std::memcpy(frame, sectors + f * kCdSectorBytes, kCdSectorBytes);
        std::memcpy(frame + kCdSectorBytes, subcode + f * kCdSubcodeBytes, kCdSubcodeBytes);
        // The compressor drops the sync and parity of frames whose parity it could verify.
        if (ecc_bits && (ecc_bits[f / 8] & (1u << (f % 8)))) {
            std::memcpy(frame, PS1::kCdSyncPattern, PS1::kCdSyncBytes);
            // Mode 2 Form 1 parity is computed as if the 4 header bytes were zero.
            uint8_t header[4];
            // The header is bytes 12 to 15 of the sector, right after the sync, and its last byte
            // is the mode.
            const bool mode2 = frame[15] == 2;
            if (mode2) {
                std::memcpy(header, frame + 12, 4);
                std::memset(frame + 12, 0, 4);
            }
            // Runs after the sector data is in place, since parity is derived from it, and before
            // the hunk's CRC is checked, which covers the rebuilt bytes.
            PS1::cd_ecc_generate(frame);
            // Puts the real address and mode back in place of the zeros used for the calculation.
            if (mode2) std::memcpy(frame + 12, header, 4);
            ++chd->ecc_regenerated;
        }
    }
    return true;
}

// Maps a compressor tag to its decoder. The CD variants share one path because they differ only in
// how the two inner streams are packed.
bool hunk_decompress(chd_file* chd, uint32_t codec, const uint8_t* src, size_t srclen, uint8_t* dst, size_t dstlen) {
    switch (codec) {
        case kCodecZlib: return inflate_raw(chd, src, srclen, dst, dstlen);
        case kCodecLzma: return lzma_raw(chd, src, srclen, dst, dstlen);
        case kCodecZstd: return zstd_whole(chd, src, srclen, dst, dstlen);
        case kCodecCdZlib:
        case kCodecCdLzma:
        case kCodecCdZstd:
        case kCodecCdFlac: return cd_hunk_decompress(chd, codec, src, srclen, dst, dstlen);
        default: return false;
    }
}

bool codec_supported(uint32_t codec) {
    switch (codec) {
        // Tag 0 is accepted because the header has four slots and an image need not use them all.
        // An entry that points to an empty slot is refused when the hunk is read.
        case kCodecNone:
        case kCodecZlib:
        case kCodecLzma:
        case kCodecZstd:
        case kCodecCdZlib:
        case kCodecCdLzma:
        case kCodecCdZstd:
        case kCodecCdFlac: return true;
        default: return false;
    }
}

// ---- header and map ------------------------------------------------------------------------------------

std::string codec_name(uint32_t codec) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(codec >> shift);
        if (c < 0x20 || c > 0x7E) return fmt::format("0x{:08X}", codec);
        name += c;
    }
    return "\"" + name + "\"";
}

void set_reason(std::string* why, std::string text) {
    // The reason is optional; chd_open passes null.
    if (why) *why = std::move(text);
}

// The fixed bounds of a CD image, shared by every version's header.
chd_error check_geometry(chd_header& h) {
    // The zero tests come first in this condition because later code divides by both sizes, and a
    // whole number of units per hunk is needed to count parent offsets in units.
    if (h.hunkbytes == 0 || h.hunkbytes > kMaxHunkBytes || h.unitbytes == 0 || h.hunkbytes % h.unitbytes != 0)
        return CHDERR_INVALID_DATA;
    if (h.logicalbytes == 0 || h.logicalbytes > kMaxLogicalBytes) return CHDERR_INVALID_DATA;
    return CHDERR_NONE;
}

// Versions 3 and 4: one compressor for the whole file (deflate, or none) and a map of 16-byte entries
// right after the header. The two differ only in the header's layout.
chd_error parse_header_v34(chd_file* chd, std::string* why) {
    chd_header& h = chd->header;
    const uint32_t want = h.version == 3 ? kChdV3HeaderBytes : kChdV4HeaderBytes;
    // Version 3 has the longer header of the two, so this buffer fits both.
    uint8_t raw[kChdV3HeaderBytes];
    if (h.length != want || !chd->read_at(0, raw, want)) return CHDERR_INVALID_FILE;
    const uint32_t flags = uint32_t(be(raw + 16, 4));
    const uint32_t compression = uint32_t(be(raw + 20, 4));
    h.hunkcount = uint32_t(be(raw + 24, 4));
    h.logicalbytes = be(raw + 28, 8);
    h.metaoffset = be(raw + 36, 8);
    // The hunk size is at byte 76 in version 3 and at byte 44 in version 4; the fields read above
    // share their positions.
    h.hunkbytes = uint32_t(be(raw + (h.version == 3 ? 76 : 44), 4));
    h.mapoffset = want;
    // The header has no unit size; a CD's unit is its 2,448-byte frame.
    h.unitbytes = h.hunkbytes % kCdFrameBytes == 0 ? kCdFrameBytes : h.hunkbytes;
    if (const chd_error e = check_geometry(h); e != CHDERR_NONE) return e;
    // The count comes straight from the file and sizes the map, so it is limited to 500,000
    // entries, or 8,000,000 bytes. The hunks must also be able to hold the stated logical size.
    if (h.hunkcount == 0 || h.hunkcount > kMaxLogicalBytes / kCdFrameBytes ||
        h.logicalbytes > uint64_t(h.hunkcount) * h.hunkbytes)
        return CHDERR_INVALID_DATA;
    if (compression == kV34CompressZlib || compression == kV34CompressZlibPlus) {
        h.compression[0] = kCodecZlib;
    } else if (compression != kV34CompressNone) {
        set_reason(why, fmt::format("the CHD (version {}) is compressed with {}, which this program does not read "
                                    "(versions 3 and 4 are read uncompressed or with zlib)",
                                    h.version, compression == kV34CompressAv ? "the A/V codec"
                                                                             : fmt::format("method {}", compression)));
        return CHDERR_UNSUPPORTED_FORMAT;
    }
    // Tested after the compressor, so a file with both problems reports the compressor.
    if (flags & kV34FlagHasParent) return CHDERR_REQUIRES_PARENT;
    chd->compressed = compression != kV34CompressNone;
    return CHDERR_NONE;
}

// Reads the 16 bytes that all versions share (magic, header length, version) before choosing a
// layout. On success the header is filled in and bounded, and chd->compressed is set, which
// decode_map needs.
chd_error parse_header(chd_file* chd, std::string* why) {
    uint8_t raw[kChdV5HeaderBytes];
    if (chd->file_size < 16 || !chd->read_at(0, raw, 16)) return CHDERR_INVALID_FILE;
    if (std::memcmp(raw, kChdMagic, 8) != 0) return CHDERR_INVALID_FILE;
    chd_header& h = chd->header;
    h.length = uint32_t(be(raw + 8, 4));
    h.version = uint32_t(be(raw + 12, 4));
    if (h.version == 3 || h.version == 4) return parse_header_v34(chd, why);
    if (h.version != 5) {
        set_reason(why, fmt::format("the CHD is version {}; this program reads versions 3, 4 and 5", h.version));
        return CHDERR_UNSUPPORTED_VERSION;
    }
    if (h.length != kChdV5HeaderBytes || !chd->read_at(0, raw, kChdV5HeaderBytes)) return CHDERR_INVALID_FILE;
    for (int i = 0; i < 4; ++i) h.compression[i] = uint32_t(be(raw + 16 + i * 4, 4));
    h.logicalbytes = be(raw + 32, 8);
    h.mapoffset = be(raw + 40, 8);
    h.metaoffset = be(raw + 48, 8);
    h.hunkbytes = uint32_t(be(raw + 56, 4));
    h.unitbytes = uint32_t(be(raw + 60, 4));
    // Must come before the division below, which needs a nonzero hunk size.
    if (const chd_error e = check_geometry(h); e != CHDERR_NONE) return e;
    // Hunks of a few bytes would make the map (allocated from the count) huge: a CD image has at most
    // one hunk per frame.
    const uint64_t hunks = (h.logicalbytes + h.hunkbytes - 1) / h.hunkbytes;
    // The count is rounded up so that a partial last hunk is included: 50,000 bytes in hunks of
    // 19,584 make 3.
    if (hunks > kMaxLogicalBytes / kCdFrameBytes) return CHDERR_INVALID_DATA;
    h.hunkcount = uint32_t(hunks);
    for (uint32_t c : h.compression) {
        if (codec_supported(c)) continue;
        set_reason(why, fmt::format("the CHD uses the compressor {}, which this program does not read (it reads "
                                    "zlib, lzma, zstd, cdzl, cdlz, cdzs and cdfl)",
                                    codec_name(c)));
        return CHDERR_UNSUPPORTED_FORMAT;
    }
    // A delta image against a parent cannot be read on its own.
    bool has_parent = false;
    // Bytes 104 to 123 identify the parent; all zero means that there is none.
    for (int i = 104; i < 124; ++i) has_parent |= raw[i] != 0;
    if (has_parent) return CHDERR_REQUIRES_PARENT;
    // The first slot alone decides, so it has to be filled in a compressed image.
    chd->compressed = h.compression[0] != kCodecNone;
    return CHDERR_NONE;
}

// The version 3 and 4 map: one 16-byte entry per hunk (offset, CRC-32, 24-bit length, flags), then the
// end marker. Every stored hunk must lie inside the file.
chd_error decode_map_v34(chd_file* chd) {
    const chd_header& h = chd->header;
    const uint64_t map_bytes = uint64_t(h.hunkcount) * kV34MapEntryBytes;
    // The subtraction cannot wrap: the map starts right after a header that has already been read
    // in full. Testing here means the map is allocated only if the file can contain it.
    if (map_bytes + kV34MapEntryBytes > chd->file_size - h.mapoffset) return CHDERR_INVALID_FILE;
    chd->map.resize(size_t(map_bytes));
    uint8_t cookie[kV34MapEntryBytes];
    if (!chd->read_at(h.mapoffset, chd->map.data(), chd->map.size()) ||
        !chd->read_at(h.mapoffset + map_bytes, cookie, sizeof cookie) ||
        std::memcmp(cookie, kV34MapEndCookie, sizeof cookie) != 0)
        return CHDERR_INVALID_FILE;
    for (uint32_t hunk = 0; hunk < h.hunkcount; ++hunk) {
        const uint8_t* e = &chd->map[size_t(hunk) * kV34MapEntryBytes];
        const uint64_t offset = be(e, 8);
        // The length is split: bytes 12 and 13 hold the low 16 bits and byte 14 the top 8. The
        // bytes 34 56 01 mean 0x013456.
        const uint32_t length = uint32_t(be(e + 12, 2)) | (uint32_t(e[14]) << 16);
        switch (e[15] & kV34HunkTypeMask) {
            case kV34HunkCompressed:
                // The upper limit protects the packed buffer, which is one hunk long;
                // read_hunk_v34 relies on this test and does not repeat it.
                if (length == 0 || length > h.hunkbytes) return CHDERR_INVALID_DATA;
                if (offset > chd->file_size || length > chd->file_size - offset) return CHDERR_INVALID_FILE;
                break;
            case kV34HunkUncompressed:
                if (offset > chd->file_size || h.hunkbytes > chd->file_size - offset) return CHDERR_INVALID_FILE;
                break;
            case kV34HunkSelf:
                // A repeat names an earlier hunk, so that reads never loop.
                if (offset >= hunk) return CHDERR_INVALID_DATA;
                break;
            // A mini hunk has no file position to check. A parent hunk does not stop the image
            // from opening; only reading that hunk fails.
            case kV34HunkMini:
            case kV34HunkParent: break;
            default: return CHDERR_INVALID_DATA;
        }
    }
    return CHDERR_NONE;
}

// Reads one hunk of a version 3 or 4 image. The map was fully checked at open, so self references
// are followed without further tests, and the data and the CRC both come from the entry where the
// walk ends.
chd_error read_hunk_v34(chd_file* chd, uint32_t hunknum, uint8_t* dst) {
    const chd_header& h = chd->header;
    const uint8_t* e = &chd->map[size_t(hunknum) * kV34MapEntryBytes];
    while ((e[15] & kV34HunkTypeMask) == kV34HunkSelf) e = &chd->map[size_t(be(e, 8)) * kV34MapEntryBytes];
    const uint64_t offset = be(e, 8);
    const uint32_t crc = uint32_t(be(e + 8, 4));
    const uint32_t length = uint32_t(be(e + 12, 2)) | (uint32_t(e[14]) << 16);
    switch (e[15] & kV34HunkTypeMask) {
        case kV34HunkCompressed:
            if (!chd->read_at(offset, chd->packed.data(), length)) return CHDERR_READ_ERROR;
            if (!inflate_raw(chd, chd->packed.data(), length, dst, h.hunkbytes)) return CHDERR_DECOMPRESSION_ERROR;
            break;
        case kV34HunkUncompressed:
            if (!chd->read_at(offset, dst, h.hunkbytes)) return CHDERR_READ_ERROR;
            break;
        case kV34HunkMini:
            // A hunk of one repeated 8-byte value, which the entry holds in place of an offset.
            put_be(dst, 8, offset);
            // Repeats the pattern by copying from eight bytes back, so the order must be
            // ascending: dst[8] takes dst[0], and dst[16] then takes the copy in dst[8].
            for (uint32_t i = 8; i < h.hunkbytes; ++i) dst[i] = dst[i - 8];
            break;
        default: return CHDERR_REQUIRES_PARENT;
    }
    // The CRC-32 covers the unpacked bytes and is skipped for entries flagged as having none.
    if (!(e[15] & kV34HunkNoCrc) && uint32_t(crc32(0, dst, h.hunkbytes)) != crc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}

// Builds the in-memory map. An uncompressed version 5 map is loaded as it stands. A compressed one
// is a bit stream holding the Huffman code lengths, then the kinds of all hunks, then the fields
// of all hunks, so it takes two passes over the hunks in that order.
chd_error decode_map(chd_file* chd) {
    const chd_header& h = chd->header;
    if (h.version != 5) return decode_map_v34(chd);
    if (!chd->compressed) {
        chd->map.resize(size_t(h.hunkcount) * kRawMapEntryBytes);
        return chd->read_at(h.mapoffset, chd->map.data(), chd->map.size()) ? CHDERR_NONE : CHDERR_INVALID_DATA;
    }
    // The 16-byte map header holds the packed size, the file offset of the first stored hunk, the
    // CRC of the decoded map and the bit widths of three fields.
    uint8_t mh[kChdMapHeaderBytes];
    if (!chd->read_at(h.mapoffset, mh, sizeof(mh))) return CHDERR_INVALID_DATA;
    const uint64_t map_bytes = be(mh, 4);
    const uint64_t first_offset = be(mh + 4, 6);
    const uint16_t map_crc = uint16_t(be(mh + 10, 2));
    const int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    // The bit reader returns at most 32 bits at a time.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return CHDERR_INVALID_DATA;
    // Far more room than any real map needs (a few bytes per hunk), and never more than the file holds.
    if (map_bytes > uint64_t(h.hunkcount) * 16 + 64) return CHDERR_INVALID_DATA;
    std::vector<uint8_t> packed(static_cast<size_t>(map_bytes));
    if (!chd->read_at(h.mapoffset + kChdMapHeaderBytes, packed.data(), packed.size())) return CHDERR_INVALID_DATA;

    BitReader br(packed.data(), packed.size());
    MapHuffman huff;
    if (!huff.import(br)) return CHDERR_INVALID_DATA;
    chd->map.assign(size_t(h.hunkcount) * kCompressedMapEntryBytes, 0);
    // A run symbol at the very start of the map repeats kind 0, the initial value.
    uint8_t last_kind = 0;
    uint32_t repeat = 0;
    for (uint32_t hunk = 0; hunk < h.hunkcount; ++hunk) {
        uint8_t* e = &chd->map[size_t(hunk) * kCompressedMapEntryBytes];
        // Hunks inside a run use no bits. A run longer than the map is simply cut off at the last
        // hunk.
        if (repeat > 0) {
            e[0] = last_kind;
            --repeat;
            continue;
        }
        const int sym = huff.decode(br);
        if (sym < 0) return CHDERR_INVALID_DATA;
        if (sym == kHunkRleSmall) {
            const int n = huff.decode(br);
            if (n < 0) return CHDERR_INVALID_DATA;
            e[0] = last_kind;
            // The run covers this hunk and the 2 + n after it, so n = 0 stands for three hunks in
            // all.
            repeat = 2 + uint32_t(n);
        } else if (sym == kHunkRleLarge) {
            // The high digit is stored first. With hi = 1 and lo = 2, 36 more hunks follow this
            // one, which continues the range where the short form ends at 17.
            const int hi = huff.decode(br), lo = huff.decode(br);
            if (hi < 0 || lo < 0) return CHDERR_INVALID_DATA;
            e[0] = last_kind;
            repeat = 2 + 16 + (uint32_t(hi) << 4) + uint32_t(lo);
        } else {
            // Only a real kind updates last_kind, so two run symbols in a row go on repeating the
            // same kind.
            e[0] = last_kind = uint8_t(sym);
        }
    }
    // Stored hunks lie one after another in hunk order, so their offsets are not in the map but
    // summed up here. From 1,000, lengths of 300 and 500 give offsets 1,000 and 1,300 and leave
    // the cursor at 1,800.
    uint64_t offset_cursor = first_offset;
    uint64_t last_self = 0, last_parent = 0;
    for (uint32_t hunk = 0; hunk < h.hunkcount; ++hunk) {
        uint8_t* e = &chd->map[size_t(hunk) * kCompressedMapEntryBytes];
        uint64_t offset = offset_cursor;
        uint32_t length = 0;
        uint16_t crc = 0;
        switch (e[0]) {
            case 0: case 1: case 2: case 3:
                // Length first, then CRC: the reads must follow the order of the bits, or every
                // later field is misread.
                length = br.read(length_bits);
                offset_cursor += length;
                crc = uint16_t(br.read(16));
                break;
            case kHunkUncompressed:
                // No length is stored for an uncompressed hunk, as it is always the full hunk
                // size.
                length = h.hunkbytes;
                offset_cursor += length;
                crc = uint16_t(br.read(16));
                break;
            case kHunkSelf:
                // The offset of a self entry is a hunk number. It is remembered because the two
                // short forms below are relative to it.
                last_self = offset = br.read(self_bits);
                break;
            case kHunkParent:
                last_parent = offset = br.read(parent_bits);
                break;
            case kHunkSelf1:
                // Means the hunk after the last one referenced: if that was 7, this refers to 8,
                // and a following kHunkSelf0 refers to 8 again.
                ++last_self;
                [[fallthrough]];
            case kHunkSelf0:
                e[0] = kHunkSelf;
                offset = last_self;
                break;
            case kHunkParentSelf:
                e[0] = kHunkParent;
                // Parent offsets count units, not bytes: hunk 3 of 19,584 bytes with 2,448-byte
                // units starts at unit 24.
                last_parent = offset = uint64_t(hunk) * h.hunkbytes / h.unitbytes;
                break;
            case kHunkParent1:
                // Moves on by one hunk expressed in units, 8 in the same example.
                last_parent += h.hunkbytes / h.unitbytes;
                [[fallthrough]];
            case kHunkParent0:
                e[0] = kHunkParent;
                offset = last_parent;
                break;
            default:
                return CHDERR_INVALID_DATA;
        }
        // Written after the short kinds were turned into kHunkSelf or kHunkParent. The map CRC is
        // computed over this exact 12-byte form, so a change to the layout or to the rewriting
        // would make valid images fail.
        put_be(e + 1, 3, length);
        put_be(e + 4, 6, offset);
        put_be(e + 10, 2, crc);
    }
    // One test covers both passes, since the flag stays set once a read has passed the end.
    if (br.overflow()) return CHDERR_INVALID_DATA;
    if (crc16_ccitt(chd->map.data(), chd->map.size()) != map_crc) return CHDERR_INVALID_DATA;
    return CHDERR_NONE;
}

}  // namespace

// Opens an image and, on failure, explains why. Once out is known to be valid it is null on every
// failure, so a caller never receives a half-built handle. On success the caller owns the handle
// and ends it with chd_close.
chd_error chd_open_explained(const char* filename, chd_file** out, std::string* why) {
    if (!out) return CHDERR_INVALID_PARAMETER;
    *out = nullptr;
    if (!filename) return CHDERR_INVALID_PARAMETER;
    chd_file* chd = new (std::nothrow) chd_file;
    if (!chd) return CHDERR_OUT_OF_MEMORY;
    // Only a regular file: a FIFO would block the open and a device never ends.
    std::string open_error;
    chd->fp = platform_open_regular_file(filename, &open_error);
    if (!chd->fp) {
        delete chd;
        set_reason(why, open_error);
        return CHDERR_FILE_NOT_FOUND;
    }
    chd_error err = CHDERR_NONE;
    if (fseeko(chd->fp, 0, SEEK_END) != 0) err = CHDERR_READ_ERROR;
    if (err == CHDERR_NONE) {
        const off_t size = ftello(chd->fp);
        if (size < 0) err = CHDERR_READ_ERROR;
        chd->file_size = uint64_t(size);
    }
    // The order matters: the map decoder uses the counts and sizes that the header parser has
    // bounded.
    if (err == CHDERR_NONE) err = parse_header(chd, why);
    if (err == CHDERR_NONE) err = decode_map(chd);
    if (err != CHDERR_NONE) {
        delete chd;
        // The general text is used only if the parser left no specific reason. A string that
        // already holds text on entry counts as filled, so callers should pass an empty one.
        if (why && why->empty()) *why = chd_error_string(err);
        return err;
    }
    chd->packed.resize(chd->header.hunkbytes);
    *out = chd;
    return CHDERR_NONE;
}

chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** out) {
    if (out) *out = nullptr;
    // Writing and parent images are not offered; the null tests on filename and out follow in the
    // function called below.
    if (mode != CHD_OPEN_READ || parent) return CHDERR_INVALID_PARAMETER;
    return chd_open_explained(filename, out, nullptr);
}

// Deleting a null pointer does nothing, so closing a handle that was never opened is harmless.
void chd_close(chd_file* chd) { delete chd; }

// The pointer refers into the handle and is valid until chd_close.
const chd_header* chd_get_header(const chd_file* chd) { return chd ? &chd->header : nullptr; }

uint64_t chd_ecc_regenerated_frames(const chd_file* chd) { return chd ? chd->ecc_regenerated : 0; }

// Walks the metadata list from the header's first offset, where each 16-byte entry header holds
// tag (4 bytes), flags (1), length (3) and the offset of the next entry (8), with 0 ending the
// list. The data is copied as it is, with no terminating zero added.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags) {
    if (!chd) return CHDERR_INVALID_PARAMETER;
    uint64_t offset = chd->header.metaoffset;
    uint32_t seen = 0;
    for (uint32_t walked = 0; offset != 0 && walked < kMaxMetadataEntries; ++walked) {
        uint8_t eh[kChdMetadataEntryHeaderBytes];
        if (!chd->read_at(offset, eh, sizeof(eh))) return CHDERR_INVALID_DATA;
        const uint32_t tag = uint32_t(be(eh, 4));
        const uint8_t flags = eh[4];
        const uint32_t length = uint32_t(be(eh + 5, 3));
        const uint64_t next = be(eh + 8, 8);
        // The counter advances only on a matching tag, so searchindex 2 selects the third entry
        // with that tag.
        if (tag == searchtag && seen++ == searchindex) {
            // Data longer than the buffer is cut, but resultlen still reports the full length: 100
            // bytes into a 64-byte buffer copy 64 and report 100. An outputlen of 0 asks for the
            // length alone, and output may then be null.
            const uint32_t copy = length < outputlen ? length : outputlen;
            if (copy > 0 && (!output || !chd->read_at(offset + kChdMetadataEntryHeaderBytes, output, copy)))
                return CHDERR_INVALID_DATA;
            if (resultlen) *resultlen = length;
            if (resulttag) *resulttag = tag;
            if (resultflags) *resultflags = flags;
            return CHDERR_NONE;
        }
        offset = next;
    }
    // A nonzero offset here means the walk hit its limit, which points to a damaged or circular
    // list rather than a missing tag.
    return offset == 0 ? CHDERR_METADATA_NOT_FOUND : CHDERR_INVALID_DATA;
}

// Fills buffer, which must hold header.hunkbytes bytes, with one unpacked hunk. After an error the
// buffer may already hold partial or wrong data and must not be used.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer) {
    if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
    const chd_header& h = chd->header;
    if (hunknum >= h.hunkcount) return CHDERR_HUNK_OUT_OF_RANGE;
    auto* dst = static_cast<uint8_t*>(buffer);
    if (h.version != 5) return read_hunk_v34(chd, hunknum, dst);
    if (!chd->compressed) {
        // The entry is a position in whole hunks: block 5 with hunks of 19,584 bytes is file
        // offset 97,920. Block 0 would be the file header, so it marks a hunk of zeros that is not
        // stored.
        const uint64_t block = be(&chd->map[size_t(hunknum) * kRawMapEntryBytes], 4);
        if (block == 0) {
            std::memset(dst, 0, h.hunkbytes);
            return CHDERR_NONE;
        }
        return chd->read_at(block * h.hunkbytes, dst, h.hunkbytes) ? CHDERR_NONE : CHDERR_READ_ERROR;
    }
    // A hunk that repeats an earlier one names it; earlier means smaller, so the walk ends.
    uint32_t hunk = hunknum;
    const uint8_t* e = &chd->map[size_t(hunk) * kCompressedMapEntryBytes];
    while (e[0] == kHunkSelf) {
        const uint64_t target = be(e + 4, 6);
        // Version 5 self references are not checked when the map is decoded, so each step is
        // checked here; this also keeps the index inside the map.
        if (target >= hunk) return CHDERR_INVALID_DATA;
        hunk = uint32_t(target);
        e = &chd->map[size_t(hunk) * kCompressedMapEntryBytes];
    }
    // These come from the entry where the walk ended, because a self entry has no length or CRC of
    // its own.
    const uint32_t length = uint32_t(be(e + 1, 3));
    const uint64_t offset = be(e + 4, 6);
    const uint16_t crc = uint16_t(be(e + 10, 2));
    switch (e[0]) {
        case kHunkUncompressed:
            if (!chd->read_at(offset, dst, h.hunkbytes)) return CHDERR_READ_ERROR;
            break;
        case kHunkParent:
            return CHDERR_REQUIRES_PARENT;
        default: {
            if (e[0] > kHunkCodec3) return CHDERR_INVALID_DATA;
            const uint32_t codec = h.compression[e[0]];
            // Opening accepts empty compressor slots, so an entry that names one is caught here.
            if (codec == kCodecNone) return CHDERR_INVALID_DATA;
            if (length == 0 || length > h.hunkbytes) return CHDERR_INVALID_DATA;
            if (!chd->read_at(offset, chd->packed.data(), length)) return CHDERR_READ_ERROR;
            if (!hunk_decompress(chd, codec, chd->packed.data(), length, dst, h.hunkbytes))
                return CHDERR_DECOMPRESSION_ERROR;
            break;
        }
    }
    // Covers the final bytes of the hunk, rebuilt sync and parity included, so it also catches a
    // wrong reconstruction.
    if (crc16_ccitt(dst, h.hunkbytes) != crc) return CHDERR_DECOMPRESSION_ERROR;
    return CHDERR_NONE;
}

// Returns string literals, which the caller must not free. chd_open_explained uses them when there
// is no more specific reason.
const char* chd_error_string(chd_error err) {
    switch (err) {
        case CHDERR_NONE: return "no error";
        case CHDERR_OUT_OF_MEMORY: return "out of memory";
        case CHDERR_INVALID_FILE: return "not a CHD file";
        case CHDERR_INVALID_PARAMETER: return "invalid parameter";
        case CHDERR_INVALID_DATA: return "the CHD header or hunk map is damaged";
        case CHDERR_FILE_NOT_FOUND: return "the file could not be opened";
        case CHDERR_REQUIRES_PARENT: return "the CHD needs a parent image";
        case CHDERR_READ_ERROR: return "read error (the file is truncated)";
        case CHDERR_CODEC_ERROR: return "codec error";
        case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
        case CHDERR_DECOMPRESSION_ERROR: return "a hunk is damaged (it does not decompress or fails its checksum)";
        case CHDERR_UNSUPPORTED_FORMAT: return "the CHD uses an unsupported compressor";
        case CHDERR_METADATA_NOT_FOUND: return "metadata not found";
        case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version (versions 3, 4 and 5 are read)";
    }
    return "unknown error";
}
