// The plugin and built-in resolver registries and the plain entry points plugins register through.
#include "mods/mod_registry.h"

#include <gtest/gtest.h>

using namespace TessalyV4;

namespace {

// Registers callbacks and resolvers under ids and checks which registrations are refused and what
// an invocation by id runs. The registries outlive a test, so each test clears its own before and
// after. The two counters record which callback really ran.
int s_activations = 0, s_vblanks = 0;
void activate() { ++s_activations; }
void vblank() { ++s_vblanks; }

TEST(ModRegistry, OneCallbackOfEachKindPerId) {
    mod_clear_plugins_for_tests();
    EXPECT_TRUE(mod_register_activation_plugin("speedup", activate));
    // A different callback is offered on purpose: had it replaced the first, the invocations below
    // would leave the counts at 0 and 2, not 1 and 1.
    EXPECT_FALSE(mod_register_activation_plugin("speedup", vblank));
    EXPECT_TRUE(mod_register_vblank_plugin("speedup", vblank));
    EXPECT_FALSE(mod_register_vblank_plugin("speedup", vblank));
    EXPECT_FALSE(mod_register_activation_plugin("other", nullptr));
    EXPECT_FALSE(mod_plugin_registered("other"));
    // A capital, a leading dot, a space and an empty id are each refused through both the C++ and
    // the plain entry point.
    for (const char* bad : {"Speedup", ".speedup", "speed up", ""}) {
        EXPECT_FALSE(mod_register_activation_plugin(bad, activate)) << bad;
        EXPECT_EQ(psx_mod_register_vblank_plugin(bad, vblank), 0) << bad;
    }
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, vblank), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("hud", vblank), 1);
    EXPECT_TRUE(mod_plugin_registered("hud"));

    mod_invoke_activation_plugin("speedup");
    mod_invoke_vblank_plugin("speedup");
    mod_invoke_activation_plugin("hud");  // no activation callback
    mod_invoke_vblank_plugin("absent");
    EXPECT_EQ(s_activations, 1);
    EXPECT_EQ(s_vblanks, 1);
    mod_clear_plugins_for_tests();
    EXPECT_FALSE(mod_plugin_registered("speedup"));
}

TEST(ModRegistry, ResolversAreNamedOnce) {
    mod_clear_builtin_resolvers_for_tests();
    // Succeeds without adding a write. It is never run here; registration needs a callable, and an
    // empty one is refused below.
    const ModBuiltinResolver none = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                       std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
    EXPECT_TRUE(mod_register_builtin_resolver("tables", none));
    EXPECT_FALSE(mod_register_builtin_resolver("tables", none));
    EXPECT_FALSE(mod_register_builtin_resolver("Tables", none));
    EXPECT_FALSE(mod_register_builtin_resolver("empty", ModBuiltinResolver()));
    EXPECT_EQ(builtin_resolvers().size(), 1u);
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_TRUE(builtin_resolvers().empty());
}

}  // namespace
