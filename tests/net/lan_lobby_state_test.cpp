/*
 * Tests the lobby record kept in a file, covering its line layout, its password, the check for a
 * host that is gone, and the rules that give guests seats and names. The read and write calls take
 * no path and use the working directory, so each test that touches the file first enters a
 * TempWorkDir. Two globals steer these calls: g_lnch_hosting_lan makes a write stamp the host
 * process, and g_lnch_remote_lan turns reads and writes to memory. A test that sets one clears it
 * again for the tests after it. Changing the file means read, modify and write under an
 * AeLanFileLock, as the last test does from two processes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "net/lan_lobby_browse.h"
#include "net/lan_lobby_state.h"
#include "platform/process.h"
#include "platform/user_file.h"

namespace {

using tessaly_test::read_text;
using tessaly_test::write_text;

// Splits at line feeds. A final line feed adds no empty line, so "a\n\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        // Without a further line feed, nl is npos and nl - pos is a huge count, which substr cuts
        // to the rest of the text.
        out.push_back(text.substr(pos, nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Joins the seats as name/id with bars between them, so that one string comparison also shows
// empty seats and shifted lines.
std::string seats_of(const AeLanLobbyState& st) {
    std::string s;
    for (int i = 0; i < st.seat_count; ++i) s += st.seat_names[i] + "/" + st.seat_ids[i] + (i + 1 < st.seat_count ? "|" : "");
    return s;
}

// Only the host has a seat; the others stay empty and free.
AeLanLobbyState lobby(int seats) {
    AeLanLobbyState st;
    st.host_endpoint = "10.0.0.2:7777";
    st.seat_count = seats;
    st.seat_names[0] = "Host";
    st.seat_ids[0] = "host-id";
    return st;
}

TEST(LanStateFile, LinesReadAsTheLayoutSays) {
    struct Case {
        const char* text;
        const char* seats;
        int started;
        unsigned start_seq;
    };
    // The lines are name, game, endpoint, host name, guest name, started, host seat, password,
    // start sequence and seat count, then all seat names, then all ids. A start sequence that is 0
    // or empty reads as 1. The last case ends its lines with CR LF, and the CR must not end up in
    // a value.
    const Case cases[] = {
        // Nine lines: the earlier two-seat layout, the host's name in its seat and the guest in the other.
        {"L\nG\n1.2.3.4:7777\nHank\nGwen\n0\n1\n\n5\n", "Gwen/|Hank/", 0, 5},
        {"L\nG\n1.2.3.4:7777\nHank\nGwen\n1\n0\n\n0\n", "Hank/|Gwen/", 1, 1},
        // Seat counts outside 2..8 read as two: two names, then two ids.
        {"L\nG\n1.2.3.4:7777\nA\nB\n0\n0\n\n\n9\nA\nB\nid-a\nid-b\nC\n", "A/id-a|B/id-b", 0, 1},
        {"L\nG\n1.2.3.4:7777\nA\nB\n0\n0\n\n\n1\nA\nB\nid-a\nid-b\n", "A/id-a|B/id-b", 0, 1},
        // Only "1" starts; a file cut short mid-seat leaves the rest empty.
        {"L\nG\n1.2.3.4:7777\nA\n\ntrue\n0\n\n3\n3\nA\nB\n", "A/|B/|/", 0, 3},
        {"L\nG\n1.2.3.4:7777\nA\n\n01\n0\n\n\n2\nA\n\nid-a\n", "A/id-a|/", 0, 1},
        {"L\r\nG\r\n1.2.3.4:7777\r\nA\r\n\r\n1\r\n0\r\n\r\n2\r\n2\r\nA\r\nB\r\nx\r\ny\r\n", "A/x|B/y", 1, 2},
    };
    for (const Case& c : cases) {
        AeLanLobbyState st;
        EXPECT_TRUE(ae_np_lan_parse_state_file(c.text, &st)) << c.text;
        EXPECT_EQ(seats_of(st), c.seats) << c.text;
        EXPECT_EQ(st.started, c.started) << c.text;
        EXPECT_EQ(st.start_seq, c.start_seq) << c.text;
    }
    AeLanLobbyState st;
    // Of the fields cut short in these cases, an empty endpoint is the one that makes the file
    // unusable.
    EXPECT_FALSE(ae_np_lan_parse_state_file("L\nG\n\nA\n", &st)) << "no endpoint: not usable";
}

TEST(LanStateFile, WrittenAndReadBackThroughTheWorkingDirectory) {
    tessaly_test::TempWorkDir dir;
    // A null target is refused with false, as a missing file is.
    EXPECT_FALSE(ae_np_read_lan_state(nullptr));
    AeLanLobbyState none;
    EXPECT_FALSE(ae_np_read_lan_state(&none)) << "no file";

    AeLanLobbyState st = lobby(3);
    st.name = "Friday\nnight";  // a line break would shift every later line
    st.seat_names[2] = "Gwen";
    st.seat_ids[2] = "gwen\r-id";
    st.start_seq = 0;
    ASSERT_TRUE(ae_np_write_lan_state(st));
    const std::vector<std::string> lines = lines_of(read_text(dir / kAeLanStateFileName));
    // Ten fixed lines, three names and three ids. No host stamp follows, because
    // g_lnch_hosting_lan is not set here.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "Friday night");
    EXPECT_EQ(lines[4], "Gwen") << "the guest mirror";
    EXPECT_EQ(lines[8], "1") << "start_seq 0 is written as 1";
    EXPECT_EQ(lines[15], "gwen -id");

    AeLanLobbyState back;
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_EQ(seats_of(back), "Host/host-id|/|Gwen/gwen -id");
    EXPECT_EQ(back.host_name, "Host");

    // A failing write leaves the old file.
    platform_user_file_inject_write_failure(ENOSPC, 1);
    // If the failed write had reached the file, this name would show up in seat 1 of the next
    // read.
    st.seat_names[1] = "Lost";
    EXPECT_FALSE(ae_np_write_lan_state(st));
    EXPECT_EQ(lines_of(read_text(dir / kAeLanStateFileName)).size(), 16u);
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_EQ(back.seat_names[1], "");

    // A guest of a lobby elsewhere keeps the record in memory, never in the file.
    g_lnch_remote_lan = true;
    AeLanLobbyState remote = lobby(2);
    remote.password = "typed";
    EXPECT_TRUE(ae_np_write_lan_state(remote));
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_EQ(back.password, "typed");
    g_lnch_remote_lan = false;
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_EQ(back.seat_names[2], "Gwen");
}

// The file is removed only when its host leaves or exits normally; a crashed host leaves it behind.
TEST(LanStateFile, AFileWhoseHostIsGoneIsNoLobby) {
    tessaly_test::TempWorkDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the exit handlers and destructors it inherited from the
    // test process.
    if (child == 0) ::_exit(0);
    // An ended child keeps its process id until it is waited for. Only after this does the id
    // belong to no process.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const int64_t self = ::getpid();
    const uint64_t self_started = platform_process_start_stamp(self).value_or(0);
    // A start stamp of 0 means the start is not known, so the cases below need a real one to tell
    // a match from a mismatch.
    ASSERT_NE(self_started, 0u);

    // Stamped by the hosting writer, kept by a same-machine guest's rewrite.
    g_lnch_hosting_lan = true;
    ASSERT_TRUE(ae_np_write_lan_state(lobby(2)));
    // From here the process writes as a guest would: it adds no stamp of its own and must carry
    // over the one it read.
    g_lnch_hosting_lan = false;
    AeLanLobbyState back;
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_EQ(back.host_pid, self);
    EXPECT_EQ(back.host_started, self_started);
    ASSERT_TRUE(ae_np_write_lan_state(back));
    EXPECT_EQ(lines_of(read_text(dir / kAeLanStateFileName)).size(), 10u + 2u * 2u + 2u);  // seats, then the stamp

    // A process id can be given out again, so the id and the start stamp must both match. Without
    // a known start the running id is enough, and without an id there is nothing to check, so the
    // file counts as a lobby.
    const struct {
        const char* what;
        int64_t pid;
        uint64_t started;
        bool lobby;
    } cases[] = {
        {"a host that ended", child, 4242, false},
        {"another process under the host's id", self, self_started + 1, false},
        {"the host running", self, self_started, true},
        {"a host whose start was not known", self, 0, true},
        {"an earlier writer's file, without a host", 0, 0, true},
    };
    for (const auto& c : cases) {
        AeLanLobbyState st = lobby(2);
        st.host_pid = c.pid;
        st.host_started = c.started;
        // Hosting is off, so the file gets the id and stamp of the case and not those of this
        // process.
        ASSERT_TRUE(ae_np_write_lan_state(st));
        EXPECT_EQ(ae_np_read_lan_state(&back), c.lobby) << c.what;
        EXPECT_EQ(ae_np_lan_list_visible(), c.lobby) << c.what;
    }
}

TEST(LanStateFile, PasswordsAreKeptOnlyAsVerifiers) {
    tessaly_test::TempWorkDir dir;
    AeLanLobbyState st = lobby(2);
    st.password = "hunter2";
    ASSERT_TRUE(ae_np_write_lan_state(st));
    const std::string text = read_text(dir / kAeLanStateFileName);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    const std::string verifier = lines_of(text)[7];
    EXPECT_TRUE(ae_np_lan_is_password_verifier(verifier)) << verifier;
    EXPECT_TRUE(ae_np_lan_password_matches(verifier, "hunter2"));
    EXPECT_FALSE(ae_np_lan_password_matches(verifier, "hunter3"));
    EXPECT_FALSE(ae_np_lan_password_matches(verifier, ""));
    // An empty stored value means no password: it matches an empty one and refuses any other.
    EXPECT_TRUE(ae_np_lan_password_matches("", ""));
    EXPECT_FALSE(ae_np_lan_password_matches("", "x"));

    // Rewritten as it is, the verifier stays; a fresh one for the same password has another salt.
    AeLanLobbyState back;
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    // back.password already holds the verifier. The write has to recognise it, because making a
    // verifier of the verifier would lock out everyone who knows the password.
    ASSERT_TRUE(ae_np_write_lan_state(back));
    EXPECT_EQ(lines_of(read_text(dir / kAeLanStateFileName))[7], verifier);
    EXPECT_NE(ae_np_lan_make_password_verifier("hunter2"), verifier);

    // An earlier writer's password in clear becomes a verifier as soon as it is read.
    write_text(dir / kAeLanStateFileName, "L\nG\n1.2.3.4:7777\nA\n\n0\n0\nopen sesame\n1\n2\nA\n\na\n\n");
    ASSERT_TRUE(ae_np_read_lan_state(&back));
    EXPECT_TRUE(ae_np_lan_is_password_verifier(back.password));
    EXPECT_TRUE(ae_np_lan_password_matches(back.password, "open sesame"));
    ASSERT_TRUE(ae_np_write_lan_state(back));
    EXPECT_EQ(read_text(dir / kAeLanStateFileName).find("sesame"), std::string::npos);
}

TEST(LanSeating, IdsKeepTheirSeatsAndNamesStayUnique) {
    AeLanLobbyState st = lobby(4);
    // Seats are found by id, so three guests called Ann are three guests. Only the shown name
    // changes: the second becomes "Ann (2)" and the third "Ann (3)".
    EXPECT_EQ(ae_np_lan_seat_guest(st, "ann-1", "Ann"), 1);
    EXPECT_EQ(ae_np_lan_seat_guest(st, "ann-2", "Ann"), 2);
    EXPECT_EQ(ae_np_lan_seat_guest(st, "ann-3", "Ann"), 3);
    EXPECT_EQ(seats_of(st), "Host/host-id|Ann/ann-1|Ann (2)/ann-2|Ann (3)/ann-3");
    // The same id again: the same seat; its own old name does not collide with itself.
    EXPECT_EQ(ae_np_lan_seat_guest(st, "ann-2", "Ann (2)"), 2);
    EXPECT_EQ(st.seat_names[2], "Ann (2)");
    // A known id may come back with another name. It keeps seat 2, and since seat 0 already shows
    // "Host" the guest becomes "Host (2)".
    EXPECT_EQ(ae_np_lan_seat_guest(st, "ann-2", "Host"), 2);
    EXPECT_EQ(st.seat_names[2], "Host (2)");
    EXPECT_EQ(ae_np_lan_seat_guest(st, "host-id", "Host"), -1) << "the host's own id";
    EXPECT_EQ(ae_np_lan_seat_guest(st, "new-id", "Bo"), -1) << "full";
    EXPECT_EQ(ae_np_lan_seat_guest(st, "", "Bo"), -1);
    EXPECT_EQ(ae_np_lan_seat_guest(st, nullptr, "Bo"), -1);

    AeLanLobbyState two = lobby(2);
    // The line break in the id becomes a space, because ids are stored one per line. A null name
    // becomes "Player".
    EXPECT_EQ(ae_np_lan_seat_guest(two, "x\ny", nullptr), 1);
    EXPECT_EQ(two.seat_names[1], "Player");
    EXPECT_EQ(two.seat_ids[1], "x y");
    EXPECT_EQ(two.guest_name, "") << "names come into step when read or written, not here";

    AeLanLobbyState crowd = lobby(8);
    // Seats 0 to 7 hold "Zed" and "Zed (2)" to "Zed (8)". With -1 all eight count as taken, so the
    // first free name is "Zed (9)".
    for (int s = 0; s < 8; ++s) crowd.seat_names[s] = s == 0 ? "Zed" : "Zed (" + std::to_string(s + 1) + ")";
    EXPECT_EQ(ae_np_lan_unique_display_name(crowd, "Zed", -1), "Zed (9)");
    EXPECT_EQ(ae_np_lan_unique_display_name(lobby(2), "", -1), "Player");
}

TEST(LanSeating, TwoPlayerNamesFollowTheSeats) {
    AeLanLobbyState st;
    st.seat_count = 12;
    st.host_seat = 5;
    st.host_name = "Hank";
    st.seat_names[1] = "Gwen";
    st.seat_names[0] = "";
    // The seat count is cut from 12 to 8, and host seat 5 is valid within that. Seat 0 is empty,
    // so the guest name comes from seat 1.
    ae_np_lan_sync_legacy_names(st);
    EXPECT_EQ(st.seat_count, 8);
    EXPECT_EQ(st.host_seat, 5);
    EXPECT_EQ(st.seat_names[5], "Hank") << "an empty host seat takes the host name";
    EXPECT_EQ(st.guest_name, "Gwen");
    // With three seats, host seat 5 no longer exists and falls back to 0. Seat 0 is empty and
    // takes over the host name.
    st.seat_count = 3;
    ae_np_lan_sync_legacy_names(st);
    EXPECT_EQ(st.host_seat, 0) << "outside the seats";
    EXPECT_EQ(st.host_name, "Hank");
    EXPECT_EQ(st.seat_names[0], "Hank");
}

TEST(LanPlayerId, RandomIdsHaveTheUuidLayoutAndStay) {
    // An empty global makes the next call create an id; otherwise the stored one is returned, as
    // the repeated call below shows.
    g_lnch_lan_player_id.clear();
    const std::string id = ae_np_lan_local_player_id();
    ASSERT_EQ(id.size(), 36u);
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
    EXPECT_EQ(ae_np_lan_local_player_id(), id);
    g_lnch_lan_player_id.clear();
    EXPECT_NE(ae_np_lan_local_player_id(), id);
}

// Two instances in one directory, each seating and unseating its own three guests: without the lock a
// read-modify-write of one would write back the other's seats as they were and lose them.
TEST(LanStateFile, TwoInstancesSeatingAtOnceKeepEverySeat) {
    tessaly_test::TempWorkDir dir;
    // Both children read this file, so it must exist before they are forked.
    ASSERT_TRUE(ae_np_write_lan_state(lobby(8)));
    constexpr int kRounds = 30;
    // Runs in a child process, where a failed gtest check would not reach the parent. The result
    // becomes the exit status instead: 0 for success, other numbers for the step that failed.
    auto instance = [](char who) {
        const std::string ids[3] = {std::string(1, who) + "0", std::string(1, who) + "1", std::string(1, who) + "2"};
        for (int round = 0; round < kRounds; ++round) {
            // Counts the failed tries of one round across both loops, so a lock that never comes
            // free ends the child instead of hanging the test.
            int waits = 0;
            for (int k = 0; k < 3; ++k) {
                // Held from before the read until after the write, and taken anew for each guest
                // so that the other instance can get in between.
                AeLanFileLock lock;
                // The other instance kept the lock all along: try again, as the next join pulse would.
                if (!lock.held()) {
                    if (++waits > 100) return 10;
                    // Cancels the loop's ++k, so the same guest is tried again.
                    --k;
                    continue;
                }
                AeLanLobbyState st;
                if (!ae_np_read_lan_state(&st)) return 11;
                // The guests this instance seated a moment ago must still be there.
                for (int earlier = 0; earlier < k; ++earlier)
                    if (std::find(st.seat_ids.begin(), st.seat_ids.end(), ids[earlier]) == st.seat_ids.end()) return 16;
                // The lobby has seven free seats for at most six guests, so a refusal here cannot
                // come from a full lobby.
                if (ae_np_lan_seat_guest(st, ids[k].c_str(), ids[k].c_str()) < 0) return 12;
                if (!ae_np_write_lan_state(st)) return 13;
            }
            // The last round leaves its guests seated, so the parent can look for all six.
            if (round + 1 == kRounds) break;
            for (int k = 0; k < 3; ++k) {
                AeLanFileLock lock;
                if (!lock.held()) {
                    if (++waits > 100) return 14;
                    --k;
                    continue;
                }
                AeLanLobbyState st;
                if (!ae_np_read_lan_state(&st)) return 14;
                const std::string& id = ids[k];
                // Clears only the seat with this guest's id. Name and id both go, and the other
                // instance's seats are written back as just read.
                for (int s = 0; s < st.seat_count; ++s)
                    if (st.seat_ids[s] == id) st.seat_names[s] = st.seat_ids[s] = "";
                if (!ae_np_write_lan_state(st)) return 15;
            }
        }
        return 0;
    };
    std::vector<pid_t> children;
    for (char who : {'a', 'b'}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child must leave here. Returning to the loop would make it fork children of its own
        // and run the rest of the tests.
        if (pid == 0) _exit(instance(who));
        children.push_back(pid);
    }
    // Both children have to end before the file is read for the final count.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS means something only after a normal exit, so a child killed by a signal
        // fails the first half.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    AeLanLobbyState st;
    ASSERT_TRUE(ae_np_read_lan_state(&st));
    std::string ids;
    // Seat 0 is the host's. Which guest gets which other seat depends on how the two processes
    // interleave, so the ids are searched for and not compared by position. The count of 7 is the
    // host and six guests.
    for (int s = 1; s < 8; ++s) ids += st.seat_ids[s] + " ";
    EXPECT_EQ(ae_np_lan_occupied_seats(st), 7) << ids;
    for (const char* id : {"a0", "a1", "a2", "b0", "b1", "b2"}) EXPECT_NE(ids.find(id), std::string::npos) << id;
}

}  // namespace
