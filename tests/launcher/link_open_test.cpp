// The launcher's link opener: which addresses reach the desktop, and how they are handed over.
#include "launcher/link_open.h"

#include "common/test_util.h"
#include "platform/open_address.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Covers link opening in two stages: a check on the address text decides what may open, and the
// opening call then hands an accepted address to an external program. The second test swaps that
// program for a shell script that records its arguments, so no browser is needed. The program name
// is kept between calls, which is why the test ends by setting "xdg-open" again.
TEST(LauncherLinks, OnlyAbsoluteWebAddressesOpen) {
    const struct {
        const char* address;
        bool openable;
    } cases[] = {
        {"https://example.org/brindle/toolchains/releases", true},
        {"http://example.org", true},
        {"HTTPS://Example.org/a?b=c#d", true},
        {"https://example.org/a%20b", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://example.org/a b", false},
        {"https://example.org/\tx", false},
        {"https://example.org/\x7f", false},
        {"https://example.org/\n--help", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org", false},
        {"javascript:alert(1)", false},
        {"example.org", false},
        {"/usr/bin/xterm", false},
        {"--version", false},
        {" https://example.org", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launcher_link_openable(c.address), c.openable) << (c.address ? c.address : "(null)");
    }
}

TEST(LauncherLinks, TheAddressIsTheOpenersOneArgument) {
    tessaly_test::TempDir dir;
    const fs::path out = dir / "args";
    const fs::path opener = dir / "opener";
    // The script writes under a .tmp name and renames it with mv at the end. The loop below waits
    // only for the final name, so it cannot read a half-written file.
    tessaly_test::write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + out.string() + ".tmp\"\nmv \"" +
                                         out.string() + ".tmp\" \"" + out.string() + "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    platform_open_address_set_program(opener.string());

    EXPECT_FALSE(launcher_open_link("https://example.org/a b"));
    EXPECT_FALSE(launcher_open_link("file:///etc/passwd"));
    // A shell would split this text at & and expand $(id). Finding both unchanged after a count of
    // 1 shows that the address went over as one literal argument.
    ASSERT_TRUE(launcher_open_link("https://example.org/x?a=1&b=$(id)"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(tessaly_test::read_text(out), "1\nhttps://example.org/x?a=1&b=$(id)\n");
    // The opener is no child of this process, so nothing here waits for it or leaves it a zombie.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // The path does not exist, so the failed start has to reach the caller as false although the
    // opener is not its child.
    platform_open_address_set_program((dir / "missing-opener").string());
    EXPECT_FALSE(launcher_open_link("https://example.org"));
    platform_open_address_set_program("xdg-open");
}

}  // namespace
