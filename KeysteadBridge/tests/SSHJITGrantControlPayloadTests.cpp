#include "KeysteadBridge/SSHJIT/SSHJITGrantControlPayloads.hpp"

#include "TestSupport/Wire/BridgeTestSupport.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace quorvel {
namespace {

using testing::date;
using testing::uuid;

std::vector<std::uint8_t> body(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(SSHJITGrantControlPayloads, SnapshotsAndMutationsReadTheirOptionalKeys) {
    const Json minimal =
        platform::json::parse(R"({"active":[],"history":[],"generatedAt":"2026-03-01T09:00:00Z"})");
    const auto snapshot = SSHJITGrantSnapshotPayload::fromJson(minimal);
    EXPECT_TRUE(snapshot.pending.empty());
    EXPECT_EQ(snapshot.activeExecutionLeaseCount, 0);
    EXPECT_EQ(snapshot.generatedAt, date("2026-03-01T09:00:00Z"));
    for (const char* key : {"active", "history", "generatedAt"}) {
        SCOPED_TRACE(key);
        Json broken = minimal;
        broken.erase(key);
        EXPECT_THROW(SSHJITGrantSnapshotPayload::fromJson(broken), platform::json::JsonError);
    }
    const Json written = snapshot.toJson();
    EXPECT_TRUE(written.contains("pending"));
    EXPECT_TRUE(written.contains("activeExecutionLeaseCount"));
    EXPECT_EQ(SSHJITGrantSnapshotPayload::fromJson(written), snapshot);

    const auto id = uuid("11111111-1111-4111-8111-111111111111");
    const auto mutation = SSHJITGrantMutationPayload::fromJson(
        platform::json::parse(R"({"revokedGrantIDs":["11111111-1111-4111-8111-111111111111"]})"));
    EXPECT_EQ(mutation, (SSHJITGrantMutationPayload{{id}, {}}));
    EXPECT_THROW(SSHJITGrantMutationPayload::fromJson(platform::json::parse(R"({"cancelledRequestIDs":[]})")),
                 platform::json::JsonError);
    EXPECT_EQ(SSHJITGrantMutationPayload::fromJson(SSHJITGrantMutationPayload{{id}, {id}}.toJson()),
              (SSHJITGrantMutationPayload{{id}, {id}}));
}

TEST(SSHJITGrantControlPayloads, BodiesAreToldApartByTheirGrantType) {
    const auto id = uuid("11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(platform::json::dump(SSHJITGrantRevokePayload::forGrant(id).toJson()),
              R"({"grantType":"ssh","id":"11111111-1111-4111-8111-111111111111"})");
    EXPECT_EQ(platform::json::dump(SSHJITPendingRequestCancelPayload::forRequest(id).toJson()),
              R"({"grantType":"ssh-pending","id":"11111111-1111-4111-8111-111111111111"})");
    EXPECT_NE(SSHJITGrantRevokePayload::forGrant(id),
              (SSHJITGrantRevokePayload{SSHJITGrantControlKind::pendingRequest, id}));

    EXPECT_TRUE(sshJITGrantControl(body(R"({"grantType":"ssh"})")));
    EXPECT_FALSE(sshJITGrantControl(body(R"({"grantType":"ssh-pending"})")));
    EXPECT_FALSE(sshJITGrantControl(body(R"({"grantType":"agent"})")));
    EXPECT_FALSE(sshJITGrantControl(body(R"({"itemId":"x"})")));
    EXPECT_FALSE(sshJITGrantControl(body("not json")));

    const auto revoke = sshJITRevokeControl(
        platform::json::parse(R"({"grantType":"ssh","id":"11111111-1111-4111-8111-111111111111"})"));
    ASSERT_TRUE(revoke);
    EXPECT_TRUE(std::holds_alternative<SSHJITGrantRevokePayload>(*revoke));
    const auto cancel = sshJITRevokeControl(
        platform::json::parse(R"({"grantType":"ssh-pending","id":"11111111-1111-4111-8111-111111111111"})"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(std::get<SSHJITPendingRequestCancelPayload>(*cancel),
              SSHJITPendingRequestCancelPayload::forRequest(id));
    EXPECT_FALSE(sshJITRevokeControl(platform::json::parse(R"({"grantType":"ssh"})")));
    EXPECT_FALSE(sshJITRevokeControl(platform::json::parse(R"({"grantType":"ssh","id":"not-a-uuid"})")));
}

} // namespace
} // namespace quorvel
