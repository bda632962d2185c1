/*
 * Runs small timed actions, such as quitting or writing a PNG, at chosen vblanks or at chosen
 * passes of a pause. A script text is parsed into steps, each checked against the table of verbs,
 * and the main loops then report their vblank, pass and phase to have matching steps run. Verbs
 * must therefore be registered before the script that uses them is parsed. Steps, verbs, picture
 * sources and the quit flag share one static state, and a quit is only noted there for the caller
 * to act on.
 */
#include "frontend/script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <stb_image_write.h>

#include "platform/user_file.h"

namespace {

constexpr uint64_t kScriptFileMaxBytes = 1 << 20;

// Declared ahead because the verb table inside ScriptState names these functions, while their
// bodies need s_script.
void run_quit(const ScriptStep&);
void run_png(const ScriptStep& step);
void run_window(const ScriptStep& step);
bool check_nothing(const std::string& argument, std::string* error) {
    if (argument.empty()) return true;
    *error = "takes no argument";
    return false;
}
bool check_file_name(const std::string& argument, std::string* error) {
    if (!argument.empty()) return true;
    *error = "needs a file name";
    return false;
}

struct ScriptState {
    std::vector<ScriptVerb> verbs = {{"quit", check_nothing, run_quit},
                                     {"png", check_file_name, run_png},
                                     {"window", check_file_name, run_window}};
    std::vector<ScriptStep> steps;
    bool quit_requested = false;
    ScriptPictureSource picture = nullptr, window_picture = nullptr;
};
ScriptState s_script;

void run_quit(const ScriptStep&) { s_script.quit_requested = true; }

// The preset message stands when there is no source or it delivers nothing; script_write_png
// replaces it with its own reason. A failure is only printed, and the script goes on.
void write_picture(const ScriptStep& step, ScriptPictureSource source) {
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    std::string error = "no picture is presented";
    if (source && source(&pixels, &w, &h) && script_write_png(step.argument, pixels, w, h, &error))
        std::printf("tessaly: script: picture of vblank %u written to %s\n", step.vblank, step.argument.c_str());
    else
        std::fprintf(stderr, "tessaly: script: cannot write the picture of vblank %u: %s\n", step.vblank,
                     error.c_str());
}

void run_png(const ScriptStep& step) { write_picture(step, s_script.picture); }
void run_window(const ScriptStep& step) { write_picture(step, s_script.window_picture); }

// The pointer goes into a vector that registering a verb can reallocate, so use it at once and do
// not store it.
const ScriptVerb* find_verb(const std::string& name) {
    for (const ScriptVerb& v : s_script.verbs)
        if (name == v.name) return &v;
    return nullptr;
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

void append_png_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

// A verb of the same name is replaced in place. Steps keep the name and look it up when they run,
// so a replacement also applies to steps already parsed, without its check being run on them.
void script_register_verb(const ScriptVerb& verb) {
    for (ScriptVerb& v : s_script.verbs) {
        if (std::string(v.name) == verb.name) {
            v = verb;
            return;
        }
    }
    s_script.verbs.push_back(verb);
}

bool script_parse(const std::string& text, std::string* error) {
    // The old steps go first and the new ones are stored only after the whole text has passed, so
    // a failed parse leaves no steps. error must not be null.
    s_script.steps.clear();
    std::vector<ScriptStep> steps;
    std::string piece;
    int number = 0;
    auto take = [&](const std::string& raw) {
        const std::string s = trimmed(raw);
        if (s.empty() || s[0] == '#') return true;
        // Blank pieces and comments are not counted: in "# intro;120 png a.png;;300 quit" the quit
        // is step 2. A semicolon ends a comment as well.
        ++number;
        auto fail = [&](const std::string& why) {
            *error = "step " + std::to_string(number) + " (\"" + s + "\"): " + why;
            return false;
        };
        size_t i = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        // Nine digits at most keep the number within 32 bits, so strtoul cannot overflow here.
        if (i == 0 || i > 9) return fail("does not start with a vblank number");
        ScriptStep step;
        step.vblank = static_cast<uint32_t>(std::strtoul(s.substr(0, i).c_str(), nullptr, 10));
        if (step.vblank == 0) return fail("vblanks count from 1");
        // "120.2 png held.png" means pass 2 of the pause at vblank 120. A dot without digits is
        // refused.
        if (i < s.size() && s[i] == '.') {
            const size_t from = ++i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            if (i == from || i - from > 9) return fail("names no pass of the pause after its vblank");
            step.pause_pass = static_cast<uint32_t>(std::strtoul(s.substr(from, i - from).c_str(), nullptr, 10));
            if (step.pause_pass == 0) return fail("pause passes count from 1");
        }
        const std::string rest = trimmed(s.substr(i));
        const size_t space = rest.find_first_of(" \t");
        step.verb = rest.substr(0, space);
        // The argument keeps its inner blanks: "60 png my shot.png" names the file "my shot.png".
        // A file name cannot contain a semicolon, as that ends the step.
        step.argument = space == std::string::npos ? "" : trimmed(rest.substr(space));
        const ScriptVerb* verb = find_verb(step.verb);
        if (!verb) return fail(step.verb.empty() ? "names no verb" : "unknown verb \"" + step.verb + "\"");
        std::string why;
        // The check's words follow the verb: "5 quit now" fails with step 1 ("5 quit now"): quit
        // takes no argument.
        if (verb->check && !verb->check(step.argument, &why)) return fail(step.verb + " " + why);
        steps.push_back(step);
        return true;
    };
    for (char c : text) {
        if (c == ';' || c == '\n') {
            if (!take(piece)) return false;
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last step needs no separator after it.
    if (!take(piece)) return false;
    s_script.steps = std::move(steps);
    return true;
}

bool script_load_from_env(std::string* error) {
    const char* v = std::getenv("TESSALY_SCRIPT");
    // An unset or empty variable is no error and leaves the current steps alone.
    if (!v || !*v) return true;
    std::string text = v;
    // A leading '@' names a file to read instead. Its contents go straight to the parser, so an
    // '@' inside it is not followed.
    if (text[0] == '@') {
        std::string contents, why;
        if (!platform_read_regular_file(text.substr(1), kScriptFileMaxBytes, &contents, &why)) {
            *error = why;
            return false;
        }
        text = contents;
    }
    return script_parse(text, error);
}

// Registered verbs and picture sources stay.
void script_reset() {
    s_script.steps.clear();
    s_script.quit_requested = false;
}

bool script_active() { return !s_script.steps.empty(); }

void script_run_vblank(uint32_t vblank, ScriptPhase phase) { script_run_pause_pass(vblank, 0, phase); }

void script_run_pause_pass(uint32_t vblank, uint32_t pass, ScriptPhase phase) {
    for (const ScriptStep& step : s_script.steps) {
        // Both numbers must match exactly: a step whose vblank or pass is never reported is
        // skipped, not caught up. Matching steps run in script order within one phase. A verb must
        // not parse or reset the script from its run, as this loop is walking the steps.
        if (step.vblank != vblank || step.pause_pass != pass) continue;
        const ScriptVerb* verb = find_verb(step.verb);
        if (verb && verb->phase == phase) verb->run(step);
    }
}

bool script_quit_requested() { return s_script.quit_requested; }

bool script_uses_verb(const char* verb) {
    for (const ScriptStep& step : s_script.steps)
        if (step.verb == verb) return true;
    return false;
}

void script_set_picture_source(ScriptPictureSource source) { s_script.picture = source; }

bool script_write_presented_picture(const std::string& path, std::string* error) {
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    if (!s_script.picture || !s_script.picture(&pixels, &w, &h)) {
        *error = "no picture is presented";
        return false;
    }
    return script_write_png(path, pixels, w, h, error);
}
void script_set_window_picture_source(ScriptPictureSource source) { s_script.window_picture = source; }

bool script_write_png(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                      std::string* error) {
    // Widening to size_t before multiplying keeps large sizes from wrapping at 32 bits. Surplus
    // pixels are ignored.
    if (width == 0 || height == 0 || pixels.size() < static_cast<size_t>(width) * height) {
        *error = "the picture is empty";
        return false;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        // Drops the top byte and stores red, green, blue: 0xFF112233 becomes 11 22 33 in hex.
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    std::string png;
    // Encodes into memory first, so an encoder failure never touches the target file.
    if (!stbi_write_png_to_func(append_png_bytes, &png, static_cast<int>(width), static_cast<int>(height), 3,
                                rgb.data(), static_cast<int>(width) * 3)) {
        *error = "the PNG encoder failed";
        return false;
    }
    return platform_write_user_file(path, png, error);
}
