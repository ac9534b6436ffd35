#include "TestSupport/Authority/AuthorityTestSupport.hpp"

#include "KeysteadBridge/Automation/AutomationCredentialAuthority.hpp"
#include "KeysteadBridge/Automation/AutomationCredentialDigestKeyStore.hpp"
#include "KeysteadWire/Records/AutomationCredentialToken.hpp"

#include "Platform/Crypto/Crypto.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel::automation_credential_authority_tests {
namespace {

using namespace testing;
using CredentialCase = AutomationCredentialAuthorityError::Case;
using Status = AutomationCredentialMetadata::Status;

const std::string machine = "machine-1";

AccessCreateApprovalPayload request(std::string name = "deploy",
                                    std::initializer_list<CapabilityCommand> commands = {
                                        CapabilityCommand::read, CapabilityCommand::list}) {
    AccessCreateApprovalPayload payload;
    payload.name = std::move(name);
    payload.scope = "Work/CI";
    payload.ttlSeconds = 3600;
    payload.expiresAt = issueTime + 3600s;
    payload.machineId = machine;
    payload.machineName = "build box";
    payload.allowedCommands = commands;
    return payload;
}

std::optional<AutomationCredentialAuthorityError> authorityErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AutomationCredentialAuthorityError& error) {
        return error;
    }
    return std::nullopt;
}

std::optional<CredentialCase> failureOf(const std::function<void()>& call) {
    const auto error = authorityErrorOf(call);
    return error ? std::optional(error->kind()) : std::nullopt;
}

std::string changedAt(std::string token, std::size_t index) {
    token[index] = token[index] == 'A' ? 'B' : 'A';
    return token;
}

class AutomationCredentialAuthorityTest : public ::testing::Test {
protected:
    AutomationCredentialAuthority makeAuthority(platform::crypto::RandomSource& random) {
        return AutomationCredentialAuthority(*store_, key_, invalidAttempts_, deniedUses_, random);
    }
    AutomationCredentialIssuedPayload issue(const AccessCreateApprovalPayload& payload = request()) {
        return authority_.issue(payload, issueTime);
    }
    std::optional<CredentialCase> validateFailure(std::string_view token,
                                                  CapabilityCommand command = CapabilityCommand::read,
                                                  platform::Date at = issueTime + 1min) {
        return failureOf([&] { authority_.validate(token, command, machine, at, false); });
    }

    ProcessKeychain process_;
    std::unique_ptr<KeychainAuthorityStore> store_ =
        KeychainAuthorityStore::makeDefault(process_.keychain, lockFolder());
    CountingRandom random_;
    platform::SecretBytes key_{std::string(32, 'k')};
    AutomationCredentialInvalidAttemptLimiter invalidAttempts_{8, 60s};
    AutomationCredentialDeniedUseLimiter deniedUses_{3, 60s};
    AutomationCredentialAuthority authority_ = makeAuthority(random_);
};

TEST_F(AutomationCredentialAuthorityTest, IssueShowsTheTokenOnceAndStoresOnlyItsDigest) {
    const auto issued = issue();
    const std::string token(issued.token.view());
    EXPECT_EQ(token.size(), AutomationCredentialToken::tokenLength);
    EXPECT_TRUE(token.starts_with("quorvel_ac1_" + issued.credential.id.lowercaseString() + "_"));

    const auto& credential = issued.credential;
    EXPECT_EQ(credential.name, "deploy");
    EXPECT_EQ(credential.createdAt, issueTime);
    EXPECT_EQ(credential.maximumUses, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(credential.consumedUses, 0);
    EXPECT_EQ(credential.status(issueTime), Status::active);

    const auto records = store_->allRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].type, AuthorityRecordType::automationCredential);
    EXPECT_EQ(records[0].bindingDigest,
              platform::crypto::hmac(platform::crypto::HashAlgorithm::sha256, key_.span(),
                                     platform::crypto::bytesOf(token)));
    EXPECT_EQ(records[0].displayMetadata,
              (std::map<std::string, std::string>{{"name", "deploy"}, {"scope", "Work/CI"}}));
    EXPECT_EQ(AutomationCredentialAuthority::credentialMetadata(records[0]), credential);

    const auto stored = mainBlob(process_.keychain).read();
    ASSERT_TRUE(stored);
    // The random part appears nowhere in what is stored.
    EXPECT_EQ(std::string(stored->view()).find(token.substr(49)), std::string::npos);
}

TEST_F(AutomationCredentialAuthorityTest, IssueRefusesBadRequestsAndStoresNothing) {
    const struct {
        std::string name;
        std::function<void(AccessCreateApprovalPayload&)> change;
        std::optional<CredentialCase> expected;
    } cases[] = {
        {"expiry 5 s past the lifetime", [](auto& p) { p.expiresAt = issueTime + 3605s; }, std::nullopt},
        {"expiry 6 s past the lifetime", [](auto& p) { p.expiresAt = issueTime + 3606s; },
         CredentialCase::corruptedStore},
        {"expiry now", [](auto& p) { p.expiresAt = issueTime; }, CredentialCase::corruptedStore},
        {"no lifetime", [](auto& p) { p.ttlSeconds = 0; }, CredentialCase::corruptedStore},
        {"huge lifetime", [](auto& p) { p.ttlSeconds = std::numeric_limits<std::int64_t>::max(); },
         std::nullopt},
        {"no uses", [](auto& p) { p.maximumUses = 0; }, CredentialCase::corruptedStore},
        {"blank name", [](auto& p) { p.name = " \n\t"; }, CredentialCase::corruptedStore},
        {"no commands", [](auto& p) { p.allowedCommands.clear(); }, CredentialCase::commandDenied},
        {"ssh with exec",
         [](auto& p) {
             p.allowedCommands = {CapabilityCommand::ssh, CapabilityCommand::exec};
         },
         CredentialCase::commandDenied},
        {"ssh alone", [](auto& p) { p.allowedCommands = {CapabilityCommand::ssh}; }, std::nullopt},
        {"a repeated command",
         [](auto& p) {
             p.allowedCommands = {CapabilityCommand::list, CapabilityCommand::list};
         },
         CredentialCase::commandDenied},
        {"ssh twice",
         [](auto& p) {
             p.allowedCommands = {CapabilityCommand::ssh, CapabilityCommand::ssh};
         },
         CredentialCase::commandDenied},
    };
    std::size_t stored = 0;
    for (const auto& c : cases) {
        AccessCreateApprovalPayload payload = request();
        c.change(payload);
        EXPECT_EQ(failureOf([&] { issue(payload); }), c.expected) << c.name;
        stored += c.expected ? 0 : 1;
        EXPECT_EQ(store_->allRecords().size(), stored) << c.name;
    }
    FailingRandom failing;
    auto authority = makeAuthority(failing);
    EXPECT_EQ(failureOf([&] { authority.issue(request(), issueTime); }),
              CredentialCase::randomGenerationFailed);
    EXPECT_EQ(store_->allRecords().size(), stored);
}

TEST_F(AutomationCredentialAuthorityTest, ValidationRefusesEveryTokenThatIsNotExactlyAUsableOne) {
    const std::string token(issue().token.view());
    const std::string revokedToken(issue(request("revoked")).token.view());
    authority_.revoke(AutomationCredentialToken::parse(revokedToken).value().id, issueTime);
    AccessCreateApprovalPayload shortLived = request("short");
    shortLived.ttlSeconds = 30;
    shortLived.expiresAt = issueTime + 30s;
    const std::string expiredToken(issue(shortLived).token.view());

    const struct {
        std::string name;
        std::string token;
        CapabilityCommand command;
        std::optional<CredentialCase> expected;
    } cases[] = {
        {"the token", token, CapabilityCommand::read, std::nullopt},
        {"one character of the random part changed", changedAt(token, 70), CapabilityCommand::read,
         CredentialCase::invalidToken},
        {"one character of the identifier changed", changedAt(token, 14), CapabilityCommand::read,
         CredentialCase::notFound},
        {"identifier in upper case",
         token.substr(0, 12) + AutomationCredentialToken::parse(token).value().id.uppercaseString() +
             token.substr(48),
         CapabilityCommand::read, CredentialCase::invalidToken},
        {"another credential's identifier",
         token.substr(0, 12) + recordID(7).lowercaseString() + token.substr(48), CapabilityCommand::read,
         CredentialCase::notFound},
        {"wrong prefix", "quorvel_ac2_" + token.substr(12), CapabilityCommand::read,
         CredentialCase::invalidToken},
        {"random part too short", token.substr(0, token.size() - 4), CapabilityCommand::read,
         CredentialCase::invalidToken},
        {"revoked", revokedToken, CapabilityCommand::read, CredentialCase::revoked},
        {"expired", expiredToken, CapabilityCommand::read, CredentialCase::expired},
        {"command outside the credential", token, CapabilityCommand::exec, CredentialCase::commandDenied},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validateFailure(c.token, c.command), c.expected) << c.name;
    }
    EXPECT_EQ(failureOf([&] {
                  authority_.validate(token, CapabilityCommand::read, "machine-2", issueTime, false);
              }),
              CredentialCase::machineMismatch);
    EXPECT_EQ(failureOf([&] {
                  authority_.validate(token, CapabilityCommand::read, " machine-1", issueTime, false);
              }),
              CredentialCase::machineMismatch);
}

TEST_F(AutomationCredentialAuthorityTest, UnmatchedAttemptsAreRateLimitedPerCredentialWithinTheWindow) {
    const std::string token(issue().token.view());
    const std::string wrong = changedAt(token, 70);
    const std::string unknown = token.substr(0, 12) + recordID(7).lowercaseString() + token.substr(48);
    for (int attempt = 1; attempt <= 8; ++attempt) {
        EXPECT_EQ(validateFailure(wrong, CapabilityCommand::read, issueTime + std::chrono::seconds(attempt)),
                  CredentialCase::invalidToken);
        EXPECT_EQ(
            validateFailure(unknown, CapabilityCommand::read, issueTime + std::chrono::seconds(attempt)),
            CredentialCase::notFound);
    }
    EXPECT_EQ(validateFailure(wrong, CapabilityCommand::read, issueTime + 10s), CredentialCase::rateLimited);
    EXPECT_EQ(validateFailure(unknown, CapabilityCommand::read, issueTime + 10s),
              CredentialCase::rateLimited);
    // Malformed tokens never count; the right token is not limited.
    EXPECT_EQ(validateFailure("quorvel_ac1_x", CapabilityCommand::read, issueTime + 10s),
              CredentialCase::invalidToken);
    EXPECT_EQ(validateFailure(token, CapabilityCommand::read, issueTime + 10s), std::nullopt);
    // Once the first attempts leave the window they count again.
    EXPECT_EQ(validateFailure(wrong, CapabilityCommand::read, issueTime + 61s), CredentialCase::invalidToken);
    EXPECT_EQ(validateFailure(wrong, CapabilityCommand::read, issueTime + 61s), CredentialCase::rateLimited);
}

TEST_F(AutomationCredentialAuthorityTest, TheThirdDeniedCommandWithinAMinuteRevokesTheCredential) {
    const auto issued = issue();
    const std::string token(issued.token.view());
    EXPECT_EQ(validateFailure(token, CapabilityCommand::exec, issueTime + 1s), CredentialCase::commandDenied);
    EXPECT_EQ(validateFailure(token, CapabilityCommand::exec, issueTime + 70s),
              CredentialCase::commandDenied);
    EXPECT_EQ(validateFailure(token, CapabilityCommand::exec, issueTime + 80s),
              CredentialCase::commandDenied);
    const auto error = authorityErrorOf(
        [&] { authority_.validate(token, CapabilityCommand::inject, machine, issueTime + 90s, false); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, AutomationCredentialAuthorityError::repeatedDeniedTokenUse(issued.credential.id));
    EXPECT_EQ(validateFailure(token, CapabilityCommand::read, issueTime + 91s), CredentialCase::revoked);
}

TEST_F(AutomationCredentialAuthorityTest, OnlyConsumingValidationsCountUses) {
    AccessCreateApprovalPayload twice = request();
    twice.maximumUses = 2;
    const std::string token(issue(twice).token.view());
    EXPECT_EQ(authority_.validate(token, CapabilityCommand::read, machine, issueTime, false).consumedUses, 0);
    EXPECT_EQ(authority_.validate(token, CapabilityCommand::read, machine, issueTime, true).consumedUses, 1);
    EXPECT_EQ(authority_.validate(token, CapabilityCommand::list, machine, issueTime, true).consumedUses, 2);
    EXPECT_EQ(validateFailure(token), CredentialCase::consumed);
}

TEST_F(AutomationCredentialAuthorityTest,
       ListingShowsActiveCredentialsNewestFirstAndRevokeReturnsTheRevoked) {
    authority_.issue(request("zeta"), issueTime);
    authority_.issue(request("Alpha"), issueTime);
    authority_.issue(request("beta"), issueTime);
    authority_.issue(request("newest"), issueTime + 1s);
    const auto revoked = authority_.issue(request("revoked"), issueTime - 1s);
    const auto revokedMetadata = authority_.revoke(revoked.credential.id, issueTime + 2s);
    EXPECT_EQ(revokedMetadata.revokedAt, issueTime + 2s);
    EXPECT_EQ(revokedMetadata.status(issueTime + 2s), Status::revoked);
    store_->insert(authorityRecord(9));

    auto names = [](const std::vector<AutomationCredentialMetadata>& list) {
        std::vector<std::string> names;
        for (const auto& metadata : list) {
            names.push_back(metadata.name);
        }
        return names;
    };
    EXPECT_EQ(names(authority_.list(false, issueTime + 5s)),
              (std::vector<std::string>{"newest", "Alpha", "beta", "zeta"}));
    EXPECT_EQ(names(authority_.list(true, issueTime + 5s)),
              (std::vector<std::string>{"newest", "Alpha", "beta", "zeta", "revoked"}));
    EXPECT_EQ(names(authority_.list(false, issueTime + 2h)), std::vector<std::string>{});
    EXPECT_EQ(failureOf([&] { authority_.revoke(recordID(42), issueTime); }), CredentialCase::notFound);
    // A record of another owner is not a credential.
    EXPECT_EQ(failureOf([&] { authority_.revoke(recordID(9), issueTime); }), CredentialCase::notFound);
}

TEST_F(AutomationCredentialAuthorityTest, ARecordWhoseDocumentDisagreesIsACorruptedStore) {
    issue();
    AuthorityRecord record = store_->allRecords()[0];
    const struct {
        std::string name;
        std::function<void(AuthorityRecord&)> change;
    } cases[] = {
        {"no payload", [](AuthorityRecord& r) { r.payload.reset(); }},
        {"payload not JSON", [](AuthorityRecord& r) { r.payload = std::vector<std::uint8_t>{'{'}; }},
        {"other expiry", [](AuthorityRecord& r) { r.expiresAt += 1s; }},
        {"other identifier", [](AuthorityRecord& r) { r.id = recordID(3); }},
    };
    for (const auto& c : cases) {
        AuthorityRecord changed = record;
        c.change(changed);
        EXPECT_EQ(failureOf([&] { AutomationCredentialAuthority::credentialMetadata(changed); }),
                  CredentialCase::corruptedStore)
            << c.name;
    }
    // The record's counters win over the copies in its document.
    record.consumedUses = 4;
    record.revokedAt = issueTime + 1s;
    const auto metadata = AutomationCredentialAuthority::credentialMetadata(record);
    EXPECT_EQ(metadata.consumedUses, 4);
    EXPECT_EQ(metadata.revokedAt, issueTime + 1s);
}

TEST_F(AutomationCredentialAuthorityTest, TheDigestKeyIsMadeOnceAndTokensDoNotValidateUnderAnother) {
    AutomationCredentialDigestKeyStore keys(process_.keychain, random_);
    const auto key = keys.loadOrCreateKey();
    EXPECT_EQ(key.size(), 32U);
    AutomationCredentialDigestKeyStore again(process_.keychain, platform::crypto::systemRandom());
    EXPECT_EQ(again.loadOrCreateKey(), key);

    AutomationCredentialAuthority first(*store_, key, invalidAttempts_, deniedUses_, random_);
    const std::string token(first.issue(request(), issueTime).token.view());
    EXPECT_NO_THROW(first.validate(token, CapabilityCommand::read, machine, issueTime, false));
    AutomationCredentialAuthority other(*store_, platform::SecretBytes(std::string(32, 'o')),
                                        invalidAttempts_, deniedUses_, random_);
    EXPECT_EQ(failureOf([&] { other.validate(token, CapabilityCommand::read, machine, issueTime, false); }),
              CredentialCase::invalidToken);

    platform::KeychainQuery query;
    query.service = std::string(AutomationCredentialDigestKeyStore::defaultService);
    query.account = "short";
    query.useDataProtectionKeychain = true;
    ASSERT_EQ(process_.keychain.add(query, std::vector<std::uint8_t>(31, 1)), platform::errSecSuccess);
    AutomationCredentialDigestKeyStore shortKey(
        process_.keychain, random_, std::string(AutomationCredentialDigestKeyStore::defaultService), "short");
    try {
        shortKey.loadOrCreateKey();
        ADD_FAILURE() << "a short key was accepted";
    } catch (const AutomationCredentialDigestKeyStoreError& error) {
        EXPECT_EQ(error.status(), platform::errSecDecode);
    }
}

// Eight processes share one credential with 50 uses through the keychain
// item and the lock file.
TEST(AutomationCredentialProcessTest, EightProcessesTogetherGetExactlyTheCredentialsUses) {
    std::string token;
    {
        ProcessKeychain process;
        const auto store = KeychainAuthorityStore::makeDefault(process.keychain, lockFolder());
        AutomationCredentialInvalidAttemptLimiter invalid(8, 60s);
        AutomationCredentialDeniedUseLimiter denied(3, 60s);
        CountingRandom random;
        AutomationCredentialAuthority authority(*store, platform::SecretBytes(std::string(32, 'k')), invalid,
                                                denied, random);
        AccessCreateApprovalPayload payload = request();
        payload.maximumUses = 50;
        token = std::string(authority.issue(payload, issueTime).token.view());
    }
    constexpr int processes = 8;
    constexpr int attemptsEach = 10;
    std::vector<pid_t> children;
    for (int index = 0; index < processes; ++index) {
        children.push_back(forkRunning([&] {
            ProcessKeychain process;
            const auto store = KeychainAuthorityStore::makeDefault(process.keychain, lockFolder());
            AutomationCredentialInvalidAttemptLimiter invalid(8, 60s);
            AutomationCredentialDeniedUseLimiter denied(3, 60s);
            AutomationCredentialAuthority authority(*store, platform::SecretBytes(std::string(32, 'k')),
                                                    invalid, denied, platform::crypto::systemRandom());
            int successes = 0;
            for (int attempt = 0; attempt < attemptsEach; ++attempt) {
                try {
                    authority.validate(token, CapabilityCommand::read, machine, issueTime + 1s, true);
                    ++successes;
                } catch (const AutomationCredentialAuthorityError& error) {
                    if (error.kind() != CredentialCase::consumed) {
                        return 100;
                    }
                }
            }
            return successes;
        }));
    }
    int total = 0;
    for (const pid_t child : children) {
        const int successes = exitStatusOf(child);
        ASSERT_GE(successes, 0);
        ASSERT_LE(successes, attemptsEach);
        total += successes;
    }
    EXPECT_EQ(total, 50);
    ProcessKeychain process;
    const auto records = KeychainAuthorityStore::makeDefault(process.keychain, lockFolder())->allRecords();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].consumedUses, 50);
}

} // namespace
} // namespace quorvel::automation_credential_authority_tests
