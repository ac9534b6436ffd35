#include "KeysteadBridge/SSHJIT/SSHJITGrantValues.hpp"

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "Platform/Files/Json.hpp"
#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace quorvel {
namespace {

using testing::date;
using testing::uuid;
using Failure = SSHJITValidationError::Case;
using std::chrono::seconds;

std::optional<Failure> failureOf(const std::function<void()>& body) {
    return testing::kindThrownBy<SSHJITValidationError>(body);
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

SSHJITCallerBinding binding(std::string_view displayName) {
    return SSHJITCallerBinding::validated("process:4242:1772355000", SSHJITCallerScopeKind::process, 4242,
                                          1772355000, displayName, std::nullopt, std::nullopt);
}

TEST(SSHJITGrantModel, DisplayNamesAreTrimmedBoundedAndNormalised) {
    const std::string decomposedE = "e\xCC\x81"; // e + U+0301, 3 bytes
    const std::string precomposedE = "\xC3\xA9"; // U+00E9
    struct Case {
        std::string name;
        std::string input;
        std::optional<std::string> stored; // none: invalidString
    };
    const Case cases[] = {
        {"256 bytes", std::string(256, 'a'), std::string(256, 'a')},
        {"257 bytes", std::string(257, 'a'), std::nullopt},
        {"100 two-byte characters", repeated(precomposedE, 100), repeated(precomposedE, 100)},
        // 85 decomposed letters (255 bytes) and two more bytes: its NFC form
        // (172 bytes) would fit, the text as given does not.
        {"decomposed 257 bytes", repeated(decomposedE, 85) + "ab", std::nullopt},
        {"trimmed ends", "  Terminal\n", "Terminal"},
        {"tab at the ends", "\tzsh\t", "zsh"},
        {"only spaces", "   ", std::nullopt},
        {"empty", "", std::nullopt},
        {"inner tab", "z\tsh", std::nullopt},
        {"zero-width joiner", "a\u200Db", std::nullopt},
        {"leading format character", "\u200Dab", std::nullopt},
        {"composed on storing", decomposedE, precomposedE},
        {"no-break spaces trimmed", "\u00A0git\u3000", "git"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            EXPECT_EQ(binding(c.input).displayName, *c.stored);
            EXPECT_EQ(validatedSSHJITString(c.input, 256), *c.stored);
        } else {
            EXPECT_EQ(failureOf([&] { binding(c.input); }), Failure::invalidString);
        }
    }
}

TEST(SSHJITGrantModel, CallerBindingChecksProcessFieldsFirstThenEveryText) {
    const std::string bad(600, 'x');
    struct Case {
        std::string name;
        std::int32_t pid;
        std::uint64_t start;
        std::string scope;
        std::optional<std::string> platform;
        std::optional<std::string> label;
        std::optional<Failure> failure;
    };
    const Case cases[] = {
        {"pid 1 with bad texts", 1, 1772355000, bad, bad, bad, Failure::inconsistentBinding},
        {"pid 0", 0, 1772355000, "s", std::nullopt, std::nullopt, Failure::inconsistentBinding},
        {"negative pid", -5, 1772355000, "s", std::nullopt, std::nullopt, Failure::inconsistentBinding},
        {"start time 0 with bad texts", 4242, 0, bad, bad, bad, Failure::inconsistentBinding},
        {"pid 2", 2, 1, "s", std::nullopt, std::nullopt, std::nullopt},
        {"scope of 512 bytes", 4242, 1, std::string(512, 's'), std::nullopt, std::nullopt, std::nullopt},
        {"scope of 513 bytes", 4242, 1, std::string(513, 's'), std::nullopt, std::nullopt,
         Failure::invalidString},
        {"platform of 128 bytes", 4242, 1, "s", std::string(128, 'p'), std::nullopt, std::nullopt},
        {"platform of 129 bytes", 4242, 1, "s", std::string(129, 'p'), std::nullopt, Failure::invalidString},
        {"blank platform", 4242, 1, "s", " ", std::nullopt, Failure::invalidString},
        {"label of 257 bytes", 4242, 1, "s", std::nullopt, std::string(257, 'l'), Failure::invalidString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] {
                      SSHJITCallerBinding::validated(c.scope, SSHJITCallerScopeKind::agentProcess, c.pid,
                                                     c.start, "Codex", c.platform, c.label);
                  }),
                  c.failure);
    }
    const auto made = SSHJITCallerBinding::validated(" agent:1 ", SSHJITCallerScopeKind::agentProcess, 77, 9,
                                                     "Codex", std::string(" codex\n"), std::nullopt);
    EXPECT_EQ(made.scopeID, "agent:1");
    EXPECT_EQ(made.agentPlatform, "codex");
    EXPECT_EQ(made.attributionLabel, std::nullopt);
}

TEST(SSHJITGrantModel, DestinationsNeedA32ByteFingerprintThenTexts) {
    struct Case {
        std::size_t fingerprintLength;
        std::string host;
        std::string user;
        std::optional<Failure> failure;
    };
    const Case cases[] = {
        {31, "github.com", "git", Failure::invalidLength},
        {33, "github.com", "git", Failure::invalidLength},
        {31, "", "", Failure::invalidLength},
        {32, "github.com", "", Failure::invalidString},
        {32, std::string(513, 'h'), "git", Failure::invalidString},
        {32, std::string(512, 'h'), std::string(256, 'u'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fingerprintLength);
        EXPECT_EQ(
            failureOf([&] { validateSSHJITRecordField(ByteString(c.fingerprintLength, 7), c.host, c.user); }),
            c.failure);
    }
}

TEST(SSHJITGrantModel, ApprovalSourcesAreConsistentWithTheirKind) {
    using Kind = SSHJITApprovalSourceKind;
    const auto generation = uuid("44444444-4444-4444-8444-444444444444");
    struct Case {
        std::string name;
        Kind kind;
        std::optional<platform::Uuid> generation;
        std::optional<ByteString> fingerprint;
        bool valid;
    };
    const Case cases[] = {
        {"phone", Kind::pairedIPhone, generation, ByteString(32, 1), true},
        {"phone without generation", Kind::pairedIPhone, std::nullopt, ByteString(32, 1), false},
        {"phone with 16-byte fingerprint", Kind::pairedIPhone, generation, ByteString(16, 1), false},
        {"phone without fingerprint", Kind::pairedIPhone, generation, std::nullopt, false},
        {"panel", Kind::macPanel, std::nullopt, std::nullopt, true},
        {"panel with empty fingerprint", Kind::macPanel, std::nullopt, ByteString{}, false},
        {"biometric with generation", Kind::macBiometric, generation, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { SSHJITApprovalSource::validated(c.kind, c.generation, c.fingerprint); }),
                  c.valid ? std::nullopt : std::optional(Failure::inconsistentBinding));
    }
}

SSHJITGrant grantFields() {
    SSHJITGrant grant;
    grant.id = uuid("11111111-1111-4111-8111-111111111111");
    grant.approvalID = uuid("22222222-2222-4222-8222-222222222222");
    grant.keyID = uuid("33333333-3333-4333-8333-333333333333");
    grant.keyName = "deploy";
    grant.publicKeyFingerprint = ByteString(32, 5);
    grant.destination = validateSSHJITRecordField(ByteString(32, 9), "github.com", "git");
    grant.caller = binding("zsh");
    grant.source =
        SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::macPanel, std::nullopt, std::nullopt);
    grant.createdAt = date("2026-03-01T09:00:00Z");
    grant.approvedExpiresAt = grant.createdAt + seconds(3600);
    grant.effectiveExpiresAt = grant.approvedExpiresAt;
    grant.lastUsedAt = grant.createdAt;
    grant.useCount = 1;
    grant.observedOperation = "git push";
    return grant;
}

TEST(SSHJITGrantModel, GrantInvariants) {
    struct Case {
        std::string name;
        std::function<void(SSHJITGrant&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"effective end equals approved end", [](SSHJITGrant&) {}, true},
        {"effective end at creation", [](SSHJITGrant& g) { g.effectiveExpiresAt = g.createdAt; }, false},
        {"approved end at creation",
         [](SSHJITGrant& g) { g.approvedExpiresAt = g.effectiveExpiresAt = g.createdAt; }, false},
        {"effective end after approved end",
         [](SSHJITGrant& g) { g.effectiveExpiresAt = g.approvedExpiresAt + seconds(1); }, false},
        {"10-byte key fingerprint", [](SSHJITGrant& g) { g.publicKeyFingerprint = ByteString(10, 1); },
         false},
        {"negative use count", [](SSHJITGrant& g) { g.useCount = -1; }, false},
        {"no uses yet", [](SSHJITGrant& g) { g.useCount = 0; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSHJITGrant fields = grantFields();
        c.change(fields);
        EXPECT_EQ(failureOf([&] { SSHJITGrant::validated(fields); }),
                  c.valid ? std::nullopt : std::optional(Failure::invalidTime));
    }
}

TEST(SSHJITGrantModel, TransformationsReturnNewGrants) {
    const SSHJITGrant grant = SSHJITGrant::validated(grantFields());

    EXPECT_EQ(grant.shortened(grant.effectiveExpiresAt + seconds(60)), grant);
    const SSHJITGrant shorter = grant.shortened(grant.createdAt + seconds(600));
    EXPECT_EQ(shorter.effectiveExpiresAt, grant.createdAt + seconds(600));
    EXPECT_EQ(shorter.approvedExpiresAt, grant.approvedExpiresAt);
    EXPECT_EQ(failureOf([&] { grant.shortened(grant.createdAt); }), Failure::invalidTime);
    EXPECT_EQ(failureOf([&] { grant.shortened(grant.createdAt - seconds(1)); }), Failure::invalidTime);

    const SSHJITGrant used = grant.recordingUse(grant.createdAt + seconds(5));
    EXPECT_EQ(used.useCount, 2);
    EXPECT_EQ(used.lastUsedAt, grant.createdAt + seconds(5));
    EXPECT_EQ(grant.useCount, 1);
    SSHJITGrant full = grant;
    full.useCount = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(failureOf([&] { full.recordingUse(grant.createdAt); }), Failure::invalidTime);

    const SSHJITGrant revoked = grant.revoked(grant.createdAt + seconds(10));
    EXPECT_EQ(revoked.revokedAt, grant.createdAt + seconds(10));
    EXPECT_EQ(revoked.revoked(grant.createdAt + seconds(20)).revokedAt, grant.createdAt + seconds(10));
    EXPECT_EQ(grant.revokedAt, std::nullopt);
}

TEST(SSHJITGrantModel, StatusAtADate) {
    const SSHJITGrant grant = SSHJITGrant::validated(grantFields());
    const platform::Date end = grant.effectiveExpiresAt;
    struct Case {
        std::string name;
        std::optional<platform::Date> revokedAt;
        platform::Date now;
        SSHJITGrantStatus status;
    };
    const Case cases[] = {
        {"live", std::nullopt, end - seconds(1), SSHJITGrantStatus::active},
        {"at its end", std::nullopt, end, SSHJITGrantStatus::expired},
        {"revoked while live", end - seconds(100), end - seconds(1), SSHJITGrantStatus::revoked},
        {"revoked at its end, seen later", end, end + seconds(5), SSHJITGrantStatus::expired},
        {"revoked a second early, seen later", end - seconds(1), end + seconds(5),
         SSHJITGrantStatus::revoked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSHJITGrant g = grant;
        g.revokedAt = c.revokedAt;
        EXPECT_EQ(g.status(c.now), c.status);
    }
}

TEST(SSHJITGrantModel, EqualityIsCanonicalForTexts) {
    SSHJITGrant a = SSHJITGrant::validated(grantFields());
    SSHJITGrant b = a;
    a.keyName = "caf\xC3\xA9";
    b.keyName = "cafe\xCC\x81";
    EXPECT_EQ(a, b);
    b.caller.displayName = "bash";
    EXPECT_NE(a, b);
    b = a;
    b.lastUsedAt = std::nullopt;
    EXPECT_NE(a, b);
}

TEST(SSHJITGrantModel, JsonRoundTripsAndTrustsWhatWasStored) {
    SSHJITGrant grant = grantFields();
    grant.source =
        SSHJITApprovalSource::validated(SSHJITApprovalSourceKind::pairedIPhone,
                                        uuid("44444444-4444-4444-8444-444444444444"), ByteString(32, 3));
    grant.revokedAt = grant.createdAt + seconds(30);
    EXPECT_EQ(SSHJITGrant::fromJson(platform::json::parse(platform::json::dump(grant.toJson()))), grant);

    Json minimal = grantFields().toJson();
    minimal.erase("lastUsedAt");
    minimal.erase("observedOperation");
    minimal["revokedAt"] = nullptr;
    minimal["publicKeyFingerprint"] = platform::json::base64Value(ByteString(10, 1));
    minimal["somethingNew"] = 1;
    const SSHJITGrant decoded = SSHJITGrant::fromJson(minimal);
    EXPECT_EQ(decoded.publicKeyFingerprint.size(), 10U);
    EXPECT_EQ(decoded.lastUsedAt, std::nullopt);
    EXPECT_EQ(decoded.revokedAt, std::nullopt);
    EXPECT_EQ(failureOf([&] { SSHJITGrant::validated(decoded); }), Failure::invalidTime);

    for (const char* key : {"id", "useCount", "source", "createdAt"}) {
        SCOPED_TRACE(key);
        Json broken = grantFields().toJson();
        broken.erase(key);
        EXPECT_THROW(SSHJITGrant::fromJson(broken), platform::json::JsonError);
    }
    Json wrongType = grantFields().toJson();
    wrongType["useCount"] = true;
    EXPECT_THROW(SSHJITGrant::fromJson(wrongType), platform::json::JsonError);
    Json badKind = grantFields().toJson();
    badKind["caller"]["scopeKind"] = "Process";
    EXPECT_THROW(SSHJITGrant::fromJson(badKind), platform::json::JsonError);
}

TEST(SSHJITGrantModel, PendingRequestJsonRoundTrips) {
    SSHJITPendingRequest request{uuid("55555555-5555-4555-8555-555555555555"),
                                 uuid("33333333-3333-4333-8333-333333333333"),
                                 "deploy",
                                 ByteString(32, 5),
                                 validateSSHJITRecordField(ByteString(32, 9), "github.com", "git"),
                                 binding("zsh"),
                                 date("2026-03-01T09:00:00Z"),
                                 date("2026-03-01T09:01:00Z"),
                                 true,
                                 1800,
                                 std::nullopt};
    const Json encoded = request.toJson();
    EXPECT_FALSE(encoded.contains("observedOperation"));
    EXPECT_EQ(SSHJITPendingRequest::fromJson(encoded), request);
    request.allowsSession = false;
    request.offeredDurationSeconds = std::nullopt;
    EXPECT_EQ(SSHJITPendingRequest::fromJson(request.toJson()), request);
}

TEST(SSHJITGrantModel, DurationLabels) {
    struct Case {
        std::int64_t seconds;
        std::string full;
        std::string compact;
    };
    const Case cases[] = {
        {1, "1 second", "1s"},     {59, "59 seconds", "59s"},  {60, "1 minute", "1m"},
        {90, "90 seconds", "90s"}, {3600, "1 hour", "1h"},     {5400, "90 minutes", "90m"},
        {7200, "2 hours", "2h"},   {86400, "24 hours", "24h"}, {0, "0 seconds", "0s"},
        {-5, "0 seconds", "0s"},   {-3600, "0 seconds", "0s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(SSHJITDurationFormatter::format(c.seconds, SSHJITDurationLabelStyle::full), c.full);
        EXPECT_EQ(SSHJITDurationFormatter::format(c.seconds, SSHJITDurationLabelStyle::compact), c.compact);
    }
}

} // namespace
} // namespace quorvel
