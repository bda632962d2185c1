// Launcher pictures: stb_image decodes, a colour key from the first pixel, one GL texture each.
#include "launcher/launcher_texture.h"

#include "platform/user_file.h"

#include <GL/gl.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNoColorKey = -1;
constexpr int kPadColorKeyTolerance = 24;
constexpr int kTgaHeaderBytes = 18;
constexpr int kTgaBitsPerPixelOffset = 16;

// Only the 18 header bytes are read. A file that cannot be opened or is shorter than that counts
// as having no alpha, so launcher_texture_load_pad falls back to the colour key.
bool tga_has_alpha(const char* path) {
    unsigned char header[kTgaHeaderBytes];
    std::FILE* f = platform_open_regular_file(path, nullptr);
    if (!f) return false;
    const size_t n = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    return n == sizeof header && header[kTgaBitsPerPixelOffset] == 32;
}

// The launcher's pictures are JPEG, PNG or TGA; stb_image also decodes other formats, which are
// refused by their signatures so a stray file of another kind shows as no picture, as everywhere else.
bool other_picture_format(std::FILE* f) {
    unsigned char head[4] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    // The decoder reads from the current position, so the signature bytes have to be given back
    // first.
    std::rewind(f);
    if (n >= 2 && head[0] == 'B' && head[1] == 'M') return true;                    // BMP
    if (n >= 4 && std::memcmp(head, "GIF8", 4) == 0) return true;                   // GIF
    if (n >= 4 && std::memcmp(head, "8BPS", 4) == 0) return true;                   // PSD
    if (n >= 2 && head[0] == '#' && head[1] == '?') return true;                    // Radiance HDR
    if (n >= 2 && head[0] == 'P' && (head[1] == '5' || head[1] == '6')) return true;  // PNM
    if (n >= 4 && head[0] == 0x53 && head[1] == 0x80 && head[2] == 0xF6 && head[3] == 0x34) return true;  // PIC
    return false;
}

// The record is emptied before anything can fail, so every failure returns {0, 0, 0}. A texture
// already held in *out is overwritten, not deleted: free it before loading into the same record.
LauncherTexture* load_impl(LauncherTexture* out, const char* path, int tolerance) {
    if (!out) return out;
    *out = LauncherTexture{};
    if (!path) return out;
    std::FILE* f = platform_open_regular_file(path, nullptr);
    if (!f) return out;
    int w = 0, h = 0, channels = 0;
    // The flip setting is global to stb_image. With it off, the first pixel, which supplies the
    // colour key, is the top left one.
    stbi_set_flip_vertically_on_load(0);
    // The final 4 forces RGBA whatever the file holds, which the 4-byte steps below and the
    // GL_RGBA upload rely on.
    unsigned char* pixels = other_picture_format(f) ? nullptr : stbi_load_from_file(f, &w, &h, &channels, 4);
    std::fclose(f);
    if (!pixels || w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return out;
    }
    if (tolerance >= 0) {
        const unsigned char key_r = pixels[0], key_g = pixels[1], key_b = pixels[2];
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        for (size_t i = 0; i < count; ++i) {
            unsigned char* px = pixels + i * 4;
            // With key (10, 10, 10) and tolerance 24, a pixel (30, 12, 10) has distance 20 and
            // turns transparent, while (40, 10, 10) has 30 and stays.
            const int distance = std::max({std::abs(px[0] - key_r), std::abs(px[1] - key_g), std::abs(px[2] - key_b)});
            if (distance <= tolerance) px[3] = 0;
        }
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // glTexImage2D has copied the pixels by the time it returns.
    stbi_image_free(pixels);
    *out = LauncherTexture{id, w, h};
    return out;
}

}  // namespace

LauncherTexture* launcher_texture_load(LauncherTexture* out, const char* path) {
    return load_impl(out, path, kNoColorKey);
}

LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int tolerance) {
    // A negative tolerance must not reach load_impl, where it means no colour key.
    return load_impl(out, path, std::max(tolerance, 0));
}

LauncherTexture* launcher_texture_load_pad(LauncherTexture* out, const char* path) {
    return load_impl(out, path, (path && tga_has_alpha(path)) ? kNoColorKey : kPadColorKeyTolerance);
}

void launcher_texture_free(LauncherTexture* t) {
    if (!t || !t->id) return;
    const GLuint id = t->id;
    glDeleteTextures(1, &id);
    // With id 0 a second free returns early.
    t->id = 0;
}
