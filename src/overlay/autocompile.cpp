/*
 * Runs the configured compile command as a child process and loads the libraries it announces
 * while it is still working. A request starts the child and two threads: one reads the output and
 * queues announced paths, the other prepares those libraries one at a time. Each poll then commits
 * at most one prepared library, and ends the run once the state is done. All of it shares s_ac,
 * whose lock guards the queues, the output and the counters. A run that fails in any respect makes
 * the next request wait longer.
 */
#include "overlay/autocompile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "overlay/overlay_backend.h"
#include "overlay/overlay_clock.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/child_process.h"

namespace {

constexpr size_t kCommandMax = 4095;
constexpr size_t kPathMax = 511;
constexpr size_t kTailBytes = 8192;
// The longest output line kept; the 1024th character marks the line as overflowing.
constexpr size_t kLineMax = 1023;
constexpr size_t kPublishedPathMax = 767;
constexpr size_t kReasonMax = 599;
constexpr size_t kChunkBytes = 1024;
constexpr uint32_t kMaxConsecutiveFails = 31;
// Doubling from 1000 ms meets this limit at the tenth failure in a row, where 512000 is cut to
// 300000.
constexpr uint64_t kMaxBackoffMs = 300000;
constexpr int kPrepareAttempts = 3;
constexpr const char* kPublishedTag = "PSX_SHARD_PUBLISHED ";
constexpr const char* kResultTag = "PSX_SHARD_RESULT";

// A request moves idle to running, the prepare thread moves running to done, and the poll or the
// shutdown goes back to idle.
enum RunState { kIdle = 0, kRunning = 1, kDone = 2 };

// In the raw queue only the path is set. In the ready queue the entry also holds a prepared shard,
// which has to be either committed or discarded.
struct Publication {
    OverlayPreparedShard* prepared = nullptr;
    std::string path;
};

struct RunResult {
    // Tells a run that reported zeros from one that reported nothing.
    bool seen = false;
    uint32_t ok = 0, failed = 0, skipped = 0;
};

struct PublishStats {
    // Each of these three makes the whole run count as failed when it is not zero, even if the
    // command exits with 0.
    uint32_t malformed = 0, failed_loads = 0, dropped = 0;
    uint32_t ready = 0, ready_high = 0, preparing = 0;
    bool commit_in_progress = false;
    uint32_t prepare_count = 0, prepare_fail = 0, prepare_retry = 0, prepare_giveup = 0;
    uint64_t last_us = 0, max_us = 0, total_us = 0;
};

struct Autocompile {
    std::string command, working_dir, cache_dir, capture_path;
    std::vector<std::string> argv;  // the command cut into arguments
    std::atomic<int> state{kIdle};
    uint32_t runs = 0, fails = 0, rescans = 0, consecutive_fails = 0;
    // Zero means that no wait is pending.
    uint64_t retry_at_ms = 0;
    std::atomic<int> last_exit{-1};
    RunResult result;
    // Adds up over runs, while result is cleared at each start.
    uint32_t failed_total = 0;
    std::string degraded;
    bool reported_broken = false;

    // The output lock guards everything below it and the publication statistics.
    bool initialised = false;
    std::mutex lock;
    std::condition_variable wake;
    // The last bytes of raw output, for the warning, the status object and the late search for a
    // result.
    std::string tail;
    std::string line;
    bool line_overflow = false;
    std::deque<Publication> raw, ready;
    PublishStats pub;
    // input_done means no more paths will come, so the prepare thread ends once raw is empty; stop
    // makes it leave at once.
    bool input_done = false, stop = false;
    ChildProcess child;  // the running command; forgotten by the watch thread once it ended

    std::thread watch, prepare;
    // A process that ends without the shutdown (an exit from anywhere) leaves the threads to the system.
    ~Autocompile() {
        if (watch.joinable()) watch.detach();
        if (prepare.joinable()) prepare.detach();
    }
};

Autocompile s_ac;

// -1 until the first search of PATH, then the remembered 0 or 1.
int s_toolchain = -1;

void set_degraded(const std::string& reason) {
    // The first reason stays, so a configuration problem is not covered by the run failures that
    // follow from it.
    if (s_ac.degraded.empty()) s_ac.degraded = reason.substr(0, kReasonMax);
}

// ---- the result line ----

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An unsigned number as the C library reads one for %u: optional white space and sign, digits.
bool read_number(const std::string& s, size_t* at, uint32_t* out) {
    size_t i = *at;
    while (i < s.size() && blank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t digits = i;
    // Arithmetic wraps at 32 bits: "4294967296" reads as 0 and "-1" as 4294967295.
    uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10u + static_cast<uint32_t>(s[i++] - '0');
    // Without digits neither the position nor the output has been touched.
    if (i == digits) return false;
    *out = negative ? 0u - v : v;
    *at = i;
    return true;
}

bool expect(const std::string& s, size_t* at, const char* text) {
    const size_t n = std::strlen(text);
    // When less text remains than is expected, the comparison is unequal, so a cut line fails
    // here. The position moves only on a match.
    if (s.compare(*at, n, text) != 0) return false;
    *at += n;
    return true;
}

void skip_blanks(const std::string& s, size_t* at) {
    while (*at < s.size() && blank(s[*at])) ++*at;
}

// What may stand between the tokens after the three numbers.
bool separator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// ---- launching and the back-off ----

void report_broken_once() {
    // The warning appears at the third failure in a row and then not again until the reset.
    if (s_ac.reported_broken || s_ac.consecutive_fails <= 2) return;
    s_ac.reported_broken = true;
    const int last_exit = s_ac.last_exit.load();
    char reason[700];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native "
                  "code, so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in "
                  "game.toml: every path in it must resolve from the process working directory.",
                  s_ac.consecutive_fails, last_exit);
    set_degraded(reason);
    std::string tail;
    {
        // This takes the lock, which is not recursive, so fail_run must be called without holding
        // it. The copy also keeps the printing outside the lock.
        std::lock_guard<std::mutex> lock(s_ac.lock);
        tail = s_ac.tail.size() > kTailBytes - 1 ? s_ac.tail.substr(s_ac.tail.size() - (kTailBytes - 1)) : s_ac.tail;
    }
    if (tail.empty()) tail = "    (no output captured)\n";
    std::printf("tessaly: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                "  Last compiler output:\n%s%s",
                s_ac.consecutive_fails, last_exit, tail.c_str(), tail.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
}

// A failed launch or run: the next start waits 1 s, 2 s, 4 s ... up to 300 s.
void fail_run() {
    ++s_ac.fails;
    // The count before this failure selects the wait: 0 gives 1 s, 3 gives 8 s and 8 gives 256 s.
    const uint32_t c = s_ac.consecutive_fails;
    uint64_t wait = kMaxBackoffMs;
    // The count stops at 31, so the shift is at most 30 and 1000 << 30 still fits in 64 bits.
    if (c <= 30) {
        ++s_ac.consecutive_fails;
        wait = std::min<uint64_t>(1000ull << c, kMaxBackoffMs);
    }
    s_ac.retry_at_ms = overlay_clock_ms() + wait;
    report_broken_once();
}

void free_publications_locked() {
    // Only ready entries own a prepared shard; raw ones are just paths. The caller holds the lock.
    for (Publication& p : s_ac.ready) overlay_loader_discard_prepared(p.prepared);
    s_ac.raw.clear();
    s_ac.ready.clear();
    s_ac.pub.ready = 0;
}

// ---- the watch thread: the command's output ----

void end_of_line_locked() {
    std::string& l = s_ac.line;
    uint32_t ok, failed, skipped;
    const size_t tag = std::strlen(kPublishedTag);
    // A line that is too long counts as malformed whatever it contained, since its kept beginning
    // could pass for a complete message.
    if (s_ac.line_overflow) {
        ++s_ac.pub.malformed;
    } else if (autocompile_parse_result_line(l, &ok, &failed, &skipped)) {
        // A later result line replaces an earlier one.
        s_ac.result = RunResult{true, ok, failed, skipped};
    } else if (l.size() > tag && l.compare(0, tag, kPublishedTag) == 0) {
        // The tag is 20 characters long, so an announcement is accepted up to 787 characters.
        // Lines that are neither result nor announcement are ignored here.
        if (l.size() - tag > kPublishedPathMax) {
            ++s_ac.pub.malformed;
        } else {
            // An exception leaving the thread function would end the process, so a path that finds
            // no memory is counted as dropped instead.
            try {
                s_ac.raw.push_back(Publication{nullptr, l.substr(tag)});
                s_ac.wake.notify_all();
            } catch (const std::bad_alloc&) {
                ++s_ac.pub.dropped;
            }
        }
    }
    l.clear();
    s_ac.line_overflow = false;
}

void feed_locked(const char* data, size_t n) {
    // A line may arrive over several reads, so its beginning stays in s_ac.line between calls.
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // Dropping carriage returns lets lines ending in CR LF match like those ending in LF.
        if (c == '\r') continue;
        if (c == '\n') {
            end_of_line_locked();
        } else if (s_ac.line.size() < kLineMax) {
            s_ac.line += c;
        } else {
            s_ac.line_overflow = true;
        }
    }
    // The tail takes the bytes as they came, carriage returns included.
    s_ac.tail.append(data, n);
    if (s_ac.tail.size() > kTailBytes) s_ac.tail.erase(0, s_ac.tail.size() - kTailBytes);
}

// Works on its own copy of the child, so clearing s_ac.child does not take away the descriptor or
// the pid used here.
void watch_main(ChildProcess child) {
    char chunk[kChunkBytes];
    for (;;) {
        const ssize_t n = ::read(child.output_fd, chunk, sizeof chunk);
        // A signal interrupting the read is no end of output. A true end or another error leaves
        // the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Locked once per chunk and not during the read, which may block for as long as the
        // command is silent.
        std::lock_guard<std::mutex> lock(s_ac.lock);
        feed_locked(chunk, static_cast<size_t>(n));
    }
    platform_child_close_output(&child);
    // The command is forgotten before it is reaped, so that shutdown never signals a reused pid.
    platform_child_wait_exit(child);
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        // Text after the last newline is an unfinished message and counts as malformed. It is
        // still in the tail, where the poll can look for a result.
        if (!s_ac.line.empty() || s_ac.line_overflow) {
            ++s_ac.pub.malformed;
            s_ac.line.clear();
            s_ac.line_overflow = false;
        }
        if (s_ac.child.pid == child.pid) s_ac.child = ChildProcess{};
    }
    // Stored before input_done is set, so the exit code is in place by the time the state can
    // become done.
    s_ac.last_exit.store(platform_child_wait(&child));
    std::lock_guard<std::mutex> lock(s_ac.lock);
    s_ac.input_done = true;
    s_ac.wake.notify_all();
}

// ---- the publish-prepare thread: libraries are loaded here, in the order they were announced ----

uint64_t now_us() {
    // The steady clock keeps the measured durations right when the system time is changed.
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void prepare_main() {
    std::unique_lock<std::mutex> lock(s_ac.lock);
    for (;;) {
        // A new path is taken only after the previous library has been picked up and its commit
        // has ended, so preparing and committing never overlap. An empty raw queue lets the thread
        // go on only at the end of the output.
        s_ac.wake.wait(lock, [] {
            if (s_ac.stop) return true;
            if (s_ac.raw.empty()) return s_ac.input_done;
            return s_ac.ready.empty() && !s_ac.pub.commit_in_progress;
        });
        if (s_ac.stop) return;
        if (s_ac.raw.empty()) {
            // The run is done here and not in the watch thread, because paths may still be queued
            // when the output ends.
            s_ac.state.store(kDone);
            return;
        }
        Publication p = std::move(s_ac.raw.front());
        s_ac.raw.pop_front();
        // The path has left raw but is not yet in ready; this count shows that it is still being
        // worked on while the lock is released.
        ++s_ac.pub.preparing;
        // Loading without the lock lets the watch thread keep emptying the pipe; a full pipe would
        // stall the command.
        lock.unlock();
        OverlayPreparedShard* prepared = nullptr;
        uint64_t took = 0;
        for (int attempt = 0; attempt < kPrepareAttempts; ++attempt) {
            if (attempt > 0) {
                {
                    std::lock_guard<std::mutex> l(s_ac.lock);
                    // Leaving here keeps prepared null. The path is then counted as failed, and
                    // the next wait returns because of stop.
                    if (s_ac.stop) break;
                    ++s_ac.pub.prepare_retry;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const uint64_t t0 = now_us();
            prepared = overlay_loader_prepare_published(p.path.c_str());
            // Covers the latest attempt only, without the pauses or the attempts before it.
            took = now_us() - t0;
            if (prepared) break;
        }
        lock.lock();
        --s_ac.pub.preparing;
        ++s_ac.pub.prepare_count;
        s_ac.pub.last_us = took;
        s_ac.pub.max_us = std::max(s_ac.pub.max_us, took);
        s_ac.pub.total_us += took;
        if (!prepared) {
            ++s_ac.pub.prepare_fail;
            ++s_ac.pub.prepare_giveup;
            ++s_ac.pub.failed_loads;
            s_ac.wake.notify_all();
            // A library that fails all its attempts does not hold up those after it, but its
            // failed load fails the run.
            continue;
        }
        // The stop came during the load, so this thread still owns the shard and discards it,
        // after releasing the lock.
        if (s_ac.stop) {
            lock.unlock();
            overlay_loader_discard_prepared(prepared);
            return;
        }
        s_ac.wake.wait(lock, [] { return s_ac.stop || s_ac.ready.empty(); });
        p.prepared = prepared;
        s_ac.ready.push_back(std::move(p));
        // Only this thread adds to ready, and only when it is empty, so the count is 0 or 1.
        s_ac.pub.ready = 1;
        s_ac.pub.ready_high = std::max<uint32_t>(s_ac.pub.ready_high, 1);
        s_ac.wake.notify_all();
    }
}

void join_threads() {
    // Both threads take the output lock before they end, so joining while holding it would
    // deadlock. The joinable tests allow repeated calls.
    if (s_ac.prepare.joinable()) s_ac.prepare.join();
    if (s_ac.watch.joinable()) s_ac.watch.join();
}

std::string shard_dir_for_backend() {
    char dir[overlay_detail::kPathCap];
    // The tcc backend has its own directory; any other choice uses the gcc one.
    overlay_detail::shard_dir(overlay_backend_active() == kOverlayBackendTcc ? "tcc" : "gcc", dir, sizeof dir);
    return dir;
}

// ---- configuration checks ----

// The working directory's view of a relative path: where the command will look for it.
std::string resolve_in_working_dir(const std::string& token) {
    // A leading slash or backslash, or a drive such as "C:\", makes a path absolute. Without a
    // working directory a relative path is left as it is.
    const bool absolute = (!token.empty() && (token[0] == '/' || token[0] == '\\')) ||
                          (token.size() > 2 && token[1] == ':' && (token[2] == '\\' || token[2] == '/'));
    if (absolute || s_ac.working_dir.empty()) return token;
    return s_ac.working_dir + "/" + token;
}

void report_interpreter(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return;
    const std::string token = argv[0].substr(0, 259);
    std::string found;
    // A name with a slash is looked up as a path from the working directory; a bare name is
    // searched for as a program.
    if (token.find('/') != std::string::npos) {
        const std::string p = resolve_in_working_dir(token);
        if (::access(p.c_str(), X_OK) == 0) found = p;
    } else {
        found = platform_find_program(token);
    }
    if (found.empty() || found.size() > 259) {
        set_degraded("overlay autocompile interpreter \"" + token +
                     "\" does not resolve on PATH; every compile run will fail and overlay execution will stay in the "
                     "interpreter.");
        std::printf("tessaly: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every compile "
                    "run will fail.\n",
                    token.c_str());
        std::fflush(stdout);
        return;
    }
    std::printf("tessaly: overlay autocompile interpreter: %s\n", found.c_str());
    const size_t slash = found.find_last_of('/');
    if (slash == std::string::npos) return;
    // The kind of interpreter is judged by the runtime library lying next to it, and the first one
    // found ends the check.
    for (const char* lib : {"msys-2.0.dll", "cygwin1.dll"}) {
        const std::string beside = found.substr(0, slash) + "/" + lib;
        if (::access(beside.c_str(), F_OK) != 0) continue;
        set_degraded("overlay autocompile interpreter \"" + found + "\" is an MSYS2/Cygwin build (" + lib +
                     " beside it); it crashes under the job spawn before producing output, so every compile fails "
                     "with no diagnostics. Use \"py -3 ...\" in [runtime] overlay_autocompile_cmd.");
        std::printf("tessaly: WARNING: that interpreter is an MSYS2/Cygwin build (%s beside it).\n"
                    "  Cygwin-runtime processes crash under the autocompile job spawn before producing output,\n"
                    "  so every overlay compile will fail with no diagnostics. Use the Windows Python launcher\n"
                    "  instead: overlay_autocompile_cmd = \"py -3 ...\" in game.toml.\n",
                    lib);
        std::fflush(stdout);
        return;
    }
}

// The value of --flag in the arguments: "--flag value", "--flag=value" or "--flag = value".
std::string flag_value(const std::vector<std::string>& argv, const std::string& flag) {
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.compare(0, flag.size(), flag) != 0) continue;
        std::string rest = a.substr(flag.size());
        size_t next = i + 1;
        // Text other than "=" right after the flag means a longer flag that merely begins the
        // same, so the search goes on.
        if (!rest.empty() && rest[0] != '=') continue;
        while (rest.empty() && next < argv.size() && argv[next] == "=") ++next;
        if (rest.empty() && next < argv.size()) rest = argv[next];
        // Removes the sign from "--flag=value" and also from the pair "--flag" "=value". A value
        // made of nothing but signs becomes empty.
        rest.erase(0, rest.find_first_not_of('='));
        return rest.substr(0, 259);
    }
    return {};
}

void check_path_args(const std::vector<std::string>& argv) {
    for (const char* flag : {"--recompiler", "--runtime-include"}) {
        const std::string token = flag_value(argv, flag);
        // A flag that is absent or empty is not checked.
        if (token.empty()) continue;
        const std::string resolved = resolve_in_working_dir(token);
        struct stat st {};
        if (::stat(resolved.c_str(), &st) == 0) continue;
        // Only the first reason is kept for the status, though each missing path prints its own
        // warning.
        set_degraded(std::string("overlay autocompile cannot start: ") + flag + " \"" + token +
                     "\" does not exist (resolved to \"" + resolved +
                     "\"). Every compile will fail and overlay execution will stay in the interpreter. Fix the path in "
                     "[runtime] overlay_autocompile_cmd, or build the recompiler where it points.");
        std::printf("tessaly: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                    "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                    "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                    "console.\n",
                    flag, token.c_str(), resolved.c_str());
        std::fflush(stdout);
    }
}

// ---- the status object ----

struct JsonOut {
    char* buf;
    size_t size;
    // Counts the characters the whole text needs, also those that no longer fit, so a caller can
    // learn the size required.
    size_t len = 0;
    void raw(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i, ++len)
            if (len + 1 < size) buf[len] = s[i];
    }
    void text(const char* s) { raw(s, std::strlen(s)); }
    void num(const char* key, unsigned long long v) {
        char b[96];
        // The key brings its own leading comma, so a number can only follow another member.
        raw(b, static_cast<size_t>(std::snprintf(b, sizeof b, ",\"%s\":%llu", key, v)));
    }
    // The escaped text, at most limit characters of output.
    void escaped(const std::string& s, size_t limit) {
        std::string out;
        // The unsigned type matters: as signed values, bytes from 0x80 up would be negative and
        // print with extra digits.
        for (unsigned char c : s) {
            char e[8];
            if (c == '"' || c == '\\') {
                e[0] = '\\';
                e[1] = static_cast<char>(c);
                e[2] = 0;
            } else if (c == '\n') {
                std::strcpy(e, "\\n");
            } else if (c == '\t') {
                std::strcpy(e, "\\t");
            } else if (c == '\r') {
                continue;
            } else if (c < 0x20 || c >= 0x80) {
                std::snprintf(e, sizeof e, "\\u%04x", c);
            } else {
                e[0] = static_cast<char>(c);
                e[1] = 0;
            }
            // Tested with the whole escape, so a sequence is never cut in the middle: with a limit
            // of 10 and 8 characters written, a six-character escape is left out.
            if (out.size() + std::strlen(e) > limit) break;
            out += e;
            if (out.size() >= limit) break;
        }
        raw(out.data(), out.size());
    }
};

const char* state_name(int s) { return s == kRunning ? "running" : s == kDone ? "done" : "idle"; }

}  // namespace

// ---- the result line ----

bool autocompile_parse_result_line(const std::string& s, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    size_t at = 0;
    // Numbers are collected here and copied out only when the whole line is accepted, so a refused
    // line leaves the caller's values alone.
    uint32_t v[3];
    if (!expect(s, &at, kResultTag)) return false;
    const char* keys[3] = {"ok=", "failed=", "skipped="};
    for (int k = 0; k < 3; ++k) {
        // Blanks before a key are skipped but not required, and the order of the three keys is
        // fixed.
        skip_blanks(s, &at);
        if (!expect(s, &at, keys[k]) || !read_number(s, &at, &v[k])) return false;
    }
    // Only NAME=DIGITS tokens may follow, each ended by a blank or the end.
    for (;;) {
        const size_t before = at;
        while (at < s.size() && separator(s[at])) ++at;
        if (at == s.size()) break;
        // No separator was passed, so the previous token ran on: "skipped=1x" is refused, while
        // "skipped=1 ms=250" is accepted.
        if (at == before) return false;
        const size_t name = at;
        while (at < s.size() && name_char(s[at])) ++at;
        if (at == name || at == s.size() || s[at] != '=') return false;
        const size_t digits = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == digits) return false;
    }
    *ok = v[0];
    *failed = v[1];
    *skipped = v[2];
    return true;
}

bool autocompile_parse_late_result(const std::string& output, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    // The last tag in the text wins. Unlike the line reader, this also finds a result in the
    // middle of a line or without a final newline.
    const size_t at = output.rfind(kResultTag);
    if (at == std::string::npos) return false;
    const size_t lf = output.find('\n', at);
    std::string text = output.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    // Text past 255 characters is cut before parsing, and a token broken by the cut can make the
    // line fail.
    if (text.size() > 255) text.resize(255);
    return autocompile_parse_result_line(text, ok, failed, skipped);
}

// ---- the provider ----

namespace {
const CodeProvider kGccProvider{"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                autocompile_poll_main};
std::atomic<const CodeProvider*> s_active_provider{&kGccProvider};
}  // namespace

const CodeProvider* code_provider_active() { return s_active_provider.load(); }

void code_provider_set_for_testing(const CodeProvider* provider) {
    // Null puts the built-in provider back. The pointer is stored as given, so a test's provider
    // has to stay alive while it is active.
    s_active_provider.store(provider ? provider : &kGccProvider);
}

void code_provider_init(const char* backend, int gcc_toolchain_available) {
    (void)overlay_backend_resolve(backend, gcc_toolchain_available);
    s_active_provider.store(&kGccProvider);
}

void autocompile_configure(const char* command, const char* working_dir) {
    // Zero and the maximum are a start position and a length, so a longer command is cut to its
    // first 4095 characters.
    const std::string text(command ? command : "", 0, kCommandMax);
    autocompile_configure_argv(platform_split_command(text), working_dir);
    // Set last, because the call above rebuilt the text from its arguments joined by single
    // blanks.
    s_ac.command = text;
}

void autocompile_configure_argv(const std::vector<std::string>& argv, const char* working_dir) {
    s_ac.argv = argv;
    s_ac.command.clear();
    for (const std::string& a : argv) s_ac.command += (s_ac.command.empty() ? "" : " ") + a;
    s_ac.working_dir.assign(working_dir ? working_dir : "", 0, kPathMax);
    // Set even for an empty command; polling and shutdown do nothing until this is true.
    s_ac.initialised = true;
    if (s_ac.argv.empty()) return;
    report_interpreter(s_ac.argv);
    check_path_args(s_ac.argv);
}

void autocompile_set_cache_paths(const char* cache_dir, const char* capture_path) {
    s_ac.cache_dir.assign(cache_dir ? cache_dir : "", 0, kPathMax);
    s_ac.capture_path.assign(capture_path ? capture_path : "", 0, kPathMax);
}

int autocompile_configured() { return s_ac.argv.empty() ? 0 : 1; }

// Done counts as busy too, so no new run can start before the poll has wound up the last one.
int autocompile_busy() { return s_ac.state.load() != kIdle ? 1 : 0; }

int autocompile_request() {
    if (s_ac.argv.empty() || s_ac.state.load() != kIdle) return 0;
    // A refusal during the back-off changes nothing and is not counted as a failure.
    if (s_ac.retry_at_ms && overlay_clock_ms() < s_ac.retry_at_ms) return 0;
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        if (s_ac.pub.preparing || s_ac.pub.commit_in_progress) return 0;
        // Leftover shards are discarded before the statistics are cleared, so a new run starts
        // without entries from an earlier one.
        free_publications_locked();
        s_ac.pub = PublishStats{};
        s_ac.input_done = s_ac.stop = false;
        s_ac.line.clear();
        s_ac.line_overflow = false;
        s_ac.tail.clear();
        s_ac.result = RunResult{};
    }
    s_ac.last_exit.store(-1);
    join_threads();

    ChildProcessSpec spec;
    spec.argv = s_ac.argv;
    // An empty path is left out of the environment, so the command does not see the variable set
    // to an empty value.
    if (!s_ac.cache_dir.empty()) spec.env.emplace_back("PSX_OVERLAY_CACHE_DIR", s_ac.cache_dir);
    if (!s_ac.capture_path.empty()) spec.env.emplace_back("PSX_OVERLAY_CAPTURES", s_ac.capture_path);
    spec.env.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    spec.env.emplace_back("PSX_OVERLAY_FLAVOR", "0");
    // Worked out at each start, so a change of backend takes effect with the next run.
    spec.env.emplace_back("PSX_OVERLAY_SHARD_DIR", shard_dir_for_backend());
    spec.cwd = s_ac.working_dir;
    spec.capture_output = true;
    spec.lower_priority = true;
    // With a group of its own, the command can be killed together with the processes it started.
    spec.own_group = true;
    spec.die_with_parent = true;
    ChildProcess child;
    std::string error;
    if (!platform_child_spawn(spec, &child, &error)) {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        // With no output to show, the launch error takes its place in the warning and the status.
        s_ac.tail = error + "\n";
    }
    // Decides by the pid, so a launch that gave no process is treated as a failed run and starts
    // the back-off.
    if (child.pid <= 0) {
        fail_run();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        // Stored before the watch thread starts, since that thread compares pids to know which
        // command to forget.
        s_ac.child = child;
    }
    // Has to precede the threads: a very short run could reach done at once, and storing running
    // afterwards would cover it for good.
    s_ac.state.store(kRunning);
    ++s_ac.runs;
    try {
        s_ac.prepare = std::thread(prepare_main);
        s_ac.watch = std::thread(watch_main, child);
    } catch (const std::system_error&) {
        // Killed before the wait, which could otherwise last as long as the whole compile.
        platform_child_kill(child);
        platform_child_close_output(&child);
        platform_child_wait(&child);
        {
            std::lock_guard<std::mutex> lock(s_ac.lock);
            s_ac.child = ChildProcess{};
            // The prepare thread may already be waiting for output that no one will read, so it
            // must be told to stop before it is joined.
            s_ac.stop = true;
            s_ac.wake.notify_all();
        }
        if (s_ac.prepare.joinable()) s_ac.prepare.join();
        s_ac.state.store(kIdle);
        fail_run();
        return 0;
    }
    return 1;
}

void autocompile_poll_main() {
    if (!s_ac.initialised) return;
    Publication p;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        if (!s_ac.ready.empty()) {
            p = std::move(s_ac.ready.front());
            s_ac.ready.pop_front();
            s_ac.pub.ready = 0;
            // Set under the same lock that empties ready, so the prepare thread sees no moment in
            // which it could start on the next library.
            s_ac.pub.commit_in_progress = true;
            have = true;
        }
    }
    if (have) {
        // Runs without the lock, so the watch thread can go on reading during the commit.
        const int registered = overlay_loader_commit_published(p.prepared);
        std::lock_guard<std::mutex> lock(s_ac.lock);
        // A library that registers nothing counts as a failed load and so fails the run.
        if (registered <= 0) ++s_ac.pub.failed_loads;
        s_ac.pub.commit_in_progress = false;
        s_ac.wake.notify_all();
        ++s_ac.rescans;
    }
    if (s_ac.state.load() != kDone) return;
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        // The run is wound up only when nothing is queued, being prepared or being committed;
        // otherwise a later poll does it.
        if (!s_ac.raw.empty() || !s_ac.ready.empty() || s_ac.pub.preparing || s_ac.pub.commit_in_progress) return;
    }
    join_threads();
    RunResult r;
    PublishStats pub;
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        // Falls back to the tail when no complete result line was seen. These numbers are
        // reported, but an unfinished last line has already been counted as malformed and still
        // fails the run.
        if (!s_ac.result.seen) {
            uint32_t ok, failed, skipped;
            if (autocompile_parse_late_result(s_ac.tail, &ok, &failed, &skipped))
                s_ac.result = RunResult{true, ok, failed, skipped};
        }
        r = s_ac.result;
        pub = s_ac.pub;
    }
    if (r.seen) s_ac.failed_total += r.failed;
    s_ac.state.store(kIdle);
    overlay_loader_rescan();
    ++s_ac.rescans;
    // An exit code of 0 is not enough: without a result line, or with one failed shard or one lost
    // announcement, the back-off applies.
    const bool ok = r.seen && r.failed == 0 && pub.malformed == 0 && pub.failed_loads == 0 && pub.dropped == 0 &&
                    s_ac.last_exit.load() == 0;
    if (ok) {
        // One good run ends the back-off, so the next failure waits 1 s again.
        s_ac.consecutive_fails = 0;
        s_ac.retry_at_ms = 0;
    } else {
        fail_run();
    }
}

int autocompile_shutdown() {
    if (!s_ac.initialised) return 0;
    // Read before anything is stopped, so the caller learns what state the shutdown interrupted.
    const int found = s_ac.state.load();
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        s_ac.stop = true;
        s_ac.wake.notify_all();
        // Under the lock: the watch thread forgets the command before it reaps it, so this pid is still its.
        // The whole process group goes, so nothing the command started keeps the pipe open.
        platform_child_kill(s_ac.child);
    }
    join_threads();
    {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        // Freed after the join, when the prepare thread can no longer add a shard.
        free_publications_locked();
    }
    s_ac.state.store(kIdle);
    return found;
}

int autocompile_status_json(char* buf, size_t size) {
    // Writes through a counter that may pass the end of the buffer, so a size of 0 can be used to
    // ask for the length.
    JsonOut o{buf, size};
    o.text("{\"degraded\":");
    o.text(s_ac.degraded.empty() ? "0" : "1");
    o.text(",\"degraded_reason\":\"");
    o.escaped(s_ac.degraded, 712);
    o.text("\",\"configured\":");
    o.text(s_ac.argv.empty() ? "0" : "1");
    o.text(",\"state\":\"");
    o.text(state_name(s_ac.state.load()));
    o.text("\"");
    o.num("runs", s_ac.runs);
    o.num("fails", s_ac.fails);
    o.num("rescans", s_ac.rescans);
    char b[64];
    o.raw(b, static_cast<size_t>(std::snprintf(b, sizeof b, ",\"last_exit\":%d", s_ac.last_exit.load())));
    o.num("consecutive_fails", s_ac.consecutive_fails);
    const uint64_t now = overlay_clock_ms();
    // Time left until a request is accepted again; 0 when no wait is pending or it has passed.
    o.num("retry_ms", s_ac.retry_at_ms > now ? s_ac.retry_at_ms - now : 0);
    PublishStats pub;
    RunResult r;
    std::string tail;
    // The shared values are copied in one go under the lock, so the numbers printed below belong
    // together.
    if (s_ac.initialised) {
        std::lock_guard<std::mutex> lock(s_ac.lock);
        pub = s_ac.pub;
        r = s_ac.result;
        tail = s_ac.tail.size() > 900 ? s_ac.tail.substr(s_ac.tail.size() - 900) : s_ac.tail;
    }
    o.num("shard_ok", r.ok);
    o.num("shard_fail", r.failed);
    o.num("shard_skipped", r.skipped);
    o.num("shard_fail_total", s_ac.failed_total);
    o.raw(b, static_cast<size_t>(std::snprintf(b, sizeof b, ",\"shard_result_seen\":%d", r.seen ? 1 : 0)));
    o.num("publish_ready", pub.ready);
    o.num("publish_ready_highwater", pub.ready_high);
    o.num("publish_preparing", pub.preparing);
    o.num("publish_prepare_count", pub.prepare_count);
    o.num("publish_prepare_fail", pub.prepare_fail);
    o.num("publish_prepare_retry", pub.prepare_retry);
    o.num("publish_prepare_giveup", pub.prepare_giveup);
    o.num("publish_prepare_total_us", pub.total_us);
    o.num("publish_prepare_max_us", pub.max_us);
    o.num("publish_prepare_last_us", pub.last_us);
    o.text(",\"output_tail\":\"");
    // The limit applies after escaping, so many escapes shorten the text shown from these 900
    // bytes.
    o.escaped(tail, 2040);
    o.text("\"}");
    // The terminator goes after the text or, if that was cut, into the last byte. The returned
    // length excludes it, so a result of size or more means that the text was cut.
    if (size) buf[std::min(o.len, size - 1)] = 0;
    return static_cast<int>(o.len);
}

// The pointer refers to the stored string itself and lasts only until that string is changed or
// cleared.
const char* autocompile_degraded_reason() { return s_ac.degraded.empty() ? nullptr : s_ac.degraded.c_str(); }

int autocompile_toolchain_available() {
    if (s_toolchain >= 0) return s_toolchain;
    // Stored before the search, so a missing PATH is remembered as no toolchain as well.
    s_toolchain = 0;
    const char* path = std::getenv("PATH");
    if (!path) return 0;
    const std::string p = path;
    for (size_t at = 0; at <= p.size() && !s_toolchain;) {
        // The last entry has no colon and ends at the string's end: "/usr/bin:/bin" gives 0 to 8,
        // then 9 to 13, and at 14 the loop stops.
        const size_t colon = std::min(p.find(':', at), p.size());
        const std::string dir = p.substr(at, colon - at);
        at = colon + 1;
        // Empty entries, as from a doubled or trailing colon, are skipped and do not stand for the
        // current directory.
        if (dir.empty() || dir.size() >= 480) continue;
        for (const char* name : {"gcc", "cc", "clang"}) {
            const int fd = ::open((dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                s_toolchain = 1;
                break;
            }
        }
    }
    return s_toolchain;
}

void autocompile_reset_for_testing() {
    // Comes before the lock, because the shutdown takes it itself and joins threads that need it.
    autocompile_shutdown();
    std::lock_guard<std::mutex> lock(s_ac.lock);
    s_ac.command.clear();
    s_ac.argv.clear();
    s_ac.working_dir.clear();
    s_ac.cache_dir.clear();
    s_ac.capture_path.clear();
    s_ac.runs = s_ac.fails = s_ac.rescans = s_ac.consecutive_fails = 0;
    s_ac.retry_at_ms = 0;
    s_ac.last_exit.store(-1);
    s_ac.result = RunResult{};
    s_ac.failed_total = 0;
    s_ac.degraded.clear();
    s_ac.reported_broken = false;
    // Back to the state before any configuration, in which polling and shutdown return at once.
    s_ac.initialised = false;
    s_ac.tail.clear();
    s_ac.line.clear();
    s_ac.line_overflow = false;
    s_ac.pub = PublishStats{};
    s_ac.input_done = s_ac.stop = false;
    // Makes the next toolchain query search PATH again.
    s_toolchain = -1;
}
