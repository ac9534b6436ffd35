#pragma once

#include "QuorvelNativeHostCore/HostJson.hpp"
#include "QuorvelNativeHostCore/NativeHostMessages.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the command-line tool prints for the host, as the host reads it.
// Keys are exact; keys not listed are ignored; an optional key may be
// absent or null; a required key that is absent or null, or any value of
// the wrong type, rejects the whole output (HostJsonError).
namespace quorvel {

// One match of `quorvel chrome-autofill matches`.
struct CLIAutofillMatch {
    NativeHostCredentialKind kind = NativeHostCredentialKind::password;
    Uuid id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> website;
    // The host stored with the item that matched.
    std::optional<std::string> storedHost;
    bool isExact = false;

    Json toJson() const;
    static CLIAutofillMatch fromJson(const Json& value);
    // The output of the matches command: a list, possibly empty.
    // Test hook: the in-place reader is held to this one by the tests and the fuzz target.
    static std::vector<CLIAutofillMatch> listFromJson(const Json& value);
    // The same reading of the output's text, in place, without building the
    // document; what it takes and refuses is what `listFromJson` over
    // `HostJson::parse` takes and refuses.
    static std::vector<CLIAutofillMatch> listFromText(std::string_view text);

    friend bool operator==(const CLIAutofillMatch&, const CLIAutofillMatch&) = default;
};

// The output of `quorvel get password <id> --format json --chrome-native-host`.
struct CLIGetPasswordResult {
    std::string id;
    std::string name;
    std::string username;
    SecretText password;
    std::optional<std::string> website;

    Json toJson() const;
    static CLIGetPasswordResult fromJson(const Json& value);

    friend bool operator==(const CLIGetPasswordResult&, const CLIGetPasswordResult&) = default;
};

// The output of `quorvel get otp <id> --format json --chrome-native-host`.
struct CLIGetOTPResult {
    std::string id;
    std::string issuer;
    std::string label;
    SecretText code;
    // Seconds until the code changes.
    std::int64_t remaining = 0;
    // An internet date and time in whole seconds.
    std::string expiresAt;
    bool isFavorite = false;

    Json toJson() const;
    static CLIGetOTPResult fromJson(const Json& value);

    friend bool operator==(const CLIGetOTPResult&, const CLIGetOTPResult&) = default;
};

} // namespace quorvel
