/*
 * Pins down how a vault item type, an action and a scope become a shell command. The offered
 * actions depend on the type and on whether the scope is an item or a folder; the text builder
 * answers with an empty string for what is not offered, and the command list follows the order of
 * the offered actions. Most tests are tables walked in a loop, so a new rule is usually a new row.
 * The last test writes a machine file to disk and checks the host name read from it.
 */
#include "KeysteadUI/VaultDetail/Models/VaultItemCommands.hpp"

#include "Platform/Files/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::command_generator_model_tests {

using T = QuorvelCommandItemType;
using A = QuorvelCommandAction;
using Scope = QuorvelCommandScope;

TEST(CommandGeneratorModel, NamesAndRawValues) {
    const std::vector<std::pair<std::string, std::string>> types{
        {"otp", "OTP"},   {"password", "Password"}, {"apiKey", "API Key"},     {"certificate", "Certificate"},
        {"note", "Note"}, {"sshKey", "SSH Key"},    {"workspace", "Workspace"}};
    // Asserted, not expected, because the loop indexes the array with positions from the table. A
    // new item type stops the test here until its row is added, and the rows must keep the array's
    // order.
    ASSERT_EQ(std::size(allCommandItemTypes), types.size());
    for (std::size_t index = 0; index < types.size(); ++index) {
        EXPECT_EQ(rawValue(allCommandItemTypes[index]), types[index].first);
        EXPECT_EQ(label(allCommandItemTypes[index]), types[index].second);
        EXPECT_EQ(commandItemTypeFromRawValue(types[index].first), allCommandItemTypes[index]);
    }
    const std::vector<std::pair<std::string, std::string>> actions{
        {"list", "List"},          {"get", "Get"}, {"load", "Load"}, {"exec", "Exec"}, {"sync", "Sync"},
        {"initWorkspace", "Init"}, {"run", "Run"}};
    ASSERT_EQ(std::size(allCommandActions), actions.size());
    for (std::size_t index = 0; index < actions.size(); ++index) {
        EXPECT_EQ(rawValue(allCommandActions[index]), actions[index].first);
        EXPECT_EQ(label(allCommandActions[index]), actions[index].second);
    }
    // The lookup takes raw values only and is case sensitive: "Password" is the label, "password"
    // the raw value.
    EXPECT_EQ(commandItemTypeFromRawValue("Password"), std::nullopt);
}

TEST(CommandGeneratorModel, ActionsPerTypeAndScope) {
    struct Case {
        T type;
        std::vector<A> item;
        std::vector<A> folder;
    };
    // Folder scopes lack get, since it needs one named item, while list, load and exec can work on
    // a whole folder. Order counts, because the vectors are compared element by element.
    const std::vector<A> secrets{A::list, A::get, A::load, A::exec};
    const std::vector<A> secretFolder{A::list, A::load, A::exec};
    const std::vector<Case> cases{{T::otp, {A::list, A::get}, {A::list}},
                                  {T::password, secrets, secretFolder},
                                  {T::apiKey, secrets, secretFolder},
                                  {T::certificate, secrets, secretFolder},
                                  {T::note, secrets, secretFolder},
                                  {T::sshKey, {A::list, A::get}, {A::list}},
                                  {T::workspace, {}, {A::sync, A::initWorkspace, A::run}}};
    // The scope's names play no part in these expectations; only its kind and the item type choose
    // the actions.
    for (const auto& each : cases) {
        EXPECT_EQ(availableCommandActions(each.type, Scope::item("x", std::nullopt)), each.item)
            << rawValue(each.type);
        EXPECT_EQ(availableCommandActions(each.type, Scope::folder("Team")), each.folder)
            << rawValue(each.type);
    }
}

TEST(CommandGeneratorModel, CommandTexts) {
    struct Case {
        T type;
        A action;
        Scope scope;
        bool allMachines;
        std::string text;
    };
    // The space in the name and the slash in the folder show that both values reach the shell as
    // one quoted word each.
    const auto buildServer = Scope::item("Build Server", "Work/Ops");
    const auto loose = Scope::item("db", std::nullopt);
    // The command words are not the raw values: apiKey becomes api-key, certificate becomes cert,
    // sshKey becomes ssh, and list uses the plural for passwords and notes but not for otp or ssh.
    // List also drops the item name and keeps only its folder. The all-machines flag shows up on
    // list, load and exec, while get ignores it, and get otp drops the folder too. A single quote
    // in a name closes the quoted part, adds a double-quoted quote and opens it again, which is
    // how O'Brien stays one word.
    const std::vector<Case> cases{
        {T::password, A::get, buildServer, false, "quorvel get password 'Build Server' --folder 'Work/Ops'"},
        {T::password, A::load, buildServer, false,
         "quorvel load password 'Build Server' --folder 'Work/Ops'"},
        {T::password, A::list, buildServer, true,
         "quorvel list passwords --folder 'Work/Ops' --all-machines --format table"},
        {T::password, A::get, buildServer, true, "quorvel get password 'Build Server' --folder 'Work/Ops'"},
        {T::password, A::load, buildServer, true,
         "quorvel load password 'Build Server' --folder 'Work/Ops' --all-machines"},
        {T::password, A::exec, buildServer, true,
         "quorvel exec password 'Build Server' --folder 'Work/Ops' --all-machines -- <command>"},
        {T::otp, A::get, Scope::item("Example", std::nullopt), false, "quorvel get otp 'Example' --copy"},
        {T::otp, A::get, Scope::item("Example", "Work"), true, "quorvel get otp 'Example' --copy"},
        {T::otp, A::list, Scope::item("Example", std::nullopt), false, "quorvel list otp --format table"},
        {T::apiKey, A::get, Scope::item("O'Brien", std::nullopt), false,
         "quorvel get api-key 'O'\"'\"'Brien'"},
        {T::certificate, A::exec, loose, false, "quorvel exec cert 'db' -- <command>"},
        {T::note, A::load, loose, false, "quorvel load note 'db'"},
        {T::sshKey, A::list, loose, false, "quorvel list ssh --format table"},
        {T::note, A::list, Scope::folder("Team"), true,
         "quorvel list notes --folder 'Team' --all-machines --format table"},
        {T::apiKey, A::load, Scope::folder("Team"), false, "quorvel load api-key --folder 'Team'"},
        {T::password, A::exec, Scope::folder("Team"), true,
         "quorvel exec password --folder 'Team' --all-machines -- <command>"},
        {T::workspace, A::sync, Scope::folder("Workspaces/Acme"), false,
         "quorvel workspace sync --folder 'Workspaces/Acme'"},
        {T::workspace, A::initWorkspace, Scope::folder("Workspaces/Acme"), true,
         "quorvel workspace init --yes --env-file .env --folder 'Workspaces/Acme'"},
        {T::workspace, A::run, Scope::folder("Workspaces/Acme"), true, "quorvel workspace run -- <command>"},
        // Not offered.
        {T::password, A::get, Scope::folder("Team"), false, ""},
        {T::sshKey, A::load, loose, false, ""},
        {T::workspace, A::sync, loose, false, ""},
        {T::password, A::run, loose, false, ""},
        // Escapes a terminal would act on, or text turned around.
        {T::password, A::get, Scope::item("db\x1b]0;x\x07", std::nullopt), false, ""},
        {T::workspace, A::sync, Scope::folder("Workspaces/\u202eA"), false, ""},
    };
    // An empty expected text means no command at all. Names with terminal escapes or a direction
    // override are refused whole rather than stripped, since a stripped name would point at
    // another item.
    for (const auto& each : cases) {
        EXPECT_EQ(generatedCommandText(each.type, each.action, each.scope, each.allMachines), each.text)
            << rawValue(each.type) << " " << rawValue(each.action);
    }
}

TEST(CommandGeneratorModel, GeneratedCommandsFollowTheOfferedActions) {
    const auto scope = Scope::folder("Workspaces/Acme");
    const auto commands = generatedCommands(T::workspace, scope, false);
    EXPECT_EQ(commands, (std::vector<QuorvelGeneratedCommand>{
                            {A::sync, "Sync", "quorvel workspace sync --folder 'Workspaces/Acme'"},
                            {A::initWorkspace, "Init",
                             "quorvel workspace init --yes --env-file .env --folder 'Workspaces/Acme'"},
                            {A::run, "Run", "quorvel workspace run -- <command>"}}));
    EXPECT_TRUE(generatedCommands(T::workspace, Scope::item("x", std::nullopt), false).empty());
    const auto item = generatedCommands(T::password, Scope::item("db", "Work"), false);
    // Guards the index below: with list, get, load and exec in that order, position 2 is load.
    ASSERT_EQ(item.size(), 4u);
    EXPECT_EQ(item[2].title, "Load");
    EXPECT_EQ(item[2].command, "quorvel load password 'db' --folder 'Work'");
    EXPECT_EQ(Scope::item("a", std::nullopt), Scope::item("a", std::nullopt));
    EXPECT_NE(Scope::item("a", "b"), Scope::item("a", std::nullopt));
    // Both scopes hold the folder text "a" and no item name, so the kind itself has to take part
    // in the comparison.
    EXPECT_NE(Scope::folder("a"), Scope::item("", "a"));
}

TEST(CommandGeneratorModel, MachineFileNames) {
    namespace fs = std::filesystem;
    // The home folder is passed to read, so the test works on its own directory and leaves the
    // user's real machine file alone.
    const auto home = platform::paths::temporaryDirectory() / "generator-machine-home";
    fs::create_directories(home / ".quorvel");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {R"({"hostname":"Studio.local"})", "Studio"},
        {R"({"hostname":"Studio.LOCAL"})", "Studio.LOCAL"},
        {R"({"hostname":" \n"})", std::nullopt},
        {R"({"machineId":"m"})", "box"},
        {"not json", "box"}};
    for (const auto& [file, name] : cases) {
        // The stream is a temporary, closed at the end of this statement, so the read on the next
        // line sees the whole text. Truncating keeps a longer earlier case from leaving its tail
        // behind.
        std::ofstream(home / ".quorvel" / "machine.json", std::ios::trunc) << file;
        // The lower-case .local suffix is cut, but .LOCAL stays. A blank host name gives no name
        // at all, whereas a missing key or broken JSON falls back to the second argument, where
        // box.local becomes box.
        EXPECT_EQ(QuorvelCommandMachineIdentity::read(home, "box.local").hostName, name) << file;
    }
    const QuorvelCommandMachineIdentity studio{"m-1", "Studio.LOCAL"};
    // Names match without regard to case, and a match wins over the differing ids m-2 and m-1. In
    // the next check the suffix is missing from one side, so the names differ and the machine
    // counts as another.
    EXPECT_FALSE(QuorvelCommandMachineIdentity::isOtherMachine(true, "studio.LOCAL", "m-2", studio));
    EXPECT_TRUE(QuorvelCommandMachineIdentity::isOtherMachine(true, "studio", "m-2", studio));
    fs::remove_all(home);
}

} // namespace quorvel::command_generator_model_tests
