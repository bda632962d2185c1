// The digest confirmation's watermark rules as one table: each case notes digests (and primes) in order,
// then peeks, heals and reads the watermark.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "netplay/rbe_hash_confirm.h"

namespace {

// Drives a record that keeps, per tick, this machine's digest and the peer's, and checks how far
// the two sides are confirmed equal. Small lambdas build a record for each table row; one loop
// then peeks, heals and reads the watermark, in that order because healing may move the watermark.
// Two further tests cover giving up a tick that only one side holds, and looking digests up by
// tick. This helper notes equal digests on both sides for first..last, which must ascend. It
// breaks after the last tick instead of testing t <= last, so a run ending at 0xFFFFFFFF still
// terminates.
void note_both(RbeHashConfirm& hc, uint32_t first, uint32_t last, uint32_t digest = 0xD0) {
    for (uint32_t t = first;; ++t) {
        rbe_hc_note_local(&hc, t, digest + t);
        rbe_hc_note_peer(&hc, t, digest + t);
        if (t == last) break;
    }
}

struct Case {
    const char* what;
    std::function<void(RbeHashConfirm&)> notes;
    std::optional<uint32_t> mismatch;  // the tick peek reports
    // The heal's return value: 1 when it moved the watermark over a gap, 0 when it left it alone.
    int healed;
    std::optional<uint32_t> watermark;  // after healing; none = not valid
};

TEST(HashConfirm, WatermarkRules) {
    const Case cases[] = {
        {"a fresh record confirms nothing", [](RbeHashConfirm&) {}, std::nullopt, 0, std::nullopt},
        {"equal digests for tick 0", [](RbeHashConfirm& hc) { note_both(hc, 0, 0); }, std::nullopt, 0, 0u},
        {"local 0..9, peer 1..9: waits for the peer's tick 0",
         [](RbeHashConfirm& hc) {
             // The pairs 1..9 are equal but cannot count while tick 0 has only the local digest.
             // Healing returns 0 as well, because a tick that one side holds is not an empty gap.
             for (uint32_t t = 0; t <= 9; ++t) rbe_hc_note_local(&hc, t, t);
             for (uint32_t t = 1; t <= 9; ++t) rbe_hc_note_peer(&hc, t, t);
         },
         std::nullopt, 0, std::nullopt},
        {"one late digest releases the whole run",
         [](RbeHashConfirm& hc) {
             for (uint32_t t = 0; t <= 9; ++t) rbe_hc_note_local(&hc, t, t);
             // The peer's digests arrive newest first, so nothing is confirmed until tick 0 comes
             // last and carries the watermark from nothing to 9 in one call.
             for (uint32_t t = 9; t >= 1; --t) rbe_hc_note_peer(&hc, t, t);
             rbe_hc_note_peer(&hc, 0, 0);
         },
         std::nullopt, 0, 9u},
        {"a difference at 5 stops the run and healing leaves it",
         [](RbeHashConfirm& hc) {
             note_both(hc, 0, 4);
             // The loop below expects a reported mismatch to carry local digest 1 and peer digest
             // 2, so a new mismatch row has to use the same two values.
             rbe_hc_note_local(&hc, 5, 1);
             rbe_hc_note_peer(&hc, 5, 2);
             note_both(hc, 6, 9);
         },
         5u, 0, 4u},
        {"primed after 100, a pair for 101 confirms it",
         [](RbeHashConfirm& hc) {
             rbe_hc_prime_after(&hc, 100);
             note_both(hc, 101, 101);
         },
         std::nullopt, 0, 101u},
        {"primed after 100 keeping the peer's later digests: this machine's own for 101..103 confirm them",
         [](RbeHashConfirm& hc) {
             note_both(hc, 95, 103);
             // The peer's digests for 101..103 survive this call while the local ones go. The
             // local ones noted next use the same 0xD0 + t as note_both, so the pairs match again
             // and the watermark reaches 103.
             rbe_hc_prime_after_keeping_peer(&hc, 100);
             for (uint32_t t = 101; t <= 103; ++t) rbe_hc_note_local(&hc, t, 0xD0 + t);
         },
         std::nullopt, 0, 103u},
        {"primed after 100 keeping the peer's later digests: this machine's own after 100 are dropped",
         [](RbeHashConfirm& hc) {
             note_both(hc, 95, 103);
             rbe_hc_prime_after_keeping_peer(&hc, 100);
             // Tick 100 is already at the watermark, so this note adds nothing. Had the local
             // digests for 101..103 survived the priming, they would pair with the peer's and the
             // watermark would read 103 instead of 100.
             rbe_hc_note_local(&hc, 100, 0xD0 + 100);
         },
         std::nullopt, 0, 100u},
        {"primed after 100, a pair for 100 changes nothing",
         [](RbeHashConfirm& hc) {
             rbe_hc_prime_after(&hc, 100);
             note_both(hc, 100, 100);
         },
         std::nullopt, 0, 100u},
        {"priming discards the digests noted before it",
         [](RbeHashConfirm& hc) {
             rbe_hc_note_local(&hc, 11, 5);
             // If the local digest for 11 outlived this call, the peer's equal one would confirm
             // tick 11. The watermark staying at 10 shows that it did not.
             rbe_hc_prime_after(&hc, 10);
             rbe_hc_note_peer(&hc, 11, 5);
         },
         std::nullopt, 0, 10u},
        {"healing jumps a gap neither side can fill",
         [](RbeHashConfirm& hc) {
             rbe_hc_prime_after(&hc, 100);
             // Neither side holds 101, so no later note here can release 102 and 103. The heal
             // skips 101 and then runs over both equal pairs, ending at 103.
             note_both(hc, 102, 103);
         },
         std::nullopt, 1, 103u},
        {"healing never jumps a known mismatch ahead",
         [](RbeHashConfirm& hc) {
             rbe_hc_prime_after(&hc, 100);
             note_both(hc, 102, 103);
             // The table expects no mismatch from peek here although 104 differs: peek looks only
             // at the tick after the watermark, which is the empty 101. The heal does look ahead,
             // and it stays at 100 rather than stopping at 103.
             rbe_hc_note_local(&hc, 104, 1);
             rbe_hc_note_peer(&hc, 104, 2);
         },
         std::nullopt, 0, 100u},
        {"before the first confirmation, healing jumps a tick 0 neither side holds",
         [](RbeHashConfirm& hc) { note_both(hc, 1, 3); },
         std::nullopt, 1, 3u},
        {"before the first confirmation, healing never jumps a known mismatch",
         [](RbeHashConfirm& hc) {
             note_both(hc, 1, 3);
             rbe_hc_note_local(&hc, 4, 1);
             rbe_hc_note_peer(&hc, 4, 2);
         },
         std::nullopt, 0, std::nullopt},
        {"healing waits while one side still holds the next tick",
         [](RbeHashConfirm& hc) {
             rbe_hc_prime_after(&hc, 100);
             rbe_hc_note_local(&hc, 101, 7);
             note_both(hc, 102, 103);
         },
         std::nullopt, 0, 100u},
        {"a slot overwritten 128 ticks later no longer answers",
         [](RbeHashConfirm& hc) {
             rbe_hc_note_local(&hc, 0, 3);
             // Ticks 0 and 128 share a slot, so this replaces the local digest for 0. The equal
             // digest itself must not count for tick 0, and the peer's note for 0 finds no
             // partner.
             rbe_hc_note_local(&hc, 128, 3);
             rbe_hc_note_peer(&hc, 0, 3);
         },
         std::nullopt, 0, std::nullopt},
        {"the last tick is terminal",
         [](RbeHashConfirm& hc) {
             rbe_hc_prime_after(&hc, 0xFFFFFFFEu);
             // A digest base of 0 keeps digest + t at 0xFFFFFFFF without wrapping. The notes for
             // ticks 0 and 1 that follow must not be taken as the successors of the last tick.
             note_both(hc, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
             note_both(hc, 0, 1);
         },
         std::nullopt, 0, 0xFFFFFFFFu},
        {"reset forgets a confirmation",
         [](RbeHashConfirm& hc) {
             note_both(hc, 0, 3);
             rbe_hc_reset(&hc);
         },
         std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        RbeHashConfirm hc;
        rbe_hc_reset(&hc);
        c.notes(hc);

        RbeHashConfirm before;
        // A byte copy also carries over any padding, which plain assignment need not do, so the
        // memcmp below compares like with like.
        std::memcpy(&before, &hc, sizeof hc);
        uint32_t tick = 0, local = 0, peer = 0;
        EXPECT_EQ(rbe_hc_peek_mismatch(&hc, &tick, &local, &peer), c.mismatch ? 1 : 0) << c.what;
        EXPECT_EQ(std::memcmp(&before, &hc, sizeof hc), 0) << c.what << ": peek changes nothing";
        if (c.mismatch) {
            EXPECT_EQ(tick, *c.mismatch) << c.what;
            EXPECT_EQ(local, 1u) << c.what;
            EXPECT_EQ(peer, 2u) << c.what;
        }
        EXPECT_EQ(rbe_hc_heal_stale_gap(&hc), c.healed) << c.what;
        if (c.watermark) {
            EXPECT_EQ(rbe_hc_resolved_through(&hc), *c.watermark) << c.what;
            EXPECT_EQ(rbe_hc_confirm_through(&hc, *c.watermark), 1) << c.what;
            // For the last tick, adding 1 would wrap to 0 and no longer ask about a tick beyond
            // the watermark.
            if (*c.watermark != 0xFFFFFFFFu) {
                EXPECT_EQ(rbe_hc_confirm_through(&hc, *c.watermark + 1), 0) << c.what;
            }
        } else {
            // A reading of 0 is ambiguous, since a record confirmed through tick 0 gives it too.
            // Only rbe_hc_confirm_through tells them apart, so it is asked for several ticks, 0
            // included.
            EXPECT_EQ(rbe_hc_resolved_through(&hc), 0u) << c.what;
            for (uint32_t t : {0u, 1u, 9u, 0xFFFFFFFFu}) EXPECT_EQ(rbe_hc_confirm_through(&hc, t), 0) << c.what;
        }
    }
}

// A digest one side never receives: once the other side is far enough past it, it is given up and the
// confirmation runs on over every equal pair; a true difference still stops it and is found beyond a gap.
TEST(HashConfirm, ALostDigestIsGivenUpAndOnlyATrueDifferenceStopsConfirmation) {
    RbeHashConfirm hc;
    rbe_hc_reset(&hc);
    for (uint32_t t = 0; t <= 9; ++t) rbe_hc_note_local(&hc, t, t);
    for (uint32_t t = 1; t <= 7; ++t) rbe_hc_note_peer(&hc, t, t);
    uint32_t tick = 99;
    EXPECT_EQ(rbe_hc_one_sided_next(&hc, 8, &tick), 0) << "the peer is only 7 ticks past tick 0";
    // The distance is counted from the missing tick to the newest digest of the side that lacks
    // it: 7 - 0 falls short of the limit of 8, and 8 - 0 meets it.
    rbe_hc_note_peer(&hc, 8, 8);
    ASSERT_EQ(rbe_hc_one_sided_next(&hc, 8, &tick), 1);
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(rbe_hc_give_up_tick(&hc, 0), 1);
    // Ticks 1..8 are held equal by both sides, while 9 so far has only the local digest, so the
    // run ends at 8.
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 8u) << "through every equal pair";
    EXPECT_EQ(rbe_hc_local_digest(&hc, 0, nullptr), 0) << "forgotten";
    const uint32_t confirmed = hc.confirmations;
    EXPECT_GT(confirmed, 0u);

    // The local side may be the one that lacks a tick too; a later tick both hold apart is found past it.
    for (uint32_t t = 9; t <= 30; ++t) rbe_hc_note_peer(&hc, t, t);
    // Tick 9 pairs with the local digest noted at the start and moves the watermark to 9. Tick 10
    // is left with the peer's digest alone, and 20 is the one true difference.
    for (uint32_t t = 11; t <= 30; ++t) rbe_hc_note_local(&hc, t, t == 20 ? 0xBAD : t);
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 9u);
    uint32_t local = 0, peer = 0;
    EXPECT_EQ(rbe_hc_peek_mismatch(&hc, &tick, &local, &peer), 0) << "the next tick has one digest";
    ASSERT_EQ(rbe_hc_first_difference(&hc, &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 20u);
    EXPECT_EQ(local, 0xBADu);
    EXPECT_EQ(peer, 20u);
    ASSERT_EQ(rbe_hc_one_sided_next(&hc, 8, &tick), 1);
    EXPECT_EQ(tick, 10u);
    // The refusal leaves the watermark at 9; it does not advance to 19, just short of the
    // difference.
    EXPECT_EQ(rbe_hc_give_up_tick(&hc, 10), 0) << "never over the known difference";
    EXPECT_EQ(rbe_hc_resolved_through(&hc), 9u);
    ASSERT_EQ(rbe_hc_first_difference(&hc, &tick, &local, &peer), 1);
    EXPECT_EQ(tick, 20u);
    EXPECT_EQ(rbe_hc_give_up_tick(&hc, 5), 0) << "a tick the watermark passed";

    // Priming keeps the count of confirmations; a primed record has no difference left.
    const uint32_t before = hc.confirmations;
    // Priming after 40 puts the differing tick 20 behind the watermark, so the search that found
    // it before now reports nothing.
    rbe_hc_prime_after(&hc, 40);
    EXPECT_EQ(hc.confirmations, before);
    EXPECT_EQ(rbe_hc_first_difference(&hc, &tick, &local, &peer), 0);
    EXPECT_EQ(rbe_hc_one_sided_next(nullptr, 8, &tick), 0);
    EXPECT_EQ(rbe_hc_first_difference(nullptr, &tick, &local, &peer), 0);
}

TEST(HashConfirm, EachSideAnswersForTheTicksItHolds) {
    RbeHashConfirm hc;
    rbe_hc_reset(&hc);
    rbe_hc_note_local(&hc, 300, 0xABCD);
    uint32_t d = 0;
    EXPECT_EQ(rbe_hc_local_digest(&hc, 300, &d), 1);
    EXPECT_EQ(d, 0xABCDu);
    EXPECT_EQ(rbe_hc_peer_digest(&hc, 300, &d), 0);
    // 300 - 172 = 128, so both map to one slot. The tick has to be compared as well, or 172 would
    // answer with the digest of 300.
    EXPECT_EQ(rbe_hc_local_digest(&hc, 172, &d), 0) << "same slot, other tick";
    // Without a record everything is neutral.
    rbe_hc_note_local(nullptr, 1, 1);
    EXPECT_EQ(rbe_hc_confirm_through(nullptr, 0), 0);
    EXPECT_EQ(rbe_hc_heal_stale_gap(nullptr), 0);
    EXPECT_EQ(rbe_hc_peek_mismatch(nullptr, &d, &d, &d), 0);
}

}  // namespace
