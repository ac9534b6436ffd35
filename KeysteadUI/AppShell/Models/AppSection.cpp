/*
 * Maps each section to its fixed key, which the sidebar builds its row and selection keys from,
 * and to the title shown to the user.
 */
#include "KeysteadUI/AppShell/Models/AppSection.hpp"

namespace quorvel {

std::string_view rawValue(AppSection section) noexcept {
    switch (section) {
    case AppSection::authenticator:
        return "authenticator";
    case AppSection::vault:
        return "vault";
    case AppSection::workspace:
        return "workspace";
    case AppSection::accessCenter:
        return "accessCenter";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new section is not handled.
    return {};
}

std::string_view title(AppSection section) noexcept {
    switch (section) {
    case AppSection::authenticator:
        return "Codes";
    case AppSection::vault:
        return "Vault";
    case AppSection::workspace:
        return "Workspace";
    case AppSection::accessCenter:
        return "Access Center";
    }
    return {};
}

} // namespace quorvel
