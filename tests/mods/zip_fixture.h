// Mod archives for the tests: ZIP files written by libzip (stored and deflated entries, folders, a comment),
// raw deflate streams made by zlib, and the places in an archive's bytes that a test alters to build a
// refused record.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace zip_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct ZipItem {
    std::string name;
    std::string bytes;
    bool deflate = true;  // else stored
    bool folder = false;
};

inline void write_zip(const fs::path& path, const std::vector<ZipItem>& items, const std::string& comment = "") {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr) << "libzip error " << err;
    for (const ZipItem& item : items) {
        if (item.folder) {
            ASSERT_GE(zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
            continue;
        }
        zip_source_t* src = zip_source_buffer(z, item.bytes.data(), item.bytes.size(), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t index = zip_file_add(z, item.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(z);
        ASSERT_EQ(zip_set_file_compression(z, zip_uint64_t(index), item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
    }
    if (!comment.empty()) {
        ASSERT_EQ(zip_set_archive_comment(z, comment.data(), zip_uint16_t(comment.size())), 0);
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// zlib's raw deflate (no header, window bits -15) at the level and strategy.
inline Bytes raw_deflate(const std::string& bytes, int level = Z_DEFAULT_COMPRESSION, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    Bytes out(deflateBound(&s, bytes.size()) + 16);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = uInt(bytes.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// zlib's raw inflate of a stream that must give `size` bytes; false when zlib refuses it.
inline bool zlib_inflate(const uint8_t* data, size_t n, size_t size, Bytes& out) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return false;
    out.assign(size + 1, 0);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = uInt(n);
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int rc = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return rc == Z_STREAM_END && out.size() == size;
}

inline uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Where the end record starts (the last signature in the file).
inline size_t end_record(const Bytes& zip) {
    for (size_t at = zip.size() - 22;; --at) {
        if (le32(zip, at) == 0x06054B50) return at;
        if (at == 0) return SIZE_MAX;
    }
}

// Where the central-directory header of entry `index` starts.
inline size_t central_header(const Bytes& zip, size_t index) {
    size_t at = le32(zip, end_record(zip) + 16);
    for (size_t i = 0; i < index; ++i)
        at += 46 + (zip[at + 28] | zip[at + 29] << 8) + (zip[at + 30] | zip[at + 31] << 8) + (zip[at + 32] | zip[at + 33] << 8);
    return at;
}

}  // namespace zip_test
