#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/ListCommand.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::cli {
namespace {

std::variant<Invocation, UsageError> parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "list");
    return parseCommandLine(words);
}

TEST(ListCommandTests, ReadsTheKindFolderAndMachineFlags) {
    const auto full = parsed({"passwords", "--folder", "Work/Ops", "--all-machines", "--format", "json"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(full));
    const auto& invocation = std::get<Invocation>(full);
    EXPECT_EQ(invocation.verb, Verb::list);
    EXPECT_EQ(invocation.format, OutputFormat::json);
    EXPECT_EQ(invocation.list, (ListArguments{ListKind::passwords, "Work/Ops", true}));
    EXPECT_EQ(std::get<Invocation>(parsed({})).list, ListArguments{});

    for (const auto& [word, kind] :
         std::vector<std::pair<std::string, ListKind>>{{"otp", ListKind::otp},
                                                       {"api-key", ListKind::apiKeys},
                                                       {"certs", ListKind::certificates},
                                                       {"cert", ListKind::certificates},
                                                       {"note", ListKind::notes},
                                                       {"ssh", ListKind::sshKeys},
                                                       {"ssh-keys", ListKind::sshKeys}}) {
        EXPECT_EQ(std::get<Invocation>(parsed({word})).list->kind, kind) << word;
    }
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"secrets"}, {"notes", "passwords"}, {"--folder"}, {"--format", "yaml"}, {"--copy"}}) {
        EXPECT_TRUE(std::holds_alternative<UsageError>(parsed(bad))) << bad.front();
    }
    EXPECT_NE(helpText(Verb::list).find("quorvel list"), std::string::npos);
}

BridgePassword password(std::string name, std::optional<std::string> folder,
                        std::optional<std::string> machine = std::nullopt,
                        std::optional<bool> hasSecret = true) {
    BridgePassword item{.id = platform::Uuid::random(), .name = std::move(name), .username = "ada"};
    item.hasSecret = hasSecret;
    item.common.folderPath = std::move(folder);
    item.common.scrapeMachineId = std::move(machine);
    return item;
}

TEST(ListCommandTests, NarrowsToTheKindFolderTreeAndThisMachine) {
    BridgeListPayload payload;
    payload.accounts = {
        BridgeAccount{platform::Uuid::random(), "GitHub", "ada", {}, false, true, false, {}, {}}};
    payload.passwords = {password("db", "Work"), password("deep", "Work/Ops"), password("bench", "Workbench"),
                         password("here", "Work", "this-mac"), password("there", "Work", "other-mac")};
    payload.notes = {BridgeNote{.id = platform::Uuid::random(), .title = "readme"}};
    const std::optional<std::string> machine = "this-mac";

    const auto names = [](const BridgeListPayload& list) {
        std::vector<std::string> out;
        for (const auto& item : list.passwords) {
            out.push_back(item.name);
        }
        return out;
    };
    const auto everything = narrowedForListing(payload, {}, machine);
    EXPECT_EQ(everything.accounts.size(), 1u);
    EXPECT_EQ(everything.notes.size(), 1u);
    EXPECT_EQ(names(everything), (std::vector<std::string>{"db", "deep", "bench", "here"}));

    const auto work = narrowedForListing(payload, {ListKind::passwords, " Work/ ", true}, machine);
    EXPECT_TRUE(work.accounts.empty());
    EXPECT_TRUE(work.notes.empty());
    EXPECT_EQ(names(work), (std::vector<std::string>{"db", "deep", "here", "there"}));

    const auto otp = narrowedForListing(payload, {ListKind::otp, std::nullopt, false}, machine);
    EXPECT_EQ(otp.accounts.size(), 1u);
    EXPECT_TRUE(otp.passwords.empty());
}

TEST(ListCommandTests, TheTableShowsWhetherEachSecretIsStored) {
    BridgeListPayload payload;
    payload.passwords = {password("db", "Work"), password("gone", std::nullopt, std::nullopt, false),
                         password("unsure", std::nullopt, std::nullopt, std::nullopt)};
    std::ostringstream out;
    printListTable(payload, out);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("KIND      NAME    FOLDER  DETAIL  SECRET   ID", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("password  db      Work    ada     stored   ", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("missing"), std::string::npos);
    EXPECT_NE(lines[3].find("unknown"), std::string::npos);

    std::ostringstream empty;
    printListTable({}, empty);
    EXPECT_EQ(empty.str(), "Nothing to list.\n");
}

} // namespace
} // namespace quorvel::cli
