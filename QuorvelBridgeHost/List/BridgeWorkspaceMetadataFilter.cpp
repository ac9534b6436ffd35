/*
 * Answers a workspace metadata request with the few vault items it is entitled to. filter first
 * checks the request type, the body and that both workspace folders agree, and only then lets the
 * mode and the command choose between two selections. referencedItems normalises the references
 * into a set and looks up each item in it; folderScopedItems goes by folder alone. Both sides of
 * each folder comparison pass through normalizedFolderPath, so differences in spelling that it
 * removes do not matter. A request that fits no combination throws Failure.
 */
#include "QuorvelBridgeHost/List/BridgeWorkspaceMetadataFilter.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"

#include "KeysteadTerms/Vault/VaultFolderPath.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <unordered_set>

namespace quorvel {

namespace {

using Failure = BridgeWorkspaceMetadataFilter::Failure;
using ItemType = WorkspaceMetadataItemType;

// "workspace env list" is accepted in status mode too, but there it receives the folder's items,
// while in validate mode it receives the referenced ones.
constexpr std::string_view validationCommands[] = {"workspace env validate", "workspace run",
                                                   "workspace env use", "workspace env list"};

// Walks the items rather than the references, so an item named by several references appears once,
// in payload order. A reference that matches nothing adds nothing and raises no error, and items
// sharing a name and folder are all returned.
template <class Item>
std::vector<Item> referenced(const std::vector<Item>& items, ItemType type,
                             const std::unordered_set<WorkspaceMetadataReference>& references) {
    std::vector<Item> out;
    for (const auto& item : items) {
        if (!item.common.isCliEnabled) {
            continue;
        }
        const auto folder = BridgeWorkspaceMetadataFilter::normalizedFolderPath(item.common.folderPath);
        std::string name;
        // Kinds with a title field are matched by it, the others by name. The check happens at
        // compile time, so each kind needs only one of the two fields.
        if constexpr (requires { item.title; }) {
            name = item.title;
        } else {
            name = item.name;
        }
        // Must be the same upper-case form that normalizedReference gives a UUID, or lookups by id
        // would miss.
        const auto id = item.id.uppercaseString();
        // An item matches by name and folder, by id and folder, or by id with no folder. The last
        // form finds the item wherever it lies: a reference holding just its UUID matches even if
        // the item is in "Work", whereas a UUID given with folder "Home" does not.
        if (references.contains({type, name, folder}) || references.contains({type, id, folder}) ||
            references.contains({type, id, std::nullopt})) {
            out.push_back(item);
        }
    }
    return out;
}

template <class Item>
std::vector<Item> inFolder(const std::vector<Item>& items, const std::string& folder) {
    std::vector<Item> out;
    std::copy_if(items.begin(), items.end(), std::back_inserter(out), [&](const Item& item) {
        // An item without a folder has no path to compare and is left out.
        const auto path = BridgeWorkspaceMetadataFilter::normalizedFolderPath(item.common.folderPath);
        return item.common.isCliEnabled && path && VaultFolderPath::isAtOrUnder(*path, folder);
    });
    return out;
}

} // namespace

std::optional<std::string>
BridgeWorkspaceMetadataFilter::normalizedFolderPath(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return VaultFolderPath::normalized(*path);
}

WorkspaceMetadataReference
BridgeWorkspaceMetadataFilter::normalizedReference(const WorkspaceMetadataReference& reference) {
    const std::string name = platform::text::trimWhitespace(reference.itemName);
    const auto folder = normalizedFolderPath(reference.folderPath);
    // Remembered separately so that an explicit "/" can be told from a folder that is missing or
    // normalises to nothing. Only the explicit form lets a plain name through without a folder.
    const bool root = reference.folderPath && platform::text::trimWhitespace(*reference.folderPath) == "/";
    const auto id = platform::Uuid::parse(name);
    // The length is counted in graphemes after trimming, not in bytes, so 512 accented letters
    // still pass. A blank name is refused even when a folder is given.
    if (name.empty() || platform::text::graphemeCount(name) > maximumReferenceNameLength ||
        (!folder && !root && !id)) {
        throw Failure("Workspace metadata reference is outside the workspace scope.");
    }
    return {reference.itemType, id ? id->uppercaseString() : name, folder};
}

BridgeListPayload
BridgeWorkspaceMetadataFilter::referencedItems(const BridgeListPayload& payload,
                                               const std::vector<WorkspaceMetadataReference>& references,
                                               std::string_view label) {
    // Counted before duplicates collapse in the set: 512 references pass, and 513 fail even if
    // they are all equal.
    if (references.size() > maximumReferences) {
        throw Failure("Workspace metadata " + std::string(label) + " request has too many references.");
    }
    std::unordered_set<WorkspaceMetadataReference> wanted;
    for (const auto& reference : references) {
        // One bad reference throws here and fails the whole request, before any item is selected.
        wanted.insert(normalizedReference(reference));
    }
    BridgeListPayload out;
    out.passwords = referenced(payload.passwords, ItemType::password, wanted);
    out.apiKeys = referenced(payload.apiKeys, ItemType::apiKey, wanted);
    out.certificates = referenced(payload.certificates, ItemType::certificate, wanted);
    out.notes = referenced(payload.notes, ItemType::note, wanted);
    out.sshKeys = referenced(payload.sshKeys, ItemType::ssh, wanted);
    return out;
}

BridgeListPayload
BridgeWorkspaceMetadataFilter::folderScopedItems(const std::vector<BridgePassword>& passwords,
                                                 const std::vector<BridgeAPIKey>& apiKeys,
                                                 const std::string& folder) {
    BridgeListPayload out;
    out.passwords = inFolder(passwords, folder);
    out.apiKeys = inFolder(apiKeys, folder);
    return out;
}

BridgeListPayload BridgeWorkspaceMetadataFilter::filter(const BridgeListPayload& payload,
                                                        const BridgeRequest& request) {
    using Contract = BridgeRequestContract<BridgeRequestType::workspaceMetadata>;
    if (request.type != BridgeRequestType::workspaceMetadata || !request.body) {
        throw Failure("Invalid workspace metadata request.");
    }
    auto decoded = Contract::decodeBody(request);
    if (!decoded) {
        throw Failure("Invalid workspace metadata request payload.");
    }
    const auto& body = decoded.value();
    const auto folder = normalizedFolderPath(body.workspaceFolder);
    if (!folder) {
        throw Failure("Workspace metadata folder is missing.");
    }
    const auto& workspace = request.context.workspaceContext;
    // The folder from the body is known to be present here, so a workspace context whose own
    // folder is absent also counts as a mismatch.
    if (!workspace || normalizedFolderPath(workspace->quorvelFolder) != folder) {
        throw Failure(std::string(scopeMismatchMessage));
    }
    const auto& command = request.context.requestedCommand;
    switch (body.mode) {
    case WorkspaceMetadataMode::status:
        // An absent command compares unequal to any text, so it ends in the throw below.
        if (command == "workspace status") {
            return referencedItems(payload, body.references, "status");
        }
        if (command == "workspace env list") {
            // References in the body are ignored on this path; the folder alone decides.
            return folderScopedItems(payload.passwords, payload.apiKeys, *folder);
        }
        throw Failure("Workspace metadata status requires a supported workspace command.");
    case WorkspaceMetadataMode::syncPreview:
        // A preview works on the whole folder, so a body that also carries references is refused
        // rather than having them dropped.
        if (command == "workspace sync preview" && body.references.empty()) {
            return folderScopedItems(payload.passwords, payload.apiKeys, *folder);
        }
        throw Failure("Workspace metadata sync preview request is invalid.");
    case WorkspaceMetadataMode::validate:
        if (command && std::find(std::begin(validationCommands), std::end(validationCommands), *command) !=
                           std::end(validationCommands)) {
            return referencedItems(payload, body.references, "validation");
        }
        throw Failure("Workspace metadata validation requires a supported workspace command.");
    }
    // Each mode above returns or throws, so only a value outside the enumerators gets here.
    throw Failure("Invalid workspace metadata request payload.");
}

} // namespace quorvel
