// The binding files the launcher and the game rewrite (keybinds.ini, input.ini, config.ini, the other
// consoles' files): how one that is there but cannot be taken keeps the player's bytes.
//
// A file that exists but cannot be read (an I/O error, over the reader's limit, bytes that are no text) is
// never written over with the defaults. A file the launcher or the game owns whole is moved aside to
// "<name>.bad" (an older one is replaced) before anything is written, and a fresh file is made from the
// defaults; a file the game's runtime shares, and one that could not be moved, is left as it is and no
// write reaches it for the rest of the run. Either way one line on stderr says what happened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the reader does with a file it could not read, and who says so.
enum class BindingFileOwner {
    kLauncher,  // the launcher writes the whole file: set it aside
    kShared,    // the runtime keeps its own sections in it: leave it alone
    kGame,      // the game writes the whole file (its own key bindings): set it aside
};

enum class BindingFileState {
    kRead,      // text holds the file
    kMissing,   // there is no file: a write creates it
    kSetAside,  // it was moved to "<path>.bad": a write creates a new one
    kKept,      // it is left as it is: writes to it are refused
};

struct BindingFileRead {
    BindingFileState state = BindingFileState::kMissing;
    std::string text;
};

// Reads a binding file of at most max_bytes. A file that reads cleanly lifts an earlier refusal.
BindingFileRead binding_file_read(const std::string& path, std::uint64_t max_bytes, BindingFileOwner owner);

// Sets a file that was read but is not a binding file of its kind aside, as binding_file_read does with
// an unreadable one (problem: words that follow the file's name in the message, e.g. "holds no PS1 key
// bindings"). kSetAside or kKept.
BindingFileState binding_file_set_aside(const std::string& path, const char* problem,
                                        BindingFileOwner owner = BindingFileOwner::kLauncher);

// Replaces the file with text, unless it is one this run left alone; false when nothing was written, with
// the write's failure in *error (left empty for a file left alone, which was told of when it was read).
bool binding_file_write(const std::string& path, std::string_view text, std::string* error = nullptr);

// Whether the bytes can be a text file: no NUL and no other control byte than tab, line feed, carriage
// return and form feed.
bool binding_file_is_text(std::string_view bytes);
