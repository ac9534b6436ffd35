#pragma once

#include "Platform/Files/Uuid.hpp"

#include <optional>
#include <string>

namespace quorvel {

// The passphrase the agent needs to load an encrypted vault key.
struct SSHKeyPassphraseRequest {
    platform::Uuid keyID;
    // Shown to the person.
    std::string keyName;

    friend bool operator==(const SSHKeyPassphraseRequest&, const SSHKeyPassphraseRequest&) = default;
};

// Asks the person for a key's passphrase. Called from the agent's
// connection workers, several at once, never from the main thread; blocks
// until the person answers. None, or an empty text, means no passphrase.
class SSHKeyPassphraseProviding {
public:
    virtual ~SSHKeyPassphraseProviding() = default;
    virtual std::optional<std::string> requestPassphrase(const SSHKeyPassphraseRequest& request) = 0;
};

// The provider of a process that cannot ask anyone.
class UnavailableSSHKeyPassphraseProvider final : public SSHKeyPassphraseProviding {
public:
    std::optional<std::string> requestPassphrase(const SSHKeyPassphraseRequest&) override {
        return std::nullopt;
    }
};

} // namespace quorvel
