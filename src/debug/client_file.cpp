/*
 * Turns the path in a debug request into a folder plus a path beneath it, then writes a file or
 * makes a folder there. debug_file_from_request comes first and sends its own error reply when it
 * fails. The two calls after it only fill the error text, so the reply is left to their caller.
 */
#include "debug/client_file.h"

#include <cerrno>
#include <cstdio>

#include "base/diagnostics_dir.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "platform/user_file.h"

namespace {

constexpr size_t kPathBytes = 512;

}  // namespace

// The empty path must be refused here: a null result would be assigned to a std::string below.
const char* debug_path_refusal() { return debug_client_path_error(""); }

bool debug_file_from_request(int id, const char* request, const char* key, const char* default_name, DebugFile* out) {
    char path[kPathBytes];
    if (json_get_str(request, key, path, sizeof path) && path[0]) {
        if (const char* refused = debug_client_path_error(path)) {
            debug_reply_error(id, refused);
            return false;
        }
        *out = DebugFile{"", path, path};
        return true;
    }
    if (!default_name) {
        char missing[80];
        std::snprintf(missing, sizeof missing, "missing %s", key);
        debug_reply_error(id, missing);
        return false;
    }
    char full[kDiagnosticsPathMax];
    if (!diagnostics_path(default_name, full, sizeof full)) {
        debug_reply_error(id, "no diagnostics folder for the file");
        return false;
    }
    *out = DebugFile{diagnostics_dir(), default_name, full};
    return true;
}

bool debug_file_write(const DebugFile& file, std::string_view bytes, std::string* error) {
    int err = 0;
    if (platform_write_file_beneath(file.base, file.relative, bytes, error, &err)) return true;
    // Only ELOOP, a link met on the way, has its text replaced; other failures keep the platform's
    // reason.
    if (err == ELOOP && error) *error = debug_path_refusal();
    return false;
}

bool debug_file_make_folder(const DebugFile& folder, std::string* error) {
    int err = 0;
    if (platform_make_folder_beneath(folder.base, folder.relative, error, &err)) return true;
    if (err == ELOOP && error) *error = debug_path_refusal();
    return false;
}
