// The process-wide registries that tie declarative mod data to code compiled into the program: plugins by
// id (activation and vblank callbacks) and built-in resolvers by name. Built-in plugins register from
// static initialisers; lookups and calls happen on the main thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

namespace TessalyV4 {

using ModPluginCallback = void (*)();

struct RegisteredPlugin {
    ModPluginCallback activation = nullptr;
    ModPluginCallback vblank = nullptr;
};

// What a built-in resolver may read besides its own package: the plan's active packages and the selections.
struct ModBuiltinResolverContext {
    const std::map<std::string, ModPackageRef>& active_packages;
    const ModSelectionMap& selections;
};

// Appends the package's writes (and any errors) to the plan's lists; false when it failed.
using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors)>;

// Created on first use, so static initialisers of other files may register into them.
std::map<std::string, RegisteredPlugin>& registered_plugins();
std::map<std::string, ModBuiltinResolver>& builtin_resolvers();

// False for a null callback, an id that is not valid_id, or an id that already has that kind of callback.
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
// The id has at least one callback.
bool mod_plugin_registered(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_clear_plugins_for_tests();

// False for a name that is not valid_id, an empty callable or a name already registered.
bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver);
void mod_clear_builtin_resolvers_for_tests();

}  // namespace TessalyV4

// Entry points for plugins: 1 on success, 0 for a null id or a refused registration.
extern "C" int psx_mod_register_activation_plugin(const char* id, void (*callback)());
extern "C" int psx_mod_register_vblank_plugin(const char* id, void (*callback)());
