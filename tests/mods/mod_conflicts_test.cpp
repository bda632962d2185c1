// The plan's conflict pass on hand-built plans: merges, agreeing overlaps and refusals with their
// diagnostics.
#include "mods/mod_resolution.h"

#include <gtest/gtest.h>

using namespace TessalyV4;

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

Write dense(const std::string& pkg, uint64_t at, ModBytes guard, ModBytes bytes, ModPatchTarget t = ModPatchTarget::main_exe) {
    return {t, at, std::move(guard), std::move(bytes), {}, pkg, "f"};
}
Write sparse(const std::string& pkg, uint64_t at, ModBytes guard, std::vector<Write::Field> fields) {
    return {ModPatchTarget::main_exe, at, std::move(guard), {}, std::move(fields), pkg, "f"};
}
Overlay overlay(const std::string& pkg, uint64_t at, ModBytes data, const std::string& expected = "") {
    return {ModPatchTarget::disc_user, at, std::move(data), "", expected, pkg, "f"};
}

ModResolution checked(std::vector<Write> writes, std::vector<Overlay> overlays = {}) {
    ModResolution plan;
    plan.writes = std::move(writes);
    plan.overlays = std::move(overlays);
    check_plan_conflicts(plan);
    return plan;
}

void expect_diagnostics_are_errors(const ModResolution& plan) {
    for (const auto& d : plan.diagnostics)
        EXPECT_NE(std::find(plan.errors.begin(), plan.errors.end(), d.message), plan.errors.end()) << d.message;
}

TEST(ModConflicts, WritesMergeAgreeOrCollide) {
    // An identical write is dropped whatever its package; the first one's ids stay.
    ModResolution plan = checked({dense("a", 0x100, {0, 0}, {1, 2}), dense("b", 0x100, {0, 0}, {1, 2})});
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].package_id, "a");
    EXPECT_TRUE(plan.errors.empty());

    // One owned byte that agrees: both stay.
    plan = checked({dense("a", 0x100, {0, 0}, {1, 2}), dense("b", 0x100, {0}, {1})});
    EXPECT_EQ(plan.writes.size(), 2u);
    EXPECT_TRUE(plan.errors.empty());

    // The later write is refused at the lowest byte written differently.
    plan = checked({dense("a", 0x100, {0, 0, 0}, {1, 2, 3}), dense("b", 0x101, {0, 0}, {9, 9}),
                    dense("c", 0x100, {0}, {4})});
    ASSERT_EQ(plan.writes.size(), 1u);
    ASSERT_EQ(plan.diagnostics.size(), 2u);
    const ModResolution::Diagnostic& d = plan.diagnostics[0];
    EXPECT_EQ(d.resource, "main_exe:0x101-0x102");
    EXPECT_EQ(d.message, "b/f collides at main_exe:0x101-0x102 with a/f");
    EXPECT_EQ(d.package_id, "b");
    EXPECT_EQ(d.other_package_id, "a");
    EXPECT_EQ(d.other_feature_id, "f");
    EXPECT_EQ(plan.diagnostics[1].message, "c/f collides at main_exe:0x100-0x101 with a/f");
    expect_diagnostics_are_errors(plan);

    // Different targets never meet, although both describe the same disc.
    plan = checked({dense("a", 0, {0}, {1}, ModPatchTarget::disc_raw), dense("b", 0, {0}, {2}, ModPatchTarget::disc_user)});
    EXPECT_EQ(plan.writes.size(), 2u);
}

TEST(ModConflicts, GuardsMustAgreeWhereverTheyOverlap) {
    // The owned bytes differ (0x100 and 0x102), yet the guards disagree at 0x101.
    ModResolution plan = checked({sparse("a", 0x100, {0x00, 0x11}, {{0, {1}}}), sparse("b", 0x101, {0x22, 0}, {{1, {5}}})});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].message, "b/f has an incompatible guard at main_exe:0x101-0x102 with a/f");
    EXPECT_EQ(plan.writes.size(), 1u);

    // Disjoint fields on one guard: both stay.
    plan = checked({sparse("a", 0x200, {0, 0, 0, 0}, {{0, {1}}}), sparse("b", 0x200, {0, 0, 0, 0}, {{2, {7, 7}}})});
    EXPECT_EQ(plan.writes.size(), 2u);
    EXPECT_TRUE(plan.errors.empty());

    // A field that meets another write's field and writes it differently collides; the first write found
    // in plan order is named.
    plan = checked({sparse("a", 0x200, {0, 0, 0, 0}, {{1, {1, 1}}}), dense("b", 0x1FF, {0, 0}, {0, 0}),
                    sparse("c", 0x200, {0, 0, 0, 0}, {{2, {3}}})});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].message, "c/f collides at main_exe:0x202-0x203 with a/f");
}

TEST(ModConflicts, AResolversMalformedWritesAreRefused) {
    const std::vector<Write> bad = {
        dense("a", 0, {}, {}),                                 // no guard
        dense("a", 0, {0, 0}, {1}),                            // replacement of another length
        sparse("a", 0, {0, 0}, {{1, {1, 1}}}),                 // field past the guard
        sparse("a", 0, {0, 0, 0}, {{1, {1}}, {0, {1}}}),       // fields out of order
        sparse("a", 0, {0, 0}, {{0, {}}}),                     // empty field
        {ModPatchTarget::main_exe, 0, {0}, {1}, {{0, {1}}}, "a", "f"},  // both forms
        dense("a", UINT64_MAX, {0, 0}, {1, 1}),                // range past the end of numbers
    };
    for (const Write& w : bad) {
        const ModResolution plan = checked({w});
        EXPECT_TRUE(plan.writes.empty());
        ASSERT_EQ(plan.errors.size(), 1u);
        EXPECT_EQ(plan.errors[0], "a/f: resolver emitted invalid write");
        EXPECT_TRUE(plan.diagnostics.empty());
    }
}

TEST(ModConflicts, OverlaysAgreeWithWritesAndEachOther) {
    const Write w = {ModPatchTarget::disc_user, 0x10, {0, 0, 0}, {1, 2, 3}, {}, "w", "f"};
    // The payload writes what the write writes where they meet: it stays.
    ModResolution plan = checked({w}, {overlay("o", 0x11, {2, 3, 4, 5})});
    EXPECT_EQ(plan.overlays.size(), 1u);
    EXPECT_TRUE(plan.errors.empty());

    plan = checked({w}, {overlay("o", 0x0F, {9, 1, 2, 7})});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].message, "o/f collides at disc_user:0x12-0x13 with w/f");
    EXPECT_TRUE(plan.overlays.empty());

    // The same payload twice is one; an intersecting one with equal bytes stays; another byte is refused.
    plan = checked({}, {overlay("a", 0x100, {1, 2, 3}, "e"), overlay("b", 0x100, {1, 2, 3}, "e"),
                        overlay("c", 0x102, {3, 4}), overlay("d", 0x101, {2, 9})});
    ASSERT_EQ(plan.overlays.size(), 2u);
    EXPECT_EQ(plan.overlays[0].package_id, "a");
    EXPECT_EQ(plan.overlays[1].package_id, "c");
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].message, "d/f collides at disc_user:0x102-0x103 with a/f");
}

TEST(ModConflicts, PluginsAndDerivedDiscs) {
    ModResolution plan;
    plan.plugins = {{"speedup", "p", "a"}, {"speedup", "p", "a"}, {"speedup", "p", "b"}, {"hud", "q", "x"}};
    plan.derived_discs = {{"vcdiff", "", "", 1, "", "one"}, {"vcdiff", "", "", 1, "", "two"}};
    check_plan_conflicts(plan);
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[1].id, "hud");
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].resource, "plugin:speedup");
    EXPECT_EQ(plan.diagnostics[0].message, "p/b collides at plugin:speedup with p/a");
    ASSERT_EQ(plan.errors.size(), 2u);
    EXPECT_EQ(plan.errors[0], "more than one derived-disc provider is active: one, two");
    expect_diagnostics_are_errors(plan);
}

}  // namespace
