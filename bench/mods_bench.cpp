// The mod system's file work, each figure the best of REPEATS runs in a scratch folder:
//   manifest   read_manifest of one package with 1,000 literal patches, and its TOML parse alone (ms)
//   payload    read_manifest of one package with a 64 MiB overlay: read and hashed (MB/s)
//   scan       a mods folder of 200 packages of 3 versions each, every manifest with 2 features, 4 options,
//              a constraint and 10 patches (ms)
//   resolve    the plan of 50 enabled packages of 100 patches each, conflict pass and fingerprint included (ms)
//   sha256     sha256_disc_image of the scene disc's raw image and of its CHD (decoded frames), in MB/s of frames
//   dispatch   the mod runtime's dispatch hook once the entry was handled, with a plan and without mods (ns)
//   sector     the sector hook on cooked and raw Form 1 reads: patching off, and on with 1,000 disc writes
//              spread over 4,000 sectors (ns a read)
//   derived    a derived disc of the scene's raw image decoded by xdelta3, checked and cached (ms)
//   install    a 64 MiB deflated archive installed as a package (ms, MB/s of unpacked bytes), and the
//              archives' own inflater beside zlib's on its stream (MB/s of output); an archive whose
//              manifest.toml is 10 MB of 330,000 features, refused (ms)
//   caps       read_manifest of the costliest manifests the size and value caps let through, and of two
//              past them (ms, and how far a process that reads one once rises above the bench's memory, MB)
//
//   bench_mods [REPEATS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cdrom/psx_sha256.h"
#include "config/toml_file.h"
#include "mods/mod_files.h"
#include "mods/mod_fingerprint.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_text.h"
#include "mods/mod_zip.h"

#if defined(BENCH_HAVE_LIBZIP)
#include <zip.h>
#include <zlib.h>
#endif

namespace fs = std::filesystem;
using namespace TessalyV4;

namespace {

// Creates the parent folders, so callers can name a path in a folder that does not exist yet.
// Binary mode keeps the bytes as given, which the hashes in the manifests depend on. The temporary
// stream closes at the end of the statement, so the file can be read as soon as this returns.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Best wall time of `repeats` runs, in seconds.
double best_of(int repeats, const std::function<void()>& run) {
    // The start value is larger than a real run, so the first run replaces it; repeats must be at
    // least 1, which main ensures. The minimum is kept because other load on the machine can only
    // add time.
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The text ends inside a feature table, so whatever is appended must open a table of its own. The
// patches and the overlay that main appends name the feature "core" declared here.
const char* kHeader =
    "format_version = 5\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
    "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd\"\n"
    "[[feature]]\nid = \"core\"\nname = \"Core\"\n";

// Each call fills a fresh ModPackage, so repeated runs do the same work. A failed read ends the
// process, as otherwise an early error would pass for a very fast run.
void read_or_die(const fs::path& manifest) {
    ModPackage pkg;
    std::string error;
    if (!ModPackageManager::read_manifest(manifest, pkg, &error)) {
        std::fprintf(stderr, "bench_mods: %s\n", error.c_str());
        std::exit(1);
    }
}

// Returns true or does not return at all, so timed callers need no check of their own. The disc
// path may be empty, as in bench_runtime_hooks, which feeds its sectors by hand.
bool commit_or_die(const fs::path& disc) {
    std::string error;
    if (mod_runtime_commit(disc, &error)) return true;
    std::fprintf(stderr, "bench_mods: commit: %s\n", error.c_str());
    std::exit(1);
}

// The order matters: mod_runtime_initialize takes the mods folder that the manager's set_enabled
// then works on, and the short circuit skips enabling after a failure. The message printed is thus
// that of the step that failed.
void initialize_or_die(const fs::path& mods_root, const std::string& enable) {
    std::string error;
    if (!mod_runtime_initialize(mods_root, "GAME", 0x80010000, "", &error) ||
        !mod_runtime_state().manager.set_enabled(enable, true, &error)) {
        std::fprintf(stderr, "bench_mods: %s\n", error.c_str());
        std::exit(1);
    }
}

// Nanoseconds a call of `call(i)` over `calls` calls, best of `repeats` (the loop inlines the call).
template <typename Call>
double ns_per_call(int repeats, uint64_t calls, const Call& call) {
    // Unlike best_of, this takes the callable as a template parameter: an indirect call through
    // std::function would be a visible share of a figure of a few nanoseconds.
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < calls; ++i) call(i);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Seconds for the whole loop become nanoseconds a call: 0.2 s over 100,000,000 calls is 2 ns.
    // The loop's own cost is included.
    return best * 1e9 / double(calls);
}

// The steps build on each other through the runtime's shared state: dispatch is timed before a
// plan is committed, then with the plan applied, and the sector hook after that, first off and
// then on. Reordering them changes what the figures mean.
void bench_runtime_hooks(int repeats, const fs::path& root) {
    const fs::path mods = root / "runtime";
    std::string text = "format_version = 1\nid = \"hooks\"\nversion = \"1.0.0\"\nname = \"H\"\n[[target]]\ngame_id = \"*\"\n"
                       "[[patch]]\ntarget = \"main_exe\"\naddress = 2147553280\nexpected = \"00\"\nreplace = \"01\"\n";
    constexpr int kDiscWrites = 1000, kSectorSpan = 4000;
    // A write falls in every fourth sector, at byte 16 of its user data. For i = 3 the offset is 3
    // * 4 * 2048 + 16 = 24592, which is sector 12, byte 16.
    for (int i = 0; i < kDiscWrites; ++i)
        text += "[[patch]]\ntarget = \"disc_user\"\noffset = " + std::to_string(uint64_t(i) * (kSectorSpan / kDiscWrites) * 2048 + 16) +
                "\nexpected = \"00\"\nreplace = \"01\"\n";
    write(mods / "packages" / "hooks" / "1.0.0" / "manifest.toml", text);

    constexpr uint64_t kDispatches = 100'000'000;
    volatile uint32_t sink = 0;
    initialize_or_die(mods, "hooks");
    // The addresses cycle through 1024 words from 0x80020000 to 0x80020FFC and so never hit the
    // entry 0x80010000. The package is enabled but not yet committed, which makes this the figure
    // without mods.
    const double bare_ns = ns_per_call(repeats, kDispatches, [&](uint64_t i) { mod_runtime_on_dispatch(uint32_t(0x80020000 + 4 * (i & 1023))); });
    commit_or_die("");
    mod_runtime_on_dispatch(0x80010000);  // the entry: the plan is applied once
    const double handled_ns = ns_per_call(repeats, kDispatches, [&](uint64_t i) { mod_runtime_on_dispatch(uint32_t(0x80020000 + 4 * (i & 1023))); });
    std::printf("dispatch hook after the entry: %.2f ns with a plan, %.2f ns without mods\n", handled_ns, bare_ns);

    // Zero sectors: every write's guard holds, so patching stays on for the whole run.
    uint8_t cooked[2048] = {}, raw[2352] = {};
    // Bytes 15 and 18 are the mode and submode of a raw CD sector; they mark the buffer as Mode 2
    // Form 1, the kind of sector that has 2048 bytes of user data.
    raw[15] = 2;     // Mode 2
    raw[18] = 0x08;  // Form 1 data
    constexpr uint64_t kReads = 4'000'000;
    // Byte 16 is put back to zero after each read. Left at 01, it would fail the guard "00" of the
    // next sector that has a write. The volatile sink makes the patched byte count as used, so the
    // compiler cannot drop the read.
    const auto read_cooked = [&](uint64_t i) {
        mod_runtime_patch_disc_sector(uint32_t(i % kSectorSpan), 0, cooked, 2048);
        sink = sink + cooked[16];
        cooked[16] = 0;
    };
    // User data of a raw Mode 2 sector starts at byte 24, after 12 bytes of sync, 4 of header and
    // 8 of subheader, so the patched byte is number 40 here.
    const auto read_raw = [&](uint64_t i) {
        mod_runtime_patch_disc_sector(uint32_t(i % kSectorSpan), 1, raw, 2352);
        sink = sink + raw[24 + 16];
        raw[24 + 16] = 0;
    };
    // The flag is cleared by hand for the first pair of figures. They must come before patching is
    // enabled for the second pair.
    mod_runtime_state().disc_patches_enabled = false;
    const double off_cooked = ns_per_call(repeats, kReads, read_cooked), off_raw = ns_per_call(repeats, kReads, read_raw);
    mod_runtime_enable_disc_patches();
    const double on_cooked = ns_per_call(repeats, kReads, read_cooked), on_raw = ns_per_call(repeats, kReads, read_raw);
    // Looked at once after the loops, so the check costs the figures nothing. A rejected disc
    // would make the two "on" figures meaningless.
    if (mod_runtime_state().disc_rejected) {
        std::fprintf(stderr, "bench_mods: a disc guard failed\n");
        std::exit(1);
    }
    std::printf("sector hook, cooked / raw Form 1 read: off %.1f / %.1f ns, on with 1000 disc writes %.1f / %.1f ns\n",
                off_cooked, off_raw, on_cooked, on_raw);
}

#if defined(E2E_SCENE_CUE)
// Makes its own input: alters the stock image, has xdelta3 encode the difference, and describes
// the result in a manifest. The runtime then has to rebuild the altered image from the stock disc
// and the delta.
void bench_derived_disc(int repeats, const fs::path& root) {
    const fs::path stock = fs::path(E2E_SCENE_CUE).replace_extension(".bin");
    std::ifstream in(stock, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Changes one byte in every 4096. XOR with a non-zero value changes the byte whatever it was,
    // so the differences spread over the whole image while its size stays the same.
    for (size_t i = 0; i < image.size(); i += 4096) image[i] = char(image[i] ^ 0x5A);
    const fs::path mods = root / "derived", version = mods / "packages" / "dd" / "1.0.0";
    write(root / "altered.bin", image);
    fs::create_directories(version);
    const std::string command = "xdelta3 -e -f -s '" + stock.string() + "' '" + (root / "altered.bin").string() + "' '" +
                                (version / "disc.vcdiff").string() + "'";
    // Without a working xdelta3 this figure is left out and the benchmark goes on, unlike the
    // other failures here, which end the process.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench_mods: xdelta3 could not make the delta\n");
        return;
    }
    std::ifstream delta_in(version / "disc.vcdiff", std::ios::binary);
    const std::string delta((std::istreambuf_iterator<char>(delta_in)), std::istreambuf_iterator<char>());
    // Can only be written now, since it holds the hash of the finished delta as well as the size
    // and hash of the altered image.
    write(version / "manifest.toml",
          "format_version = 1\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"D\"\n[[target]]\ngame_id = \"*\"\n"
          "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" + fingerprint_text(delta) + "\"\noutput_size = " +
              std::to_string(image.size()) + "\noutput_sha256 = \"" + fingerprint_text(image) + "\"\n");
    initialize_or_die(mods, "dd");
    // Removing the cache before each commit forces a full build every time. The last run leaves
    // its result behind, and the next measurement relies on finding it.
    const double build_s = best_of(repeats, [&] {
        fs::remove_all(mods / "cache");
        commit_or_die(E2E_SCENE_CUE);
    });
    const double reuse_s = best_of(repeats, [&] { commit_or_die(E2E_SCENE_CUE); });
    std::printf("derived disc of %zu bytes: built in %.1f ms, the cache taken in %.2f ms\n", image.size(), build_s * 1e3,
                reuse_s * 1e3);
}
#endif

#if defined(BENCH_HAVE_LIBZIP)
// A manifest of `n` features, "[[feature]]" and two keys each.
std::string features_manifest(int n) {
    std::string text = "format_version = 5\nid = \"big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\ngame_id = \"*\"\n";
    for (int i = 0; i < n; ++i) text += "[[feature]]\nid = \"f" + std::to_string(i) + "\"\nname = \"F\"\n";
    return text;
}

// Peak resident memory, in MB, of a child process that reads the manifest once (none: reads nothing).
double peak_mb_reading(const fs::path& manifest) {
    // A child is used because peak memory is a high-water mark that never falls: measured in this
    // process, each figure would include the largest one before it. The child starts with the
    // parent's memory, so callers subtract the figure for an empty path.
    const pid_t child = fork();
    if (child == 0) {
        ModPackage pkg;
        if (!manifest.empty()) ModPackageManager::read_manifest(manifest, pkg, nullptr);
        // Leaves without exit handlers or flushing stdio; the child holds a copy of the parent's
        // unwritten output, which would otherwise be printed twice.
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
    // Linux reports ru_maxrss in KiB, so 51,200 becomes 50.
    return double(usage.ru_maxrss) / 1024;
}

void bench_manifest_caps(int repeats, const fs::path& root) {
    const std::string head = "format_version = 5\nid = \"big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\ngame_id = \"*\"\n";
    const size_t values = kModTomlLimits.max_values - 8;  // the head's own marks
    // The 16 spare bytes make room for the key, the quotes and the newline around the string.
    // These take 5, so the text of the one-string shape ends 11 bytes under the cap. The shape
    // with keys and a string needs keys to be shorter than this value, or the subtraction would
    // wrap.
    const size_t bytes = kModTomlLimits.max_bytes - head.size() - 16;
    std::string tables, keys, line_work;
    for (size_t i = 0; i < values; ++i) tables += "[t" + std::to_string(i) + "]\n";
    for (size_t i = 0; i < values; ++i) keys += "k" + std::to_string(i) + "=1\n";
    // Lines of 11,000 bytes and about 5,500 values each, up to the line-work cap.
    for (uint64_t work = 0, i = 0; work + 11'000ull * 5'500 <= kModTomlLimits.max_line_work; work += 11'000ull * 5'500, ++i) {
        // The first line is 5 bytes of opening, 5,495 times ",1" and a closing bracket: 10,996
        // bytes with 5,496 numbers. That is just under the 11,000 by 5,500 the loop charges for
        // it, 60.5 million, so the sum stays within the cap.
        line_work += "x" + std::to_string(i) + "=[1";
        for (int v = 0; v < 5'495; ++v) line_work += ",1";
        line_work += "]\n";
    }
    const struct {
        const char* what;
        std::string text;
    } shapes[] = {
        {"32,768 empty tables", head + tables},
        {"32,768 keys and a string to 2 MiB", head + keys + "s=\"" + std::string(bytes - keys.size(), 'a') + "\"\n"},
        {"one 2 MiB string", head + "s=\"" + std::string(bytes, 'a') + "\"\n"},
        {"long lines of many values to the line cap", head + line_work},
        {"1,024 features (the feature cap)", features_manifest(1024)},
        {"20,000 features, 0.7 MB (refused: values)", features_manifest(20'000)},
        {"330,000 features, 10 MB (refused: size)", features_manifest(330'000)},
    };
    // Taken after all the texts above were built, so that their memory is part of the baseline and
    // drops out of every difference.
    const double baseline = peak_mb_reading({});
    for (const auto& shape : shapes) {
        const fs::path manifest = root / "caps" / "manifest.toml";
        write(manifest, shape.text);
        // The result is ignored on purpose: the last two shapes are meant to be refused, and the
        // time to the refusal is their figure.
        const double s = best_of(repeats, [&] {
            ModPackage pkg;
            ModPackageManager::read_manifest(manifest, pkg, nullptr);
        });
        std::printf("manifest at the caps, %s (%.2f MB): %.1f ms, peak %.0f MB above the bench's own\n", shape.what,
                    shape.text.size() / 1e6, s * 1e3, peak_mb_reading(manifest) - baseline);
    }
}

// Text-like bytes that deflate about 3:1.
std::string compressible(size_t n) {
    std::string out;
    out.reserve(n);
    // The seed of this xorshift generator must not be zero, or it would yield nothing but zeros.
    // Being fixed, it gives the same text in every run.
    uint32_t x = 2463534242u;
    static const char* words[] = {"sector ", "overlay ", "guard ", "patch ", "vblank ", "plan ", "disc ", "\n"};
    while (out.size() < n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The three lowest bits choose one of the eight words; two other bits add a digit after
        // about a quarter of them, so the text does not repeat too regularly.
        out += words[x & 7];
        if ((x >> 8 & 3) == 0) out += char('0' + (x >> 12) % 10);
    }
    // The last word may run past n; this cuts the text to the exact length.
    out.resize(n);
    return out;
}

void bench_install(int repeats, const fs::path& root) {
    constexpr size_t kPayloadBytes = 64u << 20;
    const std::string payload = compressible(kPayloadBytes);
    const std::string manifest = "format_version = 5\nid = \"big\"\nversion = \"1.0.0\"\nname = \"Big\"\n[[target]]\ngame_id = \"*\"\n";
    const fs::path archive = root / "big.zip";
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        std::fprintf(stderr, "bench_mods: libzip error %d\n", err);
        std::exit(1);
    }
    // The zip source only refers to the buffer, and libzip reads it in zip_close. The manifest and
    // the payload must therefore stay alive and unchanged until then.
    zip_file_add(z, "manifest.toml", zip_source_buffer(z, manifest.data(), manifest.size(), 0), 0);
    const zip_int64_t big = zip_file_add(z, "data/payload.bin", zip_source_buffer(z, payload.data(), payload.size(), 0), 0);
    // Level 6 is also used for the stream made with zlib further down, which stands for this
    // entry.
    zip_set_file_compression(z, zip_uint64_t(big), ZIP_CM_DEFLATE, 6);
    // The archive is written only here, so most errors show up at this call and not while adding
    // the entries.
    if (zip_close(z) != 0) {
        std::fprintf(stderr, "bench_mods: cannot write the archive\n");
        std::exit(1);
    }
    const fs::path mods = root / "installs";
    // Each run starts with an empty folder and a new manager, so no run meets the package
    // installed by the one before. Deleting the old installation is part of the measured time.
    const double install_s = best_of(repeats, [&] {
        fs::remove_all(mods);
        ModPackageManager m(mods);
        std::string error;
        if (!m.install_archive(archive, nullptr, nullptr, &error)) {
            std::fprintf(stderr, "bench_mods: install: %s\n", error.c_str());
            std::exit(1);
        }
    });
    std::printf("install of a 64 MiB deflated archive (%.1f MiB): %.0f ms, %.0f MB/s\n",
                double(fs::file_size(archive)) / (1 << 20), install_s * 1e3, kPayloadBytes / install_s / 1e6);

    // The payload's stream as the archive holds it.
    z_stream s{};
    // A negative window size selects raw deflate, without zlib's header and checksum, which is how
    // a ZIP entry holds its data. The inflateInit2 call below must use the same -15.
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can have, so the single deflate call can
    // finish the stream; it is cut to the true length afterwards.
    std::vector<uint8_t> stream(deflateBound(&s, payload.size()));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
    s.avail_in = uInt(payload.size());
    s.next_out = stream.data();
    s.avail_out = uInt(stream.size());
    deflate(&s, Z_FINISH);
    stream.resize(s.total_out);
    deflateEnd(&s);
    ModBytes ours;
    const double ours_s = best_of(repeats, [&] {
        if (!inflate_raw(stream.data(), stream.size(), payload.size(), ours)) {
            std::fprintf(stderr, "bench_mods: the inflater refused zlib's stream\n");
            std::exit(1);
        }
    });
    std::vector<uint8_t> theirs(payload.size());
    const double zlib_s = best_of(repeats, [&] {
        z_stream i{};
        inflateInit2(&i, -15);
        i.next_in = stream.data();
        i.avail_in = uInt(stream.size());
        i.next_out = theirs.data();
        i.avail_out = uInt(theirs.size());
        // The output buffer holds the entire payload, so one call must reach the end of the
        // stream; another result means the data did not decode.
        if (inflate(&i, Z_FINISH) != Z_STREAM_END) std::exit(1);
        inflateEnd(&i);
    });
    std::printf("inflate of that payload: own %.0f MB/s, zlib %.0f MB/s\n", payload.size() / ours_s / 1e6,
                payload.size() / zlib_s / 1e6);

    // The archive of a 10 MB manifest of 330,000 features is refused.
    const std::string huge = features_manifest(330'000);
    const fs::path refused = root / "features.zip";
    z = zip_open(refused.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // The chain opens, adds and closes in that order and stops at the first failure. As above,
    // huge must live until zip_close has read it.
    if (!z || zip_file_add(z, "manifest.toml", zip_source_buffer(z, huge.data(), huge.size(), 0), 0) < 0 || zip_close(z) != 0) {
        std::fprintf(stderr, "bench_mods: cannot write the archive\n");
        std::exit(1);
    }
    // Success and failure are reversed here: an installation that works ends the benchmark. The
    // first run also clears away the package left by the install figure.
    const double refuse_s = best_of(repeats, [&] {
        fs::remove_all(mods);
        ModPackageManager m(mods);
        if (m.install_archive(refused, nullptr, nullptr, nullptr)) {
            std::fprintf(stderr, "bench_mods: the 330,000-feature package was installed\n");
            std::exit(1);
        }
    });
    std::printf("install of a 10 MB manifest of 330,000 features (refused): %.0f ms\n", refuse_s * 1e3);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number counts as 0 and is raised to 1, so best_of gets at least one run.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The process id keeps the folders of two runs at the same time apart.
    const fs::path root = fs::temp_directory_path() / ("tessaly-mods-bench-" + std::to_string(getpid()));

    std::string patches = kHeader;
    // Each patch covers 4 bytes and the addresses are 8 apart, so none overlap: the second is at
    // 0x80010008 and the last at 0x80011F38.
    for (int i = 0; i < 1000; ++i)
        patches += "[[patch]]\nfeature = \"core\"\ntarget = \"main_exe\"\naddress = " + std::to_string(0x80010000 + 8 * i) +
                   "\nexpected = \"00000000\"\nreplace = \"01020304\"\n";
    const fs::path many = root / "many" / "manifest.toml";
    write(many, patches);
    const double manifest_s = best_of(repeats, [&] { read_or_die(many); });
    // Times the parser on the same file, so the difference from the figure above is what
    // read_manifest does beyond parsing.
    const double parse_s = best_of(repeats, [&] { (void)parse_toml_file(many); });
    std::printf("manifest of 1000 patches: %.2f ms (TOML parse alone %.2f ms)\n", manifest_s * 1e3, parse_s * 1e3);

    constexpr size_t kPayloadBytes = 64u << 20;
    std::string payload(kPayloadBytes, '\0');
    // The product is formed before the shift, and the lowest 8 bits are stored: byte 0 is 0x00 and
    // byte 1 is 0xBB. The content is the same in every run.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 2654435761u >> 13);
    uint8_t digest[32];
    // The manifest must carry the hash of exactly these bytes, so it is computed before the
    // payload is released below.
    psx_sha256_compute(payload.data(), payload.size(), digest);
    write(root / "big" / "pay.bin", payload);
    const fs::path big = root / "big" / "manifest.toml";
    write(big, std::string(kHeader) + "[[overlay]]\nfeature = \"core\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"pay.bin\"\n"
                                     "sha256 = \"" + psx_sha256_hex(digest) + "\"\n");
    // Gives up the 64 MiB copy before the timing, as the reader loads the overlay from the file.
    payload.clear();
    payload.shrink_to_fit();
    const double payload_s = best_of(repeats, [&] { read_or_die(big); });
    std::printf("manifest with a 64 MiB overlay: %.1f ms, %.0f MB/s\n", payload_s * 1e3, kPayloadBytes / payload_s / 1e6);

    // 600 manifests of a few dozen lines each.
    const fs::path mods = root / "mods";
    // The three versions of a package lie in folders under one id, so the 600 manifests form 200
    // packages, the number the scan is checked against.
    for (int p = 0; p < 200; ++p) {
        for (int v = 0; v < 3; ++v) {
            const std::string id = "package-" + std::to_string(p), version = "1." + std::to_string(v) + ".0";
            std::string text = "format_version = 4\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"P\"\n"
                               "[[target]]\ngame_id = \"*\"\n"
                               "[[feature]]\nid = \"core\"\nname = \"Core\"\n[[feature]]\nid = \"extra\"\nname = \"Extra\"\n";
            for (const char* o : {"a", "b", "c", "d"})
                text += std::string("[[option]]\nfeature = \"core\"\nid = \"") + o +
                        "\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 1\n";
            text += "[[constraint]]\nfeature = \"core\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n";
            for (int i = 0; i < 10; ++i)
                text += "[[patch]]\nfeature = \"core\"\ntarget = \"main_exe\"\naddress = " + std::to_string(0x80010000 + 4 * i) +
                        "\nexpected = \"0000\"\nreplace_from = {option = \"a\", encoding = \"u8\"}\n";
            write(mods / "packages" / id / version / "manifest.toml", text);
        }
    }
    ModPackageManager manager(mods);
    std::string scan_error;
    const double scan_s = best_of(repeats, [&] {
        // The same manager scans every time, so the count also shows that a repeated scan replaces
        // the earlier result and does not add to it.
        if (!manager.scan(&scan_error) || manager.packages().size() != 200) {
            std::fprintf(stderr, "bench_mods: scan: %s\n", scan_error.c_str());
            std::exit(1);
        }
    });
    std::printf("scan of 200 packages x 3 versions: %.1f ms\n", scan_s * 1e3);

    // 50 legacy packages, each with 100 literal patches of its own address range.
    const fs::path planned = root / "planned";
    // Packages start 0x1000 bytes apart and use 100 * 8 = 800 bytes each, so their patches do not
    // meet; the last package starts at 0x80041000. The conflict pass has to look at them all and
    // finds nothing to reject.
    for (int p = 0; p < 50; ++p) {
        const std::string id = "plan-" + std::to_string(p);
        std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n";
        for (int i = 0; i < 100; ++i)
            text += "[[patch]]\ntarget = \"main_exe\"\naddress = " + std::to_string(0x80010000 + 0x1000 * p + 8 * i) +
                    "\nexpected = \"00000000\"\nreplace = \"01020304\"\n";
        write(planned / "packages" / id / "1.0.0" / "manifest.toml", text);
    }
    ModPackageManager plans(planned);
    if (!plans.scan(&scan_error)) {
        std::fprintf(stderr, "bench_mods: scan: %s\n", scan_error.c_str());
        return 1;
    }
    // Errors are not reported here; a package that stayed disabled would leave the plan short of
    // its writes, which the check below catches.
    for (const auto& [id, versions] : plans.packages()) plans.set_enabled(id, true, nullptr);
    const double resolve_s = best_of(repeats, [&] {
        const ModResolution plan = plans.resolve("GAME", "", std::string(64, 'd'));
        // 50 packages of 100 patches must give 5000 writes. Without the count, a plan that lost
        // some would look faster.
        if (!plan.ok || plan.writes.size() != 5000) {
            std::fprintf(stderr, "bench_mods: resolve: %s\n", plan.errors.empty() ? "writes missing" : plan.errors[0].c_str());
            std::exit(1);
        }
    });
    std::printf("resolve of 50 packages x 100 patches: %.2f ms\n", resolve_s * 1e3);

#if defined(E2E_SCENE_CUE) && defined(E2E_SCENE_CHD)
    for (const char* image : {E2E_SCENE_CUE, E2E_SCENE_CHD}) {
        std::string sha, error;
        const double s = best_of(repeats, [&] {
            if (!sha256_disc_image(image, sha, &error)) {
                std::fprintf(stderr, "bench_mods: %s\n", error.c_str());
                std::exit(1);
            }
        });
        // Both images are rated by the size of the raw .bin, since the CHD is hashed as decoded
        // frames. Its own compressed size would make the rate look too low.
        const double bytes = static_cast<double>(fs::file_size(fs::path(E2E_SCENE_CUE).replace_extension(".bin")));
        std::printf("sha256_disc_image %s: %.1f ms, %.0f MB/s\n", fs::path(image).filename().c_str(), s * 1e3, bytes / s / 1e6);
    }
    bench_derived_disc(repeats, root);
#endif
    // This and the derived disc figure use the same runtime state; each first initialises it with
    // a mods folder of its own.
    bench_runtime_hooks(repeats, root);
    bench_manifest_caps(repeats, root);
#if defined(BENCH_HAVE_LIBZIP)
    bench_install(repeats, root);
#endif

    fs::remove_all(root);
    return 0;
}
