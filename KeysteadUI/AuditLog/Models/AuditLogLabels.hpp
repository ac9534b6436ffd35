#pragma once

#include "KeysteadUI/Kit/Models/DesignSystem.hpp"

#include <string>
#include <string_view>

// How the audit log's raw request types and approval sources read on
// screen. A command is known only in the bridge's own spelling; an approval
// source in any letter case.
namespace quorvel {

// "Read Password", "SSH Agent Sign", ...; an unknown command as written.
std::string auditCommandLabel(std::string_view command);
std::string auditCommandSymbol(std::string_view command);
ColorToken auditCommandTint(std::string_view command);

// "Automation", "SSH Session", ...; another source with each word
// capitalised.
std::string auditApprovalSourceLabel(std::string_view source);
ColorToken auditApprovalSourceTint(std::string_view source);

} // namespace quorvel
