// Mod fingerprints of outside files. First byte 0: the rest is a cue sheet, whose first FILE line names the
// image (the raw image beside it is then fingerprinted whole); 1: a target byte, a 64-bit offset and a 32-bit
// length (little-endian), then an image whose stock range is fingerprinted. A refusal must say why.
#include <cstdlib>
#include <cstring>

#include "fuzz_util.h"
#include "mods/mod_fingerprint.h"

namespace {

uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string sha, error;
    if (data[0] % 2 == 0) {
        static const uint8_t kFrames[2352 * 2] = {};
        fuzz::write_file("fp/disc.bin", kFrames, sizeof kFrames);
        const auto cue = fuzz::write_file("fp/disc.cue", data + 1, size - 1);
        error.clear();
        const auto image = TessalyV4::raw_image_path(cue, &error);
        if (image.empty() && error.empty()) std::abort();
        if (!TessalyV4::sha256_disc_range(cue, TessalyV4::ModPatchTarget::disc_user, 0, 16, sha, &error) && error.empty())
            std::abort();
        return 0;
    }
    if (size < 14) return 0;
    const auto target = data[1] % 2 ? TessalyV4::ModPatchTarget::disc_user : TessalyV4::ModPatchTarget::disc_raw;
    const uint64_t offset = le(data + 2, 8);
    const uint64_t length = le(data + 10, 4) % (1u << 20);  // bounded work per input
    const auto image = fuzz::write_file("fp/image.bin", data + 14, size - 14);
    if (!TessalyV4::sha256_disc_range(image, target, offset, length, sha, &error)) {
        if (error.empty()) std::abort();
    } else if (sha.size() != 64) {
        std::abort();
    }
    if (!TessalyV4::sha256_file(image, sha, &error) || sha.size() != 64) std::abort();
    if (TessalyV4::sha256_disc_image(image, sha, &error) ? sha.size() != 64 : error.empty()) std::abort();
    return 0;
}
