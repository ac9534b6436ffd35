#pragma once

#include "Platform/Files/Date.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::cli {

// The CLI session tokens the bridge handed out, kept between runs: one file
// per session scope, readable by the user alone, in a folder of the user's
// runtime folder. The bridge trusts none of it: it checks the token, the
// request identifier and the caller's real terminal itself, so the file
// only saves a person from approving every command.
class SessionTokenStore {
public:
    explicit SessionTokenStore(std::filesystem::path folder);

    // "sessions" in the per-user runtime folder.
    static std::filesystem::path defaultFolder();

    // Keeps the token of `scope` until `expiresAt`, replacing an older one.
    // Throws std::filesystem::filesystem_error when it cannot be written.
    void save(const std::optional<std::string>& scope, const platform::SecretBytes& token,
              platform::Date expiresAt) const;
    // The token of `scope` while it lives; an expired or unreadable file is
    // removed and gives none.
    std::optional<platform::SecretBytes> load(const std::optional<std::string>& scope,
                                              platform::Date now) const;
    // Forgets the token of `scope`.
    void remove(const std::optional<std::string>& scope) const;

    // The file of a scope: named by a digest of the scope, since a scope
    // holds path separators.
    std::filesystem::path fileOf(const std::optional<std::string>& scope) const;

private:
    std::filesystem::path folder_;
};

} // namespace quorvel::cli
