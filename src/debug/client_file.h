// The files debug commands write. A path the client names is relative to the working folder, holds no
// ".." or control character, and is reached without following a symbolic link at any step (a link on the
// way, or in the file's place, is refused with the same message as a path that leaves the folder); a
// command the client names no path for writes its default name into the diagnostics folder.
#pragma once

#include <string>
#include <string_view>

struct DebugFile {
    std::string base;      // the folder the path is beneath: "" (the working folder) or the diagnostics folder
    std::string relative;  // the path beneath it
    std::string shown;     // what the reply names: the client's path, or the default file's full path
};

// The file under the request's key; without the key (or with an empty value), default_name in the
// diagnostics folder (no default name: "missing <key>"). False after replying the refusal.
bool debug_file_from_request(int id, const char* request, const char* key, const char* default_name, DebugFile* out);
// Writes bytes to the file; false with the text to reply: the path refusal for a link, else the reason.
bool debug_file_write(const DebugFile& file, std::string_view bytes, std::string* error);
// The refusal of a path that would leave the working folder, whatever gave it away.
const char* debug_path_refusal();
// Makes the folder the file names (a debug command that writes a folder of files); false with the text to
// reply, as debug_file_write.
bool debug_file_make_folder(const DebugFile& folder, std::string* error);
