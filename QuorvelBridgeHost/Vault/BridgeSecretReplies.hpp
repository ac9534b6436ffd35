#pragma once

#include "QuorvelBridgeHost/Vault/BridgeSecretVault.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantItemReference.hpp"
#include "KeysteadWire/Activity/AgentArgumentMasking.hpp"
#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeRequestTypeNames.hpp"
#include "KeysteadWire/Records/BridgeSecretPayloads.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <exception>
#include <tuple>
#include <vector>

namespace quorvel {

// The reply of a read of an item of the kind.
template <VaultItemType Type>
using BridgeSecretReplyOf = typename BridgeRequestContract<readRequestOf<Type>()>::Reply;

// How each kind's secrets become the text of its reply, in the kinds' order:
// a text secret as it is (bytes that are not text as nothing), a
// certificate's or key's bytes that are not text as their Base64. Each reads
// the item the reply's `id` names.
inline constexpr auto bridgeSecretFills = std::make_tuple(
    [](BridgeSecretVault& vault, PasswordPayload& reply) {
        reply.password = BridgeSecretText::utf8OrEmpty(vault.password(reply.id).span());
    },
    [](BridgeSecretVault& vault, APIKeyPayload& reply) {
        reply.key = BridgeSecretText::utf8OrEmpty(vault.apiKey(reply.id).span());
    },
    [](BridgeSecretVault& vault, CertificatePayload& reply) {
        const CertificateSecrets secrets = vault.certificate(reply.id);
        reply.certificate = BridgeSecretText::utf8OrBase64(secrets.certificate.span());
        if (secrets.privateKey) {
            reply.privateKey = BridgeSecretText::utf8OrBase64(secrets.privateKey->span());
        }
    },
    [](BridgeSecretVault& vault, NotePayload& reply) {
        reply.content = BridgeSecretText::utf8OrEmpty(vault.note(reply.id).span());
    },
    [](BridgeSecretVault& vault, SSHPayload& reply) {
        const SSHKeyPairSecrets pair = vault.sshKeyPair(reply.id);
        reply.publicKey = BridgeSecretText::utf8OrBase64(pair.publicKey.span());
        reply.privateKey = BridgeSecretText::utf8OrBase64(pair.privateKey.span());
        try {
            reply.passphrase = BridgeSecretText::utf8OrNone(vault.sshPassphrase(reply.id).span());
        } catch (const std::exception&) {
            // A key without a passphrase has no record of one.
        }
    });

// The secret a reply of the kind hands out: the field the kind's
// description names its secret, which the tool puts into a command's
// environment.
template <VaultItemType Type>
const platform::SecretBytes& handedOutSecret(const BridgeSecretReplyOf<Type>& reply) {
    constexpr const auto& fields = std::get<vaultKindIndex(Type)>(bridge_secret_fields::lists);
    return reply.*(std::get<record_fields::indexOfKey(fields, vaultItemKind(Type).secretKey)>(fields).member);
}

// The secrets the reads of `items` hand out, read now, for masking the
// command lines that may carry them before they are kept: every value a
// grant or session of these items can give a command. An item that is
// gone, names no kind or cannot be read adds nothing.
InjectedValues handedOutValues(BridgeSecretVault& vault,
                               const std::vector<AgentJITGrantItemReference>& items);

} // namespace quorvel
