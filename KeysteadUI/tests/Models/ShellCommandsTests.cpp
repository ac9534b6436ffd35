#include "KeysteadUI/AppShell/Models/ActivityReporting.hpp"
#include "KeysteadUI/AppShell/Models/AppSection.hpp"
#include "KeysteadUI/AppShell/Models/CreationCommands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace quorvel {
namespace {

TEST(QuorvelCreationCommands, FollowTheFocusedScreen) {
    std::optional<QuorvelCreateActions> focused;
    QuorvelCreationCommands commands([&] { return focused; });
    using Command = QuorvelCreationCommands::Command;
    // Nothing focused publishes actions (the settings window): both off.
    EXPECT_EQ(commands.menu().newItem, (Command{"New Item", "Ctrl+N", false}));
    EXPECT_EQ(commands.menu().newFolder, (Command{"New Folder", "Ctrl+Shift+N", false}));
    commands.newItem();

    std::string ran;
    focused =
        QuorvelCreateActions{"New Account", [&] { ran += "codes item;"; }, [&] { ran += "codes folder;"; }};
    EXPECT_EQ(commands.menu().newItem, (Command{"New Account", "Ctrl+N", true}));
    EXPECT_TRUE(commands.menu().newFolder.enabled);
    commands.newItem();
    commands.newFolder();
    // The focus moves on: the titles and the actions follow.
    focused =
        QuorvelCreateActions{"New Password", [&] { ran += "vault item;"; }, [&] { ran += "vault folder;"; }};
    EXPECT_EQ(commands.menu().newItem.title, "New Password");
    commands.newItem();
    EXPECT_EQ(ran, "codes item;codes folder;vault item;");
}

TEST(ActivityReporting, CountsPressesAndScrollingAtMostFourTimesASecond) {
    double now = 100;
    int reports = 0;
    ActivityReporting reporting([&] { return now; }, [&] { ++reports; });
    using Input = ActivityReporting::Input;
    for (const auto ignored :
         {Input::mouseMove, Input::keyUp, Input::modifierChange, Input::mouseUp, Input::other}) {
        EXPECT_FALSE(reporting.handle(ignored));
    }
    EXPECT_EQ(reports, 0);
    // Keys 0.1 s apart for a second: one report per quarter second.
    for (int key = 0; key < 10; ++key) {
        reporting.handle(Input::keyDown);
        now += 0.1;
    }
    EXPECT_EQ(reports, 4);
    now += 0.25;
    EXPECT_TRUE(reporting.handle(Input::scroll));
    now += 0.25;
    EXPECT_TRUE(reporting.handle(Input::mouseDown));
}

TEST(AppSection, RawValuesAreDistinctCaseNames) {
    std::set<std::string_view> seen;
    for (const auto section : allAppSections) {
        EXPECT_TRUE(seen.insert(rawValue(section)).second) << rawValue(section);
    }
    EXPECT_EQ(rawValue(AppSection::accessCenter), "accessCenter");
}

} // namespace
} // namespace quorvel
