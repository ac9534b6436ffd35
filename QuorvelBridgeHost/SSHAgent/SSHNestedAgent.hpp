#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Whether loading the private key needs a passphrase: an "ENCRYPTED" PEM or
// PKCS#8 key, or an OpenSSH key whose cipher is not "none". Bytes that are
// not text, and an OpenSSH body that does not decode, count as not
// encrypted.
bool isEncryptedPrivateKey(std::span<const std::uint8_t> privateKey);

// Where the nested agent of one signature lives and how the key reaches it.
struct SSHNestedAgentPlace {
    // The folder of the signature is made inside this one with mkdtemp.
    std::filesystem::path parent = "/tmp";
    // The folder's name: this prefix, six characters of a random UUID's text
    // form, then six that mkdtemp picks.
    std::string prefix = "quorvel-";
    // Inside the protection boundary the key goes to ssh-add on a pipe and
    // never into a file, and both programs keep the boundary's group so
    // that only they reach the folder.
    bool keyOnPipe = false;
    bool keepsGroup = false;

    std::filesystem::path sshAgent = "/usr/bin/ssh-agent";
    std::filesystem::path sshAdd = "/usr/bin/ssh-add";

    // The place of this process: behind the protection boundary when it runs
    // with the install's group, else the shared temporary folder.
    static SSHNestedAgentPlace current();
};

// Signs through a private, short-lived OpenSSH agent: starts ssh-agent in a
// fresh folder, loads the key with ssh-add (an encrypted key's passphrase
// through a one-shot askpass helper reading an inherited pipe), replays the
// connection's session-bind frames, forwards the sign request with the
// client's flags and returns the signature blob. The folder, the key in it
// and both programs are gone when it returns, whatever happened. None on
// any failure, which is logged without secrets, with what ssh-add said.
// Blocks for as long as the programs take.
std::optional<std::vector<std::uint8_t>>
signWithNestedAgent(const SSHNestedAgentPlace& place, const platform::SecretBytes& privateKey,
                    std::optional<std::string_view> passphrase, std::span<const std::uint8_t> keyBlob,
                    std::span<const std::uint8_t> data, std::uint32_t flags,
                    const std::vector<std::vector<std::uint8_t>>& sessionBinds);

// The askpass script: it prints the passphrase it reads from its
// descriptor 3, and fails once that is at its end.
std::string_view askpassScript();

} // namespace quorvel
