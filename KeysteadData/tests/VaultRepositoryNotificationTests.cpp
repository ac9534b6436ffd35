#include "KeysteadData/Vault/VaultExternalChangeNotifier.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

#include "TestSupport/Vault/VaultRepositoryTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <unistd.h>

namespace quorvel {
namespace {

using namespace testing_support;
using Notifier = VaultExternalChangeNotifier;
using platform::Notification;
using platform::json::Json;

TEST(VaultRepositoryNotifier, PostsEachNameInOrderThenOneExternalChange) {
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed(platform::paths::temporaryDirectory() / "notify");
    std::vector<std::string> localNames;
    local.addObserver(std::nullopt, std::nullopt, {}, [&](const Notification& n) {
        EXPECT_FALSE(n.object.has_value());
        EXPECT_FALSE(n.userInfo.has_value());
        localNames.push_back(n.name);
    });
    NotificationInbox external;
    distributed.addObserver(std::nullopt, std::nullopt, {}, external.callback());
    const Notifier notifier(local, distributed);

    notifier.post({});
    EXPECT_TRUE(localNames.empty());
    EXPECT_TRUE(external.take(0).empty());

    const std::vector<std::string_view> all{Notifier::passwordsDidChange,    Notifier::apiKeysDidChange,
                                            Notifier::certificatesDidChange, Notifier::notesDidChange,
                                            Notifier::sshKeysDidChange,      Notifier::foldersDidChange};
    notifier.post(all);
    EXPECT_EQ(localNames, std::vector<std::string>(all.begin(), all.end()));
    const auto received = external.take(1);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].name, Notifier::externalDidChange);
    EXPECT_EQ(received[0].object, std::string(Notifier::externalChangeObject));
    EXPECT_EQ(received[0].userInfo, (Json{{"pid", static_cast<std::int32_t>(::getpid())}}));
    EXPECT_TRUE(Notifier::isOwnNotification(received[0]));
}

TEST(VaultRepositoryNotifier, OwnNotificationsAreThoseCarryingThisProcessAsANumber) {
    const auto pid = static_cast<std::int64_t>(::getpid());
    const struct {
        const char* label;
        std::optional<Json> userInfo;
        bool own;
    } cases[] = {
        {"integer pid", Json{{"pid", pid}}, true},
        {"pid as a floating number", Json{{"pid", static_cast<double>(pid)}}, true},
        {"pid as text", Json{{"pid", std::to_string(pid)}}, false},
        {"another process", Json{{"pid", pid + 1}}, false},
        {"no pid key", Json{{"process", pid}}, false},
        {"no user info", std::nullopt, false},
        {"pid as a boolean", Json{{"pid", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Name and object play no part.
        EXPECT_EQ(Notifier::isOwnNotification(Notification{"any.name", std::nullopt, c.userInfo}), c.own);
    }
}

} // namespace
} // namespace quorvel
