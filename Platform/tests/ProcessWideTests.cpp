/*
 * Checks the slot that holds a process-wide object: it refers to an instance owned by someone
 * else, and only for as long as the handle returned by install lives. The first tests use a local
 * slot and a plain struct to check refusal, moving and ending. The last one takes the platform's
 * own accessors through the same cycle of failing, answering with the installed object, and
 * failing again. Objects are declared before their handles, so the handles end first.
 */
#include "Platform/ProcessWide/ProcessWide.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"
#include "Platform/Notifications/DistributedNotificationCenter.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "TestSupport/ProcessWideChecks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::platform {
namespace {

using testing_support::logicErrorOf;

struct Widget {
    int value = 0;
};

TEST(ProcessWide, GetBeforeInstallFailsNamingTheAccessor) {
    // The text given here is what the error must contain, so a failed access tells which
    // installation is missing.
    ProcessWide<Widget> slot("Widget::shared()");
    EXPECT_FALSE(slot.isInstalled());
    const std::string message = logicErrorOf([&] { slot.get(); });
    EXPECT_NE(message.find("Widget::shared()"), std::string::npos) << message;
}

TEST(ProcessWide, ASecondInstallIsRefusedUntilTheFirstEnds) {
    ProcessWide<Widget> slot("Widget::shared()");
    Widget first{1};
    Widget second{2};
    {
        const auto installation = slot.install(first);
        EXPECT_EQ(&slot.get(), &first);
        const std::string message = logicErrorOf([&] { (void)slot.install(second); });
        EXPECT_NE(message.find("Widget::shared()"), std::string::npos) << message;
        EXPECT_THROW((void)slot.install(first), std::logic_error) << "not even the same instance again";
        EXPECT_EQ(&slot.get(), &first) << "a refused install leaves the first in place";
        // The installation counts for the whole process, not just for the thread that made it.
        std::thread([&] { EXPECT_EQ(slot.get().value, 1); }).join();
    }
    EXPECT_FALSE(slot.isInstalled());
    EXPECT_THROW(slot.get(), std::logic_error);

    // The slot can be used again once the first handle has ended, here with the widget that was
    // refused before.
    const auto installation = slot.install(second);
    EXPECT_EQ(slot.get().value, 2);
}

TEST(ProcessWide, AMovedInstallationEndsOnceWithItsLastHolder) {
    ProcessWide<Widget> slot("Widget::shared()");
    Widget widget;
    // A handle made without an installation holds nothing until one is moved into it.
    ProcessWideInstallation kept;
    {
        auto installation = slot.install(widget);
        kept = std::move(installation);
    }
    EXPECT_TRUE(slot.isInstalled()) << "the moved-from handle ends nothing";

    Widget other;
    ProcessWide<Widget> otherSlot("Other::shared()");
    kept = otherSlot.install(other);
    EXPECT_FALSE(slot.isInstalled()) << "assigning over a handle ends what it held";
    EXPECT_TRUE(otherSlot.isInstalled());
    kept.end();
    EXPECT_FALSE(otherSlot.isInstalled());
    // Ending a handle twice must do no harm, since its destructor still runs after an explicit
    // end.
    kept.end();
}

// The platform's process-wide objects are only what a composition root
// installed: nothing is built behind the caller's back.
TEST(ProcessWide, PlatformAccessorsAnswerOnlyWithWhatWasInstalled) {
    const std::vector<testing_support::NamedAccessor> accessors = {
        {"MainExecutor::shared()", [] { MainExecutor::shared(); }},
        {"Keychain::shared()", [] { Keychain::shared(); }},
        {"NotificationCenter::shared()", [] { NotificationCenter::shared(); }},
        {"DistributedNotificationCenter::shared()", [] { DistributedNotificationCenter::shared(); }},
        {"UserDefaults::standard()", [] { UserDefaults::standard(); }},
    };
    testing_support::expectEachFailsNamingItself(accessors);

    // Building these objects installs nothing; the accessors answer only after the install calls
    // below.
    MainExecutor executor;
    Keychain keychain(std::make_shared<EmbeddedKeychainBackend>(paths::applicationSupportDirectory()),
                      systemClock());
    NotificationCenter local;
    DistributedNotificationCenter distributed(DistributedNotificationCenter::defaultFolder());
    UserDefaults defaults{std::string(UserDefaults::kSharedSuiteName)};
    {
        // The array keeps all five handles until the block closes. Dropping a returned handle
        // would end its installation at once, and the comparisons below would throw.
        const ProcessWideInstallation installations[] = {
            MainExecutor::install(executor), Keychain::install(keychain), NotificationCenter::install(local),
            DistributedNotificationCenter::install(distributed), UserDefaults::installStandard(defaults)};
        EXPECT_EQ(&MainExecutor::shared(), &executor);
        EXPECT_EQ(&Keychain::shared(), &keychain);
        EXPECT_EQ(&NotificationCenter::shared(), &local);
        EXPECT_EQ(&DistributedNotificationCenter::shared(), &distributed);
        EXPECT_EQ(&UserDefaults::standard(), &defaults);

        MainExecutor another;
        EXPECT_THROW((void)MainExecutor::install(another), std::logic_error);
    }
    // Ending an installation leaves nothing behind.
    testing_support::expectEachFailsNamingItself(accessors);
}

} // namespace
} // namespace quorvel::platform
