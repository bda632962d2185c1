/*
 * Checks the LAN lobby's text messages by comparing formatted ones with exact strings and parsing
 * hand-written ones, then checks the table of discovered lobbies. A message is a tag line followed
 * by one value per line, so the cases mostly vary which lines are present, empty or out of range.
 * The beacon and update tests start from the lobby that two_seats() builds. The input settings and
 * the discovered table are globals, so the beacon test sets its settings to 2, 4 and 1 at the end
 * and the table test empties the table before filling it.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/lan_lobby_browse.h"
#include "net/lan_lobby_proto.h"
#include "net/lan_lobby_pump.h"

namespace {

// Leaves the seat count, host seat and start fields at their defaults, which the update test below
// sees written as 2, 0, 0 and 1.
AeLanLobbyState two_seats() {
    AeLanLobbyState st;
    st.host_endpoint = "0.0.0.0:7790";
    st.seat_names[0] = "Host";
    st.seat_ids[0] = "h";
    st.seat_names[1] = "Gwen";
    st.seat_ids[1] = "g";
    return st;
}

TEST(LanProtocol, EndpointPorts) {
    // The port is read after the last colon, so "a:b:65535" gives 65535. Anything but plain digits
    // without a leading zero, in 1..65535, falls back to 7777, as does a missing port or a null
    // endpoint.
    const std::pair<const char*, int> cases[] = {
        {"0.0.0.0:7777", 7777}, {"10.0.0.2", 7777}, {"h:0", 7777}, {"h:70000", 7777},
        {"h:7790", 7790},       {"a:b:65535", 65535}, {"h:", 7777},  {nullptr, 7777},
        {"h:07790", 7777},      {"h:+7790", 7777},    {"h: 7790", 7777},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(ae_np_lan_endpoint_port(text), port) << (text ? text : "null");
}

TEST(LanProtocol, NumbersReadLikeTheCLibraryWithoutOverflow) {
    EXPECT_EQ(ae_np_lan_read_int(" -12x"), -12);
    EXPECT_EQ(ae_np_lan_read_int("x12"), 0);
    // Too many digits stop at the largest value of the type instead of wrapping. A minus sign on
    // an unsigned number does wrap, so "-1" and "4294967296" both end at 4294967295, by different
    // ways.
    EXPECT_EQ(ae_np_lan_read_int("99999999999999999999"), 2147483647);
    EXPECT_EQ(ae_np_lan_read_uint("4294967296"), 4294967295u);
    EXPECT_EQ(ae_np_lan_read_uint("-1"), 4294967295u);
    EXPECT_EQ(ae_np_lan_read_uint("+7"), 7u);
}

TEST(LanProtocol, BeaconsCarryTheLobbyAndReadBackWithDefaults) {
    AeLanLobbyState st = two_seats();
    st.password = "x";
    st.seat_count = 3;
    st.start_seq = 0;
    g_lnch_lobby_input_delay = 25;
    g_lnch_lobby_input_prediction = 1;
    g_lnch_rollback = 0;
    // After the endpoint come the occupied seats (2), the seat count (3) and a 1 in place of the
    // password itself. The start sequence 0 goes out as 1, the delay 25 is cut to 20 and the
    // prediction 1 is raised to 2.
    EXPECT_EQ(ae_np_lan_format_beacon(st), "ZEPH1 BEACON\nLAN Lobby\nPSX\n0.0.0.0:7790\n2\n3\n1\n1\n20\n2\n0\n");

    struct Case {
        std::string body;
        bool ok;
        int seats, delay, prediction, rollback;
        unsigned seq;
    };
    // Values out of range are pulled in: 12 seats read as 8, 0 seats as 2, delay 30 as 20,
    // prediction 1 as 2. Option lines that are missing read as delay 2, prediction 4 and rollback
    // 1, and an empty sequence line reads as 1.
    const Case cases[] = {
        {"N\nG\nE\n1\n12\n0\n5\n7\n9\n0\n", true, 8, 7, 9, 0, 5},
        {"N\nG\nE\n1\n0\n0\n\n", true, 2, 2, 4, 1, 1},  // seven lines, the seventh empty
        {"N\nG\nE\n1\n2\n0\n3", true, 2, 2, 4, 1, 3},
        {"N\nG\nE\n1\n2\n0\n3\n30\n1", true, 2, 20, 2, 1, 3},
        {"N\nG\nE\n1\n2\n0", false, 0, 0, 0, 0, 0},  // line 6 without its line break
    };
    for (const Case& c : cases) {
        AeLanBeaconInfo b;
        ASSERT_EQ(ae_np_lan_parse_beacon("ZEPH1 BEACON\n" + c.body, &b), c.ok) << c.body;
        if (!c.ok) continue;
        EXPECT_EQ(b.seat_count, c.seats) << c.body;
        EXPECT_EQ(b.input_delay, c.delay) << c.body;
        EXPECT_EQ(b.input_prediction, c.prediction) << c.body;
        EXPECT_EQ(b.rollback, c.rollback) << c.body;
        EXPECT_EQ(b.start_seq, c.seq) << c.body;
    }
    g_lnch_lobby_input_delay = 2;
    g_lnch_lobby_input_prediction = 4;
    g_lnch_rollback = 1;
}

TEST(LanProtocol, JoinRequestsCarryTheBiosOfferWhenItIsWhole) {
    const PsxLobbyBiosOffer retail{1, 0, 1, 0};
    // Line breaks inside a value become spaces, since a raw one would shift the lines after it. An
    // empty name is sent as "Player", and a null offer, as in the next check, as openbios with 1
    // and 0.
    EXPECT_EQ(ae_np_lan_format_join("id\r", "", "pw\n", &retail), "ZEPH3 JOIN\nid \nPlayer\npw \nscph1001\n0\n1\n");
    EXPECT_EQ(ae_np_lan_format_join("id", "Bo", "", nullptr), "ZEPH3 JOIN\nid\nBo\n\nopenbios\n1\n0\n");

    struct Case {
        const char* text;
        bool ok;
        const char* password;
        AeLanSeatBios bios;
    };
    const AeLanSeatBios none{};
    // The password line is the last one a join needs. A BIOS offer with an unknown token, an empty
    // line or missing lines is dropped as a whole, yet the join still counts. An offer that rules
    // out both choices reads as openbios being possible.
    const Case cases[] = {
        {"ZEPH3 JOIN\ni\nn\npw\nscph1001\n0\n1\n", true, "pw", {1, 0, 0, 1}},
        {"ZEPH3 JOIN\ni\nn\npw\nopenbios\n0\n0", true, "pw", {1, 1, 1, 0}},  // never both impossible
        {"ZEPH3 JOIN\ni\nn\npw\nretail\n0\n1\n", true, "pw", none},
        {"ZEPH3 JOIN\ni\nn\npw\nopenbios\n\n1\n", true, "pw", none},
        {"ZEPH3 JOIN\ni\nn\npw", true, "pw", none},
        {"ZEPH3 JOIN\ni\nn", false, "", none},
    };
    for (const Case& c : cases) {
        AeLanJoinRequest r;
        ASSERT_EQ(ae_np_lan_parse_join(c.text, &r), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(r.player_id, "i");
        EXPECT_EQ(r.password, c.password);
        EXPECT_EQ(r.bios.present, c.bios.present) << c.text;
        EXPECT_EQ(r.bios.prefer_openbios, c.bios.prefer_openbios) << c.text;
        EXPECT_EQ(r.bios.can_openbios, c.bios.can_openbios) << c.text;
        EXPECT_EQ(r.bios.can_scph1001, c.bios.can_scph1001) << c.text;
    }
    AeLanJoinRequest legacy;
    // The older join has no id line: the name comes straight after the tag, then the password.
    ASSERT_TRUE(ae_np_lan_parse_legacy_join("ZEPH1 JOIN\nOld\nsecret", &legacy));
    EXPECT_EQ(legacy.display_name + "/" + legacy.password, "Old/secret");
    EXPECT_EQ(ae_np_lan_parse_leave_argument("ZEPH3 LEAVE\nabc\nrest"), "abc");
    EXPECT_EQ(ae_np_lan_parse_leave_argument("ZEPH1 LEAVE\n"), "");
}

TEST(LanProtocol, UpdatesListEverySeatAndAGuestTakesThemWhole) {
    AeLanLobbyState st = two_seats();
    st.name = "Kept";
    AeLanSeatBios bios[kAeLanSeatsMax];
    bios[1] = AeLanSeatBios{1, 0, 0, 1};
    EXPECT_EQ(ae_np_lan_format_zeph3_update(st), "ZEPH3 UPDATE\n2\n0\n0\n1\nh\nHost\ng\nGwen\n");
    const std::string z4 = ae_np_lan_format_zeph4_update(st, bios);
    // Each seat is followed by four BIOS lines. Seat 0 has a default entry, which goes out as 0,
    // 1, 1, 0, and seat 1 sends the entry set above.
    EXPECT_EQ(z4, "ZEPH4 UPDATE\n2\n0\n0\n1\nh\nHost\n0\n1\n1\n0\ng\nGwen\n1\n0\n0\n1\n");

    AeLanLobbyState copy;
    copy.name = "Mine";
    copy.password = "typed";
    AeLanSeatBios got[kAeLanSeatsMax];
    // Set beforehand so that the check for 0 below proves the parser overwrote the entry.
    got[0].present = 1;
    ASSERT_TRUE(ae_np_lan_parse_zeph4_update(z4, &copy, got));
    // The lobby name and password are not part of an update, so the guest's own values survive it,
    // while guest_name is filled from seat 1.
    EXPECT_EQ(copy.name + copy.password + copy.seat_names[1] + copy.seat_ids[1] + copy.guest_name, "MinetypedGwengGwen");
    EXPECT_EQ(got[0].present, 0);
    EXPECT_EQ(got[1].can_scph1001 * 10 + got[1].can_openbios, 10);

    // A seat cut short abandons the update: the BIOS table is reset, the copy stays.
    got[1] = AeLanSeatBios{1, 1, 1, 1};
    AeLanLobbyState before = copy;
    // Only the final line break is cut off. The last value is still there, but a line without its
    // break does not count as complete.
    EXPECT_FALSE(ae_np_lan_parse_zeph4_update(z4.substr(0, z4.size() - 1), &copy, got));
    EXPECT_EQ(got[1].present, 0);
    EXPECT_EQ(copy.seat_names[1], before.seat_names[1]);
    EXPECT_FALSE(ae_np_lan_parse_zeph4_update("ZEPH4 UPDATE\n2\n0\n0\n", &copy, got));

    // Eight seats of long names: seats stop being added once the text passes its limit.
    AeLanLobbyState big = two_seats();
    big.seat_count = 8;
    for (int s = 0; s < 8; ++s) {
        big.seat_names[s] = std::string(200, static_cast<char>('a' + s));
        big.seat_ids[s] = "id" + std::to_string(s);
    }
    // With names uncut, a seat takes 4 bytes for its id line and 201 for its name line. After the
    // 21 bytes of tag and header, eight seats would need 1661 bytes, over the 1535 allowed, so
    // seat 7 is left out.
    const std::string z3 = ae_np_lan_format_zeph3_update(big);
    EXPECT_LE(z3.size(), 1535u);
    EXPECT_NE(z3.find("id6\n"), std::string::npos);
    EXPECT_EQ(z3.find("id7\n"), std::string::npos);
    AeLanLobbyState guest;
    EXPECT_FALSE(ae_np_lan_parse_zeph3_update(z3, &guest)) << "the last seat's id line is missing";
    EXPECT_LE(ae_np_lan_format_zeph4_update(big, bios).size(), 2047u);

    AeLanLobbyState legacy;
    // Host seat 7 lies outside three seats and becomes 0, so the sum below is 3 * 100 + 0 * 10 + 1
    // = 301. The third name is missing and reads as empty, and this form carries no ids.
    ASSERT_TRUE(ae_np_lan_parse_zeph2_update("ZEPH2 UPDATE\n3\n7\n1\n0\nA\nB", &legacy));
    EXPECT_EQ(legacy.seat_count * 100 + legacy.host_seat * 10 + legacy.started, 301);
    EXPECT_EQ(legacy.seat_names[1] + legacy.seat_names[2] + legacy.seat_ids[0], "B");
    // The names come as host, then guest. The host sits in seat 1 here, so Hank lands there and
    // Gwen takes seat 0.
    ASSERT_TRUE(ae_np_lan_parse_zeph1_update("ZEPH1 UPDATE\nHank\nGwen\n1\n1", &legacy));
    EXPECT_EQ(legacy.seat_names[0] + "|" + legacy.seat_names[1], "Gwen|Hank");
    EXPECT_FALSE(ae_np_lan_parse_zeph1_update("ZEPH1 UPDATE\nHank\nGwen\n1", &legacy));
}

TEST(LanProtocol, StartOrdersApplyTheirFieldsInOrder) {
    // The numbers after the sequence are pulled into range: 1 becomes 2, 40 becomes 16 and 5
    // becomes 1. An empty token is sent as openbios.
    EXPECT_EQ(ae_np_lan_format_start(3, 1, 40, 5, ""), "ZEPH1 START\n3\n2\n16\n1\nopenbios\n");
    struct Case {
        const char* text;
        unsigned seq;
        bool options;
        int fields;
        const char* token;
    };
    // fields counts the option lines read before the first empty or missing one. In the third case
    // the 9 counts, the empty line ends the reading, and the scph1001 after it is ignored. A line
    // break after the sequence is enough to set options, even with no field behind it.
    const Case cases[] = {
        {"ZEPH1 START\n7", 7, false, 0, "openbios"},
        {"ZEPH1 START\n0\n5\n6\n0\nscph1001\n", 0, true, 4, "scph1001"},
        {"ZEPH1 START\n8\n9\n\n1\nscph1001\n", 8, true, 1, "openbios"},
        {"ZEPH1 START\n\n", 0, true, 0, "openbios"},
    };
    for (const Case& c : cases) {
        AeLanStartOrder o;
        ASSERT_TRUE(ae_np_lan_parse_start(c.text, &o)) << c.text;
        EXPECT_EQ(o.start_seq, c.seq) << c.text;
        EXPECT_EQ(o.options, c.options) << c.text;
        EXPECT_EQ(o.fields, c.fields) << c.text;
        EXPECT_EQ(o.bios_token, c.token) << c.text;
    }
    EXPECT_EQ(ae_np_lan_parse_err_reason("ZEPH1 ERR\nbad_password\n"), "bad_password");
}

TEST(LanProtocol, TextStopsAtTheFirstNul) {
    const char d[] = "ZEPH1 PING\0junk";
    // The length leaves out the literal's own terminator, so 15 bytes go in and the embedded NUL
    // at index 10 ends the text.
    EXPECT_EQ(ae_np_lan_text_of(d, sizeof d - 1), "ZEPH1 PING");
    // The tag is compared as a prefix: longer text matches, shorter text does not.
    EXPECT_TRUE(ae_np_lan_has_tag("ZEPH1 PINGS", kAeLanPing));
    EXPECT_FALSE(ae_np_lan_has_tag("ZEPH1 PIN", kAeLanPing));
}

AeLanDiscoveredLobby row(const char* endpoint, uint64_t seen) {
    AeLanDiscoveredLobby r{};
    std::snprintf(r.endpoint, sizeof r.endpoint, "%s", endpoint);
    r.last_seen_ms = seen;
    return r;
}

TEST(LanDiscovered, TheTableKeepsSixteenRowsAndReplacesTheOldest) {
    g_lnch_lan_discovered_n = 0;
    // Row 5 is stamped 1000 and the others 1100 + i, which makes row 5 the oldest whatever its
    // position.
    for (int i = 0; i < 16; ++i) ae_np_lan_store_discovered(row(("10.0.0." + std::to_string(i) + ":7777").c_str(), 1000 + (i == 5 ? 0 : 100 + i)));
    ae_np_lan_store_discovered(row("10.0.0.3:7777", 5000));  // the same key overwrites
    EXPECT_EQ(g_lnch_lan_discovered_n, 16);
    ae_np_lan_store_discovered(row("10.0.1.1:7777", 6000));
    EXPECT_EQ(g_lnch_lan_discovered_n, 16);
    EXPECT_STREQ(g_lnch_lan_discovered[5].endpoint, "10.0.1.1:7777") << "row 5 was seen longest ago";
    EXPECT_EQ(g_lnch_lan_discovered[3].last_seen_ms, 5000u);

    // The time is now 9115. Row 15, seen at 1115, is exactly 8000 ms old and stays, while row 14
    // at 1114 is 8001 ms old and goes. The rows that remain move up in their old order.
    ae_np_lan_age_discovered(1000 + 115 + 8000);  // rows seen at 1101..1115 are now 8000..8014 ms old
    EXPECT_EQ(g_lnch_lan_discovered_n, 3);
    EXPECT_STREQ(g_lnch_lan_discovered[0].endpoint, "10.0.0.3:7777");
    EXPECT_STREQ(g_lnch_lan_discovered[1].endpoint, "10.0.1.1:7777");
    EXPECT_STREQ(g_lnch_lan_discovered[2].endpoint, "10.0.0.15:7777") << "8000 ms old stays";
}

}  // namespace
