#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvel {

// The four screens of the main window, in the order of the sidebar.
enum class AppSection { authenticator, vault, workspace, accessCenter };

inline constexpr std::array<AppSection, 4> allAppSections{AppSection::authenticator, AppSection::vault,
                                                          AppSection::workspace, AppSection::accessCenter};

std::string_view rawValue(AppSection section) noexcept;
// Only the exact raw texts.
// The sidebar's title of the section.
std::string_view title(AppSection section) noexcept;

} // namespace quorvel
