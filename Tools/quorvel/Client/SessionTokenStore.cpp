/*
 * Keeps one JSON record per session scope on disk and gives its token back while it is valid. All
 * operations find the record through fileOf, which hashes the normalised scope, and the record
 * repeats that scope so that load can check it. A record that can be read but not used is deleted
 * by load, so it is met only once.
 */
#include "QuorvelCLI/SessionTokenStore.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <system_error>

namespace quorvel::cli {

namespace json = platform::json;

namespace {

// The bridge's own rule: blanks around a scope do not count, and no scope
// at all is one shared scope.
std::string scopeKey(const std::optional<std::string>& scope) {
    // " a " and "a" therefore share one key, while a missing scope, an empty one and one of blanks
    // alone all become "__unscoped__".
    std::string trimmed = scope ? platform::text::trimWhitespace(*scope) : std::string();
    return trimmed.empty() ? std::string("__unscoped__") : trimmed;
}

std::string hexadecimal(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        // High half first: the byte 0x4f gives "4f", and a SHA-256 digest of 32 bytes gives 64
        // characters.
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

} // namespace

SessionTokenStore::SessionTokenStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path SessionTokenStore::defaultFolder() {
    return platform::paths::runtimeDirectory() / "sessions";
}

std::filesystem::path SessionTokenStore::fileOf(const std::optional<std::string>& scope) const {
    const auto digest = platform::crypto::digest(platform::crypto::HashAlgorithm::sha256,
                                                 platform::crypto::bytesOf(scopeKey(scope)));
    return folder_ / (hexadecimal(digest) + ".json");
}

void SessionTokenStore::save(const std::optional<std::string>& scope, const platform::SecretBytes& token,
                             platform::Date expiresAt) const {
    // Done at every save, so a folder that has vanished since the last run is made again.
    if (const auto error = platform::files::createDirectories(folder_, 0700)) {
        throw std::filesystem::filesystem_error("create session folder", folder_, error);
    }
    json::Json record = json::Json::object();
    record["scope"] = scopeKey(scope);
    record["expiresAt"] = json::iso8601Value(expiresAt);
    record[json::JsonString("sessionToken")] = json::JsonString(token.view());
    std::string dumped = json::dump(record);
    const platform::SecretBytes document(dumped);
    // Wiped before the write, so a write that throws does not leave the plain text behind.
    platform::secureWipe(dumped);
    // Replaced in one step, so another run reading at the same moment finds the old record or the
    // new one, never half of one.
    platform::files::replaceAtomically(fileOf(scope), document.span(), {.mode = 0600});
}

std::optional<platform::SecretBytes> SessionTokenStore::load(const std::optional<std::string>& scope,
                                                             platform::Date now) const {
    const auto file = fileOf(scope);
    std::error_code error;
    auto bytes = platform::files::readFile(file, error);
    // A missing file is the ordinary case of no session yet, so nothing is reported or removed.
    if (!bytes) {
        return std::nullopt;
    }
    // Taken over as it was read, so no plain copy of the token is freed.
    const platform::SecretBytes document(std::move(*bytes));
    const auto record = json::tryParse(document.view());
    // A record that does not parse, names another scope or has expired falls through to the
    // removal below, and so does one whose missing field throws. A token expiring exactly at `now`
    // counts as expired.
    try {
        if (record && json::requireString(*record, "scope") == scopeKey(scope) &&
            json::requireISO8601Date(*record, "expiresAt") > now) {
            return json::requireSecretString(*record, "sessionToken");
        }
    } catch (const json::JsonError&) {
    }
    remove(scope);
    return std::nullopt;
}

void SessionTokenStore::remove(const std::optional<std::string>& scope) const {
    std::error_code ignored;
    // The error code overload keeps a missing file or a failed removal from throwing.
    std::filesystem::remove(fileOf(scope), ignored);
}

} // namespace quorvel::cli
