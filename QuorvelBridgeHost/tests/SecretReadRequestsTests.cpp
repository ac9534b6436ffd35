#include "TestSupport/Authority/AgentJITTestSupport.hpp"
#include "TestSupport/BridgeHost/HandlerContextSupport.hpp"
#include "TestSupport/BridgeHost/ScriptedApprover.hpp"
#include "TestSupport/BridgeHost/SessionTestSupport.hpp"

#include "QuorvelBridgeHost/Access/AccessCredentialRequests.hpp"
#include "QuorvelBridgeHost/CLISessions/BridgeSessionOrigins.hpp"
#include "QuorvelBridgeHost/Decisions/BridgeRequestDecisions.hpp"
#include "QuorvelBridgeHost/Reads/SecretReadRequests.hpp"

#include "KeysteadBridge/Audit/BridgeAuditRecord.hpp"
#include "KeysteadBridge/Autofill/ChromeNativeHostLocation.hpp"
#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "KeysteadCore/OTP/OTPGenerator.hpp"

#include "KeysteadData/Keychain/KeychainStore.hpp"
#include "KeysteadData/Keychain/LegacyICloudSyncReconciler.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/Result/LocalizedError.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::secret_read_requests_tests {
namespace {

using namespace std::chrono_literals;
using RequestDecision = SecretReadRequests::Decision;
using Type = BridgeRequestType;
using platform::SecretBytes;
using platform::Uuid;

const platform::Date requestTime = *platform::parseISO8601("2026-03-01T09:30:10Z");
const std::string scope = "tty:/dev/pts/4:sid:4100";
const std::string machine = "machine-1";

std::span<const std::uint8_t> textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

VaultItemCommon common(bool cliEnabled = true, std::optional<std::string> folder = std::nullopt) {
    return {.folderPath = std::move(folder),
            .createdAt = requestTime - 48h,
            .modifiedAt = requestTime - 24h,
            .isFavorite = true,
            .isCliEnabled = cliEnabled};
}

CallerIdentity terminalCaller() {
    CallerIdentity caller;
    caller.pid = 5200;
    caller.processName = "quorvel";
    return caller;
}

AutomationCredentialLookup::CredentialRecord credentialFor(std::string machineId) {
    AutomationCredentialLookup::CredentialRecord record;
    record.id = Uuid::random();
    record.expiresAt = requestTime + 24h;
    record.machineId = std::move(machineId);
    record.allowedCommands = {CapabilityCommand::get};
    return record;
}

// The vault's metadata as the reads see it; every write is refused.
class MetadataLists final : public VaultMetadataStoring {
public:
    std::vector<PasswordMetadata> passwords;
    std::vector<APIKeyMetadata> apiKeys;
    std::vector<CertificateMetadata> certificates;
    std::vector<SecureNoteMetadata> notes;
    std::vector<SSHKeyMetadata> sshKeys;
    bool failing = false;
    int loads = 0;

    std::vector<PasswordMetadata> loadPasswords() override { return load(passwords); }
    std::vector<APIKeyMetadata> loadAPIKeys() override { return load(apiKeys); }
    std::vector<CertificateMetadata> loadCertificates() override { return load(certificates); }
    std::vector<SecureNoteMetadata> loadNotes() override { return load(notes); }
    std::vector<SSHKeyMetadata> loadSSHKeys() override { return load(sshKeys); }

    std::vector<PasswordDeletionTombstone> loadPasswordTombstones() override { unused(); }
    std::vector<APIKeyDeletionTombstone> loadAPIKeyTombstones() override { unused(); }
    std::vector<CertificateDeletionTombstone> loadCertificateTombstones() override { unused(); }
    std::vector<NoteDeletionTombstone> loadNoteTombstones() override { unused(); }
    std::vector<SSHKeyDeletionTombstone> loadSSHKeyTombstones() override { unused(); }
    void savePasswords(const std::vector<PasswordMetadata>&) override { unused(); }
    void saveAPIKeys(const std::vector<APIKeyMetadata>&) override { unused(); }
    void saveCertificates(const std::vector<CertificateMetadata>&) override { unused(); }
    void saveNotes(const std::vector<SecureNoteMetadata>&) override { unused(); }
    void saveSSHKeys(const std::vector<SSHKeyMetadata>&) override { unused(); }
    void mergePasswords(const std::vector<PasswordMetadata>&) override { unused(); }
    void mergeAPIKeys(const std::vector<APIKeyMetadata>&) override { unused(); }
    void mergeCertificates(const std::vector<CertificateMetadata>&) override { unused(); }
    void mergeNotes(const std::vector<SecureNoteMetadata>&) override { unused(); }
    void mergeSSHKeys(const std::vector<SSHKeyMetadata>&) override { unused(); }
    void removeItems(VaultItemType, const std::set<Uuid>&) override { unused(); }
    void recordPasswordTombstones(const std::vector<PasswordDeletionTombstone>&) override { unused(); }
    void saveAPIKeyTombstones(const std::vector<APIKeyDeletionTombstone>&) override { unused(); }
    void saveCertificateTombstones(const std::vector<CertificateDeletionTombstone>&) override { unused(); }
    void saveNoteTombstones(const std::vector<NoteDeletionTombstone>&) override { unused(); }
    void saveSSHKeyTombstones(const std::vector<SSHKeyDeletionTombstone>&) override { unused(); }
    VaultFolderMap loadFolders() override { unused(); }
    void saveFolders(const VaultFolderMap&) override { unused(); }
    void mergeFolders(const VaultFolderMap&) override { unused(); }
    VaultFolderMap changeFolders(const VaultFolderMap&, const VaultFolderMap&) override { unused(); }
    std::vector<VaultFolderState> loadFolderStates() override { unused(); }
    void saveFolderStates(const std::vector<VaultFolderState>&) override { unused(); }

private:
    template <class T>
    std::vector<T> load(const std::vector<T>& list) {
        ++loads;
        if (failing) {
            throw platform::LocalizedError(1, "The metadata cannot be read");
        }
        return list;
    }
    [[noreturn]] static void unused() { throw std::logic_error("not used by the reads"); }
};

// What one reply said.
struct Reply {
    Json document;

    std::optional<std::string> code() const {
        return document.contains("error") ? std::optional(document["error"]["code"].get<std::string>())
                                          : std::nullopt;
    }
    std::string message() const {
        return document.contains("error") ? document["error"]["message"].get<std::string>() : "";
    }
    const Json& payload() const { return document.at("payload"); }
    bool hasSession() const {
        return document.contains("sessionToken") && document.contains("sessionExpiresAt");
    }
};

class SecretReadRequestsTest : public ::testing::Test {
protected:
    SecretReadRequestsTest() { EXPECT_FALSE(parts.defaults.set(BridgeSettings::cliAccessEnabledKey, true)); }

    testing::HandlerContextStandIns standIns;
    testing::ScriptedCallers callers;

    SecretReadRequests makeReads() {
        // A person's terminal as `humanTerminal` says; never paired, never
        // the browser's native host.
        callers.humanTerminal = [this](const SecretReadRequests::Caller&) { return humanTerminal; };
        const auto context = standIns.context({
            .clock = &parts.clock,
            .sharedDefaults = &parts.defaults,
            .audit =
                [this](const BridgeAuditRecord& record, bool) {
                    if (auditFails) {
                        throw std::runtime_error("disk full");
                    }
                    audits.push_back(record);
                },
            .auditFailureOutput = &auditOutput,
            .callers = &callers,
            .sessions = &sessions,
            .machineID = [] { return std::optional<std::string>(machine); },
            .approver = withApprover ? &approver : nullptr,
        });
        SecretReadRequests::Dependencies dependencies{
            .vault = vault,
            .automationCredentialValidationProvider =
                [this](std::string_view token, CapabilityCommand, bool) {
                    if (token != "automation-token") {
                        return AutomationCredentialLookup::Result::credentialNotFound();
                    }
                    return AutomationCredentialLookup::Result::found(credential);
                },
            .kindDecision =
                [this](const BridgeRequest&, std::string_view kind, const SecretReadRequests::Caller&) {
                    kindWords.push_back(std::string(kind));
                    return nextDecision;
                },
            .itemDecision =
                [this](const SecretReadRequests::ItemReference& item, const BridgeRequest&,
                       const AutomationAuthorizationDecision& automation, const SecretReadRequests::Caller&) {
                    items.push_back(item);
                    return automation.kind == AutomationAuthorizationDecision::Kind::allowWithoutApproval
                               ? RequestDecision::allowed("automation", false)
                               : nextDecision;
                },
            .requireTerminalPairing =
                [](const BridgeRequest& request, const SecretReadRequests::Caller&) {
                    return BridgeRequestOutcome::failure(request.id, BridgeErrorCode::requiresPairing,
                                                         "pair first");
                },
            .terminalPairing = [this](const BridgeRequest&,
                                      const SecretReadRequests::Caller&) { return pairing; },
            .environmentScopeOfGrant =
                [](const Uuid&) { return std::optional(EnvironmentAccessScope::named("prod")); },
            .callerGrants = [this](const BridgeRequest&,
                                   const SecretReadRequests::Caller&) { return callerGrants; },
            .appBundlePath = install.string(),
            .currentSigningTeamIdentifier = [this] { return team; }};
        return SecretReadRequests(context, std::move(dependencies));
    }

    std::vector<AccountMetadata> accountList() {
        if (metadata.failing) {
            throw platform::LocalizedError(1, "The metadata cannot be read");
        }
        return accounts;
    }

    BridgeRequest request(std::string query, std::optional<std::string> token = std::nullopt) {
        BridgeRequest out;
        out.id = Uuid::random();
        out.query = std::move(query);
        out.context.isTTY = true;
        out.context.timestamp = requestTime;
        out.context.securityProtocolVersion = BridgeContext::currentSecurityProtocolVersion;
        out.context.sessionScope = scope;
        out.context.workingDirectory = "/home/dev/project";
        out.context.requestedCommand = "get";
        out.context.fullCommand = "quorvel get password GitHub";
        if (token) {
            out.sessionToken = SecretBytes(*token);
        }
        return out;
    }

    Reply send(Type type, BridgeRequest out) {
        out.type = type;
        auto reads = makeReads();
        const auto outcome = reads.read(type, BridgeCall{out, caller});
        EXPECT_FALSE(outcome.transportError);
        EXPECT_TRUE(outcome.data);
        return {outcome.data ? Json::parse(outcome.data->view()) : Json::object()};
    }
    Reply send(Type type, std::string query) { return send(type, request(std::move(query))); }

    // One item of each kind named "Work", with its secret.
    void plantAll(bool cliEnabled = true, std::optional<std::string> folder = std::nullopt) {
        metadata.passwords.emplace_back(passwordID,
                                        PasswordMetadataFields{.name = "Work",
                                                               .username = "dev",
                                                               .website = "https://example.com",
                                                               .common = common(cliEnabled, folder)});
        vaultKeychain.savePassword(textBytes("hunter2"), passwordID);
        metadata.apiKeys.emplace_back(
            apiKeyID, APIKeyMetadataFields{.name = "Work", .common = common(cliEnabled, folder)});
        vaultKeychain.saveAPIKey(textBytes("sk-live-1"), apiKeyID);
        metadata.certificates.emplace_back(
            certificateID,
            CertificateMetadataFields{.name = "Work", .issuer = "CA", .common = common(cliEnabled, folder)});
        vaultKeychain.saveCertificate(
            textBytes("-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n"), std::nullopt,
            certificateID);
        metadata.notes.emplace_back(
            noteID, SecureNoteMetadataFields{.title = "Work", .common = common(cliEnabled, folder)});
        vaultKeychain.saveNote(textBytes("note text"), noteID);
        metadata.sshKeys.emplace_back(sshID, SSHKeyMetadataFields{.name = "Work",
                                                                  .publicKey = "metadata copy",
                                                                  .comment = "dev@host",
                                                                  .fingerprint = "SHA256:abc",
                                                                  .common = common(cliEnabled, folder)});
        vaultKeychain.saveSSHKeyPair(textBytes("ssh-ed25519 AAAA dev@host"),
                                     textBytes("-----BEGIN OPENSSH PRIVATE KEY-----"), sshID);
        plantAccount("Work", cliEnabled);
    }

    void plantAccount(std::string issuer, bool cliEnabled = true, double period = 30,
                      OTPType type = OTPType::totp, std::int64_t counter = 0) {
        accounts.emplace_back(accountID, std::move(issuer), "dev@example.com", std::nullopt,
                              OTPAlgorithm::sha1, 8, type, period, counter, requestTime, requestTime,
                              std::nullopt, false, cliEnabled, false, std::nullopt, std::nullopt, false);
        accountKeychain.saveSecret(textBytes("12345678901234567890"), accountID);
    }

    // The secret text of a successful reply of `type`.
    static std::string secretOf(Type type, const Reply& reply) {
        const auto& payload = reply.payload();
        switch (type) {
        case Type::getOTP:
            return payload.at("code");
        case Type::getPassword:
            return payload.at("password");
        case Type::getAPIKey:
            return payload.at("key");
        case Type::getCertificate:
            return payload.at("certificate");
        case Type::getNote:
            return payload.at("content");
        default:
            return payload.at("privateKey");
        }
    }

    BridgeSession openSession() {
        BridgeSessionManager::SessionDetails details;
        details.origin = sessionOriginOf(nullptr, caller, false);
        return sessions.createSession(scope, 60, details);
    }

    testing::SessionManagerParts parts{requestTime};
    BridgeSessionManager sessions = parts.makeManager();
    std::filesystem::path install = parts.folder / "install";
    platform::Keychain keychain{
        std::make_shared<platform::EmbeddedKeychainBackend>(parts.folder / "keychain"), parts.clock};
    platform::UserDefaults reconcilerDefaults{"reconciliation", parts.folder / "reconciliation"};
    LegacyICloudSyncReconciler reconciler{reconcilerDefaults, LegacyICloudSyncReconciler::StoreRole::other,
                                          parts.folder / "legacy.lock", false};
    VaultKeychainStore vaultKeychain{keychain, reconciler};
    KeychainStore accountKeychain{keychain, reconciler};
    MetadataLists metadata;
    std::vector<AccountMetadata> accounts;
    std::optional<VaultCLIMetadataSnapshot> snapshot;
    // The caller's active agent grants.
    std::vector<AgentJITGrant> callerGrants;

    // The vault the reads ask, over the stores above.
    class StoresVault final : public BridgeSecretVault {
    public:
        explicit StoresVault(SecretReadRequestsTest& test) : test_(test) {}

        std::vector<AccountMetadata> otpAccounts() override { return test_.accountList(); }
        std::optional<VaultCLIMetadataSnapshot> cliSnapshot() override { return test_.snapshot; }
        std::vector<PasswordMetadata> passwords() override { return test_.metadata.loadPasswords(); }
        std::vector<APIKeyMetadata> apiKeys() override { return test_.metadata.loadAPIKeys(); }
        std::vector<CertificateMetadata> certificates() override { return test_.metadata.loadCertificates(); }
        std::vector<SecureNoteMetadata> notes() override { return test_.metadata.loadNotes(); }
        std::vector<SSHKeyMetadata> sshKeys() override { return test_.metadata.loadSSHKeys(); }
        SecretBytes otpSecret(const Uuid& accountID) override {
            return test_.accountKeychain.readSecret(accountID);
        }
        SecretBytes password(const Uuid& id) override { return test_.vaultKeychain.readPassword(id); }
        SecretBytes apiKey(const Uuid& id) override { return test_.vaultKeychain.readAPIKey(id); }
        CertificateSecrets certificate(const Uuid& id) override {
            return test_.vaultKeychain.readCertificate(id);
        }
        SecretBytes note(const Uuid& id) override { return test_.vaultKeychain.readNote(id); }
        SSHKeyPairSecrets sshKeyPair(const Uuid& id) override {
            return test_.vaultKeychain.readSSHKeyPair(id);
        }
        SecretBytes sshPassphrase(const Uuid& id) override {
            return test_.vaultKeychain.readSSHPassphrase(id);
        }

    private:
        SecretReadRequestsTest& test_;
    };
    StoresVault vault{*this};

    std::optional<CallerIdentity> caller = terminalCaller();
    bool humanTerminal = true;
    std::optional<Uuid> pairing;
    std::optional<std::string> team = "Q7RV4TEAM2";
    RequestDecision nextDecision = RequestDecision::allowed("biometric", true);
    AutomationCredentialLookup::CredentialRecord credential = credentialFor(machine);
    testing::ScriptedApprover approver;
    bool withApprover = true;
    bool auditFails = false;
    std::vector<BridgeAuditRecord> audits;
    std::ostringstream auditOutput;
    std::vector<std::string> kindWords;
    std::vector<SecretReadRequests::ItemReference> items;

    const Uuid passwordID = Uuid::random();
    const Uuid apiKeyID = Uuid::random();
    const Uuid certificateID = Uuid::random();
    const Uuid noteID = Uuid::random();
    const Uuid sshID = Uuid::random();
    const Uuid accountID = Uuid::random();
};

struct KindCase {
    Type type;
    std::string noun;    // in the retrieval failure
    std::string noMatch; // the no-match reply
    std::string prompt;  // the approval prompt for "Work"
    bool nativeHostException;
    bool decidesFirst;
    std::string secret; // of the planted item
    std::string field;  // the field word the approver is given
};

const std::vector<KindCase> kinds = {
    {Type::getOTP, "account", "No matching account found", "Allow CLI to access OTP code for Work", true,
     true, "", "otp"},
    {Type::getPassword, "password", "No matching password found", "Allow CLI to access password for Work",
     true, false, "hunter2", "password"},
    {Type::getAPIKey, "API key", "No matching API key found", "Allow CLI to access API key for Work", true,
     false, "sk-live-1", "key"},
    {Type::getCertificate, "certificate", "No matching certificate found",
     "Allow CLI to access certificate for Work", false, false,
     "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n", "certificate"},
    {Type::getNote, "note", "No matching note found", "Allow CLI to access secure note for Work", false,
     false, "note text", "content"},
    {Type::getSSH, "SSH key", "No matching SSH key found", "Allow CLI to access SSH key for Work", false,
     true, "-----BEGIN OPENSSH PRIVATE KEY-----", "ssh"},
};

std::string label(Type type) {
    return std::string(rawValue(type));
}

TEST_F(SecretReadRequestsTest, RefusalsBeforeAnythingIsRead) {
    plantAll();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(label(kind.type));
        EXPECT_FALSE(parts.defaults.set(BridgeSettings::cliAccessEnabledKey, false));
        metadata.failing = true;
        auto reply = send(kind.type, "Work");
        EXPECT_EQ(reply.code(), "policyDenied");
        EXPECT_EQ(reply.message(), "CLI access is disabled");
        EXPECT_FALSE(parts.defaults.set(BridgeSettings::cliAccessEnabledKey, true));

        reply = send(kind.type, "Work");
        EXPECT_EQ(reply.code(), "notFound");
        EXPECT_EQ(reply.message(), "Failed to retrieve " + kind.noun + ": The metadata cannot be read");
        metadata.failing = false;

        reply = send(kind.type, "Nothing like it");
        EXPECT_EQ(reply.code(), "notFound");
        EXPECT_EQ(reply.message(), kind.noMatch);
    }
    EXPECT_TRUE(audits.empty());
    EXPECT_TRUE(approver.prompts.empty());
}

TEST_F(SecretReadRequestsTest, AnAmbiguousQueryMatchesNothing) {
    plantAll();
    metadata.passwords.emplace_back(Uuid::random(),
                                    PasswordMetadataFields{.name = "Work", .common = common()});
    EXPECT_EQ(send(Type::getPassword, "Work").message(), "No matching password found");
    EXPECT_EQ(send(Type::getPassword, passwordID.lowercaseString()).payload().at("password"), "hunter2");
}

TEST_F(SecretReadRequestsTest, TheReadDecisionComesFirstOnlyForOTPAndSSHKeys) {
    nextDecision =
        RequestDecision::denied(BridgeErrorCode::policyDenied, "Agent exec JIT does not support otp items.");
    // No item exists: the OTP and SSH reads refuse the agent all the same.
    for (const auto& kind : kinds) {
        SCOPED_TRACE(label(kind.type));
        const auto reply = send(kind.type, "Work");
        if (kind.decidesFirst) {
            EXPECT_EQ(reply.code(), "policyDenied");
            EXPECT_EQ(reply.message(), nextDecision.message);
        } else {
            EXPECT_EQ(reply.message(), kind.noMatch);
        }
    }
    EXPECT_EQ(kindWords, (std::vector<std::string>{"otp", "ssh key"}));

    plantAll();
    items.clear();
    for (const auto& kind : kinds) {
        const auto reply = send(kind.type, "Work");
        EXPECT_EQ(reply.message(), nextDecision.message) << label(kind.type);
    }
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[0].type, "password");
    EXPECT_EQ(items[0].id, passwordID);
    EXPECT_EQ(items[1].type, "api-key");
    EXPECT_EQ(items[2].type, "certificate");
    EXPECT_EQ(items[3].type, "note");

    nextDecision = RequestDecision::needsPairing();
    for (const auto& kind : kinds) {
        const auto reply = send(kind.type, "Work");
        EXPECT_EQ(reply.code(), "requiresPairing") << label(kind.type);
    }
    EXPECT_TRUE(audits.empty());
    EXPECT_TRUE(approver.prompts.empty());
}

TEST_F(SecretReadRequestsTest, AnItemClosedToTheCommandLineOpensOnlyToTheBundledNativeHost) {
    plantAll(false);
    const auto hostPath = install / ChromeNativeHostLocation::relativePath;
    std::filesystem::create_directories(hostPath.parent_path());
    std::ofstream(hostPath) << "host";
    std::filesystem::create_directory_symlink(install / "libexec", parts.folder / "linked");

    struct HostCase {
        std::string requestedCommand;
        std::optional<ParentProcessInfo> parent;
        std::optional<std::string> bridgeTeam;
        bool opens;
    };
    ParentProcessInfo host;
    host.pid = 800;
    host.processName = "QuorvelNativeHost";
    host.signingTeamId = "Q7RV4TEAM2";
    host.executablePath = (parts.folder / "linked/quorvel/QuorvelNativeHost").string();
    auto elsewhere = host;
    elsewhere.executablePath = "/tmp/QuorvelNativeHost";
    auto otherTeam = host;
    otherTeam.signingTeamId = "OTHERTEAM1";
    auto renamed = host;
    renamed.processName = "NativeHost";
    auto noPath = host;
    noPath.executablePath.reset();
    const std::vector<HostCase> cases = {
        {"chromeNativeHost", host, "Q7RV4TEAM2", true},
        {"get", host, "Q7RV4TEAM2", false},
        {"chromeNativeHost", std::nullopt, "Q7RV4TEAM2", false},
        {"chromeNativeHost", renamed, "Q7RV4TEAM2", false},
        {"chromeNativeHost", noPath, "Q7RV4TEAM2", false},
        {"chromeNativeHost", elsewhere, "Q7RV4TEAM2", false},
        {"chromeNativeHost", otherTeam, "Q7RV4TEAM2", false},
        {"chromeNativeHost", host, std::nullopt, false},
    };
    for (const auto& c : cases) {
        caller->parentProcess = c.parent;
        team = c.bridgeTeam;
        for (const auto& kind : kinds) {
            auto out = request("Work");
            out.context.requestedCommand = c.requestedCommand;
            const auto reply = send(kind.type, out);
            if (c.opens && kind.nativeHostException) {
                EXPECT_FALSE(reply.code()) << label(kind.type) << ": " << reply.message();
            } else {
                EXPECT_EQ(reply.code(), "policyDenied") << label(kind.type);
                EXPECT_EQ(
                    reply.message(),
                    "CLI access is disabled for 'Work'. Enable it in the Quorvel app under item settings.");
            }
        }
    }
}

TEST_F(SecretReadRequestsTest, AutomationReadsWithoutAPromptButNeverOTPCodes) {
    plantAll(true, "Work/API");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(label(kind.type));
        auto out = request("Work");
        out.context.automationCredentialToken = SecretBytes(std::string("automation-token"));
        nextDecision = RequestDecision::allowed("automation", false);
        const auto reply = send(kind.type, out);
        if (kind.type == Type::getOTP) {
            EXPECT_EQ(reply.message(), "Automation credentials do not permit OTP access.");
            continue;
        }
        ASSERT_FALSE(reply.code()) << reply.message();
        EXPECT_EQ(secretOf(kind.type, reply), kind.secret);
        EXPECT_FALSE(reply.hasSession());
        ASSERT_FALSE(audits.empty());
        EXPECT_EQ(audits.back().approvedBy, "automation");
        EXPECT_EQ(audits.back().terminalPairingID, std::nullopt);
    }
    EXPECT_TRUE(approver.prompts.empty());

    // A credential for another folder is refused in the kind's own words.
    credential.scope = "Billing";
    audits.clear();
    const std::vector<std::pair<Type, std::string>> refusals = {
        {Type::getAPIKey, "api-key"}, {Type::getCertificate, "certificate"}, {Type::getSSH, "ssh key"}};
    for (const auto& [type, word] : refusals) {
        auto out = request("Work");
        out.context.automationCredentialToken = SecretBytes(std::string("automation-token"));
        EXPECT_EQ(send(type, out).message(),
                  "Automation credential scope 'Billing' does not allow access to this " + word + ".");
    }
    EXPECT_TRUE(audits.empty());
}

TEST_F(SecretReadRequestsTest, ApprovedDeniedAndTimedOutReads) {
    plantAll();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(label(kind.type));
        audits.clear();
        approver.prompts.clear();
        approver.fields.clear();
        nextDecision = RequestDecision::allowed("biometric", true);

        approver.outcome = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
        auto reply = send(kind.type, "Work");
        ASSERT_FALSE(reply.code()) << reply.message();
        if (kind.type != Type::getOTP) {
            EXPECT_EQ(secretOf(kind.type, reply), kind.secret);
        }
        EXPECT_TRUE(reply.hasSession());
        EXPECT_EQ(approver.prompts, std::vector<std::string>{kind.prompt});
        EXPECT_EQ(approver.fields, std::vector<std::optional<std::string>>{kind.field});
        ASSERT_EQ(audits.size(), 1U);
        EXPECT_EQ(audits[0].approvedBy, "mac-panel");
        EXPECT_EQ(audits[0].command, kind.type);
        EXPECT_EQ(audits[0].itemName, "Work");
        EXPECT_EQ(audits[0].requestedCommand, "get");

        // The session the approval opened serves the next read alone, once
        // per request identifier.
        const auto opened = reply.document.at("sessionToken").get<std::string>();
        if (kind.decidesFirst) {
            auto again = request("Work", opened);
            reply = send(kind.type, again);
            ASSERT_FALSE(reply.code());
            EXPECT_FALSE(reply.hasSession());
            EXPECT_EQ(audits.back().approvedBy, "session");
            reply = send(kind.type, again);
            EXPECT_EQ(approver.prompts.size(), 2U);
        }

        approver.outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
        audits.clear();
        reply = send(kind.type, "Work");
        EXPECT_EQ(reply.code(), "notAuthorized");
        EXPECT_EQ(reply.message(), "Access denied");
        ASSERT_EQ(audits.size(), 1U);
        EXPECT_EQ(audits[0].approvedBy, "denied:mac-panel");

        // A mistyped login password is told apart, in the log and to the
        // person.
        approver.outcome = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric());
        reply = send(kind.type, "Work");
        EXPECT_EQ(reply.code(), "notAuthorized");
        EXPECT_EQ(reply.message(), "Access denied: your login password was not accepted. Run the command "
                                   "again to type it anew.");
        EXPECT_EQ(audits.back().approvedBy, "denied:biometric");

        approver.outcome = RemoteJITApprovalOutcome::timedOut();
        reply = send(kind.type, "Work");
        EXPECT_EQ(reply.message(), "Access denied");
        EXPECT_EQ(audits.back().approvedBy, "denied:timeout");
        approver.outcome = RemoteJITApprovalOutcome::superseded();
        send(kind.type, "Work");
        EXPECT_EQ(audits.back().approvedBy, "denied:superseded");
    }

    // An agent's approved read opens no session; without an approver the
    // read is refused unasked.
    humanTerminal = false;
    approver.outcome = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    EXPECT_FALSE(send(Type::getPassword, "Work").hasSession());
    withApprover = false;
    audits.clear();
    const auto refused = send(Type::getPassword, "Work");
    EXPECT_EQ(refused.code(), "notAuthorized");
    EXPECT_EQ(refused.message(), std::string(AccessCredentialRequests::approvalUnavailableMessage));
    // Nobody could approve it on this computer, as a panel nobody answered.
    ASSERT_EQ(audits.size(), 1U);
    EXPECT_EQ(audits[0].approvedBy, "denied:mac-panel");
}

TEST_F(SecretReadRequestsTest, SessionReuseOfOTPAndSSHReadsIsTheirOwn) {
    plantAll();
    // Approvals here open no session that would replace this one.
    humanTerminal = false;
    const auto session = openSession();
    const std::string token(session.sessionToken().view());
    for (const Type type : {Type::getOTP, Type::getSSH}) {
        SCOPED_TRACE(label(type));
        pairing.reset();
        auto reply = send(type, request("Work", token));
        ASSERT_FALSE(reply.code()) << reply.message();
        EXPECT_FALSE(reply.hasSession());
        EXPECT_EQ(audits.back().approvedBy, "session");
        EXPECT_EQ(audits.back().terminalPairingID, std::nullopt);

        pairing = Uuid::random();
        reply = send(type, request("Work", token));
        EXPECT_EQ(audits.back().approvedBy, "paired-human");
        EXPECT_EQ(audits.back().terminalPairingID, pairing);
        EXPECT_EQ(audits.back().agentJITGrantID, std::nullopt);

        // A paired terminal without its token is asked like anyone else.
        const auto before = approver.prompts.size();
        send(type, request("Work"));
        EXPECT_EQ(approver.prompts.size(), before + 1);
        send(type, request("Work", "not-the-token"));
        EXPECT_EQ(approver.prompts.size(), before + 2);
    }
}

// The browser's native host, started from the terminal the person's own
// reads come from, and a program that only takes its name there.
TEST_F(SecretReadRequestsTest, ABrowsersReadIsShownForItsPageAndSharesSessionsOnlyWithTheHost) {
    plantAll();
    const auto terminalSide = caller;
    callers.nativeHost = [](const BridgeRequest& out, const SecretReadRequests::Caller& asking) {
        return out.context.requestedCommand == BridgeContext::chromeNativeHostCommand && asking &&
               asking->parentProcess && asking->parentProcess->pid != 666;
    };
    const auto hostRun = [&](std::int32_t hostPID) {
        ParentProcessInfo host;
        host.pid = hostPID;
        host.processName = "QuorvelNativeHost";
        caller->parentProcess = host;
    };
    const auto fromHost = [&](std::optional<std::string> token) {
        auto out = request("Work", std::move(token));
        out.context.requestedCommand = std::string(BridgeContext::chromeNativeHostCommand);
        out.context.browserSite = "example.com\n" + std::string(300, 'a');
        out.context.browserExtensionOrigin = "chrome-extension://" + std::string(32, 'p') + "/\u202e";
        return out;
    };
    const auto tokenOf = [](const Reply& reply) {
        return reply.document.at("sessionToken").get<std::string>();
    };

    // The host is asked for, and the panel is told the page and extension:
    // on one line each, cut to what a panel shows.
    hostRun(800);
    auto reply = send(Type::getOTP, fromHost(std::nullopt));
    ASSERT_FALSE(reply.code()) << reply.message();
    ASSERT_TRUE(reply.hasSession());
    const auto hostToken = tokenOf(reply);
    ASSERT_EQ(approver.browsers.size(), 1U);
    ASSERT_TRUE(approver.browsers.back());
    EXPECT_EQ(approver.browsers.back()->site,
              "example.com " + std::string(BrowserApprovalAsker::maximumSiteLength - 12, 'a') + "\u2026");
    EXPECT_EQ(approver.browsers.back()->extensionOrigin, "chrome-extension://" + std::string(32, 'p') + "/ ");

    // The next run of the host reads on that session, unasked.
    hostRun(801);
    reply = send(Type::getOTP, fromHost(hostToken));
    ASSERT_FALSE(reply.code()) << reply.message();
    EXPECT_EQ(audits.back().approvedBy, "session");
    EXPECT_EQ(approver.prompts.size(), 1U);

    // A program named like the host is asked, with nothing of the page
    // shown, and opens no session that would take the host's place.
    hostRun(666);
    reply = send(Type::getOTP, fromHost(hostToken));
    ASSERT_FALSE(reply.code()) << reply.message();
    EXPECT_FALSE(reply.hasSession());
    ASSERT_EQ(approver.prompts.size(), 2U);
    EXPECT_FALSE(approver.browsers.back());

    // The terminal is not served on the host's session, nor the host on the
    // terminal's.
    caller = terminalSide;
    reply = send(Type::getOTP, request("Work", hostToken));
    ASSERT_EQ(approver.prompts.size(), 3U);
    ASSERT_TRUE(reply.hasSession());
    const auto terminalToken = tokenOf(reply);
    hostRun(802);
    send(Type::getOTP, fromHost(terminalToken));
    EXPECT_EQ(approver.prompts.size(), 4U);
}

TEST_F(SecretReadRequestsTest, VaultItemReadsFollowTheDecisionsLabelAndGrant) {
    plantAll();
    const Uuid grant = Uuid::random();
    pairing = Uuid::random();
    struct Case {
        RequestDecision decision;
        std::optional<Uuid> pairingID;
        // The grant's, as the decision found it or else as the grants tell.
        std::optional<EnvironmentAccessScope> environmentScope;
    };
    const std::vector<Case> decisions = {
        {RequestDecision::allowed("session", false), std::nullopt, std::nullopt},
        {RequestDecision::allowed("paired-human", false), pairing, std::nullopt},
        {RequestDecision::allowed("jit", false, grant), std::nullopt, EnvironmentAccessScope::named("prod")},
        {RequestDecision::allowedByGrant("jit", grant, EnvironmentAccessScope::named("staging")),
         std::nullopt, EnvironmentAccessScope::named("staging")},
        {RequestDecision::allowedByGrant("jit", grant, std::nullopt), std::nullopt, std::nullopt},
    };
    for (const auto& kind : kinds) {
        if (kind.decidesFirst) {
            continue;
        }
        for (const auto& [decision, pairingID, environmentScope] : decisions) {
            nextDecision = decision;
            const auto reply = send(kind.type, "Work");
            ASSERT_FALSE(reply.code()) << reply.message();
            EXPECT_EQ(secretOf(kind.type, reply), kind.secret);
            EXPECT_FALSE(reply.hasSession());
            EXPECT_EQ(audits.back().approvedBy, decision.approvedBy);
            EXPECT_EQ(audits.back().terminalPairingID, pairingID);
            EXPECT_EQ(audits.back().agentJITGrantID, decision.agentJITGrantID);
            EXPECT_EQ(audits.back().environmentScope, environmentScope);
        }
    }
    EXPECT_TRUE(approver.prompts.empty());
}

// The value a read hands out is masked in the command lines its record
// keeps, the one the tool ran and the asking agent's own.
TEST_F(SecretReadRequestsTest, TheValueReadIsMaskedInTheCommandLinesItsRecordKeeps) {
    plantAll();
    ParentProcessInfo agent;
    agent.pid = 5100;
    agent.processName = "sh";
    agent.arguments =
        std::vector<std::string>{"sh", "-c", "curl -H 'X-Key: sk-live-1' https://x/", "hunter2"};
    caller->parentProcess = agent;
    nextDecision = RequestDecision::allowed("session", false);
    for (const auto& [type, secret] :
         {std::pair{Type::getPassword, "hunter2"}, {Type::getAPIKey, "sk-live-1"}}) {
        SCOPED_TRACE(label(type));
        auto out = request("Work");
        out.context.fullCommand = std::string("quorvel get password Work; echo ") + secret;
        const auto reply = send(type, out);
        ASSERT_FALSE(reply.code()) << reply.message();
        EXPECT_EQ(secretOf(type, reply), secret);
        EXPECT_EQ(audits.back().fullCommand, "quorvel get password Work; echo [REDACTED]");
        const auto arguments = *audits.back().caller->parentProcess->arguments;
        for (const auto& argument : arguments) {
            EXPECT_EQ(argument.find(secret), std::string::npos) << argument;
        }
        EXPECT_EQ(arguments.front(), "sh");
    }
    // The other's value, which this read did not hand out, stays.
    EXPECT_EQ(audits.back().caller->parentProcess->arguments->back(), "hunter2");
}

// An exec's command line carries every value its grants hand out, and the
// tool masks only those it has read: each read through a grant masks all
// of them, whichever grant of the caller's names the item, and nothing the
// grants do not hand out.
TEST_F(SecretReadRequestsTest, AReadThroughAGrantMasksEveryValueTheCallersGrantsHandOut) {
    plantAll();
    const auto itemsGrant = [&](std::vector<AgentJITGrantItemReference> items) {
        auto grant = testing::agentGrant(Uuid::random(), AgentJITResourceScope{AgentJITFolderScope::root()},
                                         requestTime);
        grant.requestedItems = std::move(items);
        return grant;
    };
    callerGrants = {itemsGrant({{"password", passwordID.uppercaseString(), "Work", std::nullopt},
                                {"password", Uuid::random().uppercaseString(), "Gone", std::nullopt}}),
                    itemsGrant({{"api-key", apiKeyID.uppercaseString(), "Work", std::nullopt},
                                {"note", noteID.uppercaseString(), "Work", std::nullopt}})};
    ParentProcessInfo agent;
    agent.pid = 5100;
    agent.processName = "python3";
    agent.arguments = std::vector<std::string>{"python3", "run.py", "sk-live-1", "dev"};
    caller->parentProcess = agent;
    nextDecision = RequestDecision::allowedByGrant("jit", callerGrants[0].id, std::nullopt);
    for (const Type type : {Type::getPassword, Type::getAPIKey}) {
        SCOPED_TRACE(label(type));
        auto out = request("Work");
        out.context.requestedCommand = "exec";
        out.context.fullCommand = "quorvel exec A=password:Work B=api-key:Work -- ./tool hunter2 'sk-live-1' "
                                  "'note text' dev";
        const auto reply = send(type, out);
        ASSERT_FALSE(reply.code()) << reply.message();
        EXPECT_EQ(audits.back().fullCommand,
                  "quorvel exec A=password:Work B=api-key:Work -- ./tool [REDACTED] "
                  "'[REDACTED]' '[REDACTED]' dev");
        EXPECT_EQ(audits.back().caller->parentProcess->arguments,
                  (std::vector<std::string>{"python3", "run.py", "[REDACTED]", "dev"}));
    }
    // A read no grant gave masks its own value only, as before.
    nextDecision = RequestDecision::allowed("session", false);
    auto out = request("Work");
    out.context.fullCommand = "quorvel get password Work; echo hunter2 sk-live-1";
    ASSERT_FALSE(send(Type::getPassword, out).code());
    EXPECT_EQ(audits.back().fullCommand, "quorvel get password Work; echo [REDACTED] sk-live-1");
}

// A read that a grant or a session covers, or that is refused, is answered
// where it begins; one that asks a person first leaves all of it, the
// question included, to the rest, which answers as the whole read does.
TEST_F(SecretReadRequestsTest, OnlyAReadThatAsksAPersonLeavesWorkForLater) {
    plantAll();
    struct Case {
        const char* name;
        RequestDecision decision;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"a grant", RequestDecision::allowedByGrant("jit", Uuid::random(), std::nullopt), false},
        {"a session", RequestDecision::allowed("session", false), false},
        {"a refusal", RequestDecision::denied(BridgeErrorCode::policyDenied, "No."), false},
        {"an approval", RequestDecision::allowed("biometric", true), true},
    };
    approver.outcome = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    for (const auto& [name, decision, asks] : cases) {
        SCOPED_TRACE(name);
        nextDecision = decision;
        audits.clear();
        approver.prompts.clear();
        auto out = request("Work");
        out.type = Type::getPassword;
        auto reads = makeReads();
        auto begun = reads.begin(Type::getPassword, BridgeCall{out, caller});
        ASSERT_NE(begun.outcome.has_value(), static_cast<bool>(begun.rest));
        EXPECT_EQ(begun.outcome.has_value(), !asks);
        if (asks) {
            EXPECT_TRUE(approver.prompts.empty());
            EXPECT_TRUE(audits.empty());
            begun.outcome = begun.rest();
            EXPECT_EQ(approver.prompts.size(), 1U);
        }
        const Reply reply{Json::parse(begun.outcome->data->view())};
        EXPECT_EQ(reply.code().has_value(), decision.kind == RequestDecision::Kind::denied)
            << reply.message();
        if (!reply.code()) {
            EXPECT_EQ(reply.payload().at("password"), "hunter2");
            ASSERT_EQ(audits.size(), 1U);
        }
    }
}

TEST_F(SecretReadRequestsTest, AnUnreadableSecretIsNotFoundAndNotAudited) {
    plantAll();
    vaultKeychain.deletePassword(passwordID);
    vaultKeychain.deleteSSHKey(sshID);
    accountKeychain.deleteSecret(accountID);
    for (const auto& [type, prefix] :
         std::vector<std::pair<Type, std::string>>{{Type::getPassword, "Failed to retrieve password: "},
                                                   {Type::getSSH, "Failed to retrieve SSH key: "},
                                                   {Type::getOTP, "Failed to retrieve account: "}}) {
        const auto reply = send(type, "Work");
        EXPECT_EQ(reply.code(), "notFound");
        EXPECT_TRUE(reply.message().starts_with(prefix)) << reply.message();
        EXPECT_GT(reply.message().size(), prefix.size());
    }
    EXPECT_TRUE(audits.empty());
    // The session the approval opened stays, though its token never left.
    EXPECT_TRUE(sessions.session(scope));
}

TEST_F(SecretReadRequestsTest, SnapshotOnlyItemsAreFoundButCertificatesAreNot) {
    VaultCLIMetadataSnapshot stored;
    stored.passwords.push_back({.id = passwordID, .name = "Fresh", .username = "u", .common = {}});
    stored.apiKeys.push_back({.id = apiKeyID, .name = "Fresh key", .website = "https://api.example.com"});
    stored.certificates.push_back({.id = certificateID, .name = "Fresh cert"});
    snapshot = stored;
    nextDecision = RequestDecision::allowed("session", false);
    EXPECT_TRUE(send(Type::getPassword, "Fresh").message().starts_with("Failed to retrieve password: "));
    vaultKeychain.saveAPIKey(textBytes("from-the-snapshot"), apiKeyID);
    const auto reply = send(Type::getAPIKey, "api.example.com");
    ASSERT_FALSE(reply.code()) << reply.message();
    EXPECT_EQ(reply.payload().at("key"), "from-the-snapshot");
    EXPECT_FALSE(reply.payload().contains("notes"));
    EXPECT_EQ(send(Type::getCertificate, "Fresh cert").message(), "No matching certificate found");
}

TEST_F(SecretReadRequestsTest, SecretBytesBecomeTextByTheirKindsRule) {
    const std::string der("\x30\x82\x01\x0a\xff", 5);
    const std::string binaryKey("\x00\x01\xfe", 3);
    metadata.certificates.emplace_back(certificateID,
                                       CertificateMetadataFields{.name = "DER", .common = common()});
    vaultKeychain.saveCertificate(textBytes(der), textBytes("-----BEGIN PRIVATE KEY-----\n"), certificateID);
    const Uuid pemID = Uuid::random();
    metadata.certificates.emplace_back(pemID, CertificateMetadataFields{.name = "PEM", .common = common()});
    vaultKeychain.saveCertificate(textBytes("-----BEGIN CERTIFICATE-----\n"), textBytes(binaryKey), pemID);
    const Uuid bareID = Uuid::random();
    metadata.certificates.emplace_back(bareID, CertificateMetadataFields{.name = "Bare", .common = common()});
    vaultKeychain.saveCertificate(textBytes("-----BEGIN CERTIFICATE-----\n"), std::nullopt, bareID);
    metadata.passwords.emplace_back(passwordID, PasswordMetadataFields{.name = "Bytes", .common = common()});
    vaultKeychain.savePassword(textBytes(binaryKey), passwordID);
    metadata.sshKeys.emplace_back(sshID, SSHKeyMetadataFields{.name = "Key", .common = common()});
    vaultKeychain.saveSSHKeyPair(textBytes("ssh-ed25519 AAAA"), textBytes(binaryKey), sshID);
    vaultKeychain.saveSSHPassphrase(textBytes("\xff\xfe"), sshID);
    nextDecision = RequestDecision::allowed("session", false);

    auto reply = send(Type::getCertificate, "DER");
    EXPECT_EQ(reply.payload().at("certificate"), platform::base64::encode(textBytes(der)));
    EXPECT_EQ(reply.payload().at("privateKey"), "-----BEGIN PRIVATE KEY-----\n");
    reply = send(Type::getCertificate, "PEM");
    EXPECT_EQ(reply.payload().at("certificate"), "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(reply.payload().at("privateKey"), platform::base64::encode(textBytes(binaryKey)));
    EXPECT_FALSE(send(Type::getCertificate, "Bare").payload().contains("privateKey"));
    EXPECT_EQ(send(Type::getPassword, "Bytes").payload().at("password"), "");

    const auto session = openSession();
    reply = send(Type::getSSH, request("Key", std::string(session.sessionToken().view())));
    EXPECT_EQ(reply.payload().at("privateKey"), platform::base64::encode(textBytes(binaryKey)));
    EXPECT_EQ(reply.payload().at("publicKey"), "ssh-ed25519 AAAA");
    EXPECT_FALSE(reply.payload().contains("passphrase"));
    vaultKeychain.saveSSHPassphrase(textBytes("open sesame"), sshID);
    reply = send(Type::getSSH, request("Key", std::string(session.sessionToken().view())));
    EXPECT_EQ(reply.payload().at("passphrase"), "open sesame");
}

TEST_F(SecretReadRequestsTest, OTPCodesAreOathtoolsForTheSameSecretAndTime) {
    plantAccount("Example");
    const auto session = openSession();
    const auto codeAt = [&](platform::Date date) {
        parts.clock.set(date);
        return send(Type::getOTP, request("Example", std::string(session.sessionToken().view())));
    };

    // RFC 6238's SHA-1 vector, one second before its period ends.
    auto reply = codeAt(platform::dateFromSecondsSince1970(59));
    ASSERT_FALSE(reply.code()) << reply.message();
    EXPECT_EQ(reply.payload().at("code"), "94287082");
    EXPECT_EQ(reply.payload().at("remaining"), 1);

    // 10.4 seconds into a period of our own time.
    const auto at = platform::dateFromSecondsSince1970(1'700'000'020.4);
    reply = codeAt(at);
    EXPECT_EQ(reply.payload().at("remaining"), 19);
    EXPECT_EQ(platform::json::requireISO8601Date(reply.payload(), "expiresAt"),
              platform::dateFromSecondsSince1970(1'700'000'039));
    const auto oathtool = platform::findExecutable("oathtool");
    if (!oathtool) {
        GTEST_SKIP() << "oathtool is not installed (scripts/install-deps.sh installs it)";
    }
    std::error_code error;
    const auto run =
        platform::runProcess({.executable = *oathtool,
                              .arguments = {"--totp", "--digits=8", "--now=2023-11-14 22:13:40 UTC",
                                            "3132333435363738393031323334353637383930"}},
                             {}, error);
    ASSERT_TRUE(run && run->termination.succeeded()) << (run ? run->standardError : error.message());
    EXPECT_EQ(reply.payload().at("code"), run->standardOutput.substr(0, run->standardOutput.find('\n')));
}

TEST_F(SecretReadRequestsTest, OTPTimeLeftFollowsTheAccountsOwnPeriod) {
    plantAccount("Half", true, 30.5);
    const auto session = openSession();
    parts.clock.set(platform::dateFromSecondsSince1970(1000));

    // 1000 s is 24 s into the step from 976 s to 1006.5 s.
    auto reply = send(Type::getOTP, request("Half", std::string(session.sessionToken().view())));
    ASSERT_FALSE(reply.code()) << reply.message();
    EXPECT_EQ(reply.payload().at("remaining"), 6);
    EXPECT_EQ(platform::json::requireISO8601Date(reply.payload(), "expiresAt"),
              platform::dateFromSecondsSince1970(1006));
    EXPECT_EQ(reply.payload().at("code"),
              OTPGenerator::generateTOTP(textBytes("12345678901234567890"),
                                         platform::Date{std::chrono::seconds(976)}, 30.5, 8,
                                         OTPAlgorithm::sha1));

    accounts.clear();
    plantAccount("Quick", true, 0.5);
    reply = send(Type::getOTP, request("Quick", std::string(session.sessionToken().view())));
    ASSERT_FALSE(reply.code()) << reply.message();
    EXPECT_EQ(reply.payload().at("remaining"), 0);
}

TEST_F(SecretReadRequestsTest, ACounterBasedAccountIsRefusedBeforeAnyoneIsAskedWhateverTheWay) {
    plantAccount("Bank", true, 30, OTPType::hotp, 7);
    const std::string refusal = "'Bank' is a counter-based (HOTP) account, whose codes are not read here: "
                                "a read moves no counter. Its next code is shown in the Quorvel app.";
    const auto session = openSession();
    struct Way {
        std::string name;
        std::optional<std::string> token;
        std::optional<std::string> credential;
    };
    for (const auto& way :
         std::vector<Way>{{"asking a person", std::nullopt, std::nullopt},
                          {"in a session", std::string(session.sessionToken().view()), std::nullopt},
                          {"by its id", std::nullopt, std::nullopt},
                          {"with an automation credential", std::nullopt, "automation-token"}}) {
        SCOPED_TRACE(way.name);
        auto out = request(way.name == "by its id" ? accountID.lowercaseString() : "Bank", way.token);
        if (way.credential) {
            out.context.automationCredentialToken = SecretBytes(*way.credential);
        }
        const auto reply = send(Type::getOTP, std::move(out));
        EXPECT_EQ(reply.code(), "policyDenied");
        EXPECT_EQ(reply.message(), refusal);
        EXPECT_FALSE(reply.document.contains("payload")) << reply.document.dump();
    }
    EXPECT_TRUE(approver.prompts.empty());
    EXPECT_TRUE(audits.empty());

    // The time-based account beside it still reads.
    accounts.clear();
    plantAccount("Bank");
    const auto reply = send(Type::getOTP, request("Bank", std::string(session.sessionToken().view())));
    ASSERT_FALSE(reply.code()) << reply.message();
    EXPECT_EQ(reply.payload().at("code").get<std::string>().size(), 8U);
}

TEST_F(SecretReadRequestsTest, AFailedAuditNeverFailsTheRead) {
    plantAll();
    auditFails = true;
    nextDecision = RequestDecision::allowed("session", false);
    const auto reply = send(Type::getNote, "Work");
    EXPECT_EQ(reply.payload().at("content"), "note text");
    EXPECT_TRUE(auditOutput.str().starts_with("[Audit] Failed to record audit entry: ")) << auditOutput.str();
}

} // namespace
} // namespace quorvel::secret_read_requests_tests
