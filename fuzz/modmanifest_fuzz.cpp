// Mod manifests: the input is manifest.toml in a package folder that also holds an overlay payload and a
// derived-disc patch (see make_seeds.sh for their names and contents). A refused manifest must come with a
// message; anything escaping the reader is a fault.
#include <cstdlib>

#include "fuzz_util.h"
#include "mods/mod_package_manager.h"

namespace {

// Written once: the files a manifest may name.
void write_assets() {
    static const bool done = [] {
        static const char kPayload[] = "tessaly overlay payload\n";
        fuzz::write_file("pkg/pay.bin", reinterpret_cast<const uint8_t*>(kPayload), sizeof kPayload - 1);
        static const char kPatch[] = "VCD";
        fuzz::write_file("pkg/disc.vcdiff", reinterpret_cast<const uint8_t*>(kPatch), sizeof kPatch - 1);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_assets();
    const auto path = fuzz::write_file("pkg/manifest.toml", data, size);
    TessalyV4::ModPackage pkg;
    std::string error;
    if (!TessalyV4::ModPackageManager::read_manifest(path, pkg, &error) && error.empty()) std::abort();
    return 0;
}
