#pragma once

#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <string>

namespace quorvel {

// How vault views send the user to another section of the main window. The
// main window sets them on the vault screen only; elsewhere there is none,
// and the entries that use them are not offered.
struct VaultCrossScreenActions {
    std::function<void(const platform::Uuid& itemID)> openAccessCenter;
    std::function<void(const std::string& folderPath)> openWorkspace;
};

} // namespace quorvel
