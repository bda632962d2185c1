// The interface records are plain data that the host zeroes by size and both sides copy as bytes.
#include "launcher/riraza_launcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

// Defined in interface_c_check.c, which is compiled as C. Without C linkage here the linker would
// look for a mangled C++ name and not find it.
extern "C" int launcher_interface_c_zero_ok(void);

namespace {

// Both traits are needed: a trivial type may be zeroed and copied as bytes, and standard layout
// keeps the member layout compatible with C. A std::string member would break the first.
template <typename T>
constexpr bool kPlainRecord = std::is_trivial_v<T> && std::is_standard_layout_v<T>;

static_assert(kPlainRecord<RirazaLauncherCSettings>);
static_assert(kPlainRecord<RirazaLauncherCGameInfo>);
static_assert(kPlainRecord<RirazaLauncherCDiscVerify>);
static_assert(kPlainRecord<RirazaLauncherCBiosVerify>);
static_assert(kPlainRecord<RirazaLauncherCMemcard>);
static_assert(kPlainRecord<RirazaLauncherCNetplayLaunch>);
static_assert(kPlainRecord<RirazaLauncherCTpakInfo>);
static_assert(kPlainRecord<RirazaLauncherCNetplayCallbacks>);
static_assert(kPlainRecord<RirazaLauncherCNetplayLobby>);
static_assert(kPlainRecord<RirazaLauncherCNetplayMember>);
static_assert(kPlainRecord<RirazaLauncherCNetplayLobbyMod>);

TEST(LauncherInterface, HeaderBuildsAsCAndRecordsZeroInitialise) {
    EXPECT_EQ(launcher_interface_c_zero_ok(), 1);
}

}  // namespace
