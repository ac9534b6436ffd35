#pragma once

// What the workspace wizards' sheets are tested over: the project the
// setup sheet previews, the sync plan's rows and the vault items the
// binding sheet lists.

#include "KeysteadWorkspace/Plans/WorkspaceSyncPlanPayload.hpp"
#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"
#include "KeysteadWorkspace/Summaries/WorkspaceCenterSummary.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvel::testing {

// Two env files that both set DATABASE_PASSWORD, and a commit-safe
// `.env.example`, in a fresh folder of the test's temporary home.
inline std::filesystem::path freshSetupSheetProject() {
    namespace fs = std::filesystem;
    static std::atomic<int> counter{0};
    const fs::path root =
        fs::canonical(platform::paths::temporaryDirectory()) /
        ("quorvel-setup-sheet-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) / "shop";
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / ".env") << "PORT=3000\nDATABASE_PASSWORD=s3cret\nSTRIPE_SECRET_KEY=sk_live_1\n"
                                    "GITHUB_TOKEN=ghp_1\nSESSION_SECRET=abc\n";
    std::ofstream(root / ".env.local") << "DATABASE_PASSWORD=local-db\nOPENAI_API_KEY=sk-local\n";
    std::ofstream(root / ".env.example") << "DATABASE_PASSWORD=\n";
    return root;
}

// One row of a sync plan in the workspace's folder, read from `.env`.
inline WorkspaceSyncRowPayload syncRow(std::string id, std::string name, WorkspaceSyncStatus status,
                                       std::string type, bool selected, WorkspaceSyncAction action) {
    WorkspaceSyncRowPayload payload;
    payload.id = std::move(id);
    payload.envName = std::move(name);
    payload.itemName = payload.envName;
    payload.itemType = std::move(type);
    payload.folderPath = "Workspaces/shop";
    payload.status = status;
    payload.selected = selected;
    payload.action = action;
    payload.sourceEnvFile = ".env";
    return payload;
}

// A vault item's identifier that says which item of a test it is.
inline platform::Uuid numberedItemID(int n) {
    platform::Uuid id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    id.bytes[6] = 0x40;
    return id;
}

// The binding sheet's workspace: "shop" of schema 2 with the environments
// dev and prod, dev active, and twelve passwords of its folder in `index`.
inline WorkspaceCenterSummary bindingSheetWorkspace(WorkspaceVaultReferenceIndex& index) {
    for (int n = 1; n <= 12; ++n) {
        index.addItem(WorkspaceQuorvelReference::ItemType::password, numberedItemID(n),
                      "Service " + std::to_string(n), "Workspaces/shop", {}, true);
    }
    WorkspaceCenterSummary summary;
    summary.rootPath = "/home/dev/shop";
    summary.name = "shop";
    summary.folder = "Workspaces/shop";
    summary.schemaVersion = 2;
    summary.availableEnvironments = {"dev", "prod"};
    summary.activeEnvironment = "dev";
    return summary;
}

} // namespace quorvel::testing
