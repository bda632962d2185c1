// Pictures the program under test wrote (screenshots, shots of a window), read back as 8-bit RGB.
#pragma once

#include <stb_image.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaly_test {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    bool empty() const { return rgb.empty(); }
    const uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * w + x) * 3; }
};

// An RGB picture read from a PNG file; empty (0 x 0) when the file is missing or not a picture.
inline Picture load_png(const std::filesystem::path& path) {
    Picture p;
    int n = 0;
    stbi_uc* px = stbi_load(path.c_str(), &p.w, &p.h, &n, 3);
    if (!px) return {};
    p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * 3);
    stbi_image_free(px);
    return p;
}

// The picture at half its size, each pixel the rounded mean of a 2 x 2 block.
inline Picture half_size(const Picture& p) {
    Picture h;
    h.w = p.w / 2;
    h.h = p.h / 2;
    h.rgb.resize(static_cast<size_t>(h.w) * h.h * 3);
    for (int y = 0; y < h.h; ++y) {
        for (int x = 0; x < h.w; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                const int sum = p.at(2 * x, 2 * y)[ch] + p.at(2 * x + 1, 2 * y)[ch] + p.at(2 * x, 2 * y + 1)[ch] +
                                p.at(2 * x + 1, 2 * y + 1)[ch];
                h.rgb[(static_cast<size_t>(y) * h.w + x) * 3 + ch] = static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
    return h;
}

}  // namespace tessaly_test
