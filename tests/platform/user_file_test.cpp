/*
 * Exercises the user file functions against real files in temporary directories, checking content,
 * permission bits and the exact set of names left behind. The write tests cover replacement,
 * links, injected errors, a read-only folder and leftover temporaries; the beneath tests hold a
 * relative path inside its base folder. The read tests check the size bound and that special files
 * are refused without blocking. The last test scans the project's sources for other ways of
 * writing files.
 */
#include "platform/user_file.h"

#include "common/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using tessaly_test::TempDir;

namespace {

// The iterator skips only the entries for the folder itself and its parent, so hidden temporaries,
// whose names start with a dot, show up in the set.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// stat follows links, so for a link this is the mode of its target. The mask drops the file type
// and keeps the permission, set-id and sticky bits.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Folds success and failure into one string, so that a failed comparison prints the reason.
std::string write_or_reason(const fs::path& p, std::string_view bytes) {
    std::string error;
    return platform_write_user_file(p, bytes, &error) ? "ok" : error;
}

}  // namespace

TEST(UserFileWrite, CreatesAndReplacesLeavingOnlyTheFile) {
    TempDir dir;
    const fs::path card = dir / "card1.mcd";
    const std::string big(1 << 20, 'x');
    // The empty content comes second, so it has to truncate a file that already holds text, and
    // the 1 MiB one then has to replace an empty file.
    for (const std::string& bytes : {std::string("first"), std::string(), big}) {
        ASSERT_EQ(write_or_reason(card, bytes), "ok");
        EXPECT_EQ(tessaly_test::read_text(card), bytes);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"card1.mcd"});
    }
    EXPECT_TRUE(platform_write_user_file(card, "null error is fine", nullptr));
}

TEST(UserFileWrite, KeepsThePermissionBitsOfTheOldFile) {
    TempDir dir;
    const fs::path f = dir / "settings.toml";
    // The modes differ from one another, so no single default for new files could satisfy all
    // three rounds.
    for (mode_t mode : {0600, 0640, 0604}) {
        tessaly_test::write_text(f, "old");
        ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        ASSERT_EQ(write_or_reason(f, "new"), "ok");
        EXPECT_EQ(mode_of(f), mode);
    }
}

TEST(UserFileWrite, WritesThroughLinksAndKeepsThem) {
    TempDir dir;
    fs::create_directory(dir / "synced");
    tessaly_test::write_text(dir / "synced" / "card1.mcd", "old");
    ::chmod((dir / "synced" / "card1.mcd").c_str(), 0600);
    // A relative link to a relative link.
    fs::create_symlink("synced/card1.mcd", dir / "hop.mcd");
    // The chain is card1.mcd to hop.mcd to synced/card1.mcd. Each relative target counts from the
    // folder of its link, not from the working directory.
    fs::create_symlink("hop.mcd", dir / "card1.mcd");
    ASSERT_EQ(write_or_reason(dir / "card1.mcd", "new"), "ok");
    EXPECT_TRUE(fs::is_symlink(dir / "card1.mcd"));
    EXPECT_TRUE(fs::is_symlink(dir / "hop.mcd"));
    EXPECT_EQ(tessaly_test::read_text(dir / "synced" / "card1.mcd"), "new");
    EXPECT_EQ(mode_of(dir / "synced" / "card1.mcd"), 0600u);
    // The target's folder is checked as well, since a temporary could have been left beside the
    // real file.
    EXPECT_EQ(names_in(dir / "synced"), std::set<std::string>{"card1.mcd"});
}

TEST(UserFileWrite, RefusesDanglingLinksLoopsAndNonFiles) {
    TempDir dir;
    // The target's folder does not exist either. The write must name the link's target in its
    // error and must not create the folder.
    fs::create_symlink("gone/card1.mcd", dir / "dangling.mcd");
    const std::string dangling = write_or_reason(dir / "dangling.mcd", "new");
    EXPECT_NE(dangling.find("symbolic link to"), std::string::npos) << dangling;
    EXPECT_NE(dangling.find("gone/card1.mcd"), std::string::npos) << dangling;
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.mcd"));
    EXPECT_FALSE(fs::exists(dir / "gone"));

    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    EXPECT_NE(write_or_reason(dir / "loop_a", "x").find("too many levels of symbolic links"), std::string::npos);

    fs::create_directory(dir / "folder");
    EXPECT_EQ(write_or_reason(dir / "folder", "x"), (dir / "folder").string() + " is a directory, not a file");
    // Opening a FIFO for writing can block until a reader appears, so the refusal has to come
    // without such an open.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(write_or_reason(dir / "fifo", "x"), (dir / "fifo").string() + " is a FIFO (named pipe), not a file");
    EXPECT_NE(write_or_reason(dir / "no_such_folder" / "card1.mcd", "x").find("No such file or directory"),
              std::string::npos);
}

TEST(UserFileWrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const fs::path f = dir / "slot01.state";
    tessaly_test::write_text(f, "old state");
    for (int err : {ENOSPC, EIO}) {
        // The second argument is how many writes fail: 1 spends itself on the next one, while -1
        // below keeps failing until the call with zeros clears it.
        platform_user_file_inject_write_failure(err, 1);
        const std::string reason = write_or_reason(f, "new state that does not fit");
        EXPECT_EQ(reason, "cannot write " + f.string() + ": " + std::strerror(err));
        EXPECT_EQ(tessaly_test::read_text(f), "old state");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"slot01.state"});
    }
    // The injected failure was used up: the next write goes through.
    EXPECT_EQ(write_or_reason(f, "new"), "ok");
    platform_user_file_inject_write_failure(ENOSPC, -1);
    EXPECT_NE(write_or_reason(f, "a"), "ok");
    // A second failure in a row shows that the -1 setting is not used up by the first.
    EXPECT_NE(write_or_reason(f, "b"), "ok");
    platform_user_file_inject_write_failure(0, 0);
    EXPECT_EQ(write_or_reason(f, "c"), "ok");
}

TEST(UserFileWrite, AReadOnlyFolderGivesTheReasonAndKeepsTheOldFile) {
    // The card itself is made writable for everyone and only its folder is read-only. The refusal
    // therefore comes from the folder, where a replacement cannot be put in place.
    TempDir dir(TempDir::kReachable);
    const fs::path cards = dir / "cards";
    fs::create_directory(cards);
    tessaly_test::write_text(cards / "card1.mcd", "old");
    ::chmod((cards / "card1.mcd").c_str(), 0666);
    tessaly_test::hand_to_unprivileged(dir.path());
    ::chmod(cards.c_str(), 0555);
    // The outcome comes back as a number: 0 is a pass, 1 an unexpected success, 2 and 3 an error
    // text without the reason or the path, and 4 a changed file.
    const int r = tessaly_test::run_unprivileged(dir.path(), [&] {
        std::string error;
        if (platform_write_user_file(cards / "card1.mcd", "new", &error)) return 1;
        if (error.find("Permission denied") == std::string::npos) return 2;
        if (error.find((cards / "card1.mcd").string()) == std::string::npos) return 3;
        return tessaly_test::read_text(cards / "card1.mcd") == "old" ? 0 : 4;
    });
    ::chmod(cards.c_str(), 0755);
    // The skip comes after the folder is made writable again, so the temporary directory can be
    // removed on that path too.
    if (const std::string why = tessaly_test::unprivileged_skip_reason(r); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(names_in(cards), std::set<std::string>{"card1.mcd"});
}

TEST(UserFileWrite, RemovesStaleTemporariesButNotLiveOnes) {
    TempDir dir;
    // Temporaries carry the name of the file they were meant for, between the leading dot and the
    // number. That is what ties this one to card1.mcd and the next to settings.toml.
    const std::string stale = ".card1.mcd.4242-00000000deadbeef-0.tessaly-tmp";
    const std::string live = ".settings.toml.4243-00000000deadbeef-0.tessaly-tmp";
    tessaly_test::write_text(dir / stale, "half a card");
    tessaly_test::write_text(dir / live, "being written");
    tessaly_test::write_text(dir / "card1.mcd.tmp", "older writer's leftover");
    tessaly_test::write_text(dir / "settings.toml.tmp77", "older writer's leftover");
    tessaly_test::write_text(dir / "notes.tmp", "the player's own file");
    fs::create_directory(dir / ".odd.tessaly-tmp");  // not a regular file: not ours to remove
    const int held = ::open((dir / live).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // The exclusive lock marks the temporary as still in use.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Writing card1.mcd clears its own leftovers, the dotted temporary and card1.mcd.tmp. What
    // belongs to settings.toml stays, and so does notes.tmp, which matches no file being written.
    ASSERT_EQ(write_or_reason(dir / "card1.mcd", "card"), "ok");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"card1.mcd", live, "settings.toml.tmp77", "notes.tmp",
                                                            ".odd.tessaly-tmp"}));
    ::close(held);
    // The lock went with its only descriptor, so the former live temporary is now stale and goes
    // together with settings.toml.tmp77.
    ASSERT_EQ(write_or_reason(dir / "settings.toml", "x"), "ok");
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"card1.mcd", "settings.toml", "notes.tmp", ".odd.tessaly-tmp"}));
}

// A file whose path comes from outside stays beneath its folder: a link on the way or in the file's place
// is refused, never followed, and the file outside is left as it was.
TEST(UserFileWriteBeneath, RefusesEveryLinkAndWritesOnlyBeneathTheFolder) {
    // The links cover a folder link directly under the base, one deeper down, a file link in the
    // target's place, and one whose target does not exist.
    TempDir dir;
    const fs::path base = dir / "work", outside = dir / "outside";
    fs::create_directories(base / "sub");
    fs::create_directories(outside);
    tessaly_test::write_text(outside / "victim", "kept");
    fs::create_directory_symlink(outside, base / "out");
    fs::create_directory_symlink(outside, base / "sub" / "deeper");
    fs::create_symlink(outside / "victim", base / "victim");
    fs::create_symlink(outside / "none", base / "dangling");
    struct Case {
        const char* relative;
        int error;
    };
    // The error tells the cases apart: ELOOP for a link anywhere on the path, EINVAL for a path
    // with ".." or a target that is a folder, and ENOENT for a missing parent, which is not
    // created.
    for (const Case& c : {Case{"out/victim", ELOOP}, Case{"sub/deeper/victim", ELOOP}, Case{"victim", ELOOP},
                          Case{"dangling", ELOOP}, Case{"../outside/victim", EINVAL}, Case{"sub/../../x", EINVAL},
                          Case{"missing/x", ENOENT}, Case{"sub", EINVAL}}) {
        std::string error;
        int err = 0;
        EXPECT_FALSE(platform_write_file_beneath(base, c.relative, "new", &error, &err)) << c.relative;
        EXPECT_EQ(err, c.error) << c.relative << ": " << error;
        EXPECT_FALSE(error.empty()) << c.relative;
    }
    EXPECT_EQ(tessaly_test::read_text(outside / "victim"), "kept");
    // A write that followed the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(outside / "none"));
    EXPECT_TRUE(fs::is_symlink(base / "victim")) << "the link is left as it is";
    int err = 0;
    // The first call creates the file and the second replaces it.
    ASSERT_TRUE(platform_write_file_beneath(base, "sub/file", "one", nullptr, &err)) << err;
    ASSERT_TRUE(platform_write_file_beneath(base, "sub/file", "two", nullptr, &err)) << err;
    EXPECT_EQ(tessaly_test::read_text(base / "sub" / "file"), "two");
    ASSERT_TRUE(platform_make_folder_beneath(base, "sub/made", nullptr, &err)) << err;
    // Making a folder that exists counts as success, but a link to a folder does not pass for one,
    // as the next call shows.
    EXPECT_TRUE(platform_make_folder_beneath(base, "sub/made", nullptr, &err)) << "an existing folder";
    EXPECT_FALSE(platform_make_folder_beneath(base, "out", nullptr, &err));
    EXPECT_EQ(err, ELOOP);
    // The folder stays writable, so a replacement by rename would be possible; the file's own
    // missing write bit has to be what refuses it.
    fs::permissions(base / "sub" / "file", fs::perms::owner_read);
    EXPECT_FALSE(platform_write_file_beneath(base, "sub/file", "three", nullptr, &err));
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(tessaly_test::read_text(base / "sub" / "file"), "two");
    EXPECT_EQ(names_in(base / "sub"), (std::set<std::string>{"deeper", "file", "made"})) << "no temporary is left";
}

// The bound is inclusive: ten bytes pass with a limit of 10 and fail with 9 as EFBIG. On that
// failure the output string keeps its old value, so a caller never sees a cut-off file.
TEST(UserFileRead, ReadsRegularFilesWithinTheirBound) {
    TempDir dir;
    tessaly_test::write_text(dir / "bios.bin", "0123456789");
    std::string out = "unchanged";
    std::string error;
    int err = 0;
    ASSERT_TRUE(platform_read_regular_file(dir / "bios.bin", 10, &out, &error, &err));
    EXPECT_EQ(out, "0123456789");
    out = "unchanged";
    EXPECT_FALSE(platform_read_regular_file(dir / "bios.bin", 9, &out, &error, &err));
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(platform_read_regular_file(dir / "missing.bin", 10, &out, &error, &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos);
    // Through a link is fine: what counts is what it names.
    fs::create_symlink("bios.bin", dir / "link.bin");
    EXPECT_TRUE(platform_read_regular_file(dir / "link.bin", 10, &out, &error, &err));
}

TEST(UserFileRead, RefusesWhatIsNoFileWithoutBlocking) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A socket file, bound and left listening.
    const fs::path sock = dir / "sock";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A socket address has room for a short path only, about a hundred bytes, so the path relative
    // to the working directory is used. The strict comparison below leaves space for the NUL that
    // the copy includes.
    const std::string sp = fs::relative(sock).string();
    ASSERT_LT(sp.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sp.c_str(), sp.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(s, 1);

    const struct {
        fs::path path;
        const char* kind;
        int err;
    } cases[] = {
        {dir / "folder", "a directory", EISDIR},
        {dir / "fifo", "a FIFO (named pipe)", EINVAL},
        {"/dev/zero", "a character device", EINVAL},
        {sock, "a socket", EINVAL},
    };
    // A folder gives EISDIR and the other kinds EINVAL. The FIFO has no writer and /dev/zero has
    // no end, so a plain open and read could hang on either.
    for (const auto& c : cases) {
        // A reader that blocked or read without end would never come back from this.
        const auto got = tessaly_test::run_with_deadline(
            [&] {
                std::string error;
                int err = 0;
                std::string out;
                // Success returns a text that matches no expected message, so the comparison below
                // fails for it. Otherwise number and message are joined and checked at once.
                if (platform_read_regular_file(c.path, 1 << 20, &out, &error, &err)) return std::string("read");
                return std::to_string(err) + " " + error;
            },
            1);
        ASSERT_TRUE(got.has_value()) << c.path << " blocked";
        EXPECT_EQ(*got, std::to_string(c.err) + " " + c.path.string() + " is " + c.kind + ", not a file");
        EXPECT_EQ(platform_file_kind(c.path), c.kind);
    }
    ::close(s);
}

// Every user-visible file goes through platform_write_user_file. This scan of the sources finds the other
// ways of writing a file (an output stream, fopen for writing, open with O_CREAT, a rename, a copy, an image
// writer that takes a file name) and fails with the places, so that a new writer cannot slip in unseen.
TEST(UserFileWriterIsTheOnlyOne, NoSourceWritesAFileAnyOtherWay) {
    // The open calls match only when a quoted text holds w, a or +, so fopen(p, "rb") passes and
    // fopen(p, "wb") is reported. Streams, rename, copy and creat match whatever their arguments.
    const std::regex writes(
        R"(\bstd::o?fstream\b|\bofstream\b|\bfopen\s*\([^;]*"[^"]*[wa+][^"]*"|\bfreopen\s*\(|\bfdopen\s*\([^;]*"[^"]*[wa+])"
        R"(|\bO_(CREAT|WRONLY|RDWR|TRUNC)\b|\bcreat\s*\(|\brename(at)?\s*\(|\bcopy_file\s*\(|\bfs::copy\s*\()"
        R"(|\bstbi_write_(png|bmp|tga|jpg|hdr)\s*\(|\bSDL_RWFromFile\s*\([^;]*"[^"]*[wa+])");
    // The writer itself, with the one rename that moves a file the program cannot use aside for the player.
    const struct {
        const char* file;
        const char* line_part;
    } allowed[] = {
        {"src/platform/user_file.cpp", ""},
    };
    const fs::path root = tessaly_test::source_dir();
    std::string found;
    // Only src is walked, so the tests may write files as they like.
    for (const auto& e : fs::recursive_directory_iterator(root / "src")) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".hpp")) continue;
        const std::string rel = fs::relative(e.path(), root).generic_string();
        std::istringstream text(tessaly_test::read_text(e.path()));
        std::string line;
        for (int n = 1; std::getline(text, line); n++) {
            // Cutting at the comment sign keeps a mere mention in a comment from counting; without
            // one, the whole line is kept.
            const std::string code = line.substr(0, line.find("//"));
            // std::regex is slow: only lines that hold one of the words are looked at closely.
            bool candidate = false;
            // This list has to cover each alternative of the expression above. A new alternative
            // whose text holds none of these words would never be tried.
            for (const char* word : {"stream", "open", "O_", "creat", "rename", "copy", "stbi_write", "RWFrom"})
                candidate = candidate || code.find(word) != std::string::npos;
            if (!candidate || !std::regex_search(code, writes)) continue;
            bool ok = false;
            // An exception needs both the exact path, relative to the root with forward slashes,
            // and the given part of the line.
            for (const auto& a : allowed) ok = ok || (rel == a.file && code.find(a.line_part) != std::string::npos);
            // Offending lines are collected, not reported one by one, so a single run shows them
            // all.
            if (!ok) found += rel + ":" + std::to_string(n) + ": " + line + "\n";
        }
    }
    EXPECT_EQ(found, "") << "write user files through platform_write_user_file (src/platform/user_file.h)";
}
