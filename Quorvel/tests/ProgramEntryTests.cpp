/*
 * Checks how the program decides what to run as, and what it tells the user when it can't do the
 * whole job. Role selection is a pure question of arguments, environment and parent process, so it
 * is asked row by row against a process table made in memory. The check of the app's location
 * works on real paths, and its test first lays out a small install under HOME. The rest derives an
 * install's paths from the running executable and compares whole messages, word for word, with
 * those paths filled in.
 */
#include "Quorvel/Entry/ProgramEntry.hpp"
#include "Quorvel/Runtime/BackgroundRegistrations.hpp"
#include "Quorvel/Runtime/InstalledLayout.hpp"

#include "Platform/ProcessInfo/RecordedProcessTable.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorvel {
namespace {

using ProgramEntry::Role;

// Parents a process can have: the system's process 1, the user's systemd,
// a system manager that is not the user's, a shell, and a program that only
// calls itself systemd.
platform::RecordedProcessTable parents() {
    // Process 1 has no row here, so the cases with parent 1 must be settled by the number alone.
    // 9999 has none either, and a parent the table doesn't know gives the app role.
    platform::RecordedProcessTable table;
    // 700 and 701 run the same executable and differ only in their arguments: `--user` is what
    // tells the user's manager from another one.
    table.add({.pid = 700,
               .executablePath = "/usr/lib/systemd/systemd",
               .arguments = {std::nullopt, {"/lib/systemd/systemd", "--user"}}});
    table.add({.pid = 701,
               .executablePath = "/usr/lib/systemd/systemd",
               .arguments = {std::nullopt, {"/sbin/init"}}});
    table.add({.pid = 702, .executablePath = "/usr/bin/bash", .arguments = {std::nullopt, {"-bash"}}});
    // Has the `--user` argument but not the system's path, so a check of the arguments or of the
    // file name alone would take it for the user's manager.
    table.add({.pid = 703,
               .executablePath = "/home/ada/systemd",
               .arguments = {std::nullopt, {"/home/ada/systemd", "--user"}}});
    return table;
}

// Each row is one whole start of the program. A role from the environment counts only under a
// parent that is a service manager: QUORVEL_ROLE=bridge gives the bridge under 1 and 700, and the
// app under 701, 702, 703 and 9999. The unregister argument needs no such parent, and in the first
// row it is found behind another argument.
TEST(ProgramEntryTests, RoleSelectionFollowsArgumentsEnvironmentAndParent) {
    const auto table = parents();
    const std::vector<std::string> plain = {"quorvel-headless"};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        platform::ProcessEnvironment environment;
        platform::ProcessID parent;
        Role role;
    } cases[] = {
        {"unregister wins over every role",
         {"quorvel-app", "-x", "--quorvel-unregister-background-activity"},
         {{"QUORVEL_ROLE", "bridge"}, {"XPC_SERVICE_NAME", "Quorvel.Bridge"}},
         1,
         Role::unregisterBackgroundActivity},
        {"unregister started by hand",
         {"quorvel-app", "--quorvel-unregister-background-activity"},
         {},
         702,
         Role::unregisterBackgroundActivity},
        {"only the exact argument unregisters",
         {"quorvel-app", "--quorvel-unregister-background-activity=1"},
         {},
         702,
         Role::app},
        {"bridge under process 1", plain, {{"QUORVEL_ROLE", "bridge"}}, 1, Role::bridge},
        {"bridge under the user's systemd", plain, {{"QUORVEL_ROLE", "bridge"}}, 700, Role::bridge},
        {"bridge by the service name", plain, {{"XPC_SERVICE_NAME", "Quorvel.Bridge"}}, 1, Role::bridge},
        {"the bridge is tested first",
         plain,
         {{"XPC_SERVICE_NAME", "Quorvel.Bridge"}, {"QUORVEL_ROLE", "ssh-agent"}},
         1,
         Role::bridge},
        {"bridge set by hand in a shell", plain, {{"QUORVEL_ROLE", "bridge"}}, 702, Role::app},
        {"a system manager that is not the user's", plain, {{"QUORVEL_ROLE", "bridge"}}, 701, Role::app},
        {"a program calling itself systemd", plain, {{"QUORVEL_ROLE", "bridge"}}, 703, Role::app},
        {"an unknown parent", plain, {{"QUORVEL_ROLE", "bridge"}}, 9999, Role::app},
        {"role values are case-sensitive", plain, {{"QUORVEL_ROLE", "Bridge"}}, 1, Role::app},
        {"service names are case-sensitive", plain, {{"XPC_SERVICE_NAME", "quorvel.bridge"}}, 1, Role::app},
        {"SSH agent under process 1", plain, {{"QUORVEL_ROLE", "ssh-agent"}}, 1, Role::sshAgent},
        {"SSH agent under the user's systemd", plain, {{"QUORVEL_ROLE", "ssh-agent"}}, 700, Role::sshAgent},
        {"SSH agent set by hand", plain, {{"QUORVEL_ROLE", "ssh-agent"}}, 702, Role::app},
        {"the service name never selects the SSH agent",
         plain,
         {{"XPC_SERVICE_NAME", "Quorvel.SSHAgent"}},
         1,
         Role::app},
        {"no environment", plain, {}, 1, Role::app},
        {"an unrelated environment", plain, {{"PATH", "/usr/bin"}}, 1, Role::app},
    };
    for (const auto& c : cases) {
        // The row's name goes into the message, as all rows fail on this same line; EXPECT lets
        // the remaining rows run.
        EXPECT_EQ(ProgramEntry::selectRole(c.arguments, c.environment, c.parent, table), c.role) << c.name;
    }
}

TEST(ProgramEntryTests, TheAppRunsOnlyFromItsInstalledLocation) {
    // HOME must be set, since a path can't be built from a null pointer. It must also not hold
    // `quorvel-link` yet: creating a symlink over an existing name throws.
    const std::filesystem::path home = std::getenv("HOME");
    std::filesystem::create_directories(home / "prefix/bin");
    const auto installed = home / "prefix/bin/quorvel-app";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // link to it is made and the paths are compared.
    std::ofstream(installed) << "app";
    std::filesystem::create_symlink(installed, home / "quorvel-link");

    // An environment without QUORVEL_TEST_HOST, so that the answers below come from the paths and
    // the last argument.
    const platform::ProcessEnvironment noTestHost = {{"PATH", "/usr/bin"}};
    EXPECT_FALSE(ProgramEntry::shouldPromptMoveToApplications(installed.string(), installed.string(),
                                                              noTestHost, true));
    // The same file spelled with `..`: comparing the two strings would wrongly ask to move it.
    EXPECT_FALSE(ProgramEntry::shouldPromptMoveToApplications(
        (home / "prefix/bin/../bin/quorvel-app").string(), installed.string(), noTestHost, true));
    // Started through a link elsewhere, the app still counts as installed, because the link leads
    // to the installed file.
    EXPECT_FALSE(ProgramEntry::shouldPromptMoveToApplications((home / "quorvel-link").string(),
                                                              installed.string(), noTestHost, true));
    // Nothing was created at this path, so the question must also have an answer for a file that
    // doesn't exist.
    EXPECT_TRUE(ProgramEntry::shouldPromptMoveToApplications((home / "Downloads/quorvel-app").string(),
                                                             installed.string(), noTestHost, true));
    // Right folder, wrong file, and its name begins with the installed one: neither the folder nor
    // a common beginning is enough.
    EXPECT_TRUE(ProgramEntry::shouldPromptMoveToApplications((home / "prefix/bin/quorvel-app-copy").string(),
                                                             installed.string(), noTestHost, true));
    // Never under the test host, never without enforcement.
    EXPECT_FALSE(ProgramEntry::shouldPromptMoveToApplications(
        (home / "Downloads/quorvel-app").string(), installed.string(), {{"QUORVEL_TEST_HOST", "1"}}, true));
    // The same path that gave true above, with only the last argument changed.
    EXPECT_FALSE(ProgramEntry::shouldPromptMoveToApplications((home / "Downloads/quorvel-app").string(),
                                                              installed.string(), noTestHost, false));
}

TEST(ProgramEntryTests, TheInstallIsFoundFromTheRunningExecutable) {
    // Two shapes count as an install: `<prefix>/bin/quorvel-app` and `<prefix>/libexec/quorvel/`
    // with one of the helpers. Both the folder and the file name matter: quorvel-headless in
    // /usr/local/bin gives /usr/local/bin as the prefix, not /usr/local.
    const struct {
        const char* executable;
        const char* prefix;
    } cases[] = {
        {"/usr/local/bin/quorvel-app", "/usr/local"},
        {"/opt/quorvel/libexec/quorvel/quorvel-headless", "/opt/quorvel"},
        {"/opt/quorvel/libexec/quorvel/quorvel-ssh-agent", "/opt/quorvel"},
        {"/opt/quorvel/libexec/quorvel/quorvel-bridge-panels", "/opt/quorvel"},
        {"/opt/quorvel/libexec/quorvel/quorvel-ssh-agent-panels", "/opt/quorvel"},
        // Outside an install: the executable's own folder.
        {"/work/build/Quorvel/quorvel-headless", "/work/build/Quorvel"},
        {"/usr/local/bin/quorvel-headless", "/usr/local/bin"},
        {"/opt/q/libexec/other/quorvel-headless", "/opt/q/libexec/other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstalledLayout::forExecutable(c.executable).prefix, c.prefix) << c.executable;
    }
    // Started from a helper two folders below the prefix, the layout must still lead back up to
    // bin and share, so these paths are built on the prefix and not on the executable's folder.
    const auto layout = InstalledLayout::forExecutable("/opt/quorvel/libexec/quorvel/quorvel-headless");
    EXPECT_EQ(layout.commandLineTool(), "/opt/quorvel/bin/quorvel");
    EXPECT_EQ(layout.appExecutable(), "/opt/quorvel/bin/quorvel-app");
    EXPECT_EQ(layout.nativeHost(), "/opt/quorvel/libexec/quorvel/QuorvelNativeHost");
    EXPECT_EQ(layout.codeIdentityManifest(), "/opt/quorvel/share/quorvel/code-identity.json");
}

// Without a user service manager, a bridge started by hand is the way the
// README gives: it is no error, and without one both commands are named.
TEST(ProgramEntryTests, WithoutAServiceManagerTheBridgeByHandIsNamedOrFound) {
    // The executable in /usr/local/bin gives the prefix /usr/local, which is where the
    // /usr/local/libexec/quorvel paths in the expected commands come from.
    const auto layout = InstalledLayout::forExecutable("/usr/local/bin/quorvel-app");
    // The second argument says whether a bridge answers; with one there, no command is offered.
    EXPECT_EQ(noServiceManagerText(layout, true),
              "No user service manager answers, so the bridge is not registered; the bridge started by hand "
              "answers and serves this session");
    EXPECT_EQ(
        noServiceManagerText(layout, false),
        "No user service manager answers, so the bridge is not registered and nothing starts it; start "
        "it by hand, in a shell of its own, with QUORVEL_ROLE=bridge "
        "/usr/local/libexec/quorvel/quorvel-foreground /usr/local/libexec/quorvel/quorvel-headless (and "
        "the SSH agent with QUORVEL_ROLE=ssh-agent /usr/local/libexec/quorvel/quorvel-foreground "
        "/usr/local/libexec/quorvel/quorvel-headless)");
}

// Without a display the app says where the bridge runs only when one
// answers, and otherwise how to start it.
TEST(ProgramEntryTests, WithoutADisplayTheAppSaysWhetherABridgeRuns) {
    // As above, the prefix /usr/local shows up in the start command, here only in the text for
    // when no bridge answers.
    const auto layout = InstalledLayout::forExecutable("/usr/local/bin/quorvel-app");
    EXPECT_EQ(noDisplayText(layout, true),
              "Quorvel: no display answers, so there is no app window; the bridge runs in the background "
              "helper, and it refuses what needs your approval until it runs in your desktop session, where "
              "DISPLAY or WAYLAND_DISPLAY names a display.");
    // Both texts end with the same condition about approvals, because a bridge started from here
    // without a display would refuse them as well.
    EXPECT_EQ(
        noDisplayText(layout, false),
        "Quorvel: no display answers, so there is no app window, and no bridge answers either: start it "
        "by hand, in a shell of its own, with QUORVEL_ROLE=bridge "
        "/usr/local/libexec/quorvel/quorvel-foreground /usr/local/libexec/quorvel/quorvel-headless; it "
        "refuses what needs your approval until it runs in your desktop session, where DISPLAY or "
        "WAYLAND_DISPLAY names a display.");
}

// Unregistering says it stopped services only where a manager ran them.
TEST(ProgramEntryTests, UnregisteringSaysWhatItDidWithAndWithoutAServiceManager) {
    // The argument says whether a service manager answered. Without one the text must not claim
    // that a process was stopped, only that unit files are gone.
    EXPECT_EQ(unregisteredText(true), "Unregistered the bridge's and the SSH agent's user services");
    EXPECT_EQ(
        unregisteredText(false),
        "No user service manager answers, so no user service of the bridge or the SSH agent was "
        "registered or running; their unit files, if any, are removed. A bridge or SSH agent started by "
        "hand keeps running until you stop it");
}

} // namespace
} // namespace quorvel
