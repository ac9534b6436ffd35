#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "KeysteadBridge/RemoteApproval/RemoteJITApprovalAuthorizationPolicy.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace RemoteJITApprovalAuthorizationPolicy;
using Outcome = RemoteJITApprovalOutcome;
using ApprovalSource = RemoteJITApprovalSource;

const RemoteJITApprovalPairedIPhoneSource phone{testing::uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                                std::vector<std::uint8_t>(32, 0xA5)};

RemoteJITApprovalRequest published(const RemoteJITApprovalPairedIPhoneSource& source) {
    RemoteJITApprovalRequest request;
    request.descriptor.pairingGenerationID = source.pairingGenerationID;
    request.descriptor.iphoneSigningKeyFingerprint = source.signingKeyFingerprint;
    return request;
}

TEST(RemoteJITApprovalAuthorizationPolicyTests, OutcomesBecomeDecisionsNamedByTheirSource) {
    const std::string phoneLabel = pairedIPhoneLabel(phone);
    RemoteJITApprovalPairedIPhoneSource otherPairing = phone;
    otherPairing.pairingGenerationID.bytes[0] ^= 1;
    const std::vector<RemoteJITApprovalRequest> matching{published(phone), published(phone)};
    const std::vector<RemoteJITApprovalRequest> oneOther{published(phone), published(otherPairing),
                                                         published(phone)};
    const std::vector<RemoteJITApprovalRequest> none;
    const auto preflight = BridgeRequestType::agentJITPreflight;
    const auto read = BridgeRequestType::getPassword;

    const struct {
        std::string name;
        Outcome outcome;
        BridgeRequestType type;
        const std::vector<RemoteJITApprovalRequest>& list;
        Result expected;
    } cases[] = {
        {"panel", Outcome::approved(ApprovalSource::macPanel()), read, none,
         Result::allowed(ApprovalSource::macPanel(), "mac-panel")},
        {"authentication on preflight, list not examined", Outcome::approved(ApprovalSource::macBiometric()),
         preflight, oneOther, Result::allowed(ApprovalSource::macBiometric(), "biometric")},
        {"phone, preflight, all matching", Outcome::approved(ApprovalSource::phone(phone)), preflight,
         matching, Result::allowed(ApprovalSource::phone(phone), phoneLabel)},
        {"phone, preflight, nothing published", Outcome::approved(ApprovalSource::phone(phone)), preflight,
         none, Result::denied("denied:" + phoneLabel)},
        {"phone, preflight, one of another pairing", Outcome::approved(ApprovalSource::phone(phone)),
         preflight, oneOther, Result::denied("denied:" + phoneLabel)},
        {"phone for another request", Outcome::approved(ApprovalSource::phone(phone)),
         BridgeRequestType::directCLIPreflight, matching, Result::denied("denied:" + phoneLabel)},
        {"panel with published requests", Outcome::approved(ApprovalSource::macPanel()), read, matching,
         Result::denied("denied:mac-panel")},
        {"denied by the panel", Outcome::denied(ApprovalSource::macPanel()), read, none,
         Result::denied("denied:mac-panel")},
        {"denied by the phone", Outcome::denied(ApprovalSource::phone(phone)), preflight, matching,
         Result::denied("denied:" + phoneLabel)},
        {"superseded", Outcome::superseded(), read, none, Result::denied("denied:superseded")},
        {"timed out", Outcome::timedOut(), read, none, Result::denied("denied:timeout")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.outcome, c.type, c.list), c.expected) << c.name;
    }
}

TEST(RemoteJITApprovalAuthorizationPolicyTests, ThePhoneLabelNamesThePairingAndKey) {
    const std::string label = pairedIPhoneLabel(phone);
    ASSERT_EQ(label.size(), 23U);
    EXPECT_TRUE(label.starts_with("ios-remote:"));
    EXPECT_EQ(label.find_first_not_of("0123456789abcdef", 11), std::string::npos);
    RemoteJITApprovalPairedIPhoneSource otherKey = phone;
    otherKey.signingKeyFingerprint.back() ^= 1;
    EXPECT_NE(pairedIPhoneLabel(otherKey), label);
    EXPECT_EQ(pairedIPhoneLabel(phone), label);
}

} // namespace
} // namespace quorvel
