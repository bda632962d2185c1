/*
 * Keeps plugin callbacks by id, with one activation and one vblank slot each, and builtin
 * resolvers by name, in two tables shared by the whole program. Registration refuses an invalid
 * id, an empty callback or a slot already taken. Invoking looks the id up and does nothing when it
 * is unknown or its slot is empty. The C functions at the end feed the same plugin table.
 */
#include "mods/mod_registry.h"

#include "mods/mod_text.h"

namespace TessalyV4 {

namespace {

bool register_callback(const std::string& id, ModPluginCallback callback, ModPluginCallback RegisteredPlugin::*slot) {
    if (!callback || !valid_id(id)) return false;
    RegisteredPlugin& entry = registered_plugins()[id];
    // One id may fill both slots, but each only once; the first callback stays.
    if (entry.*slot) return false;
    entry.*slot = callback;
    return true;
}

void invoke(const std::string& id, ModPluginCallback RegisteredPlugin::*slot) {
    const auto it = registered_plugins().find(id);
    if (it != registered_plugins().end() && it->second.*slot) (it->second.*slot)();
}

}  // namespace

std::map<std::string, RegisteredPlugin>& registered_plugins() {
    // Built on first use, so registrations made during static initialisation work in any order.
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string& id) {
    const auto it = registered_plugins().find(id);
    return it != registered_plugins().end() && (it->second.activation || it->second.vblank);
}

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank); }
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

bool mod_register_builtin_resolver(const std::string& name, ModBuiltinResolver resolver) {
    if (!valid_id(name) || !resolver) return false;
    // emplace keeps an existing resolver and reports false for a duplicate name.
    return builtin_resolvers().emplace(name, std::move(resolver)).second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

}  // namespace TessalyV4

extern "C" int psx_mod_register_activation_plugin(const char* id, void (*callback)()) {
    // Null must be caught before the id is converted to a std::string.
    return id && TessalyV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char* id, void (*callback)()) {
    return id && TessalyV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
