// Reference pictures of launcher pages: a shot of the launcher at its scripted size (1100 x 880) is compared
// at half size (2 x 2 pixel averages) with a picture of a references folder. Tolerance: at most a share of
// the pixels of a box (0.5% of the whole picture unless said) may differ by more than 16 in a channel (font
// rasterisation and blending differ a little between Mesa versions). With LAUNCHER_UPDATE_REFERENCES=1 the
// half-size shot is written as the reference instead (scripts/update_launcher_references.sh).
#pragma once

#include "common/png_picture.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace launcher_reference {

inline constexpr int kShotW = 1100;
inline constexpr int kShotH = 880;
inline constexpr int kChannelTolerance = 16;
inline constexpr double kDifferingShare = 0.005;

// A rectangle of a reference picture (half the launcher's size), right and bottom edges excluded.
struct Box {
    int x0, y0, x1, y1;
};
inline constexpr Box kWholePicture{0, 0, kShotW / 2, kShotH / 2};

inline bool updating() {
    const char* v = std::getenv("LAUNCHER_UPDATE_REFERENCES");
    return v && *v == '1';
}

// Compares the shot (a PNG of the launcher at 1100 x 880) with the reference picture; name labels the
// result. Empty when they match (or the reference was written), else why not. A small box with a small
// share holds a text to its picture where the whole picture's share would let a changed word pass.
inline std::string compare(const std::string& name, const std::filesystem::path& shot,
                           const std::filesystem::path& reference, Box box = kWholePicture,
                           double share = kDifferingShare) {
    const tessaly_test::Picture full = tessaly_test::load_png(shot);
    if (full.w != kShotW || full.h != kShotH) return "no 1100 x 880 shot at " + shot.string();
    const tessaly_test::Picture got = tessaly_test::half_size(full);
    if (updating()) {
        if (!stbi_write_png(reference.c_str(), got.w, got.h, 3, got.rgb.data(), got.w * 3)) {
            return "cannot write " + reference.string();
        }
        return "";
    }
    const tessaly_test::Picture want = tessaly_test::load_png(reference);
    if (want.w != got.w || want.h != got.h) {
        return "no reference picture " + reference.string() + " (scripts/update_launcher_references.sh)";
    }
    size_t differing = 0, pixels = 0;
    for (int y = std::max(0, box.y0); y < std::min(box.y1, got.h); ++y) {
        for (int x = std::max(0, box.x0); x < std::min(box.x1, got.w); ++x) {
            ++pixels;
            for (int ch = 0; ch < 3; ++ch) {
                if (std::abs(got.at(x, y)[ch] - want.at(x, y)[ch]) > kChannelTolerance) {
                    ++differing;
                    break;
                }
            }
        }
    }
    if (static_cast<double>(differing) <= share * static_cast<double>(pixels)) return "";
    return name + ": " + std::to_string(differing) + " of " + std::to_string(pixels) + " pixels differ";
}

}  // namespace launcher_reference
