/*
 * Gives access to the process's standard settings and reads or writes one boolean in whichever
 * store the caller passes, handing the store's error code for a write straight back.
 */
#include "KeysteadBridge/MCP/Management/MCPAccessSettings.hpp"

#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

namespace quorvel {

platform::UserDefaults& MCPAccessSettings::defaults() {
    return platform::UserDefaults::standard();
}

bool MCPAccessSettings::isEnabled(platform::UserDefaults& store) {
    return store.value<bool>(key).value_or(false);
}

std::error_code MCPAccessSettings::setEnabled(bool enabled, platform::UserDefaults& store) {
    return store.set(key, enabled);
}

} // namespace quorvel
