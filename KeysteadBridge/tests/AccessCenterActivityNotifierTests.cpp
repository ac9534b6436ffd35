/*
 * Checks that activity notifications carry their sender's process id, by which a receiver tells
 * its own from another process's, and that activity and grant changes reach their observers. The
 * first test hands made-up notifications to isFromCurrentProcess; the second posts through a real
 * center and waits on inboxes for what arrives.
 */
#include "NotificationInbox.hpp"

#include "KeysteadBridge/AccessCenter/AccessCenterActivityNotifier.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quorvel {
namespace {

using platform::Notification;
using platform::json::Json;

TEST(AccessCenterActivityNotifierTests, RecognisesItsOwnActivity) {
    const std::int64_t own = ::getpid();
    // The id must be a number under "pid" equal to this process's. A whole-valued double counts,
    // the same digits as a string do not, and missing user info is no match rather than an error.
    const struct {
        std::optional<Json> userInfo;
        bool expected;
    } cases[] = {
        {Json{{"pid", own}}, true},
        {Json{{"pid", static_cast<double>(own)}}, true},
        {Json{{"pid", std::to_string(own)}}, false},
        {Json{{"pid", own + 1}}, false},
        {Json{{"process", own}}, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        const Notification notification{std::string(AccessCenterActivityNotifier::activityDidChangeName),
                                        std::string(AccessCenterActivityNotifier::notificationObject),
                                        c.userInfo};
        EXPECT_EQ(AccessCenterActivityNotifier::isFromCurrentProcess(notification), c.expected)
            << (c.userInfo ? c.userInfo->dump() : "no user info");
    }
}

TEST(AccessCenterActivityNotifierTests, PostsBothNotificationsAsReceiversExpectThem) {
    platform::DistributedNotificationCenter center(platform::DistributedNotificationCenter::defaultFolder());
    testing::NotificationInbox activity;
    testing::NotificationInbox grants;
    // Both observers are in place before the first post, so nothing sent below can be missed.
    center.addObserver(std::string(AccessCenterActivityNotifier::activityDidChangeName),
                       std::string(AccessCenterActivityNotifier::notificationObject), {},
                       activity.callback());
    // No object is asked for, as the grant notification is posted without one.
    center.addObserver(std::string(agentJITGrantDidChangeName), std::nullopt, {}, grants.callback());

    const AccessCenterActivityNotifier notifier(center);
    notifier.post();
    notifier.postActivity();
    notifier.postAgentJITGrantDidChange();

    const auto received = activity.waitFor(2);
    ASSERT_EQ(received.size(), 2U);
    for (const auto& notification : received) {
        EXPECT_EQ(notification.userInfo, (Json{{"pid", ::getpid()}}));
        EXPECT_TRUE(AccessCenterActivityNotifier::isFromCurrentProcess(notification));
    }
    // The grant notification names no sender, so its own process reloads too.
    const auto grantChanges = grants.waitFor(1);
    // Stops the test here when nothing came, since element 0 is read next.
    ASSERT_EQ(grantChanges.size(), 1U);
    EXPECT_EQ(grantChanges[0],
              (Notification{"com.quorvel.agentJITGrantDidChange", std::nullopt, std::nullopt}));
    EXPECT_FALSE(AccessCenterActivityNotifier::isFromCurrentProcess(grantChanges[0]));
}

} // namespace
} // namespace quorvel
