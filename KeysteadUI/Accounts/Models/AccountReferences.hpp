#pragma once

#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Uuid.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// How a copied account reference is written.
enum class QuorvelPathCopyFormat { uri, shellExport };

// "quorvel://otp/<issuer>/code", the issuer (the label when it is blank)
// trimmed and percent-encoded so only ASCII letters, digits and "-._~" stay.
std::string otpCodeReferenceURI(const Account& account);

// A shell variable name: trimmed, every other character than an ASCII
// letter, digit or "_" made "_"; "QUORVEL_REF" for nothing, "_" before a
// leading digit.
std::string shellExportVariableName(std::string_view name);

// The text a copy-path action puts on the clipboard for one account.
std::string accountReferenceText(const Account& account, QuorvelPathCopyFormat format);

// The menu that offers both reference formats.
MenuEntry quorvelPathCopyMenu(const std::string& title, std::function<void(QuorvelPathCopyFormat)> action);

// What the command generator sheet is opened for.
struct QuorvelCommandGeneratorRequest {
    platform::Uuid id;
    std::string title;
    std::vector<std::string> itemTypes;
    std::string selectedItemType;
    // The item the commands name, or the folder's path for a folder.
    std::string itemScope;
    bool includeAllMachines = false;
    // The item's folder; unused for a folder.
    std::optional<std::string> itemFolderPath;
    bool isFolderScope = false;
    // Where a vault item was collected, so the presenter can tell whether it
    // came from another machine.
    bool isScraped = false;
    std::optional<std::string> scrapeMachineName;
    std::optional<std::string> scrapeMachineId;

    friend bool operator==(const QuorvelCommandGeneratorRequest&,
                           const QuorvelCommandGeneratorRequest&) = default;
};

inline constexpr std::string_view otpItemType = "otp";

QuorvelCommandGeneratorRequest commandGeneratorForAccount(const Account& account);

} // namespace quorvel
