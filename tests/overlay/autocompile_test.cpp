// Autocompile against fake tool chains (small shell scripts standing in for the compile command), on a test
// clock: the result-line grammar, how a run is judged, the doubling back-off, publications prepared one at a
// time and registered one per poll, the status object, the configuration checks and the command's arguments
// and environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "mini_guest.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_clock.h"
#include "overlay/overlay_loader.h"
#include "shard_builder.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace overlay_test;

namespace {

// A typical run here goes one way: a script is written, autocompile_configure names it,
// autocompile_request starts it, and repeated autocompile_poll_main calls carry it to a verdict
// that is read back as JSON. The module's state belongs to the whole process, so the fixture
// resets it before and after each test. Back-off waits are measured on s_now_ms, which stands
// still until a test moves it, while the scripts run in real time. The poll loops therefore really
// sleep, and a test that wants an in-between state waits for it without polling.
uint64_t s_now_ms = 0;
uint64_t test_clock() { return s_now_ms; }

// The call returns the length of the whole object even when the buffer is too small, so a length
// below 8192 shows that nothing was cut. A cut object would make json::parse throw.
json status() {
    char buf[8192];
    const int n = autocompile_status_json(buf, sizeof buf);
    EXPECT_LT(n, static_cast<int>(sizeof buf));
    return json::parse(buf);
}

// A process that has not ended (an ended one may linger unreaped for a while).
bool running(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // No entry under /proc means the process has ended and has been reaped.
    if (!std::getline(in, stat)) return false;
    // The state letter stands two characters after the parenthesis that closes the program name.
    // The search runs from the end because the name may itself hold a parenthesis or a blank. In
    // "12 (sh) Z 1" the parenthesis is at 6 and the letter at 8.
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

// Polls as the emulation thread does until pred holds; false after a generous limit.
template <typename Pred>
bool poll_until(Pred pred, bool poll = true) {
    // 6000 rounds of 5 ms give at least 30 seconds of real time, independent of the test clock.
    for (int i = 0; i < 6000; ++i) {
        // With poll false the main-thread half of the module stands still, so the predicate sees
        // only what the module and the command reach by themselves.
        if (poll) autocompile_poll_main();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class AutocompileTest : public ::testing::Test {
protected:
    // Every test starts unconfigured, without a back-off and at time 1000. The waits that the
    // tests check are differences from there.
    void SetUp() override {
        autocompile_reset_for_testing();
        overlay_clock_set_for_testing(test_clock);
        s_now_ms = 1000;
    }
    void TearDown() override {
        autocompile_reset_for_testing();
        overlay_clock_set_for_testing(nullptr);
    }
    // An executable shell script in the test's folder; returns its path.
    fs::path script(const std::string& name, const std::string& body) const {
        const fs::path p = dir / name;
        // The name may hold a folder, as in "tool dir/fake tool.sh", so the parent is made before
        // the file is written.
        fs::create_directories(p.parent_path());
        tessaly_test::write_text(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
        return p;
    }
    // A configured command line is cut at blanks, so a path needs quotes to stay one argument when
    // a folder in it has a blank.
    static std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
    // Starts one run and polls until it has been judged; the status afterwards.
    static json run() {
        // The checks are EXPECT and not ASSERT because ASSERT cannot be used in a function that
        // returns a value. A refused request is therefore reported here, but the caller still gets
        // a status. The caller must first have moved the clock past any back-off.
        EXPECT_EQ(autocompile_request(), 1);
        EXPECT_TRUE(poll_until([] { return autocompile_busy() == 0; })) << "the run did not end";
        return status();
    }
    tessaly_test::TempDir dir;
};

// ---- the result line ----

TEST(AutocompileResultLine, GrammarAcceptsTheFixedTextsNumbersAndNameDigitTokensOnly) {
    // The three numbers are compared only for lines that must be accepted; in the rejected rows
    // they are fillers.
    struct Case {
        const char* line;
        bool result;
        uint32_t ok, failed, skipped;
    };
    // Blanks between the parts are optional and a plus sign is allowed, but the marker must open
    // the line in this exact case. After the third number only name=digits tokens may follow:
    // "elapsed=12" passes, while "note", "elapsed=" and "t=1s" each spoil the whole line.
    const Case cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1", true, 3, 0, 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed=12", true, 3, 0, 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1\t a_B9=7 \r", true, 3, 0, 1},
        {"PSX_SHARD_RESULTok=1failed=2skipped=3", true, 1, 2, 3},
        {"PSX_SHARD_RESULT   ok= +4 failed=\t0 skipped=  5", true, 4, 0, 5},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 note", false, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed=", false, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 t=1s", false, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0", false, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=x failed=0 skipped=0", false, 0, 0, 0},
        {"psx_shard_result ok=1 failed=0 skipped=0", false, 0, 0, 0},
        {" PSX_SHARD_RESULT ok=1 failed=0 skipped=0", false, 0, 0, 0},
        {"log: PSX_SHARD_RESULT ok=1 failed=0 skipped=0", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // 99 is expected by no row, so a parse that returns true without storing a number shows
        // up.
        uint32_t ok = 99, failed = 99, skipped = 99;
        const bool parsed = autocompile_parse_result_line(c.line, &ok, &failed, &skipped);
        EXPECT_EQ(parsed, c.result) << c.line;
        // When the verdict itself is wrong it has been reported already, and comparing the numbers
        // would only add noise.
        if (parsed && c.result) {
            EXPECT_EQ((std::vector<uint32_t>{ok, failed, skipped}), (std::vector<uint32_t>{c.ok, c.failed, c.skipped}))
                << c.line;
        }
    }
}

// Unlike the strict parser, the late one takes a whole text and allows other words before the
// marker on its line. What follows the marker is judged just as strictly.
TEST(AutocompileResultLine, TheLateResultIsTheLastOneAnywhereToTheEndOfItsLineUnderTheSameGrammar) {
    uint32_t ok = 0, failed = 0, skipped = 0;
    EXPECT_TRUE(autocompile_parse_late_result(
        "PSX_SHARD_RESULT ok=1 failed=1 skipped=1\nbuild: PSX_SHARD_RESULT ok=2 failed=0 skipped=4\nbye\n", &ok,
        &failed, &skipped));
    // The first line would have given 1 and 1, so 2 and 4 show that the second result was taken.
    EXPECT_EQ(ok, 2u);
    EXPECT_EQ(skipped, 4u);
    EXPECT_FALSE(autocompile_parse_late_result("x PSX_SHARD_RESULT ok=2 failed=0 skipped=4 note\n", &ok, &failed,
                                               &skipped));
    // The last marker has no numbers after it. The parser does not fall back to the good result
    // before it.
    EXPECT_FALSE(autocompile_parse_late_result("PSX_SHARD_RESULT ok=2 failed=0 skipped=4\nPSX_SHARD_RESULT\n", &ok,
                                               &failed, &skipped))
        << "only the last occurrence counts";
    EXPECT_FALSE(autocompile_parse_late_result("no result here\n", &ok, &failed, &skipped));
}

// ---- runs judged ----

TEST_F(AutocompileTest, ARunSucceedsOnlyWithAResultLineNoFailuresNoMalformedLinesAndExitZero) {
    // This text is 40 characters long. The length cases below add 983 or 984 blanks, which the
    // grammar accepts, so only the length of the line decides those verdicts.
    const std::string padded = "PSX_SHARD_RESULT ok=1 failed=0 skipped=0";
    // The expected shard_ok is separate from success because the counts of a result line are kept
    // even when the run is judged a failure.
    struct Case {
        const char* name;
        std::string body;
        bool success;
        uint32_t shard_ok;
    };
    // The rows differ in one condition each. The exit 3, 1024-character and unterminated rows
    // still report one good shard: their result was read, and something else failed the run. The
    // row written in pieces needs output from several reads joined into one line, and its carriage
    // return counts as a trailing blank. In the last row the announced path is a slash and 767
    // letters, 768 characters in all.
    const Case cases[] = {
        {"exit 0 without a result line", "echo compiled everything\nexit 0\n", false, 0},
        {"result with an extra token", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed=12'\n", true, 3},
        {"result followed by a word", "echo 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 note'\n", false, 0},
        {"result not starting its line (late)", "echo 'done: PSX_SHARD_RESULT ok=2 failed=0 skipped=0'\n", true, 2},
        {"result written in pieces", "printf 'PSX_SHARD_'\nsleep 0.2\nprintf 'RESULT ok=5 fai'\nsleep 0.2\n"
                                     "printf 'led=0 skipped=0\\r\\n'\n", true, 5},
        {"failed shards", "echo 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0'\n", false, 1},
        {"exit 3 after a good result", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nexit 3\n", false, 1},
        {"a 1023-character line", "echo '" + padded + std::string(1023 - padded.size(), ' ') + "'\n", true, 1},
        {"a 1024-character line", "echo '" + padded + std::string(1024 - padded.size(), ' ') + "'\n", false, 1},
        {"an unterminated last line", "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\nprintf 'tail'\n", false, 1},
        {"an announcement of 768 characters",
         "echo 'PSX_SHARD_PUBLISHED /" + std::string(767, 'p') + "'\necho '" + padded + "'\n", false, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed row would leave a wait of 1000 ms on a clock that does not move here, so the
        // next request would be refused. The reset also starts the counters again, which is why
        // every row expects one run and at most one failure.
        autocompile_reset_for_testing();
        // The running number gives each row a script file of its own.
        autocompile_configure(quoted(script("case" + std::to_string(n++) + ".sh", c.body)).c_str(), nullptr);
        const json s = run();
        EXPECT_EQ(s["fails"], c.success ? 0 : 1);
        EXPECT_EQ(s["consecutive_fails"], c.success ? 0 : 1);
        EXPECT_EQ(s["retry_ms"], c.success ? 0 : 1000);
        EXPECT_EQ(s["shard_ok"], c.shard_ok);
        EXPECT_EQ(s["runs"], 1);
        EXPECT_EQ(s["state"], "idle");
    }
}

TEST_F(AutocompileTest, AFailedRunHoldsTheNextRequestForADoublingWaitUpToFiveMinutes) {
    autocompile_configure("/bin/sh -c \"exit 1\"", nullptr);
    EXPECT_EQ(run()["last_exit"], 1);
    // The wait is compared with the test clock. At 900 ms the request is refused, and at exactly
    // 1000 ms it is allowed, so the end of the wait is inclusive.
    s_now_ms += 900;
    EXPECT_EQ(autocompile_request(), 0) << "0.9 s after the first failure";
    s_now_ms += 100;
    json s = run();
    EXPECT_EQ(s["runs"], 2) << "1 s after it";
    EXPECT_EQ(s["retry_ms"], 2000);
    // These are the waits after failures 3 to 11. Doubling 256000 would give 512000, so from the
    // tenth failure on the limit of 300000 holds.
    for (uint64_t wait : {4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000}) {
        // A step of 300000 ms is at least as long as any wait in the list, so each request is let
        // through.
        s_now_ms += 300000;
        s = run();
        EXPECT_EQ(s["retry_ms"], wait) << "after " << s["consecutive_fails"] << " failures";
    }
    // Two failures before the loop and nine in it.
    EXPECT_EQ(s["consecutive_fails"], 11);
    // The text still says 3 runs while the count stands at 11, so it does not follow the count.
    // The null check must be an ASSERT because a std::string cannot be built from null.
    const char* reason = autocompile_degraded_reason();
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(std::string(reason).rfind("overlay autocompile failed 3 consecutive runs (last exit 1);", 0), 0u)
        << reason;

    // One good run clears the back-off.
    autocompile_configure("/bin/echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0", nullptr);
    // The eleventh failure left a wait of 300000 ms, which has to pass before the good run is
    // requested.
    s_now_ms += 300000;
    s = run();
    EXPECT_EQ(s["consecutive_fails"], 0);
    EXPECT_EQ(s["retry_ms"], 0);
    // The clock has not moved since the last run was judged, so even a wait of 1 ms would refuse
    // this request.
    EXPECT_EQ(autocompile_request(), 1) << "no wait after a success";
    // The extra run is followed to its end so that the teardown does not meet a running command.
    ASSERT_TRUE(poll_until([] { return autocompile_busy() == 0; }));
}

TEST_F(AutocompileTest, ACommandThatCannotStartFailsAtOnceAndBacksOff) {
    autocompile_configure(quoted(dir / "missing" / "compile").c_str(), nullptr);
    // The problem is known from the configuration alone, before anything has been requested.
    EXPECT_NE(autocompile_degraded_reason(), nullptr) << "the interpreter does not resolve";
    EXPECT_EQ(autocompile_request(), 0);
    const json s = status();
    // The refused start counts as a failure and sets the first wait, but runs stays 0 because no
    // process came into being. A caller that looked at runs alone would miss it.
    EXPECT_EQ(s["fails"], 1);
    EXPECT_EQ(s["runs"], 0);
    EXPECT_EQ(s["retry_ms"], 1000);
    EXPECT_EQ(s["state"], "idle");
}

// ---- publications ----

TEST_F(AutocompileTest, AnnouncedLibrariesArePreparedOneAtATimeAndRegisteredOnePerPoll) {
    mini_guest::reset_machine();
    OverlayCache cache;
    // Two small guest functions at different addresses, so that each library has code of its own
    // to stand for.
    const ManifestFunction a = place(0x100000, returns(1)), b = place(0x100100, returns(2));
    cache.init();
    const fs::path first = cache.add("gcc", "00100000_00000001", shard_of({a}), manifest_text({a}));
    const fs::path second = cache.add("gcc", "00100100_00000002", shard_of({b}), manifest_text({b}));
    // The script prints both announcements and the result without a pause, so nothing in the
    // script spaces the publications out. The spacing seen below comes from the module.
    autocompile_configure(quoted(script("publish.sh", "echo 'PSX_SHARD_PUBLISHED " + first.string() +
                                                          "'\necho 'PSX_SHARD_PUBLISHED " + second.string() +
                                                          "'\necho 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'\n"))
                              .c_str(),
                          nullptr);
    // The checks are relative to this count because libraries registered by earlier tests may
    // still be in it.
    const int before = overlay_loader_registered_count();
    ASSERT_EQ(autocompile_request(), 1);
    auto ready = [] { return status()["publish_ready"] == 1; };
    // Nothing polls here, so reaching publish_ready shows that the preparation happens away from
    // the polling thread.
    ASSERT_TRUE(poll_until(ready, false));
    // A pause long enough for a second preparation to show itself if one were started too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    json s = status();
    EXPECT_EQ(s["publish_prepare_count"], 1) << "the second waits for the first to be registered";
    EXPECT_EQ(s["publish_preparing"], 0);
    // The script has had time to exit, yet the run goes on: it is judged only once its
    // publications have been dealt with.
    EXPECT_EQ(s["state"], "running");
    EXPECT_EQ(overlay_loader_registered_count(), before);

    // Exactly one poll. It registers the prepared library and so makes room for the next
    // preparation, which again finishes without polling.
    autocompile_poll_main();
    EXPECT_EQ(overlay_loader_registered_count(), before + 1);
    ASSERT_TRUE(poll_until(ready, false));
    EXPECT_EQ(status()["publish_prepare_count"], 2);
    autocompile_poll_main();
    EXPECT_EQ(overlay_loader_registered_count(), before + 2);
    ASSERT_TRUE(poll_until([] { return autocompile_busy() == 0; }));
    s = status();
    EXPECT_EQ(s["fails"], 0);
    // There was never more than one prepared library waiting.
    EXPECT_EQ(s["publish_ready_highwater"], 1);
    EXPECT_EQ(s["publish_prepare_fail"], 0);
}

// The missing library is announced first, so the good one behind it also shows that giving up on
// one lets the queue move on. The script reports no failure and exits with 0, so the failed run
// comes from the publication alone.
TEST_F(AutocompileTest, ALibraryThatCannotBeLoadedIsTriedThreeTimesAndFailsTheRunButNotTheOthers) {
    mini_guest::reset_machine();
    OverlayCache cache;
    const ManifestFunction a = place(0x100000, returns(1));
    cache.init();
    const fs::path good = cache.add("gcc", "00100000_00000001", shard_of({a}), manifest_text({a}));
    autocompile_configure(quoted(script("publish.sh", "echo 'PSX_SHARD_PUBLISHED " + (dir / "gone.so").string() +
                                                          "'\necho 'PSX_SHARD_PUBLISHED " + good.string() +
                                                          "'\necho 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'\n"))
                              .c_str(),
                          nullptr);
    const int before = overlay_loader_registered_count();
    const json s = run();
    EXPECT_EQ(overlay_loader_registered_count(), before + 1);
    // Libraries are counted here, not attempts: the missing one and the good one. The missing
    // one's three attempts are one first try and the two retries counted next.
    EXPECT_EQ(s["publish_prepare_count"], 2);
    EXPECT_EQ(s["publish_prepare_retry"], 2);
    EXPECT_EQ(s["publish_prepare_giveup"], 1);
    EXPECT_EQ(s["fails"], 1);
}

// ---- status, configuration, arguments and environment ----

TEST_F(AutocompileTest, TheStatusObjectBeforeConfigurationIsIdleAndEmpty) {
    char buf[4096];
    const int n = autocompile_status_json(buf, sizeof buf);
    const json s = json::parse(buf);
    EXPECT_EQ(s["state"], "idle");
    EXPECT_EQ(s["configured"], 0);
    EXPECT_EQ(s["output_tail"], "");
    EXPECT_EQ(s["last_exit"], -1);
    const std::string text = buf;
    // The object is written without any blank, and its fields come in a fixed order that the next
    // check pins down.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.rfind("{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":0,\"state\":\"idle\",", 0), 0u);
    // Ten bytes hold nine characters and the terminator. The text is cut there, while the return
    // value stays the full length, so a caller can tell that its buffer was too small.
    char small[10];
    EXPECT_EQ(autocompile_status_json(small, sizeof small), n) << "the length of the whole object";
    EXPECT_EQ(std::string(small), text.substr(0, 9));
}

TEST_F(AutocompileTest, TheTailInTheStatusIsEscaped) {
    // Through the C++ and shell escapes, the command prints a quote, a backslash, a tab, a
    // carriage return with a newline, a control byte and the two UTF-8 bytes of one accented
    // letter.
    autocompile_configure(quoted(script("say.sh", "printf 'a\"b\\\\c\\td\\r\\n\\001\\303\\251\\n'\n")).c_str(),
                          nullptr);
    // The run fails for want of a result line, which does not matter here: the tail is kept for
    // failed runs too.
    run();
    char buf[8192];
    autocompile_status_json(buf, sizeof buf);
    // The carriage return is dropped. Bytes outside ASCII are escaped one by one, so the two-byte
    // letter becomes two escapes and the object stays plain ASCII even if the output is not valid
    // UTF-8. The closing brace in the pattern shows that the tail is the last field.
    EXPECT_NE(std::string(buf).find("\"output_tail\":\"a\\\"b\\\\c\\td\\n\\u0001\\u00c3\\u00a9\\n\"}"),
              std::string::npos)
        << buf;
}

TEST_F(AutocompileTest, ArgumentsKeepTheirSpacesAndTheEnvironmentIsTheChildsAlone) {
    // The script writes each argument in brackets on one line, then the five variables and its
    // working folder. OUT reaches it because the child inherits the test's environment.
    const fs::path tool = script("tool dir/fake tool.sh",
                                 "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n"
                                 "printf '\\n%s|%s|%s|%s|%s|%s' \"$PSX_OVERLAY_CACHE_DIR\" \"$PSX_OVERLAY_CAPTURES\" "
                                 "\"$PSX_OVERLAY_LIVE_AUTOCOMPILE\" \"$PSX_OVERLAY_FLAVOR\" \"$PSX_OVERLAY_SHARD_DIR\" "
                                 "\"$(pwd)\" >> \"$OUT\"\n"
                                 "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    ::setenv("OUT", (dir / "args.txt").c_str(), 1);
    const fs::path work = dir / "work";
    fs::create_directories(work);
    // In this form every element is one argument as it stands: nothing is split or unquoted, and
    // the empty string arrives as an empty argument.
    autocompile_configure_argv({tool.string(), "with space", "x\"y", "", "--captures=a b"}, work.c_str());
    autocompile_set_cache_paths("/cache dir", "/captures/overlay_captures.json");
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(run()["fails"], 0);
    const std::string text = tessaly_test::read_text(dir / "args.txt");
    EXPECT_EQ(text.substr(0, text.find('\n')), "[with space][x\"y][][--captures=a b]");
    const std::string env = text.substr(text.find('\n') + 1);
    // The check stops after the fourth value, so the shard folder is left open. The working folder
    // is looked for separately, in resolved form, since pwd may print a path with its links
    // resolved.
    EXPECT_EQ(env.rfind("/cache dir|/captures/overlay_captures.json|1|0|", 0), 0u) << env;
    EXPECT_NE(env.find("|" + fs::canonical(work).string()), std::string::npos) << env;
    // The variables must be given to the child only. Setting them in the parent would pass them on
    // to every later child process.
    for (const char* name : {"PSX_OVERLAY_CACHE_DIR", "PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_LIVE_AUTOCOMPILE",
                             "PSX_OVERLAY_FLAVOR", "PSX_OVERLAY_SHARD_DIR"})
        EXPECT_EQ(std::getenv(name), nullptr) << name << " leaked into the program's own environment";
    ::unsetenv("OUT");
}

TEST_F(AutocompileTest, AConfiguredCommandLineIsCutAtBlanksWithQuotedPartsKeptWhole) {
    const fs::path tool = script("tool dir/fake tool.sh",
                                 "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n"
                                 "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    ::setenv("OUT", (dir / "args.txt").c_str(), 1);
    // Two blanks in a row make no empty argument, a tab separates like a blank, a pair of quotes
    // makes an empty argument, and the backslash is an ordinary character.
    autocompile_configure((quoted(tool) + "  --out-dir \"" + (dir / "a b").string() + "\"\t\"\" x\\y").c_str(),
                          nullptr);
    EXPECT_EQ(autocompile_degraded_reason(), nullptr) << "the quoted interpreter resolves";
    EXPECT_EQ(run()["fails"], 0);
    EXPECT_EQ(tessaly_test::read_text(dir / "args.txt"), "[--out-dir][" + (dir / "a b").string() + "][][x\\y]");
    ::unsetenv("OUT");
}

// Nothing is run here. The reason is worked out from the configuration, so /bin/true only has to
// exist.
TEST_F(AutocompileTest, PathArgumentsAreCheckedFromTheWorkingFolder) {
    const fs::path work = dir / "project";
    fs::create_directories(work / "tools");
    // An empty file is enough for the recompiler argument to be accepted.
    tessaly_test::write_text(work / "tools" / "recompiler", "");
    fs::create_directories(work / "include");
    struct Case {
        const char* args;
        const char* missing;  // the degraded reason names this resolved path, or null
    };
    // The value may follow its option after a blank or an equals sign, and blanks around the
    // equals sign cause no complaint. The last two rows each break one of the two paths, so each
    // option is shown to be checked.
    const Case cases[] = {
        {"--recompiler=tools/recompiler --runtime-include include", nullptr},
        {"--recompiler = tools/recompiler --runtime-include=include", nullptr},
        {"--recompiler tools/other --runtime-include include", "tools/other"},
        {"--recompiler tools/recompiler --runtime-include=headers", "headers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        autocompile_reset_for_testing();
        autocompile_configure((std::string("/bin/true ") + c.args).c_str(), work.c_str());
        const char* reason = autocompile_degraded_reason();
        if (!c.missing) {
            EXPECT_EQ(reason, nullptr) << reason;
            continue;
        }
        ASSERT_NE(reason, nullptr);
        // The message must give the full path joined from the working folder, not the argument as
        // it was typed.
        EXPECT_NE(std::string(reason).find("(resolved to \"" + (work / c.missing).string() + "\")"), std::string::npos)
            << reason;
    }
    autocompile_reset_for_testing();
    // The folder "elsewhere" is never created, so joining the path to it would name a missing file
    // and give a reason.
    autocompile_configure(("/bin/true --recompiler " + (work / "tools" / "recompiler").string()).c_str(),
                          (dir / "elsewhere").c_str());
    EXPECT_EQ(autocompile_degraded_reason(), nullptr) << "an absolute path is used as it is";
}

TEST_F(AutocompileTest, ShutdownEndsARunningCommandWithEverythingItStarted) {
    const fs::path pidfile = dir / "grandchild.pid";
    autocompile_configure(
        quoted(script("hang.sh", "sleep 600 &\necho $! > '" + pidfile.string() + "'\necho started\nwait\n")).c_str(),
        nullptr);
    ASSERT_EQ(autocompile_request(), 1);
    // The shell creates the file before echo writes into it, so existence alone is not enough:
    // reading an empty file would make std::stoi throw.
    ASSERT_TRUE(poll_until([&] { return fs::exists(pidfile) && fs::file_size(pidfile) > 0; }, false));
    const int grandchild = std::stoi(tessaly_test::read_text(pidfile));
    EXPECT_EQ(autocompile_shutdown(), 1) << "it was running";
    EXPECT_EQ(autocompile_busy(), 0);
    // The killed process may take a moment to go, so this waits for it. Left alone, the sleep
    // would last 600 seconds, far longer than the 30 seconds waited here.
    EXPECT_TRUE(poll_until([&] { return !running(grandchild); }, false)) << "the command's own child lives on";
}

}  // namespace
