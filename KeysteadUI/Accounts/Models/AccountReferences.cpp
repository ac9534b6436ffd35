#include "KeysteadUI/Accounts/Models/AccountReferences.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

namespace quorvel {

namespace {

std::string issuerOrLabel(const Account& account) {
    auto issuer = platform::text::trimWhitespace(account.issuer);
    return issuer.empty() ? account.label : issuer;
}

bool isAsciiAlphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The characters a reference link carries as they are.
constexpr std::string_view unreservedCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte != 0 && unreservedCharacters.find(character) != std::string_view::npos) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace

std::string otpCodeReferenceURI(const Account& account) {
    return "quorvel://otp/" + percentEncoded(platform::text::sanitizeUTF8(issuerOrLabel(account))) + "/code";
}

std::string shellExportVariableName(std::string_view name) {
    const std::string trimmed = platform::text::trimWhitespace(name);
    std::string result;
    std::string_view rest = trimmed;
    std::size_t index = 0;
    while (index < rest.size()) {
        // One replacement per scalar, so an accent after a letter keeps the letter.
        const auto decoded = platform::text::decodeScalar(rest, index);
        const auto length = std::max<std::size_t>(1, decoded.length);
        const auto first = static_cast<unsigned char>(rest[index]);
        result += length == 1 && (isAsciiAlphanumeric(first) || first == '_') ? rest[index] : '_';
        index += length;
    }
    if (result.empty()) {
        return "QUORVEL_REF";
    }
    if (result.front() >= '0' && result.front() <= '9') {
        result.insert(result.begin(), '_');
    }
    return result;
}

std::string accountReferenceText(const Account& account, QuorvelPathCopyFormat format) {
    const auto uri = otpCodeReferenceURI(account);
    if (format == QuorvelPathCopyFormat::uri) {
        return uri;
    }
    auto base = platform::text::trimWhitespace(account.issuer);
    if (base.empty()) {
        base = account.label;
    }
    std::string value;
    for (const char character : uri) {
        if (character == '\'') {
            value += "'\\''";
        } else {
            value += character;
        }
    }
    return "export " + shellExportVariableName(base) + "='" + value + "'";
}

MenuEntry quorvelPathCopyMenu(const std::string& title, std::function<void(QuorvelPathCopyFormat)> action) {
    auto menu = MenuEntry::submenu(title, "link",
                                   {MenuEntry::button("Quorvel URI", "link",
                                                      [action] {
                                                          if (action) {
                                                              action(QuorvelPathCopyFormat::uri);
                                                          }
                                                      }),
                                    MenuEntry::button("Shell Export", "terminal", [action] {
                                        if (action) {
                                            action(QuorvelPathCopyFormat::shellExport);
                                        }
                                    })});
    menu.accessibilityLabel = title;
    menu.accessibilityValue = "Choose Quorvel URI or shell export";
    return menu;
}

QuorvelCommandGeneratorRequest commandGeneratorForAccount(const Account& account) {
    QuorvelCommandGeneratorRequest request;
    request.id = platform::Uuid::random();
    request.title = "Generate Command";
    request.itemTypes = {std::string(otpItemType)};
    request.selectedItemType = std::string(otpItemType);
    request.itemScope = platform::text::isBlank(account.issuer) ? account.label : account.issuer;
    request.includeAllMachines = false;
    return request;
}

} // namespace quorvel
