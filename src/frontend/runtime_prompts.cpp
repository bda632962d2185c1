/*
 * Standard error carries the text of both boxes through one shared helper, and a box is an
 * addition to it; the file picker reports a path through its out parameter and success through its
 * result.
 */
#include "frontend/runtime_prompts.h"

#include <cstdio>

#include "frontend/frontend_settings.h"

namespace fs = std::filesystem;

namespace {

// The line is printed first, so the message survives a box that cannot be shown; that failure is
// only logged, as callers get no result.
void show_box(PlatformBoxIcon icon, const std::string& caption, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
    if (g_headless) return;
    std::string error;
    if (!platform_message_box(icon, caption, message, &error))
        std::fprintf(stderr, "tessaly: cannot show the message box \"%s\": %s\n", caption.c_str(), error.c_str());
}

}  // namespace

bool pick_runtime_file(const std::string& title, const std::vector<PlatformFileFilter>& filters, fs::path* out,
                       const char* option) {
    if (g_headless) {
        std::fprintf(stderr,
                     "tessaly: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                     "<path>   (or set it in game.toml).\n",
                     title.c_str(), option ? option : "");
        return false;
    }
    std::string error;
    // A local receives the pick, so *out changes only on Chosen; with a null out, a choice still
    // returns true.
    fs::path chosen;
    switch (platform_pick_file(title, filters, &chosen, &error)) {
        case PlatformPickResult::Chosen:
            if (out) *out = chosen;
            return true;
        // A cancel is silent, while Unavailable leaves the switch to print the hint below; callers
        // get false for both.
        case PlatformPickResult::Cancelled: return false;
        case PlatformPickResult::Unavailable: break;
    }
    std::fprintf(stderr, "tessaly: cannot show the file picker for '%s': %s\n  Supply it on the command line:  %s <path>\n",
                 title.c_str(), error.c_str(), option ? option : "");
    return false;
}

void launcher_info(const std::string& caption, const std::string& message) {
    show_box(PlatformBoxIcon::Info, caption, message);
}

void launcher_warning(const std::string& caption, const std::string& message) {
    show_box(PlatformBoxIcon::Warning, caption, message);
}
