// The plugins compiled into the program: disc speed, load acceleration, precise geometry and the bezel
// artwork. They register before main; every program of the whole system links this file (the anchor below).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_registry.h"

namespace {

// The package and feature ids under which the options are looked up. They differ from the plugin
// ids given at registration below.
constexpr const char* kCdSpeedPackage = "psx.enhancement.cd-speed";
constexpr const char* kCdSpeedFeature = "cd-speed";
constexpr const char* kFastLoadingPackage = "psx.enhancement.fast-loading";
constexpr const char* kFastLoadingFeature = "fast-loading";
constexpr const char* kPgxpPackage = "psx.enhancement.pgxp";
constexpr const char* kPgxpFeature = "pgxp";
constexpr uint32_t kFlagBufferBytes = 16;
constexpr uint32_t kNumberBufferBytes = 32;
constexpr uint32_t kPathBufferBytes = 1024;
constexpr uint32_t kDefaultDivisor = 4;
constexpr uint32_t kDefaultInstantBudgetSectors = 32;
constexpr uint32_t kDefaultLoadMultiplier = 4;

// Only the exact text "true" counts. A missing option, "True" and "1" all read as false.
bool option_is_true(const char* package, const char* feature, const char* option) {
    char value[kFlagBufferBytes] = {};
    return psx_mod_option_value(package, feature, option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

// The option as a positive decimal number (blanks before it and a sign allowed), else the fallback.
uint32_t positive_option(const char* package, const char* feature, const char* option, uint32_t fallback) {
    char value[kNumberBufferBytes] = {};
    if (!psx_mod_option_value(package, feature, option, value, sizeof value)) return fallback;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
    // good number.
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    // An empty value leaves end at the start and "4x" stops it at the x; both give the fallback,
    // as do zero and negative numbers.
    if (end == value || *end != '\0' || errno == ERANGE || n <= 0 || n > long(UINT32_MAX)) return fallback;
    return uint32_t(n);
}

// The two arguments exclude each other: instant mode passes 0 and a sector budget, the other mode
// passes a divisor and 0. With no options set the call is (4, 0); with only "instant" true it is
// (0, 32).
void activate_cd_speed() {
    if (option_is_true(kCdSpeedPackage, kCdSpeedFeature, "instant")) {
        psx_mod_set_disc_speed(0, positive_option(kCdSpeedPackage, kCdSpeedFeature, "instant_budget",
                                                  kDefaultInstantBudgetSectors));
        return;
    }
    // positive_option never yields 0 here, so a first argument of 0 comes only from the instant
    // branch.
    psx_mod_set_disc_speed(positive_option(kCdSpeedPackage, kCdSpeedFeature, "multiplier", kDefaultDivisor), 0);
}

// "uncapped" wins over any multiplier and passes 0 for both values; otherwise the first is at
// least 1.
void activate_fast_loading() {
    if (option_is_true(kFastLoadingPackage, kFastLoadingFeature, "uncapped")) {
        psx_mod_set_load_acceleration(0, 0);
        return;
    }
    psx_mod_set_load_acceleration(
        positive_option(kFastLoadingPackage, kFastLoadingFeature, "multiplier", kDefaultLoadMultiplier), 0);
}

void activate_pgxp() {
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    // Written in both cases, so a mode left on by an earlier activation is turned off when the
    // option isn't true.
    pgxp_set_cpu_mode(option_is_true(kPgxpPackage, kPgxpFeature, "cpu_mode") ? 1 : 0);
}

void activate_bezel() {
    char path[kPathBufferBytes] = {};
    if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
        psx_mod_set_bezel_artwork(path);
        return;
    }
    std::printf("tessaly: bezel artwork enabled with no image selected\n");
}

bool register_loading_plugins() {
    // Both results are stored before they are combined. Calling the two inside one && would skip
    // the second registration when the first fails.
    const bool fast_loading = psx_mod_register_activation_plugin("psx.fast-loading", activate_fast_loading);
    const bool cd_speed = psx_mod_register_activation_plugin("psx.cd-speed", activate_cd_speed);
    return fast_loading && cd_speed;
}

// These initialisers do the registering, in the order they stand here, as a side effect of filling
// the constants.
const bool s_loading_plugins = register_loading_plugins();
const bool s_pgxp_plugin = psx_mod_register_activation_plugin("psx.pgxp", activate_pgxp);
const bool s_bezel_plugin = psx_mod_register_activation_plugin("psx.bezel", activate_bezel);

}  // namespace

// A reference to this function makes the linker take this object out of a static library; without
// one the initialisers above might never run. It returns 3 when every registration succeeded.
extern "C" int tessaly_builtin_plugins_anchor() { return s_loading_plugins + s_pgxp_plugin + s_bezel_plugin; }
