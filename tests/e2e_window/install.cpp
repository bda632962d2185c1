/*
 * Builds a throwaway installation folder on disk, spawns the program inside it as a child process
 * and reads back what the run left there. An Install must outlive its Launch objects' runs, since
 * the executable, log and temporary folder all sit in its directory. A Launch holds a live pid
 * until the child is reaped; reaping fixes status, duration and output together. The free
 * functions then take results from the heartbeat, the save-state files and the guest's RAM.
 */
#include "install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "debug/freeze_heartbeat.h"
#include "devices/machine.h"
#include "state/boot_state.h"

extern char** environ;

namespace e2e_window {

namespace {

// The mask keeps the offset within 2 MB of RAM: 0x80180000 becomes 0x180000.
constexpr uint32_t kResultRamOffset = kResultAddress & 0x1FFFFF;
constexpr uint32_t kResultMagic = 0x544C5352u;
constexpr uint32_t kResultDone = 0x454E4F44u;
constexpr uint32_t kResultMaxValues = 256;

fs::path discs() { return tessaly_test::binary_dir() / "guest" / "e2e" / "discs"; }

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
// sign bit of an int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The game's configuration: the scene disc beside it, the program's addresses as the disc's PS-X EXE header
// gives them (the translated program itself is compiled in), and Vulkan offered.
constexpr const char* kGameToml = R"([game]
name = "Scene"
exe = "SCENE.EXE"
disc = "SCENE.cue"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x2000"
stack_base = "0x801FFF00"

[recompiler]
seeds = "seeds.toml"

[video]
offer_vulkan = true
)";

// The player's settings: straight into the game at factor 1 in a 640-pixel window, unsmoothed, with player 1
// on a gamepad.
constexpr const char* kSettingsToml = R"([launcher]
skip_launcher = true

[video]
supersampling = 1
window_width = 640
antialiasing = false
texture_filtering = "nearest"

[controller]
p1_device = "gamepad"
)";

// Errors are swallowed: a missing source simply leaves no file at the destination, and the caller
// is not told.
void copy_into(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

}  // namespace

Install::Install() : Install(tessaly_test::binary_dir() / "tessaly", "SCENE") {}

Install::Install(const fs::path& program, const std::string& disc, const std::string& game_toml, uint32_t entry)
    : exe(dir.path() / "tessaly"), entry(entry) {
    std::error_code ec;
    // A hard link is the program as built, without 50 MB of copying per run.
    fs::create_hard_link(program, exe, ec);
    // Hard links fail across file systems, for instance, so a real copy is the fallback.
    if (ec) copy_into(program, exe);
    copy_into(tessaly_test::binary_dir() / "bios" / "openbios.bin", dir.path() / "bios" / "openbios.bin");
    copy_into(tessaly_test::binary_dir() / "assets" / "tessaly.png", dir.path() / "assets" / "tessaly.png");
    copy_into(discs() / (disc + ".cue"), dir.path() / (disc + ".cue"));
    copy_into(discs() / (disc + ".bin"), dir.path() / (disc + ".bin"));
    fs::create_directories(dir.path() / "mods", ec);
    fs::create_directories(dir.path() / "cache", ec);
    std::string game = game_toml.empty() ? kGameToml : game_toml;
    const std::string stock = "disc = \"SCENE.cue\"";
    // Only the stock text is rewritten for the disc; a caller's own configuration is written
    // unchanged and must name its disc itself. The find relies on kGameToml containing this exact
    // line.
    if (game_toml.empty()) game.replace(game.find(stock), stock.size(), "disc = \"" + disc + ".cue\"");
    tessaly_test::write_text(dir.path() / "game.toml", game);
    tessaly_test::write_text(dir.path() / "settings.toml", kSettingsToml);
}

// With no diagnostics folder the error code makes the iterator empty, so the result is an empty
// list, not an exception. Sorting is needed because directory order is unspecified.
std::vector<fs::path> Install::freeze_dumps() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() / "diagnostics", ec))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0 && e.path().extension() == ".json")
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Entry 0x80010000 and slot 3 give "state_80010000_slot03.pst".
fs::path Install::slot_file(int slot) const {
    char name[64];
    std::snprintf(name, sizeof name, "state_%08X_slot%02d.pst", entry, slot);
    return dir.path() / "openbios" / name;
}

fs::path Install::thumb_file(int slot) const {
    fs::path p = slot_file(slot);
    return p.replace_extension(".thumb");
}

Launch::Launch(const Install& in, const std::vector<std::string>& args, const Environment& given, const std::string& log_name)
    : log_(in / log_name) {
    // What the program and the tools it runs (an overlay compile, say) put in the temporary folder stays in
    // the installation's own, which goes with it: nothing reaches the machine's, and nobody clearing that
    // one mid-run can pull it from under the run.
    Environment env = given;
    bool tmpdir_given = false;
    for (const auto& [name, value] : env) tmpdir_given = tmpdir_given || name == "TMPDIR";
    if (!tmpdir_given) {
        std::error_code ec;
        fs::create_directories(in / "tmp", ec);
        env.emplace_back("TMPDIR", (in / "tmp").string());
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Comparing with the "=" included keeps a replacement for PATH from also dropping a
        // variable such as PATH_EXTRA. Inherited entries are left out here so that no name appears
        // twice.
        for (const auto& [name, value] : env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp, argv{const_cast<char*>(in.exe.c_str())};
    // These pointers lead into the strings of env_text, so the vector must be complete first: a
    // later push_back could reallocate it and leave them dangling.
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, in.dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
    // duplicated from it. Sharing one open file keeps a single write position for both streams.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    started_ = now_seconds();
    // A failed spawn leaves pid_ at -1 and status_ at its initial -1, so done() is true at once
    // and wait() returns -1 without waiting.
    if (posix_spawn(&pid_, in.exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Launch::~Launch() {
    // The guard matters beyond tidiness: kill() with pid -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Launch::send_signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }

// The limit counts from the launch, not from this call: wait(600) made 250 s into a run allows 350
// s more. done() is tested before the clock, so a run that has already ended reports its real
// status even when the limit has passed.
int Launch::wait(int seconds) {
    if (pid_ <= 0) return status_;
    const double deadline = started_ + seconds;
    while (!done() && now_seconds() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        finish(kTimedOut);
    }
    return status_;
}

bool Launch::done() {
    if (pid_ <= 0) return true;
    int w = 0;
    const pid_t got = waitpid(pid_, &w, WNOHANG);
    if (got == 0) return false;
    // Death by a signal, or a waitpid error, becomes -1; only a normal exit yields its exit code.
    finish(got == pid_ && WIFEXITED(w) ? WEXITSTATUS(w) : -1);
    return true;
}

void Launch::finish(int status) {
    status_ = status;
    // Once reaped, the pid may be reused by the system, so it is forgotten here and no later
    // signal can reach an unrelated process.
    pid_ = -1;
    seconds_ = now_seconds() - started_;
    output_ = tessaly_test::read_text(log_);
}

bool skip_without_display() { return !std::getenv("DISPLAY") || !*std::getenv("DISPLAY"); }

nlohmann::json read_json(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    // With exceptions turned off, empty or half-written text gives a discarded value, which
    // presented() treats as "not yet" and reads again.
    return nlohmann::json::parse(s.str(), nullptr, false);
}

bool presented(const Install& in, uint64_t frames, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const nlohmann::json hb = read_json(in.diagnostic(kHeartbeatFile));
        if (!hb.is_discarded() && hb.value("frame_count", uint64_t{0}) >= frames) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<uint8_t> slot_section(const fs::path& slot_file, uint32_t type) {
    const std::vector<uint8_t> bytes = tessaly_test::read_file(slot_file);
    std::vector<BootStateSectionData> sections;
    if (!boot_state_read_sections(bytes.data(), bytes.size(), &sections)) return {};
    for (BootStateSectionData& s : sections)
        if (s.type == type) return std::move(s.payload);
    return {};
}

std::vector<uint32_t> result_block(const std::vector<uint8_t>& ram) {
    // This check also keeps the size subtraction below from wrapping around.
    if (ram.size() <= kResultRamOffset) return {};
    return result_block_at(ram.data() + kResultRamOffset, ram.size() - kResultRamOffset);
}

// The layout is magic, count n, n values, end mark, all little-endian words. For n = 2 the values
// lie at offsets 8 and 12 and the end mark at 16, so 20 bytes are needed. A finished block with n
// = 0 also returns an empty vector.
std::vector<uint32_t> result_block_at(const uint8_t* block, size_t size) {
    auto word = [&](uint32_t offset) { return le32(block + offset); };
    if (size < 8 || word(0) != kResultMagic) return {};
    const uint32_t n = word(4);
    // The order of the tests matters: the bound on n keeps 8 + 4 * n from overflowing, and the
    // size test precedes the read of the end mark.
    if (n > kResultMaxValues || size < 12 + 4 * size_t{n} || word(8 + 4 * n) != kResultDone) return {};
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < n; ++i) values.push_back(word(8 + 4 * i));
    return values;
}

uint32_t data_file_checksum() {
    const std::vector<uint8_t> data = tessaly_test::read_file(discs() / "DATA.BIN");
    uint32_t h = 0x811C9DC5u;
    // Both uses of h on the right take its previous value, and the arithmetic wraps at 32 bits.
    // One to three bytes left over at the end are ignored; an empty file yields the starting
    // value.
    for (size_t i = 0; i + 4 <= data.size(); i += 4) h = (h ^ le32(&data[i])) * 0x01000193u + (h >> 7);
    return h;
}

}  // namespace e2e_window
