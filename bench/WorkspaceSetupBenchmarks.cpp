#include "BenchMain.hpp"
#include "WorkspaceProjectFiles.hpp"

#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "KeysteadWorkspace/Flows/WorkspaceSetupSecretRow.hpp"
#include "KeysteadWorkspace/Plans/WorkspaceSetupPlanPayload.hpp"

#include "KeysteadCore/EnvFile/EnvFileParser.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Paths.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

// Planning the setup of a project of 20 env files and 500 secrets: the
// tool's scan and plan, then the review's reconciliation with the vault,
// its conflicts and its rows, as the wizard draws them once. The floor is
// reading and parsing the same files, which any plan has to do.
namespace {

namespace fs = std::filesystem;
using namespace quorvel;

constexpr int fileCount = 20;
constexpr int secretsPerFile = 25;

struct Project {
    fs::path root;
    std::map<std::string, std::string> contents;
    WorkspaceVaultReferenceIndex index;

    Project() {
        root = fs::path(platform::paths::temporaryDirectory()) /
               ("quorvel-bench-workspace-" + std::to_string(::getpid())) / "shop";
        fs::remove_all(root.parent_path());
        fs::create_directories(root);
        for (const auto& [name, text] : bench::workspaceProjectFiles(fileCount, secretsPerFile)) {
            std::ofstream(root / name) << text;
            contents[name] = text;
        }
        // A vault of 2,000 items, a tenth of the project's among them.
        for (int item = 0; item < 2000; ++item) {
            const std::string name = item < 50 ? "SERVICE_0_" + std::to_string(item % 25) + "_API_KEY"
                                               : "Item " + std::to_string(item);
            index.addItem(WorkspaceQuorvelReference::ItemType::apiKey, platform::Uuid::random(), name,
                          item < 50 ? "Workspaces/shop" : "Other/" + std::to_string(item % 40), {}, true);
        }
    }
    ~Project() { fs::remove_all(root.parent_path()); }
};

Project& project() {
    return bench::SharedFixtures::get<Project>("project", [] { return new Project(); });
}

void WorkspaceSetupPlanning(benchmark::State& state) {
    Project& shop = project();
    for (auto _ : state) {
        auto plan = cli::planWorkspaceSetup(shop.root, WorkspaceSetupWizardMode::initWorkspace, std::nullopt);
        plan.reconcileActions(&shop.index, nullptr);
        const auto conflicts = plan.environmentConflicts(shop.contents, &shop.index);
        const auto rows = WorkspaceSetupSecretRow::makeRows(plan, &shop.index, conflicts, shop.contents);
        if (rows.size() != fileCount * secretsPerFile) {
            state.SkipWithError("the plan lost rows");
        }
        benchmark::DoNotOptimize(rows);
    }
}

void WorkspaceFilesReadAndParsed(benchmark::State& state) {
    Project& shop = project();
    for (auto _ : state) {
        std::size_t entries = 0;
        for (const auto& [name, text] : shop.contents) {
            std::error_code error;
            const auto bytes = platform::files::readBoundedFile(shop.root / name, 1 << 20, error);
            entries += EnvFileParser::parse(bytes->view()).size();
        }
        benchmark::DoNotOptimize(entries);
    }
}

const bool compared = bench::besideBaseline("WorkspaceSetupPlanning", "WorkspaceFilesReadAndParsed");
const bool limited = bench::limitedTo("WorkspaceSetupPlanning", 200);

BENCHMARK(WorkspaceSetupPlanning)->Unit(benchmark::kMillisecond);
BENCHMARK(WorkspaceFilesReadAndParsed)->Unit(benchmark::kMillisecond);

} // namespace
