#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"
#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"

#include "TestSupport/Workspace/ShopProject.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli::WorkspaceCommandsTests_tests {

namespace fs = std::filesystem;
using platform::SecretBytes;
using Type = BridgeRequestType;

fs::path freshProject() {
    static std::atomic<int> counter{0};
    const fs::path folder =
        fs::canonical(platform::paths::temporaryDirectory()) /
        ("quorvel-cli-workspace-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) / "shop";
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeText(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run(const fs::path& folder, const std::string& command) {
    const std::string line = "cd '" + folder.string() + "' && " + command + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, read);
        }
        ::pclose(pipe);
    }
    return output;
}

// The vault side of the two requests, as the bridge answers them: items
// are found by folder and name, a create of one that exists is refused, a
// reuse keeps the stored value, and each file's last backup is kept.
class VaultStandIn final : public BridgeCaller {
public:
    struct Item {
        platform::Uuid id;
        WorkspaceMigrationPayload::Kind kind;
        std::string value;
    };
    std::map<std::string, Item> items; // "folder/name"
    std::map<std::string, std::string> backups;
    std::vector<Type> requests;
    bool refuse = false;
    bool unreachable = false;
    // Declines the migration's approval.
    bool decline = false;
    // Stores this many of a migration's items, then stops as a failed
    // write does: what it stored stays.
    std::optional<std::size_t> stopAfter;

    BridgeCallOutcome call(BridgeXPCMethod, std::optional<SecretBytes> data,
                           std::chrono::milliseconds) override {
        const auto request = BridgeCoder::decode<BridgeRequest>(data->span());
        requests.push_back(request.type);
        std::string reply;
        if (request.type == Type::list) {
            if (unreachable) {
                throw std::runtime_error("no bridge");
            }
            BridgeListPayload listed;
            for (const auto& [key, item] : items) {
                BridgeItemCommon common;
                common.folderPath = key.substr(0, key.rfind('/'));
                const std::string name = key.substr(key.rfind('/') + 1);
                if (item.kind == WorkspaceMigrationPayload::Kind::password) {
                    listed.passwords.push_back({item.id, name, "", std::nullopt, std::nullopt, true, common});
                } else {
                    listed.apiKeys.push_back({});
                    listed.apiKeys.back().id = item.id;
                    listed.apiKeys.back().name = name;
                    listed.apiKeys.back().common = common;
                }
            }
            reply = BridgeCoder::encode(BridgeResponseBuilder::success(request.id, listed));
        } else if (request.type == Type::workspaceMigrate) {
            const auto body = BridgeRequestContract<Type::workspaceMigrate>::decodeBody(request).value();
            WorkspaceMigrationResult result;
            if (decline) {
                reply = BridgeCoder::encode(BridgeResponseBuilder::failure(
                    request.id, BridgeErrorCode::notAuthorized, "Access denied"));
                return {{SecretBytes(reply), std::nullopt}};
            }
            for (const auto& item : body.items) {
                const std::string key = body.folder + "/" + item.name;
                const auto found = items.find(key);
                if (refuse || (stopAfter && result.items.size() == *stopAfter) ||
                    (found != items.end() && item.action == WorkspaceMigrationPayload::Action::create)) {
                    reply = BridgeCoder::encode(BridgeResponseBuilder::failure(
                        request.id, BridgeErrorCode::invalidRequest,
                        "Workspace migration did not complete; env files were not rewritten."));
                    return {{SecretBytes(reply), std::nullopt}};
                }
                if (found != items.end()) {
                    result.items.push_back(
                        {item.id, found->second.id, WorkspaceMigrationResult::Outcome::reused});
                } else {
                    const auto id = platform::Uuid::random();
                    items[key] = {id, item.kind, std::string(item.value.view())};
                    result.items.push_back({item.id, id, WorkspaceMigrationResult::Outcome::added});
                }
            }
            for (const auto& backup : body.backups) {
                backups[backup.path] = std::string(backup.content.view());
            }
            reply = BridgeCoder::encode(BridgeResponseBuilder::success(request.id, result));
        } else {
            const auto body = BridgeRequestContract<Type::workspaceRestore>::decodeBody(request).value();
            WorkspaceRestoreResult result;
            for (const auto& path : body.paths) {
                const auto found = backups.find(path);
                WorkspaceRestoreResult::File file{path, found != backups.end(), std::nullopt};
                if (found != backups.end() && !body.preview) {
                    file.content = SecretBytes(found->second);
                } else if (found != backups.end()) {
                    // As the bridge previews a restore; the text is the
                    // files', so it may hold a terminal's escapes.
                    file.changes = "--- current " + path + "\n+++ backup b\n-X=\x1b[2J";
                }
                result.files.push_back(std::move(file));
            }
            reply = BridgeCoder::encode(BridgeResponseBuilder::success(request.id, result));
        }
        return {{SecretBytes(reply), std::nullopt}};
    }
};

// Thirty keys over three files, as a small project keeps them.
using testing::shop_project::envText;
using testing::shop_project::exampleText;
using testing::shop_project::localText;

class WorkspaceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = freshProject();
        writeText(root_ / ".env", envText);
        writeText(root_ / ".env.local", localText);
        writeText(root_ / ".env.example", exampleText);
        run(root_, "git init -q && git add -f .env .env.local .env.example && git -c user.name=t -c "
                   "user.email=t@t commit -qm start");
        host_.workingDirectory = root_;
        host_.home = platform::paths::homeDirectory();
        host_.hostname = "test-host";
        host_.machineID = "machine-1";
        host_.machineName = "test-host";
        // Two secrets are in the vault folder already.
        vault_.items["Workspaces/shop/GITHUB_TOKEN"] = {platform::Uuid::random(),
                                                        WorkspaceMigrationPayload::Kind::apiKey, "vault-gh"};
        vault_.items["Workspaces/shop/ADMIN_PASSWORD"] = {
            platform::Uuid::random(), WorkspaceMigrationPayload::Kind::password, "vault-admin"};
    }

    int workspace(const std::vector<std::string>& words) {
        out_.str("");
        err_.str("");
        const auto parsed = parseWorkspaceCommand(words);
        if (const auto* error = std::get_if<UsageError>(&parsed)) {
            err_ << error->message;
            return ExitStatus::usage;
        }
        const int status = runWorkspaceCommand(
            std::get<WorkspaceCommand>(parsed), host_, [this]() -> BridgeCaller& { return vault_; }, {}, out_,
            err_);
        for (const std::string& value : testing::shop_project::values) {
            EXPECT_EQ(out_.str().find(value), std::string::npos) << "printed a value";
            EXPECT_EQ(err_.str().find(value), std::string::npos) << "printed a value";
        }
        return status;
    }

    void expectUnchanged() {
        EXPECT_EQ(readText(root_ / ".env"), envText);
        EXPECT_EQ(readText(root_ / ".env.local"), localText);
        EXPECT_FALSE(fs::exists(root_ / ".quorvel/workspace.json"));
    }

    fs::path root_;
    WorkspaceHost host_;
    VaultStandIn vault_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(WorkspaceCommandsTest, SetupMovesTheSecretsIntoTheVaultAndResetPutsTheFilesBack) {
    ASSERT_EQ(workspace({"init", "--plan-json"}), ExitStatus::success) << err_.str();
    const auto plan = WorkspaceSetupPlanPayload::decode(out_.str());
    ASSERT_EQ(plan.envFiles.size(), 2u);
    EXPECT_EQ(plan.envFiles[0].relativePath, ".env");
    EXPECT_EQ(plan.envFiles[0].reviewItems.size(), 6u);
    EXPECT_EQ(plan.envFiles[1].reviewItems.size(), 4u);
    EXPECT_EQ(plan.workspace.quorvelFolder, "Workspaces/shop");
    EXPECT_EQ(plan.envFiles[0].reviewItems[0].lineNumber, 4);
    // The plan's kind words are the setup table's, not the grants'.
    EXPECT_EQ(plan.envFiles[0].reviewItems[0].type, "password");
    EXPECT_EQ(plan.envFiles[0].reviewItems[1].type, "api key");
    ASSERT_EQ(workspace({"init", "--plan-json", "--all-values"}), ExitStatus::success) << err_.str();
    const auto everything = WorkspaceSetupPlanPayload::decode(out_.str());
    EXPECT_EQ(everything.envFiles[0].reviewItems.size(), 12u);
    EXPECT_EQ(everything.envFiles[0].reviewItems[0].key, "PORT");
    EXPECT_EQ(everything.envFiles[0].reviewItems[0].confidence, "low");
    EXPECT_EQ(vault_.requests, (std::vector<Type>{Type::list, Type::list})) << "a plan only lists the vault";
    // The two the vault folder holds already, as an init stopped midway
    // leaves them, are the plan's conflicts with the action a direct run
    // takes; the others are not.
    std::set<std::string> conflicts;
    for (const auto& file : plan.envFiles) {
        for (const auto& secret : file.reviewItems) {
            if (secret.hasConflict) {
                conflicts.insert(secret.itemName);
                EXPECT_EQ(secret.action, WorkspaceSetupSecretAction::reuse) << secret.itemName;
                EXPECT_NE(secret.conflict.value_or("").find("Already in Workspaces/shop before this setup"),
                          std::string::npos)
                    << secret.conflict.value_or("");
            } else {
                EXPECT_EQ(secret.action, WorkspaceSetupSecretAction::create) << secret.itemName;
                EXPECT_EQ(secret.conflict, std::nullopt) << secret.itemName;
            }
        }
    }
    EXPECT_EQ(conflicts, (std::set<std::string>{"ADMIN_PASSWORD", "GITHUB_TOKEN"}));
    // The app's preview asks no bridge and so tells none.
    vault_.requests.clear();
    ASSERT_EQ(workspace({"init", "--plan-json", "--local-preview"}), ExitStatus::success) << err_.str();
    EXPECT_TRUE(vault_.requests.empty()) << "a local preview asks the vault nothing";
    for (const auto& file : WorkspaceSetupPlanPayload::decode(out_.str()).envFiles) {
        for (const auto& secret : file.reviewItems) {
            EXPECT_FALSE(secret.hasConflict) << secret.itemName;
        }
    }
    vault_.unreachable = true;
    ASSERT_EQ(workspace({"init", "--plan-json"}), ExitStatus::success) << "a plan needs no bridge";
    vault_.unreachable = false;

    ASSERT_EQ(workspace({"init"}), ExitStatus::success) << err_.str();
    EXPECT_NE(out_.str().find("Moved 10 secrets into the vault folder Workspaces/shop."), std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("2 were already in the vault folder and kept the stored value."),
              std::string::npos);
    // No workspace file yet: the two are named as found before this setup,
    // as an init stopped midway leaves them.
    const auto found =
        out_.str().find("Found in Workspaces/shop before this setup, left by an earlier setup of "
                        "this project that did not finish or stored there before: ");
    ASSERT_NE(found, std::string::npos) << out_.str();
    const std::string named = out_.str().substr(found, out_.str().find('\n', found) - found);
    EXPECT_NE(named.find("GITHUB_TOKEN"), std::string::npos) << named;
    EXPECT_NE(named.find("ADMIN_PASSWORD"), std::string::npos) << named;
    // The vault holds each value, the two it had keep theirs, and the
    // files' contents as they were are its backups.
    EXPECT_EQ(vault_.items.at("Workspaces/shop/DATABASE_PASSWORD").value, "s3cret-db-pass");
    EXPECT_EQ(vault_.items.at("Workspaces/shop/GITHUB_TOKEN").value, "vault-gh");
    EXPECT_EQ(vault_.backups.at((root_ / ".env").string()), envText);
    EXPECT_EQ(vault_.backups.at((root_ / ".env.local").string()), localText);

    // Only values changed, each to a reference the exec command reads.
    const std::string diff = run(root_, "git diff -U0 --no-color");
    std::istringstream lines(diff);
    std::size_t added = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("+") && !line.starts_with("+++")) {
            ++added;
            const auto equals = line.find('=');
            const std::string value = line.substr(equals + 1, line.find_first_of(" \t", equals) - equals - 1);
            EXPECT_TRUE(std::holds_alternative<ParsedExecReference>(parseExecReference(value))) << line;
        }
    }
    EXPECT_EQ(added, 10u) << diff;
    EXPECT_EQ(diff.find(".env.example"), std::string::npos);
    const std::string env = readText(root_ / ".env");
    EXPECT_NE(env.find("SESSION_SECRET=quorvel://"), std::string::npos);
    EXPECT_NE(env.find("  # rotate monthly\n"), std::string::npos);
    EXPECT_NE(env.find("export STRIPE_SECRET_KEY=quorvel://api-key/"), std::string::npos);
    EXPECT_NE(env.find("?folder=Workspaces%2Fshop"), std::string::npos);
    const std::string config = readText(root_ / ".quorvel/workspace.json");
    EXPECT_NE(config.find("\"managedEnvFiles\": [\n    \".env\",\n    \".env.local\"\n  ]"),
              std::string::npos)
        << config;

    // A key added later is the only one the update plans.
    writeText(root_ / ".env", readText(root_ / ".env") + "NEW_API_KEY=new-key-1\n");
    ASSERT_EQ(workspace({"update", "--plan-json"}), ExitStatus::success) << err_.str();
    const auto update = WorkspaceSetupPlanPayload::decode(out_.str());
    EXPECT_EQ(update.mode, WorkspaceSetupWizardMode::update);
    ASSERT_EQ(update.envFiles[0].reviewItems.size(), 1u);
    EXPECT_EQ(update.envFiles[0].reviewItems[0].key, "NEW_API_KEY");
    EXPECT_TRUE(update.envFiles[1].reviewItems.empty());
    EXPECT_EQ(update.envFiles[0].quorvelReferenceCount, 6);
    writeText(root_ / ".env", env);

    ASSERT_EQ(workspace({"reset", "--dry-run"}), ExitStatus::success) << err_.str();
    EXPECT_NE(
        out_.str().find("Env file restore:\n- .env: restore from Quorvel scrape backup\n  --- current " +
                        (root_ / ".env").string() + "\n  +++ backup b\n  -X=\\u{001B}[2J\n"),
        std::string::npos)
        << out_.str();
    EXPECT_TRUE(fs::exists(root_ / ".quorvel/workspace.json"));
    EXPECT_EQ(workspace({"reset"}), ExitStatus::usage);
    ASSERT_EQ(workspace({"reset", "--yes"}), ExitStatus::success) << err_.str() << out_.str();
    EXPECT_NE(out_.str().find("Restored .env.local from its Quorvel backup."), std::string::npos);
    expectUnchanged();
    EXPECT_EQ(run(root_, "git status --porcelain"), "");
}

TEST_F(WorkspaceCommandsTest, NothingIsRewrittenWhenAFileOrTheVaultStandsInTheWay) {
    // A read-only file: refused before the vault is asked.
    fs::permissions(root_ / ".env.local", fs::perms::owner_read);
    EXPECT_EQ(workspace({"init"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find(".env.local is read-only"), std::string::npos) << err_.str();
    EXPECT_TRUE(vault_.requests.empty());
    fs::permissions(root_ / ".env.local", fs::perms::owner_read | fs::perms::owner_write);
    expectUnchanged();

    // A file that is not UTF-8 text: its values would reach the vault with
    // their bytes replaced, so none moves.
    const std::string notText = std::string(envText) + "BROKEN_TOKEN=\xff\xfe\n";
    writeText(root_ / ".env", notText);
    const std::size_t before = vault_.requests.size();
    EXPECT_EQ(workspace({"init", "--all-values"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find(".env is not UTF-8 text"), std::string::npos) << err_.str();
    EXPECT_EQ(std::count(vault_.requests.begin() + static_cast<std::ptrdiff_t>(before), vault_.requests.end(),
                         BridgeRequestType::workspaceMigrate),
              0)
        << "nothing is stored";
    EXPECT_EQ(readText(root_ / ".env"), notText);
    writeText(root_ / ".env", envText);
    expectUnchanged();

    // The vault refuses the write.
    vault_.refuse = true;
    EXPECT_EQ(workspace({"init"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("No env file was rewritten."), std::string::npos) << err_.str();
    expectUnchanged();
    vault_.refuse = false;

    // A file changed between the preview and the apply.
    ASSERT_EQ(workspace({"init", "--plan-json"}), ExitStatus::success);
    const auto plan = WorkspaceSetupPlanPayload::decode(out_.str());
    const fs::path selection = root_.parent_path() / "selection.json";
    writeText(selection,
              platform::json::dump(
                  WorkspaceSetupSelectionPayload(plan, WorkspaceSetupWizardMode::initWorkspace).toJson()));
    writeText(root_ / ".env", std::string(envText) + "# edited\n");
    const std::size_t asked = vault_.requests.size();
    EXPECT_EQ(workspace({"init", "--apply-json", selection.string()}), ExitStatus::failure);
    EXPECT_NE(err_.str().find(".env changed after the preview."), std::string::npos) << err_.str();
    EXPECT_EQ(vault_.requests.size(), asked);
    EXPECT_EQ(readText(root_ / ".env"), std::string(envText) + "# edited\n");
    EXPECT_FALSE(fs::exists(root_ / ".quorvel/workspace.json"));

    // The app's selection applies as chosen: a row it skips stays plain.
    writeText(root_ / ".env", envText);
    ASSERT_EQ(workspace({"init", "--plan-json"}), ExitStatus::success);
    auto chosen = WorkspaceSetupPlanPayload::decode(out_.str());
    chosen.envFiles[1].selected = false;
    for (auto& row : chosen.envFiles[0].reviewItems) {
        row.action = row.key == "GITHUB_TOKEN" ? WorkspaceSetupSecretAction::skip : row.action;
    }
    writeText(selection,
              platform::json::dump(
                  WorkspaceSetupSelectionPayload(chosen, WorkspaceSetupWizardMode::initWorkspace).toJson()));
    ASSERT_EQ(workspace({"init", "--apply-json", selection.string()}), ExitStatus::success)
        << err_.str() << [&] {
               std::string names;
               for (const auto& [name, item] : vault_.items) {
                   names += name + " ";
               }
               return names;
           }();
    EXPECT_NE(readText(root_ / ".env").find("GITHUB_TOKEN=ghp_abcdefghijkl\n"), std::string::npos);
    EXPECT_EQ(readText(root_ / ".env.local"), localText);
}

// A setup that stops while the vault stores its secrets says what it left
// there and the ways on; run again, it finishes and keeps them. Declined,
// it stored nothing and says nothing of the kind.
TEST_F(WorkspaceCommandsTest, ASetupThatStopsWhileStoringSaysWhatItLeftInTheVault) {
    const std::string left = "Any secrets the setup stored before it stopped stay in the vault folder "
                             "Workspaces/shop, and the env files still hold their values. Run the setup "
                             "again to finish it (it keeps what it stored), or remove them: quorvel list "
                             "--folder Workspaces/shop shows them with their IDs, and quorvel delete "
                             "password <ID> or quorvel delete api-key <ID> removes each.";
    const std::size_t before = vault_.items.size();
    vault_.decline = true;
    EXPECT_EQ(workspace({"init"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("Access denied"), std::string::npos) << err_.str();
    EXPECT_EQ(err_.str().find("Any secrets"), std::string::npos) << err_.str();
    EXPECT_EQ(vault_.items.size(), before);
    vault_.decline = false;

    vault_.stopAfter = 6;
    EXPECT_EQ(workspace({"init"}), ExitStatus::failure);
    const std::size_t kept = vault_.items.size();
    EXPECT_GT(kept, before) << "the stand-in stored nothing before it stopped";
    EXPECT_NE(err_.str().find("No env file was rewritten."), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find(left), std::string::npos) << err_.str();
    expectUnchanged();

    vault_.stopAfter.reset();
    ASSERT_EQ(workspace({"init"}), ExitStatus::success) << err_.str();
    EXPECT_NE(out_.str().find(std::to_string(kept) +
                              " were already in the vault folder and kept the stored value."),
              std::string::npos)
        << out_.str();
}

TEST_F(WorkspaceCommandsTest, BindingsAndRootsFollowTheirRules) {
    EXPECT_EQ(workspace({"update"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("No Quorvel workspace found"), std::string::npos);
    EXPECT_EQ(workspace({"env", "add", "DB_URL", "quorvel://password/x/password"}), ExitStatus::failure);

    fs::create_directories(root_ / ".quorvel");
    writeText(root_ / ".quorvel/workspace.json",
              R"({"schemaVersion": 2, "workspace": {"name": "shop", "quorvelFolder": "Workspaces/shop"},
                  "managedEnvFiles": [".env"], "custom": {"kept": true}})");
    const std::string first =
        "quorvel://password/" + platform::Uuid::random().uppercaseString() + "/password";
    const std::string second = "quorvel://api-key/" + platform::Uuid::random().uppercaseString();
    ASSERT_EQ(workspace({"env", "add", "DB_URL", first}), ExitStatus::success) << err_.str();
    EXPECT_EQ(out_.str(), "Added workspace env binding DB_URL.\n");
    ASSERT_EQ(workspace({"env", "add", "DB_URL", second}), ExitStatus::success);
    ASSERT_EQ(workspace({"env", "remove", "DB_URL", first}), ExitStatus::success);
    EXPECT_EQ(out_.str(), "Removed workspace env binding DB_URL.\n");
    // A second removal finds nothing and says so, without failing.
    EXPECT_EQ(workspace({"env", "remove", "DB_URL", first}), ExitStatus::success);
    EXPECT_EQ(out_.str(), "No workspace env binding DB_URL matches that reference.\n");
    const auto document = platform::json::parse(readText(root_ / ".quorvel/workspace.json"));
    ASSERT_EQ(document["envBindings"].size(), 1u);
    EXPECT_EQ(document["envBindings"][0]["reference"], second);
    EXPECT_TRUE(document["custom"]["kept"].get<bool>());

    // Names and references are positional: an option-looking word is not
    // an option, and it is no variable name either.
    EXPECT_EQ(workspace({"env", "remove", "--all", first}), ExitStatus::usage);
    EXPECT_EQ(workspace({"env", "add", "X", "-rf"}), ExitStatus::usage);
    EXPECT_EQ(workspace({"init", "--folder", "Workspaces/../Other"}), ExitStatus::usage);

    WorkspaceHost home = host_;
    home.workingDirectory = host_.home;
    EXPECT_TRUE(std::holds_alternative<std::string>(validatedWorkspaceRoot(home)));
    home.workingDirectory = "/";
    EXPECT_TRUE(std::holds_alternative<std::string>(validatedWorkspaceRoot(home)));
    EXPECT_EQ(std::get<fs::path>(validatedWorkspaceRoot(host_)), root_);
}

TEST_F(WorkspaceCommandsTest, TheGeneratedInitTakesOnlyTheNamedFileAndTheChosenAgentsRules) {
    ASSERT_EQ(workspace({"init", "--plan-json", "--agent", "claude-code", "--agent", "agy"}),
              ExitStatus::success)
        << err_.str();
    const auto plan = WorkspaceSetupPlanPayload::decode(out_.str());
    std::vector<std::string> offered;
    std::vector<std::string> chosen;
    for (const auto& rule : plan.agentRules) {
        offered.push_back(rule.id + " " + rule.targetPath + " " + rule.state);
        if (rule.selected) {
            chosen.push_back(rule.id);
        }
        EXPECT_EQ(rule.selected, rule.selectedByDefault);
    }
    EXPECT_EQ(offered, (std::vector<std::string>{
                           "claude-code CLAUDE.md not installed", "codex AGENTS.md not installed",
                           "cursor .cursor/rules/quorvel.mdc not installed",
                           "copilot AGENTS.md not installed", "devin .devin/rules/quorvel.md not installed",
                           "antigravity .agents/rules/quorvel.md not installed"}));
    EXPECT_EQ(chosen, (std::vector<std::string>{"claude-code", "antigravity"}));

    EXPECT_EQ(workspace({"init", "--yes", "--env-file", ".env.missing"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("--env-file .env.missing names no env file of this project; its env files are "
                              ".env, .env.local."),
              std::string::npos)
        << err_.str();
    expectUnchanged();

    writeText(root_ / "CLAUDE.md", "# House rules\n");
    ASSERT_EQ(workspace({"init", "--yes", "--env-file", ".env", "--folder", "Workspaces/shop", "--agent",
                         "claude-code"}),
              ExitStatus::success)
        << err_.str();
    EXPECT_EQ(readText(root_ / ".env.local"), localText);
    EXPECT_NE(readText(root_ / ".env").find("SESSION_SECRET=quorvel://"), std::string::npos);
    const std::string rules = readText(root_ / "CLAUDE.md");
    EXPECT_TRUE(rules.starts_with("# House rules\n\n<!-- >>> Quorvel agent rules >>> -->\n")) << rules;
    EXPECT_NE(rules.find("quorvel workspace run -- <command>"), std::string::npos);
    EXPECT_TRUE(rules.ends_with("<!-- <<< Quorvel agent rules <<< -->\n"));
    EXPECT_NE(out_.str().find("CLAUDE.md: Quorvel agent rules are in place."), std::string::npos)
        << out_.str();
    auto document = platform::json::parse(readText(root_ / ".quorvel/workspace.json"));
    EXPECT_EQ(document["managedEnvFiles"], platform::json::parse(R"([".env"])"));
    EXPECT_EQ(document["agents"]["rules"], platform::json::parse(R"(["claude-code"])"));

    // The project file keeps the choice; an update that drops it takes the
    // block out again, and the person's own lines stay.
    ASSERT_EQ(workspace({"update", "--plan-json"}), ExitStatus::success);
    const auto update = WorkspaceSetupPlanPayload::decode(out_.str());
    EXPECT_TRUE(update.agentRules.front().selected);
    EXPECT_EQ(update.agentRules.front().state, "installed");
    auto selection = WorkspaceSetupSelectionPayload(update, WorkspaceSetupWizardMode::update);
    selection.agentRules.front().selected = false;
    for (auto& envFile : selection.envFiles) {
        envFile.selected = envFile.relativePath == ".env";
    }
    const fs::path file = root_.parent_path() / "selection.json";
    writeText(file, platform::json::dump(selection.toJson()));
    ASSERT_EQ(workspace({"update", "--apply-json", file.string()}), ExitStatus::success) << err_.str();
    EXPECT_EQ(readText(root_ / "CLAUDE.md"), "# House rules\n");
    document = platform::json::parse(readText(root_ / ".quorvel/workspace.json"));
    EXPECT_FALSE(document.contains("agents"));
}

// A reset takes out the rule blocks the setup wrote: a person's file keeps
// its own lines, a file that held only the block goes, and the preview
// names both under the heading the reset wizard reads.
TEST_F(WorkspaceCommandsTest, ResetTakesTheAgentRuleBlocksOutAgain) {
    writeText(root_ / "CLAUDE.md", "# House rules\n");
    ASSERT_EQ(workspace({"init", "--yes", "--env-file", ".env", "--folder", "Workspaces/shop", "--agent",
                         "claude-code", "--agent", "codex"}),
              ExitStatus::success)
        << err_.str();
    ASSERT_NE(readText(root_ / "CLAUDE.md").find("<!-- >>> Quorvel agent rules >>> -->"), std::string::npos);
    ASSERT_TRUE(fs::exists(root_ / "AGENTS.md"));

    ASSERT_EQ(workspace({"reset", "--dry-run"}), ExitStatus::success) << err_.str();
    EXPECT_NE(out_.str().find("Agent rule artifacts:\n"
                              "- CLAUDE.md: remove the Quorvel agent rules block\n"
                              "- AGENTS.md: remove the Quorvel agent rules block\n"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(readText(root_ / "CLAUDE.md").find("Quorvel agent rules"), std::string::npos)
        << "a preview changes nothing";

    ASSERT_EQ(workspace({"reset", "--yes"}), ExitStatus::success) << err_.str() << out_.str();
    EXPECT_EQ(readText(root_ / "CLAUDE.md"), "# House rules\n");
    EXPECT_FALSE(fs::exists(root_ / "AGENTS.md"));
    EXPECT_NE(out_.str().find("CLAUDE.md: Quorvel agent rules were taken out."), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / ".quorvel/workspace.json"));
}

// A managed file no backup holds keeps its references: the reset is still
// done, and its result says which files are left so.
TEST_F(WorkspaceCommandsTest, AResetThatLeavesReferencesBehindIsDoneAndSaysWhichFiles) {
    ASSERT_EQ(workspace({"init", "--yes", "--env-file", ".env", "--folder", "Workspaces/shop"}),
              ExitStatus::success)
        << err_.str();
    writeText(root_ / ".env.extra", "GHOST=quorvel://password/0F0F/password\n");
    auto document = platform::json::parse(readText(root_ / ".quorvel/workspace.json"));
    document["managedEnvFiles"].push_back(".env.extra");
    writeText(root_ / ".quorvel/workspace.json", platform::json::dump(document));
    ASSERT_EQ(workspace({"reset", "--yes"}), ExitStatus::success) << err_.str() << out_.str();
    EXPECT_NE(out_.str().find(".env.extra has no backup and still hold quorvel:// references after reset."),
              std::string::npos)
        << out_.str();
    EXPECT_FALSE(fs::exists(root_ / ".quorvel/workspace.json"));
}

TEST_F(WorkspaceCommandsTest, AProjectFileThatIsThereButCannotBeReadIsNamedAndNeverWrittenOver) {
    fs::create_directories(root_ / ".quorvel");
    const std::string large(2 * 1024 * 1024, ' ');
    writeText(root_ / ".quorvel/workspace.json", large);
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"sync", "--plan-json"},
                                               {"update"},
                                               {"init"},
                                               {"env", "add", "A", "quorvel://password/a/password"},
                                               {"reset", "--dry-run"}}) {
        EXPECT_EQ(workspace(words), ExitStatus::failure) << words[0];
        EXPECT_NE(err_.str().find("is larger than 1 MiB, more than a workspace file holds; it was not read."),
                  std::string::npos)
            << err_.str();
        EXPECT_EQ(err_.str().find("No Quorvel workspace found"), std::string::npos);
    }
    EXPECT_EQ(readText(root_ / ".quorvel/workspace.json"), large);
    writeText(root_ / ".quorvel/workspace.json", "{\"schemaVersion\": 9}");
    EXPECT_EQ(workspace({"sync", "--plan-json"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("is not a workspace file this tool reads."), std::string::npos) << err_.str();
    EXPECT_TRUE(vault_.requests.empty());
}

// A folder without a project file, given the vault folder of a workspace
// that came through the vault, is reviewed against that folder; an apply
// writes the project file naming it and binds the rows chosen. Without the
// folder it is still no workspace, and its env files are left alone.
TEST_F(WorkspaceCommandsTest, SyncLinksAFolderWithoutAProjectFileToTheVaultFolderGiven) {
    vault_.items["Workspaces/remote1/REMOTE_KEY"] = {platform::Uuid::random(),
                                                     WorkspaceMigrationPayload::Kind::apiKey, "remote"};
    ASSERT_EQ(workspace({"sync", "--plan-json"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("No Quorvel workspace found"), std::string::npos) << err_.str();
    ASSERT_EQ(workspace({"sync", "--folder", " ", "--plan-json"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("No Quorvel workspace found"), std::string::npos) << err_.str();

    ASSERT_EQ(workspace({"sync", "--folder", "Workspaces/remote1", "--plan-json"}), ExitStatus::success)
        << err_.str();
    auto plan = WorkspaceSyncPlanPayload::decode(out_.str());
    EXPECT_EQ(plan.workspace.quorvelFolder, "Workspaces/remote1");
    ASSERT_EQ(plan.rows.size(), 1u) << "the vault folder's item; the env files are no workspace's yet";
    EXPECT_EQ(plan.rows[0].envName, "REMOTE_KEY");
    EXPECT_EQ(plan.rows[0].status, WorkspaceSyncStatus::localExtra);
    EXPECT_EQ(plan.rows[0].action, WorkspaceSyncAction::addToConfig);
    EXPECT_TRUE(plan.rows[0].selected) << "binding the folder's items is what linking is for";
    EXPECT_FALSE(fs::exists(root_ / ".quorvel/workspace.json")) << "a review writes nothing";

    const fs::path selection = root_.parent_path() / "link-selection.json";
    writeText(selection, platform::json::dump(WorkspaceSyncSelectionPayload(plan).toJson()));
    ASSERT_EQ(workspace({"sync", "--folder", "Workspaces/remote1", "--apply-json", selection.string()}),
              ExitStatus::success)
        << err_.str();
    const auto config = WorkspaceConfigFile::decode(readText(root_ / ".quorvel/workspace.json"));
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->isValid());
    EXPECT_EQ(config->workspace.quorvelFolder, "Workspaces/remote1");
    EXPECT_EQ(config->workspace.name, root_.filename().string());
    EXPECT_TRUE(config->managedEnvFiles.empty());
    ASSERT_TRUE(config->envBindings);
    ASSERT_EQ(config->envBindings->size(), 1u);
    EXPECT_EQ(config->envBindings->at(0).name, "REMOTE_KEY");
    EXPECT_TRUE(config->envBindings->at(0).reference.starts_with("quorvel://api-key/"));
    EXPECT_EQ(readText(root_ / ".env"), envText);

    // Linked: the project file names the folder from now on.
    ASSERT_EQ(workspace({"sync", "--plan-json"}), ExitStatus::success) << err_.str();
    const auto linked = WorkspaceSyncPlanPayload::decode(out_.str());
    ASSERT_EQ(linked.rows.size(), 1u);
    EXPECT_EQ(linked.rows[0].status, WorkspaceSyncStatus::satisfied);
}

TEST_F(WorkspaceCommandsTest, SyncPlansOnlyWhatChangedSinceTheSetup) {
    ASSERT_EQ(workspace({"sync", "--plan-json"}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("No Quorvel workspace found"), std::string::npos);
    ASSERT_EQ(workspace({"init"}), ExitStatus::success) << err_.str();
    const auto plan = [&] {
        EXPECT_EQ(workspace({"sync", "--plan-json"}), ExitStatus::success) << err_.str();
        return WorkspaceSyncPlanPayload::decode(out_.str());
    };
    const auto actionable = [](const WorkspaceSyncPlanPayload& sync) {
        std::vector<std::string> names;
        for (const auto& row : sync.rows) {
            if (!isSettled(row.status)) {
                names.push_back(row.envName + ":" + std::string(rawValue(row.status)));
            }
        }
        return names;
    };
    const auto settled = plan();
    EXPECT_EQ(settled.rows.size(), 10u);
    EXPECT_TRUE(actionable(settled).empty());
    EXPECT_EQ(settled.workspace.quorvelFolder, "Workspaces/shop");

    // A key added to .env, and an item in the folder nothing binds.
    const std::string before = readText(root_ / ".env");
    writeText(root_ / ".env", before + "NEW_API_KEY=new-key-1\n");
    vault_.items["Workspaces/shop/spare token"] = {platform::Uuid::random(),
                                                   WorkspaceMigrationPayload::Kind::apiKey, "spare"};
    auto changed = plan();
    EXPECT_EQ(actionable(changed),
              (std::vector<std::string>{"NEW_API_KEY:missingLocally", "SPARE_TOKEN:localExtra"}));
    const auto added = std::ranges::find(changed.rows, "NEW_API_KEY", &WorkspaceSyncRowPayload::envName);
    EXPECT_TRUE(added->selected);
    EXPECT_EQ(added->action, WorkspaceSyncAction::moveExisting);
    EXPECT_EQ(added->sourceEnvFile, ".env");
    // Only the new key is chosen by default: the spare item waits for the user.
    const WorkspaceSyncSelectionPayload proposed(changed);
    ASSERT_EQ(proposed.rows.size(), 1u);
    EXPECT_EQ(proposed.rows[0].id, added->id);

    // A selection made before the file changed again applies to nothing.
    const fs::path selection = root_.parent_path() / "sync-selection.json";
    writeText(selection, platform::json::dump(proposed.toJson()));
    writeText(root_ / ".env", before + "NEW_API_KEY=new-key-1\n# edited\n");
    EXPECT_EQ(workspace({"sync", "--apply-json", selection.string()}), ExitStatus::failure);
    EXPECT_NE(err_.str().find("changed after the review"), std::string::npos) << err_.str();
    EXPECT_FALSE(vault_.items.contains("Workspaces/shop/NEW_API_KEY"));
    writeText(root_ / ".env", before + "NEW_API_KEY=new-key-1\n");

    changed = plan();
    writeText(selection, platform::json::dump(WorkspaceSyncSelectionPayload(changed).toJson()));
    ASSERT_EQ(workspace({"sync", "--apply-json", selection.string()}), ExitStatus::success) << err_.str();
    EXPECT_EQ(vault_.items.at("Workspaces/shop/NEW_API_KEY").value, "new-key-1");
    EXPECT_EQ(vault_.backups.at((root_ / ".env").string()), before + "NEW_API_KEY=new-key-1\n");
    const std::string env = readText(root_ / ".env");
    EXPECT_TRUE(env.starts_with(before));
    EXPECT_NE(env.find("NEW_API_KEY=quorvel://api-key/"), std::string::npos) << env;
    EXPECT_EQ(actionable(plan()), (std::vector<std::string>{"SPARE_TOKEN:localExtra"}));

    // Binding the spare item, then a vault that cannot be asked: every
    // reference says it was not verified instead of passing.
    auto extra = plan();
    for (auto& row : extra.rows) {
        row.selected = row.status == WorkspaceSyncStatus::localExtra;
    }
    writeText(selection, platform::json::dump(WorkspaceSyncSelectionPayload(extra).toJson()));
    ASSERT_EQ(workspace({"sync", "--apply-json", selection.string()}), ExitStatus::success) << err_.str();
    EXPECT_NE(out_.str().find("Added workspace env binding SPARE_TOKEN."), std::string::npos) << out_.str();
    EXPECT_TRUE(actionable(plan()).empty());
    vault_.unreachable = true;
    const auto unverified = plan();
    EXPECT_EQ(unverified.rows.size(), 12u);
    EXPECT_TRUE(std::ranges::all_of(unverified.rows, [](const auto& row) {
        return row.status == WorkspaceSyncStatus::unverified && !row.selected;
    }));
}

TEST(WorkspaceCommandLine, TakesTheWorkspaceCommandsAndTheirOptions) {
    const auto parsed =
        parseCommandLine({"workspace", "init", "--plan-json", "--local-preview", "--folder", "F"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
    const auto& invocation = std::get<Invocation>(parsed);
    EXPECT_EQ(invocation.verb, Verb::workspace);
    const auto command = std::get<WorkspaceCommand>(parseWorkspaceCommand(*invocation.workspaceWords));
    EXPECT_TRUE(command.planJSON);
    EXPECT_EQ(command.folder, "F");
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine({"workspace", "init", "--bogus"})));
    EXPECT_EQ(std::get<Invocation>(parseCommandLine({"workspace", "guard", "--print-env"})).verb,
              Verb::workspaceGuard);
    EXPECT_TRUE(std::get<Invocation>(parseCommandLine({"workspace", "reset", "--help"})).help);
    // Every workspace command takes --help wherever it stands among its own
    // words, env's subcommands included; after "--" it is the run's.
    for (const std::vector<std::string>& asked :
         std::vector<std::vector<std::string>>{{"workspace", "env", "add", "--help"},
                                               {"workspace", "env", "remove", "-h"},
                                               {"workspace", "env", "add", "NAME", "--help"},
                                               {"workspace", "env", "--help"},
                                               {"workspace", "env", "use", "--help"},
                                               {"workspace", "sync", "--help"},
                                               {"workspace", "update", "--folder", "F", "-h"}}) {
        const auto parsed = parseCommandLine(asked);
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << asked[2];
        EXPECT_TRUE(std::get<Invocation>(parsed).help) << asked[2];
        EXPECT_EQ(std::get<Invocation>(parsed).verb, Verb::workspace);
    }
    const auto run = parseCommandLine({"workspace", "run", "--", "make", "--help"});
    EXPECT_FALSE(std::holds_alternative<Invocation>(run) && std::get<Invocation>(run).help)
        << "the run's command's own --help";
    // The group's own help is the one that names all its commands.
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"workspace", "--help"}, {"--help", "workspace"}, {"workspace", "-h"}}) {
        const auto group = std::get<Invocation>(parseCommandLine(asked));
        EXPECT_TRUE(group.help);
        ASSERT_TRUE(group.verb);
        EXPECT_NE(helpText(*group.verb).find("quorvel workspace reset --dry-run|--yes"), std::string::npos);
        EXPECT_NE(helpText(*group.verb).find("quorvel workspace guard --print-env"), std::string::npos);
    }
    EXPECT_NE(helpText(std::nullopt).find("workspace     A project's secrets: init, update, status, run"),
              std::string::npos);
    // The generator's command, and the commands the model's program runs.
    const auto generated = std::get<WorkspaceCommand>(
        parseWorkspaceCommand({"init", "--yes", "--env-file", ".env", "--folder", "Workspaces/shop"}));
    EXPECT_EQ(generated.envFiles, std::vector<std::string>{".env"});
    EXPECT_EQ(generated.folder, "Workspaces/shop");
    EXPECT_EQ(
        std::get<WorkspaceCommand>(parseWorkspaceCommand({"init", "--agent", "agy", "--agent", "codex"}))
            .agents,
        (std::vector<std::string>{"agy", "codex"}));
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseWorkspaceCommand({"init", "--agent", "vim"})));
    for (const auto& words : std::vector<std::vector<std::string>>{{"status"},
                                                                   {"run", "--", "x"},
                                                                   {"env", "list"},
                                                                   {"env", "use", "staging"},
                                                                   {"reset", "--yes"},
                                                                   {"init", "--yes"}}) {
        EXPECT_TRUE(isWorkspaceModelCommand(words)) << words[0];
    }
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"update"}, {"env", "add", "A", "quorvel://x"}, {"env"}, {"guard", "--print-env"}}) {
        EXPECT_FALSE(isWorkspaceModelCommand(words)) << words[0];
    }
    const auto sync = std::get<WorkspaceCommand>(
        parseWorkspaceCommand({"sync", "--folder", " Workspaces/shop ", "--apply-json", "/f.json"}));
    EXPECT_EQ(sync.action, WorkspaceCommand::Action::sync);
    EXPECT_EQ(sync.folder, " Workspaces/shop ");
    EXPECT_EQ(sync.applyJSON, "/f.json");
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseWorkspaceCommand({"sync", "--all-values"})));
}

} // namespace quorvel::cli::WorkspaceCommandsTests_tests
