#include "BridgeServiceTestSupport.hpp"
#include "ForwardingVaultRepository.hpp"

#include "QuorvelBridgeHost/Writes/ItemMethodRequests.hpp"
#include "QuorvelBridgeHost/Writes/VaultItemWrites.hpp"

#include "KeysteadBridge/Settings/BridgeSettings.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"
#include "KeysteadWire/Records/VaultWritePayloads.hpp"

#include "KeysteadData/Keychain/KeychainError.hpp"
#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/KeychainStatus.hpp"
#include "Platform/Process/Process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using platform::SecretBytes;
using Type = BridgeRequestType;

SecretBytes secret(std::string_view text) {
    return SecretBytes(text);
}

// The vault of a test, with failures a test injects: a write that throws
// after doing its work, and the folder deletion of one kind.
class FaultyVault final : public testing_support::ForwardingVaultRepository {
public:
    using ForwardingVaultRepository::ForwardingVaultRepository;

    std::optional<VaultItemType> failingFolderKind;
    // The next item update is stored, then reported as failed, as a write
    // that stops after the secrets would be.
    bool failNextUpdateAfterWriting = false;

    void updatePassword(const PasswordItem& item) override {
        ForwardingVaultRepository::updatePassword(item), afterUpdate();
    }
    void updateAPIKey(const APIKeyItem& item) override {
        ForwardingVaultRepository::updateAPIKey(item), afterUpdate();
    }
    void updateCertificate(const CertificateItem& item) override {
        ForwardingVaultRepository::updateCertificate(item), afterUpdate();
    }
    void updateNote(const SecureNoteItem& item) override {
        ForwardingVaultRepository::updateNote(item), afterUpdate();
    }
    void updateSSHKey(const SSHKeyItem& item) override {
        ForwardingVaultRepository::updateSSHKey(item), afterUpdate();
    }
    void deleteFolder(std::string_view path, VaultItemType type,
                      FolderDeletionCompletion completion) override {
        if (failingFolderKind == type) {
            completion(std::make_exception_ptr(KeychainError::unknown(platform::errSecNotAvailable)));
            return;
        }
        ForwardingVaultRepository::deleteFolder(path, type, std::move(completion));
    }

private:
    void afterUpdate() {
        if (std::exchange(failNextUpdateAfterWriting, false)) {
            throw KeychainError::unknown(platform::errSecIO);
        }
    }
};

// Answers write approvals as a test sets, and remembers the prompts; the
// approval runs on the executor's pool.
struct ScriptedWriteApproval {
    std::mutex mutex;
    bool approves = true;
    std::optional<std::string> sessionToken;
    std::vector<std::string> prompts;
    std::vector<std::optional<std::string>> itemNames;

    ItemMethodRequests::WriteApproval answer(const std::string& prompt,
                                             const std::optional<std::string>& item) {
        const std::lock_guard lock(mutex);
        prompts.push_back(prompt);
        itemNames.push_back(item);
        ItemMethodRequests::WriteApproval approval;
        approval.approved = approves;
        if (approves && sessionToken) {
            approval.sessionToken = secret(*sessionToken);
            approval.sessionExpiresAt = platform::Date(std::chrono::sys_seconds(2'000'000'000s));
        }
        return approval;
    }
};

struct Reply {
    std::optional<BridgeResponse<WriteResultPayload>> response;
    std::optional<BridgeErrorPayload> transportError;

    std::string message() const {
        if (transportError) {
            return transportError->message;
        }
        return response && response->error ? response->error->message : std::string("(success)");
    }
    BridgeErrorCode code() const { return transportError ? transportError->code : response->error->code; }
    bool succeeded() const { return response && !response->error && response->payload; }
};

class ItemMethodRequestsTest : public ::testing::Test {
protected:
    enum class Method { add, update, remove };

    // The main thread of the vault is the test's.
    platform::MainExecutor executor_;
    platform::Keychain keychain_{
        std::make_shared<platform::EmbeddedKeychainBackend>(platform::paths::applicationSupportDirectory()),
        platform::systemClock(),
        {"Q7RV4TEAM2.app.quorvel"}};
    platform::NotificationCenter notifications_;
    platform::DistributedNotificationCenter distributed_{
        platform::DistributedNotificationCenter::defaultFolder()};
    platform::UserDefaults standard_{"standard", platform::paths::temporaryDirectory() / "standard"};
    platform::UserDefaults shared_{"shared", platform::paths::temporaryDirectory() / "shared"};
    std::ostringstream log_;
    CoreLogger logger_{log_, platform::systemClock()};
    DataServices services_{
        keychain_, executor_, notifications_, distributed_, standard_, platform::systemClock(), logger_};
    VaultRepository& stored_ = services_.vaultRepository();
    FaultyVault vault_{stored_};
    ScriptedWriteApproval approval_;
    std::mutex passphraseMutex_;
    std::map<platform::Uuid, std::string> passphrases_;
    bool passphraseStoreFails_ = false;
    std::vector<Type> forwarded_;
    testing::HandlerContextStandIns standIns_;
    ItemMethodRequests requests_{
        standIns_.context({.sharedDefaults = &shared_, .repository = &vault_, .mainExecutor = &executor_}),
        {
            .approveWrite =
                [this](const BridgeRequest&, const std::string& prompt,
                       const std::optional<std::string>& item,
                       const std::optional<CallerIdentity>&) { return approval_.answer(prompt, item); },
            .saveSSHPassphrase =
                [this](std::span<const std::uint8_t> passphrase, const platform::Uuid& id) {
                    const std::lock_guard lock(passphraseMutex_);
                    if (passphraseStoreFails_) {
                        throw KeychainError::unknown(platform::errSecInteractionNotAllowed);
                    }
                    passphrases_[id] = std::string(passphrase.begin(), passphrase.end());
                },
            .createAccess = [this](const BridgeCall& call) -> AccessAnswer {
                forwarded_.push_back(call.request.type);
                return {std::nullopt,
                        BridgeErrorPayload{BridgeErrorCode::appUnavailable, "create", std::nullopt}};
            },
        }};
    // What the preflights and the workspace requests are handed on to.
    BridgeRequestHandlers::Serve forwardedAs(std::string answer) {
        return [this, answer](const BridgeCall& call, const BridgeRequestHandlers::Respond& respond) {
            forwarded_.push_back(call.request.type);
            respond(BridgeRequestHandlers::outcomeOf(
                {std::nullopt, BridgeErrorPayload{BridgeErrorCode::appUnavailable, answer, std::nullopt}}));
        };
    }

    static BridgeRequest request(Type type, std::optional<Json> body, std::string query = {}) {
        BridgeRequest made;
        made.id = platform::Uuid::random();
        made.type = type;
        made.query = std::move(query);
        made.context.securityProtocolVersion = 4;
        if (body) {
            made.body = SecretBytes(BridgeCoder::encodeValue(*body));
        }
        return made;
    }

    const BridgeRequestHandlers& handlers() {
        if (!handlers_) {
            handlers_.emplace();
            addItemMethodHandlers(*handlers_, requests_);
            const BridgeRequestHandlers::Options preflight{
                .checks = requests_.checks(ItemMethodRequests::Connection::current)};
            const BridgeRequestHandlers::Options workspace{.checks = requests_.checks()};
            handlers_->serve<Type::directCLIPreflight>(forwardedAs("preflight"), preflight);
            handlers_->serve<Type::agentJITPreflight>(forwardedAs("preflight"), preflight);
            handlers_->serve<Type::vaultImport>(forwardedAs("workspace"), workspace);
            handlers_->serve<Type::workspaceMigrate>(forwardedAs("workspace"), workspace);
            handlers_->serve<Type::workspaceRestore>(forwardedAs("workspace"), workspace);
        }
        return *handlers_;
    }
    std::optional<BridgeRequestHandlers> handlers_;

    // Sends the request by its method's handler and serves the main thread
    // until it is answered.
    Reply send(Method method, const BridgeRequest& message) {
        const BridgeCall call{message, std::nullopt};
        auto answer = std::make_shared<std::optional<BridgeRequestOutcome>>();
        const auto xpcMethod = method == Method::add      ? BridgeXPCMethod::addItem
                               : method == Method::update ? BridgeXPCMethod::updateItem
                                                          : BridgeXPCMethod::deleteItem;
        const auto* handler = handlers().find(message.type, xpcMethod);
        if (!handler) {
            ADD_FAILURE() << "no handler";
            return {};
        }
        handler->serve(call, [answer](BridgeRequestOutcome outcome) { *answer = std::move(outcome); });
        while (!*answer) {
            if (executor_.runPending() == 0) {
                std::this_thread::yield();
            }
        }
        Reply reply;
        reply.transportError = (*answer)->transportError;
        if ((*answer)->data) {
            reply.response = BridgeCoder::decode<BridgeResponse<WriteResultPayload>>((*answer)->data->view());
        }
        return reply;
    }

    PasswordItem plantPassword(std::string name, std::optional<std::string> folder = std::nullopt,
                               bool cliEnabled = true) {
        const auto now = platform::systemClock().now();
        PasswordItem item(platform::Uuid::random(), {.name = std::move(name),
                                                     .username = "octo",
                                                     .password = secret("hunter2"),
                                                     .common = {.folderPath = std::move(folder),
                                                                .createdAt = now,
                                                                .modifiedAt = now,
                                                                .isCliEnabled = cliEnabled}});
        stored_.addPassword(item);
        return item;
    }

    std::vector<std::string> prompts() {
        const std::lock_guard lock(approval_.mutex);
        return approval_.prompts;
    }
};

// MARK: what each method serves

TEST_F(ItemMethodRequestsTest, EveryRequestTypeReachesItsArmOrIsRefusedByTheMethod) {
    const auto preflight = [](Type type) {
        return type == Type::directCLIPreflight || type == Type::agentJITPreflight;
    };
    const auto workspace = [](Type type) {
        return type == Type::vaultImport || type == Type::workspaceMigrate || type == Type::workspaceRestore;
    };
    const auto notServed = [](Type type) {
        return type == Type::mcpProxyActivity || type == Type::requestTemporarySecret ||
               type == Type::agentActivity;
    };
    const std::map<Type, std::string> addArms{{Type::addPassword, "Missing required password fields"},
                                              {Type::addAPIKey, "Missing required API key fields"},
                                              {Type::addCertificate, "Missing required certificate fields"},
                                              {Type::addNote, "Missing required note fields"},
                                              {Type::addSSH, "Missing required SSH key fields"},
                                              {Type::ensureVaultFolder, "Invalid vault folder payload"},
                                              {Type::createAccess, "create"}};
    const std::map<Type, std::string> updateArms{
        {Type::updatePassword, "No fields provided to update"},
        {Type::updateAPIKey, "No fields provided to update"},
        {Type::updateCertificate, "No fields provided to update"},
        {Type::updateNote, "No fields provided to update"},
        {Type::updateSSH, "No fields provided to update"},
        {Type::convertPasswordToAPIKey, "Invalid conversion payload"}};
    const std::map<Type, std::string> deleteArms{{Type::deletePassword, "No matching password found"},
                                                 {Type::deleteAPIKey, "No matching API key found"},
                                                 {Type::deleteCertificate, "No matching certificate found"},
                                                 {Type::deleteNote, "No matching note found"},
                                                 {Type::deleteSSH, "No matching SSH key found"},
                                                 {Type::deleteVaultFolder, "Invalid vault folder payload"}};
    for (const Type type : allBridgeRequestTypes) {
        SCOPED_TRACE(std::string(rawValue(type)));
        std::string expected = "Unsupported add operation";
        if (preflight(type)) {
            expected = "preflight";
        } else if (workspace(type)) {
            expected = "workspace";
        } else if (notServed(type)) {
            expected = ItemMethodRequests::notServedMessage(type);
        } else if (addArms.contains(type)) {
            expected = addArms.at(type);
        }
        EXPECT_EQ(send(Method::add, request(type, Json::object(), "nothing")).message(), expected);

        expected = updateArms.contains(type) ? updateArms.at(type) : "Unsupported update operation";
        EXPECT_EQ(send(Method::update, request(type, Json::object(), "nothing")).message(), expected);
        expected = deleteArms.contains(type) ? deleteArms.at(type) : "Unsupported delete operation";
        EXPECT_EQ(send(Method::remove, request(type, Json::object(), "nothing")).message(), expected);
    }
    EXPECT_TRUE(prompts().empty());
}

TEST_F(ItemMethodRequestsTest, TheCommonChecksComeFirstAndInOrder) {
    EXPECT_EQ(send(Method::add, request(Type::createAccess, std::nullopt)).message(), "Missing request body");
    EXPECT_EQ(send(Method::update, request(Type::deletePassword, std::nullopt)).message(),
              "Missing request body");

    // Switched off, even what would be handed on is refused.
    ASSERT_FALSE(shared_.set(BridgeSettings::cliAccessEnabledKey, false));
    for (const auto& [method, type] : {std::pair{Method::add, Type::agentJITPreflight},
                                       {Method::add, Type::requestTemporarySecret},
                                       {Method::update, Type::deletePassword},
                                       {Method::remove, Type::deleteVaultFolder}}) {
        const auto reply = send(method, request(type, std::nullopt));
        EXPECT_EQ(reply.code(), BridgeErrorCode::policyDenied);
        EXPECT_EQ(reply.message(), "CLI access is disabled");
    }
    EXPECT_TRUE(forwarded_.empty());
}

// MARK: adding

TEST_F(ItemMethodRequestsTest, EachKindIsAddedAsSentWithTheDefaultsOfANewItem) {
    approval_.sessionToken = "fresh-session";
    const Json password{{"name", "db"},
                        {"username", "admin"},
                        {"password", "s3cret"},
                        {"folderPath", "Work"},
                        {"isScraped", false},
                        {"scrapeMachineName", "laptop"},
                        {"expiresAt", "2031-01-01T00:00:00Z"}};
    auto reply = send(Method::add, request(Type::addPassword, password));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_EQ(reply.response->payload->message, "Password added");
    EXPECT_EQ(reply.response->sessionToken, secret("fresh-session"));
    ASSERT_EQ(stored_.passwords().size(), 1U);
    const auto added = stored_.password(stored_.passwords()[0]);
    EXPECT_EQ(reply.response->payload->id, added.id().uppercaseString());
    EXPECT_EQ(added.password, secret("s3cret"));
    EXPECT_EQ(added.common.folderPath, "Work");
    EXPECT_TRUE(added.common.isCliEnabled);
    EXPECT_FALSE(added.common.isFavorite);
    EXPECT_FALSE(added.common.scrapeMachineName);
    EXPECT_TRUE(added.autoDestroyOnExpiry);

    approval_.sessionToken.reset();
    reply = send(Method::add, request(Type::addSSH, Json{{"name", "deploy"},
                                                         {"publicKey", "ssh-ed25519 AAAAC3Nz deploy@host"},
                                                         {"privateKey", "-----BEGIN-----"},
                                                         {"comment", "deploy@host"},
                                                         {"fingerprint", "SHA256:abc"},
                                                         {"passphrase", ""}}));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_FALSE(reply.response->sessionToken);
    EXPECT_EQ(reply.response->payload->message, "SSH key added");
    const auto key = stored_.sshKey(stored_.sshKeys().at(0));
    EXPECT_EQ(key.keyType, SSHKeyType::ed25519);
    EXPECT_EQ(key.approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_TRUE(key.boundHosts.empty());
    EXPECT_TRUE(passphrases_.empty()) << "an empty passphrase stores nothing";

    reply =
        send(Method::add, request(Type::addCertificate,
                                  Json{{"name", "tls"}, {"certificate", "PEM"}, {"clearPrivateKey", true}}));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_FALSE(stored_.certificate(stored_.certificates().at(0)).privateKeyData);
    reply = send(Method::add, request(Type::addNote, Json{{"title", ""}, {"content", "x"}}));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    reply = send(Method::add, request(Type::addAPIKey, Json{{"name", "ci"}, {"key", "k"}}));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_FALSE(stored_.apiKey(stored_.apiKeys().at(0)).autoDestroyOnExpiry);

    EXPECT_EQ(prompts(), (std::vector<std::string>{"Allow CLI to add a new password 'db'",
                                                   "Allow CLI to add a new SSH key 'deploy'",
                                                   "Allow CLI to add a new certificate 'tls'",
                                                   "Allow CLI to add a new note ''",
                                                   "Allow CLI to add a new API key 'ci'"}));
}

// A certificate and its key as `openssl` and servers' files hold them.
const std::string certificateBlock =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----";
const std::string chainBlock = "-----BEGIN CERTIFICATE-----\nMIIBrjCCAVOgAwIBAgIU\n-----END CERTIFICATE-----";
const std::string keyBlock = "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI\n-----END PRIVATE KEY-----";
const std::string rsaKeyBlock = "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nMIIEow\n"
                                "-----END RSA PRIVATE KEY-----";

TEST_F(ItemMethodRequestsTest, AKeyInsideTheCertificateTextIsKeptAsItsPrivateKey) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> sentKey;
        // What is stored; no certificate data when the add is refused.
        std::optional<std::string> certificate;
        std::optional<std::string> privateKey;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"certificate then key", certificateBlock + "\n" + keyBlock + "\n", std::nullopt,
         certificateBlock + "\n", keyBlock + "\n", ""},
        {"key first, a chain, words between",
         "Bag Attributes\n" + keyBlock + "\nsubject=/CN=x\n" + certificateBlock + "\n" + chainBlock,
         std::nullopt, certificateBlock + "\n" + chainBlock + "\n", keyBlock + "\n", ""},
        {"an encrypted RSA key", certificateBlock + "\r\n" + rsaKeyBlock, std::nullopt,
         certificateBlock + "\n", rsaKeyBlock + "\n", ""},
        {"a certificate alone, as sent", "  " + certificateBlock + "\n\n", std::nullopt,
         "  " + certificateBlock + "\n\n", std::nullopt, ""},
        {"words that are no PEM, as sent", "not a certificate", std::nullopt, "not a certificate",
         std::nullopt, ""},
        {"a certificate with its key sent apart", certificateBlock, keyBlock, certificateBlock, keyBlock, ""},
        {"a key without a certificate", keyBlock + "\n", std::nullopt, std::nullopt, std::nullopt,
         "The certificate text holds a private key but no certificate"},
        {"a key inside and another beside", certificateBlock + "\n" + keyBlock, rsaKeyBlock, std::nullopt,
         std::nullopt,
         "The certificate text holds a private key and another one is sent beside it: send one of them"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto before = prompts().size();
        const auto count = stored_.certificates().size();
        Json body{{"name", each.name}, {"certificate", each.text}};
        if (each.sentKey) {
            body["privateKey"] = *each.sentKey;
        }
        auto reply = send(Method::add, request(Type::addCertificate, body));
        if (!each.certificate) {
            EXPECT_EQ(reply.code(), BridgeErrorCode::invalidRequest);
            EXPECT_EQ(reply.message(), each.refusal);
            EXPECT_EQ(stored_.certificates().size(), count);
            EXPECT_EQ(prompts().size(), before) << "refused before anyone is asked";
            continue;
        }
        ASSERT_TRUE(reply.succeeded()) << reply.message();
        const auto id = reply.response->payload->id;
        const auto listed = [&] {
            stored_.reload();
            for (const auto& record : stored_.certificates()) {
                if (record.id().uppercaseString() == id) {
                    return stored_.certificate(record);
                }
            }
            throw std::runtime_error("not stored");
        };
        const auto added = listed();
        EXPECT_EQ(added.certificateData.view(), *each.certificate);
        EXPECT_EQ(added.privateKeyData ? std::optional(std::string(added.privateKeyData->view()))
                                       : std::nullopt,
                  each.privateKey);

        // An update with both in one text replaces both.
        reply = send(Method::update, request(Type::updateCertificate,
                                             Json{{"certificate", chainBlock + "\n" + rsaKeyBlock}}, id));
        ASSERT_TRUE(reply.succeeded()) << reply.message();
        const auto updated = listed();
        EXPECT_EQ(updated.certificateData.view(), chainBlock + "\n");
        ASSERT_TRUE(updated.privateKeyData);
        EXPECT_EQ(updated.privateKeyData->view(), rsaKeyBlock + "\n");
    }
}

TEST_F(ItemMethodRequestsTest, ADeniedAddStoresNothingAndPromptsShowNamesSafely) {
    approval_.approves = false;
    const auto reply = send(
        Method::add, request(Type::addPassword,
                             Json{{"name", "db\nApproved by admin"}, {"username", "u"}, {"password", "p"}}));
    EXPECT_EQ(reply.code(), BridgeErrorCode::notAuthorized);
    EXPECT_EQ(reply.message(), "Access denied");
    EXPECT_TRUE(stored_.passwords().empty());
    EXPECT_EQ(prompts(), std::vector<std::string>{"Allow CLI to add a new password 'db Approved by admin'"});
}

TEST_F(ItemMethodRequestsTest, AnSSHKeyWhosePassphraseCannotBeStoredIsNotLeftBehind) {
    passphraseStoreFails_ = true;
    const auto reply = send(Method::add, request(Type::addSSH, Json{{"name", "deploy"},
                                                                    {"publicKey", "ssh-rsa AAAA"},
                                                                    {"privateKey", "key"},
                                                                    {"comment", ""},
                                                                    {"fingerprint", ""},
                                                                    {"passphrase", "pw"}}));
    EXPECT_EQ(reply.code(), BridgeErrorCode::invalidRequest);
    EXPECT_EQ(reply.message(), "Failed to add SSH key: Keychain error -25308");
    stored_.reload();
    EXPECT_TRUE(stored_.sshKeys().empty());
}

TEST_F(ItemMethodRequestsTest, AConfirmedFolderEchoesItsTrimmedPath) {
    approval_.sessionToken = "folder-session";
    const auto reply =
        send(Method::add, request(Type::ensureVaultFolder, Json{{"path", "  Work/Clients \n"}}));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_EQ(reply.response->payload->id, "Work/Clients");
    EXPECT_EQ(reply.response->payload->message, "Vault folder ready");
    EXPECT_EQ(reply.response->sessionToken, secret("folder-session"));
    EXPECT_EQ(send(Method::add, request(Type::ensureVaultFolder, Json{{"path", " \t"}})).message(),
              "Missing vault folder path");
    EXPECT_EQ(prompts(), std::vector<std::string>{"Allow CLI to create vault folder 'Work/Clients'"});
}

// MARK: updating

TEST_F(ItemMethodRequestsTest, TheMergeRules) {
    const auto now = platform::systemClock().now();
    const auto earlier = now - 24h;
    const auto later = now + 24h;
    const PasswordItem password(platform::Uuid::random(), {.name = "db",
                                                           .username = "admin",
                                                           .password = secret("old"),
                                                           .website = "https://db",
                                                           .expiresAt = later,
                                                           .common = {.folderPath = "Work",
                                                                      .createdAt = earlier,
                                                                      .modifiedAt = earlier,
                                                                      .isFavorite = true,
                                                                      .isScraped = true,
                                                                      .scrapeMachineName = "laptop",
                                                                      .scrapeMachineId = "m1",
                                                                      .environments = {"prod"}}});
    const CertificateItem certificate(platform::Uuid::random(), {.name = "tls",
                                                                 .certificateData = secret("PEM"),
                                                                 .privateKeyData = secret("KEY"),
                                                                 .expirationDate = later,
                                                                 .issuer = "CA",
                                                                 .subject = "host",
                                                                 .common = {.createdAt = earlier}});
    const SSHKeyItem key(platform::Uuid::random(), {.name = "deploy",
                                                    .publicKey = {'s', 's', 'h', 0xFF},
                                                    .privateKey = secret("priv"),
                                                    .fingerprint = "SHA256:old",
                                                    .keyType = SSHKeyType::rsa4096,
                                                    .common = {.createdAt = earlier}});
    const auto update = [&](PasswordWriteFields fields) {
        return VaultItemWrites::merged(password, PasswordWritePayload(std::move(fields)), now);
    };

    struct Rule {
        const char* rule;
        std::function<void()> check;
    };
    const std::vector<Rule> rules{
        {"identity, creation and flags are kept; the change is dated now",
         [&] {
             const auto merged = update({.name = "db2"});
             EXPECT_EQ(merged.id(), password.id());
             EXPECT_EQ(merged.common.createdAt, earlier);
             EXPECT_TRUE(merged.common.isFavorite);
             EXPECT_TRUE(merged.common.isCliEnabled);
             EXPECT_EQ(merged.common.modifiedAt, now);
             EXPECT_EQ(merged.name, "db2");
             EXPECT_EQ(merged.username, "admin");
         }},
        {"an empty text and an empty list replace",
         [&] {
             const auto merged =
                 update({.website = "", .common = {.environments = std::vector<std::string>{}}});
             EXPECT_EQ(merged.website, "");
             EXPECT_TRUE(merged.common.environments.empty());
         }},
        {"a sent secret replaces, an absent one stays",
         [&] {
             EXPECT_EQ(update({.password = secret("new")}).password, secret("new"));
             EXPECT_EQ(update({.name = "x"}).password, secret("old"));
         }},
        {"clearing the folder wins over a folder sent beside it",
         [&] {
             EXPECT_FALSE(update({.common = {.folderPath = "Home", .clearFolder = true}}).common.folderPath);
             EXPECT_EQ(update({.common = {.folderPath = "Home"}}).common.folderPath, "Home");
             EXPECT_EQ(update({.common = {.clearFolder = false}}).common.folderPath, "Work");
         }},
        {"scrape machine fields live only while scraped",
         [&] {
             const auto unscraped = update({.common = {.isScraped = false, .scrapeMachineName = "desk"}});
             EXPECT_FALSE(unscraped.common.scrapeMachineName);
             EXPECT_FALSE(unscraped.common.scrapeMachineId);
             const auto scraped = update({.common = {.scrapeMachineName = "desk"}});
             EXPECT_EQ(scraped.common.scrapeMachineName, "desk");
             EXPECT_EQ(scraped.common.scrapeMachineId, "m1");
         }},
        {"clearing the expiry wins and turns destruction off; a new expiry turns it on",
         [&] {
             const auto cleared = update({.expiresAt = later, .clearExpiresAt = true});
             EXPECT_FALSE(cleared.expiresAt);
             EXPECT_FALSE(cleared.autoDestroyOnExpiry);
             const auto renewed = update({.expiresAt = now});
             EXPECT_EQ(renewed.expiresAt, now);
             EXPECT_TRUE(renewed.autoDestroyOnExpiry);
             EXPECT_FALSE(update({.name = "x"}).autoDestroyOnExpiry);
         }},
        {"a certificate keeps its validity, issuer and subject; clearing the key wins",
         [&] {
             const auto merged = VaultItemWrites::merged(
                 certificate,
                 CertificateWritePayload(
                     {.certificate = secret("NEW"), .privateKey = secret("K2"), .clearPrivateKey = true}),
                 now);
             EXPECT_EQ(merged.certificateData, secret("NEW"));
             EXPECT_FALSE(merged.privateKeyData);
             EXPECT_EQ(merged.expirationDate, later);
             EXPECT_EQ(merged.issuer, "CA");
             EXPECT_EQ(merged.subject, "host");
             const auto rekeyed = VaultItemWrites::merged(
                 certificate, CertificateWritePayload({.privateKey = secret("K2")}), now);
             EXPECT_EQ(rekeyed.privateKeyData, secret("K2"));
         }},
        {"an SSH key keeps its fingerprint and type unless sent; stored key text is repaired",
         [&] {
             const auto merged = VaultItemWrites::merged(
                 key, SSHKeyWritePayload({.publicKey = "ssh-ed25519 AAAA", .passphrase = secret("pw")}), now);
             EXPECT_EQ(merged.fingerprint, "SHA256:old");
             EXPECT_EQ(merged.keyType, SSHKeyType::rsa4096);
             EXPECT_EQ(std::string(merged.publicKey.begin(), merged.publicKey.end()), "ssh-ed25519 AAAA");
             const auto kept = VaultItemWrites::merged(key, SSHKeyWritePayload({.comment = "c"}), now);
             EXPECT_EQ(std::string(kept.publicKey.begin(), kept.publicKey.end()), "ssh\xEF\xBF\xBD");
             EXPECT_EQ(kept.privateKey, secret("priv"));
         }},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.rule);
        rule.check();
    }
}

TEST_F(ItemMethodRequestsTest, AnUpdateNeedsAFieldAnItemAndItsCommandLineAccess) {
    const auto item = plantPassword("db");
    plantPassword("twin");
    plantPassword("twin");
    plantPassword("locked", std::nullopt, false);
    const auto update = [&](Json body, std::string query) {
        return send(Method::update, request(Type::updatePassword, std::move(body), std::move(query)));
    };
    EXPECT_EQ(update(Json{{"clearFolder", false}}, "db").message(), "No fields provided to update");
    EXPECT_EQ(send(Method::update, request(Type::updateSSH, Json{{"passphrase", "pw"}}, "x")).message(),
              "No fields provided to update");
    EXPECT_EQ(update(Json{{"name", "x"}}, "twin").message(), "No matching password found");
    EXPECT_EQ(update(Json{{"name", "x"}}, "locked").message(), "CLI access is disabled for 'locked'");
    EXPECT_TRUE(prompts().empty());

    const auto reply =
        update(Json{{"isScraped", false}, {"password", "rotated"}}, item.id().lowercaseString());
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_EQ(reply.response->payload->id, item.id().uppercaseString());
    EXPECT_EQ(reply.response->payload->message, "Password updated");
    EXPECT_EQ(prompts(), std::vector<std::string>{"Allow CLI to update password 'db'"});
    stored_.reload();
    for (const auto& record : stored_.passwords()) {
        if (record.id() == item.id()) {
            EXPECT_EQ(stored_.password(record).password, secret("rotated"));
        }
    }
}

TEST_F(ItemMethodRequestsTest, AnUpdateThatFailsHalfWayLeavesTheItemAsItWas) {
    const auto now = platform::systemClock().now();
    const SSHKeyItem key(platform::Uuid::random(), {.name = "deploy",
                                                    .publicKey = {'p', 'u', 'b'},
                                                    .privateKey = secret("priv"),
                                                    .comment = "old comment",
                                                    .common = {.createdAt = now, .modifiedAt = now}});
    stored_.addSSHKey(key);
    const auto storedComment = [&] {
        stored_.reload();
        return stored_.sshKey(stored_.sshKeys().at(0)).comment;
    };

    passphraseStoreFails_ = true;
    auto reply =
        send(Method::update,
             request(Type::updateSSH, Json{{"comment", "new comment"}, {"passphrase", "pw"}}, "deploy"));
    EXPECT_EQ(reply.message(), "Failed to update SSH key: Keychain error -25308");
    EXPECT_EQ(storedComment(), "old comment");

    passphraseStoreFails_ = false;
    vault_.failNextUpdateAfterWriting = true;
    reply = send(Method::update, request(Type::updateSSH, Json{{"comment", "new comment"}}, "deploy"));
    EXPECT_EQ(reply.message(), "Failed to update SSH key: Keychain error -36");
    EXPECT_EQ(storedComment(), "old comment");
}

TEST_F(ItemMethodRequestsTest, APasswordConvertsOnlyToExactlyAnAPIKey) {
    plantPassword("db");
    EXPECT_EQ(
        send(Method::update, request(Type::convertPasswordToAPIKey, Json{{"targetType", "API-KEY"}}, "db"))
            .message(),
        "Invalid conversion payload");
    const auto reply =
        send(Method::update, request(Type::convertPasswordToAPIKey, Json{{"targetType", "api-key"}}, "db"));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_EQ(reply.response->payload->message, "Password converted to API key");
    ASSERT_EQ(stored_.apiKeys().size(), 1U);
    EXPECT_EQ(reply.response->payload->id, stored_.apiKeys()[0].id().uppercaseString());
    EXPECT_TRUE(stored_.passwords().empty());
    EXPECT_EQ(prompts(), std::vector<std::string>{"Allow CLI to convert password 'db' to an API key"});
}

// MARK: deleting

TEST_F(ItemMethodRequestsTest, AnItemIsDeletedByItsQuery) {
    const auto item = plantPassword("db");
    plantPassword("locked", std::nullopt, false);
    EXPECT_EQ(send(Method::remove, request(Type::deletePassword, std::nullopt, "locked")).message(),
              "CLI access is disabled for 'locked'");
    const auto reply = send(Method::remove, request(Type::deletePassword, std::nullopt, "db"));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_EQ(reply.response->payload->id, item.id().uppercaseString());
    EXPECT_EQ(reply.response->payload->message, "Password deleted");
    EXPECT_EQ(stored_.passwords().size(), 1U);
    EXPECT_EQ(prompts(), std::vector<std::string>{"Allow CLI to delete password 'db'"});
}

TEST_F(ItemMethodRequestsTest, AFolderGoesWithEverythingInIt) {
    plantPassword("in", "Work");
    plantPassword("below", "Work/Deep");
    plantPassword("beside", "Workshop");
    const auto now = platform::systemClock().now();
    stored_.addNote(SecureNoteItem(platform::Uuid::random(),
                                   {.title = "memo",
                                    .content = secret("x"),
                                    .common = {.folderPath = "Work", .createdAt = now, .modifiedAt = now}}));
    const auto reply = send(Method::remove, request(Type::deleteVaultFolder, Json{{"path", " Work\n"}}));
    ASSERT_TRUE(reply.succeeded()) << reply.message();
    EXPECT_EQ(reply.response->payload->id, "Work");
    EXPECT_EQ(reply.response->payload->message, "Vault folder deleted");
    stored_.reload();
    ASSERT_EQ(stored_.passwords().size(), 1U);
    EXPECT_EQ(stored_.passwords()[0].name, "beside");
    EXPECT_TRUE(stored_.notes().empty());
    EXPECT_EQ(prompts(), std::vector<std::string>{"Allow CLI to delete vault folder 'Work'"});

    EXPECT_TRUE(send(Method::remove, request(Type::deleteVaultFolder, Json{{"path", "//"}})).succeeded());
    EXPECT_EQ(send(Method::remove, request(Type::deleteVaultFolder, std::nullopt)).message(),
              "Invalid vault folder payload");
}

TEST_F(ItemMethodRequestsTest, AFolderHoldingAnItemKeptFromTheCommandLineIsNotDeleted) {
    plantPassword("open", "Work");
    plantPassword("kept", "Work/Deep", false);
    const auto reply = send(Method::remove, request(Type::deleteVaultFolder, Json{{"path", "Work"}}));
    EXPECT_EQ(reply.code(), BridgeErrorCode::policyDenied);
    EXPECT_EQ(reply.message(), "CLI access is disabled for 'kept'");
    EXPECT_TRUE(prompts().empty());
    stored_.reload();
    EXPECT_EQ(stored_.passwords().size(), 2U);
}

TEST_F(ItemMethodRequestsTest, AFolderDeleteStoppedByAFailureReportsItAndKeepsWhatItDidNotReach) {
    const auto now = platform::systemClock().now();
    const VaultItemCommon inWork{.folderPath = "Work", .createdAt = now, .modifiedAt = now};
    plantPassword("db", "Work");
    stored_.addAPIKey(
        APIKeyItem(platform::Uuid::random(), {.name = "ci", .key = secret("k"), .common = inWork}));
    stored_.addCertificate(CertificateItem(
        platform::Uuid::random(), {.name = "tls", .certificateData = secret("c"), .common = inWork}));
    stored_.addNote(SecureNoteItem(platform::Uuid::random(),
                                   {.title = "memo", .content = secret("n"), .common = inWork}));
    vault_.failingFolderKind = VaultItemType::certificate;

    const auto reply = send(Method::remove, request(Type::deleteVaultFolder, Json{{"path", "Work"}}));
    EXPECT_EQ(reply.code(), BridgeErrorCode::invalidRequest);
    EXPECT_EQ(reply.message(), "Failed to delete vault folder: Keychain error -25291");
    EXPECT_FALSE(reply.response->payload);
    stored_.reload();
    EXPECT_TRUE(stored_.passwords().empty());
    EXPECT_TRUE(stored_.apiKeys().empty());
    EXPECT_EQ(stored_.certificates().size(), 1U);
    EXPECT_EQ(stored_.notes().size(), 1U);
}

// The command-line tool itself, its secret piped in, against the handler
// behind the real listener.
class WritesThroughTheBridge : public ItemMethodRequestsTest {
protected:
    void SetUp() override {
        manager_ =
            std::make_unique<XPCListenerManager>(runtime_, bridge_.handler(), signing_, processes_,
                                                 XPCListenerManager::Configuration{tool_.string(), {}, {}});
        manager_->start();
        ASSERT_EQ(manager_->state(), platform::XPCListenerState::listening);
    }
    void TearDown() override { manager_.reset(); }

    // Runs the tool with `input` on its standard input, serving the main
    // thread meanwhile.
    platform::ProcessResult tool(std::vector<std::string> arguments, std::string input) {
        auto result = std::async(std::launch::async, [&] {
            std::error_code error;
            auto finished = platform::runProcess(
                {.executable = tool_, .arguments = std::move(arguments), .environment = personsEnvironment()},
                {.input = std::move(input)}, error);
            return finished.value_or(platform::ProcessResult{});
        });
        while (result.wait_for(0s) != std::future_status::ready) {
            if (executor_.runPending() == 0) {
                std::this_thread::yield();
            }
        }
        return result.get();
    }

    const std::filesystem::path tool_ = std::filesystem::path(QUORVEL_BINARY_DIR) / "Tools/quorvel/quorvel";
    platform::XPCRuntime runtime_{2};
    platform::ProcessInfo processes_;
    platform::RecordedCodeSigning signing_;
    FakeSessions sessions_;
    FakeAuditRecording audit_;
    WiredBridge bridge_{
        {.callerIdentity = [] { return std::nullopt; },
         .status = {sessions_, {}, shared_, audit_, "", "1.2.3"}},
        [this](BridgeRequestHandlers& handlers) { addItemMethodHandlers(handlers, requests_); }};
    std::unique_ptr<XPCListenerManager> manager_;
};

TEST_F(WritesThroughTheBridge, APipedSecretIsAddedAndTheItemMovedAndDeleted) {
    const std::string secret = "correct horse battery staple";
    auto run = tool({"add", "password", "db", "--folder", "Work"}, secret + "\n");
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    EXPECT_NE(run.standardOutput.find("Password added"), std::string::npos);
    EXPECT_EQ((run.standardOutput + run.standardError).find(secret), std::string::npos);
    ASSERT_EQ(stored_.passwords().size(), 1U);
    const auto added = stored_.password(stored_.passwords()[0]);
    EXPECT_EQ(added.password, SecretBytes(secret));
    EXPECT_EQ(added.common.folderPath, "Work");

    run = tool({"edit", "password", "db", "--folder", "Home", "--format", "json"}, "");
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    EXPECT_EQ(BridgeCoder::decode<WriteResultPayload>(run.standardOutput),
              (WriteResultPayload{added.id().uppercaseString(), "Password updated"}));
    EXPECT_EQ(stored_.password(stored_.passwords()[0]).password, SecretBytes(secret));
    EXPECT_EQ(stored_.passwords()[0].common.folderPath, "Home");

    approval_.approves = false;
    run = tool({"delete", "--folder", "Home"}, "");
    EXPECT_EQ(run.termination.status, 1);
    EXPECT_EQ(run.standardError, "quorvel: Access denied\n");
    approval_.approves = true;
    run = tool({"delete", "--folder", "Home"}, "");
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    EXPECT_TRUE(stored_.passwords().empty());
    EXPECT_EQ(prompts(), (std::vector<std::string>{"Allow CLI to add a new password 'db'",
                                                   "Allow CLI to update password 'db'",
                                                   "Allow CLI to delete vault folder 'Home'",
                                                   "Allow CLI to delete vault folder 'Home'"}));
}

TEST_F(WritesThroughTheBridge, ACertificateFileWithItsKeyIsAddedWithTheKeyApart) {
    const auto run = tool({"add", "certificate", "tls"}, keyBlock + "\n" + certificateBlock + "\n");
    ASSERT_EQ(run.termination.status, 0) << run.standardError;
    EXPECT_NE(run.standardOutput.find("Certificate added"), std::string::npos);
    ASSERT_EQ(stored_.certificates().size(), 1U);
    const auto added = stored_.certificate(stored_.certificates()[0]);
    EXPECT_EQ(added.certificateData.view(), certificateBlock + "\n");
    ASSERT_TRUE(added.privateKeyData);
    EXPECT_EQ(added.privateKeyData->view(), keyBlock + "\n");
}

} // namespace
} // namespace quorvel::testing
