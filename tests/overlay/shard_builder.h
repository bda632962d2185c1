// Overlay shards for the tests: C++ sources in the shape the external tool chain emits, built into shared
// objects with the project's compiler (a build is kept by the hash of its source, so the test processes
// share it), beside manifests the tests write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace overlay_test {

struct ShardFunction {
    uint32_t entry;    // KSEG0 entry address: the export is func_<ENTRY>
    std::string body;  // statements over `CPUState* ctx` and `const OverlayCallbacks* s_cb`
};

struct ShardSpec {
    int abi = 21;
    std::optional<uint64_t> pair_id;
    std::vector<ShardFunction> functions;
    std::string extra;  // more definitions at file scope (C linkage), before the functions
    bool with_init = true;
    bool with_flush = true;
};

std::string shard_source(const ShardSpec& spec);
// Builds the source into a shared object at out (copied from the shared build when it exists).
void build_shard(const ShardSpec& spec, const std::filesystem::path& out);

// One manifest function: entry, CRC and ranges (start, length).
struct ManifestFunction {
    uint32_t entry;
    uint32_t crc;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
std::string manifest_text(const std::vector<ManifestFunction>& functions, std::optional<uint64_t> pair_id = {},
                          const char* provenance = nullptr);

// The overlay cache of one test: root/game/<flavour>/win-x64/<this build's tag>.
class OverlayCache {
public:
    explicit OverlayCache(uint32_t config_hash = 0x1234ABCD);
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path shard_dir(const char* flavour) const;
    const char* game() const { return "SLUS_TEST"; }
    uint32_t config_hash() const { return hash_; }
    // Writes <dir>/<stem>.dll and <stem>.ranges; returns the library's path.
    std::filesystem::path add(const char* flavour, const std::string& stem, const ShardSpec& spec,
                              const std::string& manifest) const;
    void init() const;

private:
    tessaly_test::TempDir dir_;
    std::filesystem::path root_;
    uint32_t hash_;
};

// The rollback's re-simulation flag as the loader sees it (psx_netplay_is_resimulating).
extern int g_fake_resimulating;

// li v0, n; jr ra; nop
std::vector<uint32_t> returns(uint32_t n);
// Stores the words at a physical RAM address and describes them as one manifest function.
ManifestFunction place(uint32_t phys, const std::vector<uint32_t>& words);
// A shard with one native function per manifest function, each running body.
ShardSpec shard_of(const std::vector<ManifestFunction>& functions, std::optional<uint64_t> pair = {},
                   const std::string& body = "ctx->gpr[2] = 7; ctx->pc = 0;");

// Guest code in RAM: words stored through the bus at a physical address, and the CRC of a range as the loader computes it.
void put_words(uint32_t phys, const std::vector<uint32_t>& words);
uint32_t ram_crc(uint32_t phys, uint32_t length);

}  // namespace overlay_test
