/*
 * Turns a ShardSpec into C++ text, compiles each distinct text once, and copies the library to
 * where a test wants it. OverlayCache builds on this: it lays out a cache tree in a temporary
 * directory, puts each library beside its manifest, and hands the root to the loader. The helpers
 * at the end store guest words in RAM and derive manifest entries and shard specs from them. Words
 * have to be in RAM before their CRC is taken, which place does in that order.
 */
#include "shard_builder.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "cdrom/crc32.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "overlay/overlay_loader.h"

extern char** environ;

namespace fs = std::filesystem;

namespace overlay_test {

namespace {

// FNV-1a over the bytes: xor first, then multiply, wrapping modulo 2^64. The loop variable is
// unsigned so that bytes above 0x7F are not sign-extended into the hash.
uint64_t fnv64(const std::string& s) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// Starts the program directly, without a shell, so a path with blanks stays one argument. The
// pointers in argv refer to the strings in args. A child ended by a signal counts as a failure,
// like a nonzero exit.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The text is also the key build_shard caches by, so whatever changes the library has to show in
// it. The extra definitions come after s_cb and inside the extern "C" block, so they can use the
// callbacks and export plain names.
std::string shard_source(const ShardSpec& spec) {
    std::string s = "#include \"overlay/overlay_abi.h\"\n";
    s += "static const OverlayCallbacks* s_cb;\nstatic unsigned s_flushes;\n";
    s += "extern \"C\" {\n";
    s += "int overlay_abi(void) { return " + std::to_string(spec.abi) + "; }\n";
    // Presence decides, not the value: a pair id of 0 is still exported, and an empty optional
    // leaves the function out altogether.
    if (spec.pair_id) s += "uint64_t overlay_pair_id(void) { return " + std::to_string(*spec.pair_id) + "ull; }\n";
    if (spec.with_init) s += "void overlay_init(const OverlayCallbacks* cb) { s_cb = cb; }\n";
    if (spec.with_flush) s += "void overlay_flush_cycles(void) { ++s_flushes; }\n";
    s += spec.extra;
    s += "\n";
    for (const ShardFunction& f : spec.functions) {
        char name[16];
        // "func_" and eight digits take 14 bytes with the NUL, for example func_80010000.
        std::snprintf(name, sizeof name, "func_%08X", f.entry);
        s += "void " + std::string(name) + "(CPUState* ctx) {\n(void)ctx;\n" + f.body + "\n}\n";
    }
    s += "}\n";
    return s;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return.
void build_shard(const ShardSpec& spec, const fs::path& out) {
    const std::string source = shard_source(spec);
    const fs::path cache = OVERLAY_TEST_SHARD_CACHE;
    std::error_code ec;
    fs::create_directories(cache, ec);
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.so", static_cast<unsigned long long>(fnv64(source)));
    const fs::path built = cache / name;
    if (!fs::exists(built)) {
        // The process id keeps test processes that build the same source at once from writing to
        // each other's files. The final name appears only through the rename, so a library found
        // there is complete.
        const std::string tag = std::to_string(getpid());
        const fs::path src = cache / (std::string(name) + "." + tag + ".cpp");
        const fs::path tmp = cache / (std::string(name) + "." + tag + ".tmp");
        tessaly_test::write_text(src, source);
        ASSERT_TRUE(run({OVERLAY_TEST_CXX, "-std=c++20", "-shared", "-fPIC", "-O1", "-I", OVERLAY_TEST_INCLUDE, "-o",
                         tmp.string(), src.string()}))
            << "shard build failed: " << src;
        fs::rename(tmp, built);  // another process may have won the race; either build is the same
        fs::remove(src, ec);
    }
    // The test gets its own copy, so changing its permissions leaves the shared build alone.
    fs::copy_file(built, out, fs::copy_options::overwrite_existing);
}

// Each F line is followed by the R lines of that function. Range lengths are unpadded hex: 12
// bytes at 0x80010000 give "R 80010000 C".
std::string manifest_text(const std::vector<ManifestFunction>& functions, std::optional<uint64_t> pair_id,
                          const char* provenance) {
    std::string s;
    char line[96];
    if (provenance) s += std::string("# tessaly overlay provenance ") + provenance + "\n";
    if (pair_id) {
        std::snprintf(line, sizeof line, "P %016llX\n", static_cast<unsigned long long>(*pair_id));
        s += line;
    }
    for (const ManifestFunction& f : functions) {
        std::snprintf(line, sizeof line, "F %08X %08X\n", f.entry, f.crc);
        s += line;
        for (const auto& [start, len] : f.ranges) {
            std::snprintf(line, sizeof line, "R %08X %X\n", start, len);
            s += line;
        }
    }
    return s;
}

// root_ is made from dir_, which works because dir_ is declared first in the class.
OverlayCache::OverlayCache(uint32_t config_hash) : root_(dir_ / "cache"), hash_(config_hash) {
    for (const char* flavour : {"gcc", "tcc"}) {
        fs::create_directories(shard_dir(flavour));
        // Whatever the umask: the loader refuses directories that others can write.
        for (fs::path p = shard_dir(flavour); p != dir_.path(); p = p.parent_path())
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
}

fs::path OverlayCache::shard_dir(const char* flavour) const {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg10_%08x_gc%08x_f0", psx_translation_codegen_hash(), hash_);
    return root_ / game() / flavour / "win-x64" / tag;
}

fs::path OverlayCache::add(const char* flavour, const std::string& stem, const ShardSpec& spec,
                           const std::string& manifest) const {
    const fs::path dll = shard_dir(flavour) / (stem + ".dll");
    build_shard(spec, dll);
    // Whatever the umask: the loader refuses a library that others can write.
    fs::permissions(dll, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    tessaly_test::write_text(shard_dir(flavour) / (stem + ".ranges"), manifest);
    return dll;
}

void OverlayCache::init() const { overlay_loader_init(root_.c_str(), game(), hash_); }

// Setting the top bit turns a physical address into its KSEG0 one: with phys 0x10000 the third
// word goes to 0x80010008.
void put_words(uint32_t phys, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(0x80000000u | (phys + 4 * static_cast<uint32_t>(i)), words[i]);
}

int g_fake_resimulating = 0;

// The first word is addiu v0, zero, n, so n has to fit the 16-bit immediate, which the CPU
// sign-extends. The last word fills the delay slot of the jump.
std::vector<uint32_t> returns(uint32_t n) { return {0x24020000u | n, 0x03E00008u, 0u}; }

ManifestFunction place(uint32_t phys, const std::vector<uint32_t>& words) {
    put_words(phys, words);
    const uint32_t len = static_cast<uint32_t>(words.size() * 4);
    return ManifestFunction{0x80000000u | phys, ram_crc(phys, len), {{0x80000000u | phys, len}}};
}

// Only the entries are used here; CRCs and ranges matter to the manifest alone.
ShardSpec shard_of(const std::vector<ManifestFunction>& functions, std::optional<uint64_t> pair,
                   const std::string& body) {
    ShardSpec s;
    s.pair_id = pair;
    for (const ManifestFunction& f : functions) s.functions.push_back({f.entry, body});
    return s;
}

// Reads RAM directly, so phys is an offset without the KSEG0 bit.
uint32_t ram_crc(uint32_t phys, uint32_t length) { return crc32_compute(memory_get_ram_ptr() + phys, length); }

}  // namespace overlay_test
