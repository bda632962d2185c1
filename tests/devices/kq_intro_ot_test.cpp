// Intro ordering-table notes.
#include "devices/kq_intro_ot.h"

#include <gtest/gtest.h>

namespace {

// Feeds candidate table addresses to the noting functions and reads back what was kept.
// Word-aligned addresses from 0x800F0000 to 0x800F7FFC are taken; one past the top, a misaligned
// one and one below the start leave the value at 0. Notes outlive a case, so the next one resets
// them first.
TEST(KqIntroOt, OnlyAlignedTablesInTheBatchRangeAreNoted) {
    psx_kq_note_wood_batch_ot(0x800F8000u);
    psx_kq_note_wood_batch_ot(0x800F0002u);
    psx_kq_note_sibling_ot_hint(0x800EFFFCu);
    EXPECT_EQ(psx_kq_wood_batch_ot(), 0u);
    EXPECT_EQ(psx_kq_sibling_ot_hint(), 0u);
    psx_kq_note_wood_batch_ot(0x800F7FFCu);
    psx_kq_note_sibling_ot_hint(0x800F0000u);
    EXPECT_EQ(psx_kq_wood_batch_ot(), 0x800F7FFCu);
    EXPECT_EQ(psx_kq_sibling_ot_hint(), 0x800F0000u);
}

TEST(KqIntroOt, TaggedTablesArePreferredCodeThenGlowThenBox) {
    psx_kq_intro_ot_reset();
    psx_kq_note_wood_batch_ot_tagged(0x800F0100u, kq_ot_tag('B', 'O', 'X', '_'));
    psx_kq_note_wood_batch_ot_tagged(0x800F0200u, kq_ot_tag('G', 'L', 'O', 'W'));
    // The TEXT tag is not ranked, so this latest note does not displace GLOW.
    psx_kq_note_wood_batch_ot_tagged(0x800F0300u, kq_ot_tag('T', 'E', 'X', 'T'));
    EXPECT_EQ(psx_kq_wood_batch_ot(), 0x800F0200u) << "GLOW before BOX_, with no CODE";
    psx_kq_note_wood_batch_ot_tagged(0x800F0400u, kq_ot_tag('C', 'O', 'D', 'E'));
    EXPECT_EQ(psx_kq_wood_batch_ot(), 0x800F0400u);
    // The first character lands in the lowest byte: 'C' is 0x43, 'E' 0x45.
    EXPECT_EQ(kq_ot_tag('C', 'O', 'D', 'E'), 0x45444F43u);
}

}  // namespace
