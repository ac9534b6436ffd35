#pragma once

#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Coding/BridgeJsonWriter.hpp"

#include "KeysteadTerms/Vault/VaultItemType.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Secret-free summaries of OTP accounts and vault items, which is all the
// bridge ever lists. They are made from the metadata records, which hold no
// secret either; "updatedAt" is the item's last change and the account's
// last use. No summary has a field that could hold a secret, and
// keys a peer adds are dropped when reading.
//
// The summaries made from metadata (fromMetadata, make) are the service's:
// only it links them (KeysteadBridge/Records/BridgeListConversions.cpp),
// and they hold `environments` normalised. Reading keeps the tags as sent.
namespace quorvel {

class AccountMetadata;
struct VaultItemCommon;
class PasswordMetadata;
class APIKeyMetadata;
class CertificateMetadata;
class SecureNoteMetadata;
class SSHKeyMetadata;

struct BridgeAccount {
    platform::Uuid id;
    std::string issuer;
    std::string label;
    std::optional<std::vector<std::string>> hosts;
    bool isFavorite;
    bool isCliEnabled;
    bool isScraped;
    platform::Date createdAt;
    // The account's last use, not its last edit.
    platform::Date updatedAt;

    static BridgeAccount fromMetadata(const AccountMetadata& account);

    Json toJson() const;
    // The text BridgeCoder makes of toJson(), without building the value.
    void write(BridgeJsonWriter& out) const;
    static BridgeAccount fromJson(const Json& value);

    friend bool operator==(const BridgeAccount&, const BridgeAccount&) = default;
};

// The fields every vault summary shares, embedded in each and read and
// written in the summary's own JSON object. Every key is required except the
// optional texts.
struct BridgeItemCommon {
    std::optional<std::string> folderPath{};
    bool isFavorite = false;
    bool isCliEnabled = true;
    bool isScraped = false;
    platform::Date createdAt{};
    platform::Date updatedAt{};
    std::optional<std::string> scrapeMachineName{};
    std::optional<std::string> scrapeMachineId{};
    std::vector<std::string> environments{};

    // "updatedAt" is the record's last change.
    static BridgeItemCommon make(const VaultItemCommon& common);

    static BridgeItemCommon fromJson(const Json& object);
    void writeJson(Json& object) const;

    friend bool operator==(const BridgeItemCommon&, const BridgeItemCommon&) = default;
};

// The summaries are aggregates, written with designated initialisers.
struct BridgePassword {
    platform::Uuid id{};
    std::string name{};
    std::string username{};
    std::optional<std::string> website{};
    std::optional<platform::Date> expiresAt{};
    // Whether the keychain holds the password; none when nobody checked or the
    // check failed.
    std::optional<bool> hasSecret{};
    BridgeItemCommon common{};

    // The keychain check, when a builder makes one, is passed in as `hasSecret`.
    static BridgePassword fromMetadata(const PasswordMetadata& metadata,
                                       std::optional<bool> hasSecret = std::nullopt);

    Json toJson() const;
    // The text BridgeCoder makes of toJson(), without building the value.
    void write(BridgeJsonWriter& out) const;
    static BridgePassword fromJson(const Json& value);

    friend bool operator==(const BridgePassword&, const BridgePassword&) = default;
};

struct BridgeAPIKey {
    platform::Uuid id{};
    std::string name{};
    std::optional<std::string> website{};
    std::optional<platform::Date> expiresAt{};
    // Whether the keychain holds the API key; none when unchecked or failed.
    std::optional<bool> hasSecret{};
    BridgeItemCommon common{};

    static BridgeAPIKey fromMetadata(const APIKeyMetadata& metadata,
                                     std::optional<bool> hasSecret = std::nullopt);

    Json toJson() const;
    // The text BridgeCoder makes of toJson(), without building the value.
    void write(BridgeJsonWriter& out) const;
    static BridgeAPIKey fromJson(const Json& value);

    friend bool operator==(const BridgeAPIKey&, const BridgeAPIKey&) = default;
};

struct BridgeCertificate {
    platform::Uuid id{};
    std::string name{};
    std::optional<std::string> issuer{};
    std::optional<std::string> subject{};
    std::optional<platform::Date> expirationDate{};
    BridgeItemCommon common{};

    static BridgeCertificate fromMetadata(const CertificateMetadata& metadata);

    Json toJson() const;
    // The text BridgeCoder makes of toJson(), without building the value.
    void write(BridgeJsonWriter& out) const;
    static BridgeCertificate fromJson(const Json& value);

    friend bool operator==(const BridgeCertificate&, const BridgeCertificate&) = default;
};

struct BridgeNote {
    platform::Uuid id{};
    std::string title{};
    BridgeItemCommon common{};

    static BridgeNote fromMetadata(const SecureNoteMetadata& metadata);

    Json toJson() const;
    // The text BridgeCoder makes of toJson(), without building the value.
    void write(BridgeJsonWriter& out) const;
    static BridgeNote fromJson(const Json& value);

    friend bool operator==(const BridgeNote&, const BridgeNote&) = default;
};

struct BridgeSSHKey {
    platform::Uuid id{};
    std::string name{};
    std::string comment{};
    std::string fingerprint{};
    // The public key text; never the private key or its passphrase.
    std::string publicKey{};
    SSHKeyType keyType = SSHKeyType::ed25519;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    std::vector<std::string> boundHosts{};
    BridgeItemCommon common{};

    static BridgeSSHKey fromMetadata(const SSHKeyMetadata& metadata);

    Json toJson() const;
    // The text BridgeCoder makes of toJson(), without building the value.
    void write(BridgeJsonWriter& out) const;
    static BridgeSSHKey fromJson(const Json& value);

    friend bool operator==(const BridgeSSHKey&, const BridgeSSHKey&) = default;
};

// The payload of list and workspace metadata replies.
struct BridgeListPayload {
    std::vector<BridgeAccount> accounts;
    std::vector<BridgePassword> passwords;
    std::vector<BridgeAPIKey> apiKeys;
    std::vector<BridgeCertificate> certificates;
    std::vector<BridgeNote> notes;
    std::vector<BridgeSSHKey> sshKeys;

    // The vault's lists in the kinds' order.
    auto lists() { return std::tie(passwords, apiKeys, certificates, notes, sshKeys); }
    auto lists() const { return std::tie(passwords, apiKeys, certificates, notes, sshKeys); }

    Json toJson() const;
    // The text BridgeCoder makes of toJson(), without building the value.
    void write(BridgeJsonWriter& out) const;
    // One bad summary fails the whole list. Only the lists of the kinds
    // older writers knew nothing of may be missing.
    static BridgeListPayload fromJson(const Json& value);

    friend bool operator==(const BridgeListPayload&, const BridgeListPayload&) = default;
};

template <typename Payload>
struct BridgeResponse;

// A list reply's document: the bytes BridgeCoder::encode makes of it, written
// straight into the one buffer the reply is sent from.
platform::SecretBytes encodeListReply(const BridgeResponse<BridgeListPayload>& response);

// The last payload a list reply carried, with its text: a person lists the
// same vault again and again, and a payload equal to the last one is
// written by copying that text instead of writing every summary again. The
// payload itself is the key, so nothing that changes what a list shows can
// leave an old text in place. Only a payload of up to `largestKept` bytes of
// text is kept, so a large vault's list is not held twice: kept, the list of
// ten thousand items (some 3 MB of text, and its payload beside it) took the
// bridge's memory past what it may hold. A larger one is written anew every
// time. Safe for concurrent use.
class ListPayloadMemo {
public:
    static constexpr std::size_t kLargestKept = 256 * 1024;

    explicit ListPayloadMemo(std::size_t largestKept = kLargestKept) noexcept : largestKept_(largestKept) {}

    std::size_t largestKept() const noexcept { return largestKept_; }

private:
    friend platform::SecretBytes encodeListReply(BridgeResponse<BridgeListPayload>&& response,
                                                 ListPayloadMemo& memo);

    const std::size_t largestKept_;
    std::mutex mutex_;
    std::optional<BridgeListPayload> payload_;
    platform::SecretBytes text_;
};

// The same document as the reply alone gives, its payload taken from `memo`
// when the memo holds an equal one; a payload written anew replaces the
// memo's.
platform::SecretBytes encodeListReply(BridgeResponse<BridgeListPayload>&& response, ListPayloadMemo& memo);

} // namespace quorvel
