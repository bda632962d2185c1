// File pickers through zenity. Everything that reaches the dialog (titles, filter labels and patterns
// from the host, profiles or mod manifests) is passed as single arguments with control characters
// removed; zenity's filter separator '|' is removed from labels, only "*.ext" patterns make up a
// filter, and the warning is shown without markup.
#include "launcher/launcher_pickers.h"

#include "launcher/launcher_text.h"
#include "platform/dialog.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kRefusedTypeMessage =
    "That file type is not allowed for this picker.\n"
    "Please choose a file matching the filter (for PlayStation discs, select the .cue sheet).";
constexpr const char* kRefusedLineBreakMessage =
    "That file's name holds a line break, which the launcher cannot store.\n"
    "Please rename the file or choose another one.";
// A dialog prints one path; anything longer is not a path the launcher can hold.
constexpr size_t kMaxDialogOutput = 64 * 1024;
constexpr int kZenityCancelled = 1;

enum class Dialog { Chosen, Nothing, Failed };

struct DialogResult {
    Dialog outcome;
    std::string path;
};

std::string without_control_chars(const char* text) {
    std::string out;
    for (const char* c = text ? text : ""; *c; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u >= 0x20 && u != 0x7F) out.push_back(*c);
    }
    return out;
}

// "*" and "*.*" accept everything; "*.ext" with a plain extension is a filter pattern.
bool is_filter_pattern(const char* p) {
    if (!p) return false;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    return launcher_picker_is_extension_pattern(p);
}

// "--file-filter=LABEL | *.a *.b", or nothing when no pattern qualifies.
std::string filter_argument(const char* const* patterns, int count, const char* description) {
    std::string list;
    for (int i = 0; patterns && i < count; ++i) {
        if (!is_filter_pattern(patterns[i])) continue;
        if (!list.empty()) list += ' ';
        list += patterns[i];
    }
    if (list.empty()) return {};
    std::string label;
    for (char c : without_control_chars(description)) {
        if (c != '|') label.push_back(c);
    }
    if (label.find_first_not_of(' ') == std::string::npos) label = list;
    return "--file-filter=" + label + " | " + list;
}

// Runs the dialog with exactly these arguments and sorts out what it printed.
DialogResult run_dialog(const std::vector<std::string>& args) {
    std::string out, error;
    const int status = platform_run_dialog(args, &out, &error);
    if (status < 0) {
        std::fprintf(stderr, "[launcher] file dialog: %s\n", error.c_str());
        return {Dialog::Failed, {}};
    }
    if (status == kZenityCancelled) return {Dialog::Nothing, {}};
    if (status != 0) return {Dialog::Failed, {}};
    if (out.size() > kMaxDialogOutput) return {Dialog::Nothing, {}};
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return {Dialog::Nothing, {}};
    return {Dialog::Chosen, out};
}

void show_warning(const char* title, const char* message) {
    const char* shown = (title && *title) ? title : "Select file";
    run_dialog({"--warning", "--no-markup", "--title=" + without_control_chars(shown), std::string("--text=") + message});
}

// The dialog's path into the buffer, or a refusal: a path with a line break cannot be stored in the
// one-line files that remember it, and one longer than the buffer is not cut into another file's name.
bool accept_path(const DialogResult& r, const char* title, char* buffer, size_t size) {
    if (r.outcome != Dialog::Chosen) return false;
    if (r.path.find_first_of("\r\n") != std::string::npos) {
        show_warning(title, kRefusedLineBreakMessage);
        return false;
    }
    if (!launcher_path_fits(r.path.c_str(), size)) {
        show_warning(title, launcher_path_too_long_message(r.path.size(), size).c_str());
        return false;
    }
    safe_copy(buffer, size, r.path.c_str());
    return buffer[0] != '\0';
}

std::vector<std::string> open_args(const char* title, const char* default_title) {
    return {"--file-selection", "--title=" + without_control_chars(title ? title : default_title)};
}

// The shared body of the filtered open dialogs: 1 accepted, 0 nothing or refused, -1 no dialog.
int pick_filtered(const char* title, const char* const* patterns, int count, const char* description, char* buffer,
                  size_t size) {
    if (!buffer || size == 0) return -1;
    buffer[0] = '\0';
    if (count < 0) count = 0;
    std::vector<std::string> args = open_args(title, "Select file");
    const std::string filter = filter_argument(patterns, count, description);
    if (!filter.empty()) args.push_back(filter);
    const DialogResult r = run_dialog(args);
    if (r.outcome == Dialog::Failed) return -1;
    if (!accept_path(r, title, buffer, size)) {
        buffer[0] = '\0';
        return 0;
    }
    if (!launcher_picker_extension_allowed(buffer, patterns, count)) {
        show_warning(title, kRefusedTypeMessage);
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

bool launcher_native_file_picker_available() { return platform_dialog_available(); }

bool launcher_picker_is_extension_pattern(const char* pattern) {
    if (!pattern || pattern[0] != '*' || pattern[1] != '.' || !pattern[2]) return false;
    for (const char* c = pattern + 2; *c; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (!std::isalnum(u) && u != '_' && u != '-' && u != '+') return false;
    }
    return true;
}

bool launcher_picker_extension_allowed(const char* path, const char* const* patterns, int count) {
    if (count <= 0 || !patterns) return true;
    if (!path || !*path) return false;
    const char* base = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    const char* ext = std::strrchr(base, '.');
    for (int i = 0; i < count; ++i) {
        const char* p = patterns[i];
        if (!p || !*p) continue;
        if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
        if (p[0] != '*' || p[1] != '.' || !p[2] || !ext) continue;
        // Both from the dot on: same length, equal after lower-casing.
        const char* pe = p + 1;
        if (std::strlen(pe) != std::strlen(ext)) continue;
        bool equal = true;
        for (size_t k = 0; pe[k]; ++k) equal = equal && lower(pe[k]) == lower(ext[k]);
        if (equal) return true;
    }
    return false;
}

int launcher_pick_rom(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    return accept_path(run_dialog(open_args(nullptr, "Select game file")), nullptr, buffer, size) ? 1 : 0;
}

int launcher_pick_folder(const char* title, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    std::vector<std::string> args = {"--file-selection", "--directory",
                                     "--title=" + without_control_chars(title ? title : "Select folder")};
    return accept_path(run_dialog(args), title, buffer, size) ? 1 : 0;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buffer, size_t size) {
    return pick_filtered(title, patterns, count, description, buffer, size);
}

bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                        char* buffer, size_t size) {
    return pick_filtered(title, patterns, count, description, buffer, size) == 1;
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite",
                                     "--title=" + without_control_chars(title ? title : "Save file")};
    const std::string filter = filter_argument(patterns, count < 0 ? 0 : count, description);
    if (!filter.empty()) args.push_back(filter);
    return accept_path(run_dialog(args), title, buffer, size) ? 1 : 0;
}
