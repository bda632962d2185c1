// Relative names inside a package and the capped whole-file reader.
#include "mods/mod_files.h"

#include "common/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace TessalyV4;
using tessaly_test::TempDir;
namespace fs = std::filesystem;

namespace {

// ".." is allowed while the path stays below the package: a/../b does, a/../../x climbs out, and
// a/.. ends on the package itself without naming a file. A leading backslash and a drive prefix
// are refused even where the system treats them as ordinary characters. The limit of 512
// characters is inclusive.
TEST(ModFiles, SafeNamesStayInsideThePackage) {
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {"payload.bin", true}, {"a/./b", true},  {"a/../b", true}, {"dir/file", true},
        {"", false},           {"../x", false},  {"a/..", false},  {"dir/", false},
        {"/etc/passwd", false}, {"\\x", false},  {"C:x", false},   {"a/../../x", false},
        {std::string(512, 'n'), true},           {std::string(513, 'n'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.ok) << '"' << c.name.substr(0, 40) << '"';
}

TEST(ModFiles, ReadsWholeFilesUpToTheCap) {
    TempDir dir;
    // Starts non-empty so that reading an empty file proves the old contents are replaced, not
    // appended to.
    ModBytes bytes{1, 2, 3};
    std::string error;
    tessaly_test::write_file(dir / "empty", {});
    ASSERT_TRUE(read_file(dir / "empty", bytes, &error)) << error;
    EXPECT_TRUE(bytes.empty());

    tessaly_test::write_file(dir / "three", {7, 8, 9});
    ASSERT_TRUE(read_file(dir / "three", bytes, &error)) << error;
    EXPECT_EQ(bytes, (ModBytes{7, 8, 9}));

    // Sparse files: the cap is checked on the size, before anything is read.
    const fs::path big = dir / "big";
    tessaly_test::write_file(big, {});
    fs::resize_file(big, kMaxModFileBytes + 1);
    EXPECT_FALSE(read_file(big, bytes, &error));
    EXPECT_EQ(error, "archive is too large");
    fs::resize_file(big, kMaxModFileBytes);
    ASSERT_TRUE(read_file(big, bytes, &error)) << error;
    // The cap is inclusive: exactly kMaxModFileBytes is read in full, and one byte more is
    // refused.
    EXPECT_EQ(bytes.size(), kMaxModFileBytes);
}

TEST(ModFiles, AnythingButARegularFileCannotBeOpened) {
    TempDir dir;
    ModBytes bytes;
    std::string error;
    EXPECT_FALSE(read_file(dir / "missing", bytes, &error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing").string());
    EXPECT_FALSE(read_file(dir.path(), bytes, &error));
    EXPECT_EQ(error, "cannot open " + dir.path().string());

    // A FIFO nobody writes to would block an open for reading forever.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The lambda returns the error text, or "read" on an unexpected success, so one comparison
    // covers both outcomes. An empty result means the deadline passed.
    const auto result = tessaly_test::run_with_deadline(
        [&] {
            ModBytes b;
            std::string e;
            return read_file(fifo, b, &e) ? std::string("read") : e;
        },
        30);
    ASSERT_TRUE(result.has_value()) << "reading a FIFO blocked";
    EXPECT_EQ(*result, "cannot open " + fifo.string());
}

}  // namespace
