/*
 * Produces the disc image for the first derived-disc entry of a plan by running an external delta
 * decoder, and hands back the path of the result. The patch file is hashed first; a cached image
 * with the right size and hash then ends the work early, and otherwise the decoder writes to a
 * temporary name that is renamed over the cache once its exit code, size and hash have passed. A
 * failure returns false with `out` empty and a message in *error. The time limit override is the
 * one piece of state kept between calls, and it has no lock.
 */
#include "mods/mod_derived_disc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "mods/mod_fingerprint.h"
#include "platform/child_process.h"
#include "platform/user_file.h"

namespace TessalyV4 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDecoderVariable = "TESSALY_XDELTA3";
constexpr const char* kDecoderName = "xdelta3";
constexpr const char* kSystemDecoder = "/usr/bin/xdelta3";
// A decode reads the source and writes the image once; a decoder far slower than this is stuck.
constexpr uint64_t kDecoderFloorBytesPerSecond = 2ull << 20;
// At the floor rate this minute covers 125,829,120 bytes (120 MiB); larger images get more time.
constexpr std::chrono::seconds kDecoderMinimumLimit{60};

// Zero or less means no override, because the limit is replaced only by a value above zero.
std::chrono::milliseconds s_time_limit_override{0};

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// stat follows links, so a link to a program counts. The regular-file test is needed because
// directories usually carry the execute bit too.
bool executable_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool regular_file_of_size(const fs::path& path, uint64_t size) {
    std::error_code ec;
    // file_size reports failure through ec, so a file that vanishes between the two calls gives
    // false and no exception.
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size && !ec;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Asked to decode (-d) against the source (-s), to overwrite its output (-f) and to skip its own checksum
// (-n): the output is checked here, by size and SHA-256.
std::vector<std::string> decoder_arguments(const fs::path& source, const fs::path& patch, const fs::path& output) {
    // The order matters: -s takes the argument right after it, and the two bare paths are read as
    // input, then output.
    return {"-f", "-n", "-d", "-s", source.string(), patch.string(), output.string()};
}

// Whole seconds, or milliseconds for a limit under one.
std::string limit_text(std::chrono::milliseconds limit) {
    // The division drops the remainder, so 1500 ms reads "1 s" while 999 ms reads "999 ms".
    if (limit >= std::chrono::seconds(1)) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// Serves the log alone; the child is started from the unquoted argument list.
std::string command_line(const fs::path& decoder, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(decoder.string());
    for (const std::string& a : args) line += " " + quote_windows_argument(a);
    return line;
}

}  // namespace

std::chrono::milliseconds derived_disc_time_limit(uint64_t output_size) {
    if (s_time_limit_override > std::chrono::milliseconds::zero()) return s_time_limit_override;
    // Integer division gives whole seconds: 700,000,000 bytes become 333 s, and an image under 2
    // MiB becomes 0 s, which the minimum then lifts to 60 s.
    const std::chrono::seconds scaled{output_size / kDecoderFloorBytesPerSecond};
    return std::max<std::chrono::milliseconds>(kDecoderMinimumLimit, scaled);
}

void derived_disc_set_time_limit(std::chrono::milliseconds limit) { s_time_limit_override = limit; }

fs::path derived_disc_decoder(const fs::path& program_dir, fs::path* missing) {
    // Only an absolute path counts: a bare name would be found through PATH or the working folder.
    if (const char* named = std::getenv(kDecoderVariable); named && *named) {
        // A variable that is set but unusable is no error; the search goes on with the next
        // candidate.
        const fs::path p(named);
        if (p.is_absolute() && executable_file(p)) return p;
    }
    const fs::path beside = program_dir / kDecoderName;
    if (executable_file(beside)) return beside;
    if (executable_file(kSystemDecoder)) return kSystemDecoder;
    if (missing) *missing = beside;
    return {};
}

bool materialize_derived_disc(const RuntimeMods& s, const ModResolution& plan, fs::path& out, std::string* error) {
    out.clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& d = plan.derived_discs.front();
    std::string patch_sha256;
    // The patch is hashed before the cache is looked at, so a changed or deleted patch fails the
    // call even when a good cached image exists.
    if (!sha256_file(d.patch_path, patch_sha256, nullptr) || patch_sha256 != d.patch_sha256)
        return fail(error, d.package_id + ": derived-disc patch checksum failed");

    const uint64_t output_size = uint64_t(d.output_size);
    const fs::path cache_dir = s.manager.root() / "cache";
    const fs::path cache = cache_dir / (plan.fingerprint + ".bin");
    // A cache of the right size may still be another image (a torn copy, an edit): only its hash says.
    if (regular_file_of_size(cache, output_size)) {
        // A read failure or a different hash is not reported here. Control falls through to a new
        // build, whose rename replaces the bad file.
        std::string cached_sha256;
        if (sha256_file(cache, cached_sha256, nullptr) && cached_sha256 == d.output_sha256) {
            out = cache;
            return true;
        }
    }

    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
    fs::path missing;
    // The folder that holds the mods root is taken as the program folder.
    const fs::path decoder = derived_disc_decoder(s.manager.root().parent_path(), &missing);
    if (decoder.empty())
        return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + missing.string());
    std::string source_error;
    // The decoder needs the image bytes themselves, so a cue sheet is first resolved to the file
    // it names.
    const fs::path source = raw_image_path(s.disc_path, &source_error);
    if (source.empty()) return fail(error, source_error);

    // The process id keeps two running processes from writing the same file, and sharing the
    // cache's folder lets the final step be a plain rename. The removal below clears what an
    // earlier process with the same id may have left.
    const fs::path temporary = cache_dir / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
    remove_quietly(temporary);
    std::printf("tessaly: building derived disc for %s...\n", d.package_id.c_str());
    const std::vector<std::string> args = decoder_arguments(source, d.patch_path, temporary);
    std::printf("tessaly: derived-disc decoder: %s\n", command_line(decoder, args).c_str());
    std::fflush(stdout);  // before the decoder's own lines

    const std::chrono::milliseconds limit = derived_disc_time_limit(output_size);
    const ChildRun run = platform_run_program(decoder, args, limit);
    // The outcomes are tested in this order because an exit code means something only for a child
    // that started and ended by itself.
    if (!run.started) {
        remove_quietly(temporary);
        return fail(error, "cannot start trusted xdelta3 decoder (error " + std::to_string(run.spawn_error) + ": " +
                               std::strerror(run.spawn_error) + ")");
    }
    if (run.timed_out) {
        remove_quietly(temporary);
        return fail(error, d.package_id + ": derived disc could not be built: the trusted xdelta3 decoder was "
                                          "still running after " + limit_text(limit) + " and was stopped");
    }
    if (run.exit_code != 0) {
        remove_quietly(temporary);
        return fail(error, "trusted xdelta3 decoder failed with exit code " + std::to_string(run.exit_code));
    }
    // The size test costs almost nothing and spares hashing a truncated image.
    if (!regular_file_of_size(temporary, output_size)) {
        remove_quietly(temporary);
        return fail(error, d.package_id + ": derived disc has the wrong output size");
    }
    std::string output_sha256;
    if (!sha256_file(temporary, output_sha256, nullptr) || output_sha256 != d.output_sha256) {
        remove_quietly(temporary);
        return fail(error, d.package_id + ": derived disc checksum failed");
    }
    // The rename replaces an old cache in one step; a reader never finds the name missing.
    std::string publish_error;
    if (!platform_publish_user_path(temporary, cache, &publish_error)) {
        remove_quietly(temporary);
        return fail(error, "cannot publish derived-disc cache: " + publish_error);
    }
    std::printf("tessaly: cached derived disc %s\n", cache.c_str());
    out = cache;
    return true;
}

std::string quote_windows_argument(std::string_view text) {
    // Text without blanks or quotes is returned as it is, backslashes included.
    if (text.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand for themselves.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

}  // namespace TessalyV4
