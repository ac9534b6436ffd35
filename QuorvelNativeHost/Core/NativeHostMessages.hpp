#pragma once

#include "QuorvelNativeHostCore/HostJson.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The messages of the browser extension and the host: one request per
// frame and one reply to it. Keys are the field names; an absent optional
// is left out and null reads as absent.
namespace quorvel {

enum class NativeHostCredentialKind { password, otp };

std::string_view rawValue(NativeHostCredentialKind kind) noexcept;
// Exact and case-sensitive.
std::optional<NativeHostCredentialKind> nativeHostCredentialKind(std::string_view text) noexcept;

struct NativeHostRequest {
    static constexpr std::string_view listCredentialsType = "listCredentials";
    static constexpr std::string_view getCredentialsType = "getCredentials";
    static constexpr std::string_view openAppType = "openApp";

    std::string type;
    std::optional<std::string> host;
    std::optional<std::string> currentURL;
    std::optional<Uuid> credentialId;
    std::optional<NativeHostCredentialKind> kind;

    Json toJson() const;
    // Throws HostJsonError: not an object, no type, a value of the wrong
    // type, an identifier that is no UUID or a kind that is none.
    static NativeHostRequest fromJson(const Json& value);
    // The same reading of the request's text, in place, without building
    // the document; what it takes and refuses is what `fromJson` over
    // `HostJson::parse` takes and refuses.
    static NativeHostRequest fromText(std::string_view text);

    friend bool operator==(const NativeHostRequest&, const NativeHostRequest&) = default;
};

enum class NativeHostError {
    invalidRequest,
    invalidHost,
    noMatch,
    multipleMatches,
    cliFailure,
    decodeFailure,
    accessDenied
};

std::string_view rawValue(NativeHostError error) noexcept;
std::optional<NativeHostError> nativeHostError(std::string_view text) noexcept;

// The secret of a "getCredentials" reply, in its password or its
// one-time-password form.
struct NativeHostCredential {
    std::optional<std::string> username;
    std::optional<SecretText> password;
    std::optional<SecretText> otpCode;
    std::optional<std::int64_t> remaining;

    static NativeHostCredential passwordForm(std::string username, SecretText password);
    static NativeHostCredential oneTimePasswordForm(SecretText code, std::int64_t remaining);

    Json toJson() const;
    static NativeHostCredential fromJson(const Json& value);

    friend bool operator==(const NativeHostCredential&, const NativeHostCredential&) = default;
};

// A credential as the extension is shown it, without its secret.
struct NativeHostMatch {
    NativeHostCredentialKind kind = NativeHostCredentialKind::password;
    Uuid id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> website;

    Json toJson() const;
    static NativeHostMatch fromJson(const Json& value);

    friend bool operator==(const NativeHostMatch&, const NativeHostMatch&) = default;
};

struct NativeHostResponse {
    bool ok = false;
    std::optional<NativeHostCredential> credential;
    std::optional<NativeHostMatch> match;
    std::optional<std::vector<NativeHostMatch>> credentials;
    std::optional<NativeHostError> error;
    std::optional<std::string> detail;

    static NativeHostResponse success(NativeHostCredential credential, NativeHostMatch match);
    static NativeHostResponse success(std::vector<NativeHostMatch> credentials);
    static NativeHostResponse failure(NativeHostError error,
                                      std::optional<std::string> detail = std::nullopt);
    // The reply to "openApp": ok and nothing else.
    static NativeHostResponse opened();

    Json toJson() const;
    // The same document as `HostJson::dump(toJson())`, written directly.
    // Throws HostJsonError as `dump` does.
    std::string toText() const;
    static NativeHostResponse fromJson(const Json& value);

    friend bool operator==(const NativeHostResponse&, const NativeHostResponse&) = default;
};

} // namespace quorvel
