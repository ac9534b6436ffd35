#pragma once

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include <cstdint>
#include <span>
#include <string_view>

// Works out a key's algorithm and size from its one-line OpenSSH public-key
// text, for keys that arrive without a stated type. Anything it does not
// recognise is taken for ed25519.
namespace quorvel::SSHKeyTypeDetector {

SSHKeyType detect(std::string_view publicKeyText);

} // namespace quorvel::SSHKeyTypeDetector
