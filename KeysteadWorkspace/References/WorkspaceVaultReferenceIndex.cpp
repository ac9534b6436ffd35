#include "KeysteadWorkspace/References/WorkspaceVaultReferenceIndex.hpp"

#include "KeysteadCore/Vault/VaultEnvironmentTags.hpp"
#include "KeysteadCore/Vault/VaultItemNameMatcher.hpp"
#include "KeysteadTerms/Vault/VaultFolderPath.hpp"
#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Text/Text.hpp"
#include "Platform/URL/URL.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>

namespace quorvel {

namespace text = platform::text;

std::optional<std::string> normalizedWorkspaceFolderPath(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return VaultFolderPath::normalized(std::string_view(*path));
}

// A missing path does not stand for the root: if either side is absent or fails to normalise, the
// answer is false.
bool folderPathIsWithin(const std::optional<std::string>& child, const std::optional<std::string>& parent) {
    const auto normalChild = normalizedWorkspaceFolderPath(child);
    const auto normalParent = normalizedWorkspaceFolderPath(parent);
    return normalChild && normalParent && VaultFolderPath::isAtOrUnder(*normalChild, *normalParent);
}

namespace {

using ItemType = WorkspaceQuorvelReference::ItemType;
constexpr std::string_view scheme = "quorvel://";

// A part that does not decode is kept as written, so a stray percent sign does not by itself
// reject a reference.
std::string decodedOrRaw(std::string_view part) {
    if (auto decoded = platform::percentDecode(part)) {
        return std::move(*decoded);
    }
    return std::string(part);
}

// Only the input word is lowercased, so a kind's reference word has to be lowercase itself to be
// matched here. The list names each ItemType; a new kind has to be added to it before parse can
// accept it.
std::optional<ItemType> itemTypeOfWord(std::string_view word) {
    const std::string lower = text::lowercased(word);
    for (const ItemType type :
         {ItemType::password, ItemType::apiKey, ItemType::note, ItemType::ssh, ItemType::certificate}) {
        if (lower == WorkspaceQuorvelReference::typeWord(type)) {
            return type;
        }
    }
    return std::nullopt;
}

// The kinds that hasSecret applies to, and the ones offered for binding.
bool isCredential(ItemType type) {
    return type == ItemType::password || type == ItemType::apiKey;
}

} // namespace

// These names are not the words used in references: a certificate is "certificate" here but "cert"
// in typeWord, and parse accepts the latter. The return after the switch is reached only by a
// value outside the enumerators.
std::string_view WorkspaceQuorvelReference::rawValue(ItemType type) {
    switch (type) {
    case ItemType::password:
        return "password";
    case ItemType::apiKey:
        return "apiKey";
    case ItemType::note:
        return "note";
    case ItemType::ssh:
        return "ssh";
    case ItemType::certificate:
        return "certificate";
    }
    return "password";
}

std::string_view WorkspaceQuorvelReference::typeWord(ItemType type) {
    return vaultItemKind(vaultItemType(type)).referenceWord;
}

// Has to stay the inverse of ofVaultItemType, so that a kind survives the trip both ways; note and
// ssh are the two whose names differ, as secureNote and sshKey.
VaultItemType WorkspaceQuorvelReference::vaultItemType(ItemType type) noexcept {
    switch (type) {
    case ItemType::password:
        return VaultItemType::password;
    case ItemType::apiKey:
        return VaultItemType::apiKey;
    case ItemType::note:
        return VaultItemType::secureNote;
    case ItemType::ssh:
        return VaultItemType::sshKey;
    case ItemType::certificate:
        return VaultItemType::certificate;
    }
    return VaultItemType::password;
}

WorkspaceQuorvelReference::ItemType WorkspaceQuorvelReference::ofVaultItemType(VaultItemType type) noexcept {
    switch (type) {
    case VaultItemType::password:
        return ItemType::password;
    case VaultItemType::apiKey:
        return ItemType::apiKey;
    case VaultItemType::secureNote:
        return ItemType::note;
    case VaultItemType::sshKey:
        return ItemType::ssh;
    case VaultItemType::certificate:
        return ItemType::certificate;
    }
    return ItemType::password;
}

// Field names are compared exactly, including case: "publicKey" is accepted for ssh and
// "publickey" is not. A value outside the enumerators gets an empty list, which makes every field
// invalid.
std::vector<std::string_view> WorkspaceQuorvelReference::allowedFields(ItemType type) {
    switch (type) {
    case ItemType::password:
        return {"username", "password"};
    case ItemType::apiKey:
        return {"key"};
    case ItemType::note:
        return {"content"};
    case ItemType::ssh:
        return {"publicKey", "privateKey", "comment", "fingerprint"};
    case ItemType::certificate:
        return {"certificate", "privateKey"};
    }
    return {};
}

// Each default also has to appear in allowedFields for the same kind, because isFieldValid checks
// it there when a reference names no field; otherwise parse would reject the short form of that
// kind.
std::string_view WorkspaceQuorvelReference::defaultField(ItemType type) {
    switch (type) {
    case ItemType::password:
        return "password";
    case ItemType::apiKey:
        return "key";
    case ItemType::note:
        return "content";
    case ItemType::ssh:
        return "privateKey";
    case ItemType::certificate:
        return "certificate";
    }
    return "password";
}

bool WorkspaceQuorvelReference::isFieldValid() const {
    const std::string_view wanted = field ? std::string_view(*field) : defaultField(itemType);
    const auto fields = allowedFields(itemType);
    return std::ranges::find(fields, wanted) != fields.end();
}

// Only the value is decoded; the name is compared as written, with case. Items without an equals
// sign are skipped, and "folder=" yields an empty string, not nullopt. For
// "x&folder=My%20Team&folder=B" the item "x" is passed over and "My Team" is returned.
std::optional<std::string>
WorkspaceQuorvelReference::queryParameterValue(std::string_view name,
                                               const std::optional<std::string>& query) {
    if (!query) {
        return std::nullopt;
    }
    std::string_view rest = *query;
    while (!rest.empty()) {
        const std::size_t end = rest.find('&');
        const std::string_view item = rest.substr(0, end);
        // npos has to be handled apart: end + 1 would wrap to 0 and the loop would read the last
        // item forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t equals = item.find('=');
        if (item.empty() || equals == std::string_view::npos) {
            continue;
        }
        if (item.substr(0, equals) == name) {
            return decodedOrRaw(item.substr(equals + 1));
        }
    }
    return std::nullopt;
}

std::optional<WorkspaceQuorvelReference> WorkspaceQuorvelReference::parse(std::string_view input) {
    const std::string trimmed = text::trimWhitespace(input);
    // The length test comes first and also turns away a bare scheme with nothing after it.
    if (trimmed.size() <= scheme.size() ||
        text::lowercased(std::string_view(trimmed).substr(0, scheme.size())) != scheme) {
        return std::nullopt;
    }
    const std::string_view body = std::string_view(trimmed).substr(scheme.size());
    // The query is cut off before the path is split, so slashes in a folder value such as
    // "?folder=Team/App" do not count as path separators. Without a question mark, substr takes
    // the whole body as the path.
    const std::size_t question = body.find('?');
    const std::string_view path = body.substr(0, question);
    std::optional<std::string> query;
    if (question != std::string_view::npos) {
        query = std::string(body.substr(question + 1));
    }
    std::vector<std::string> parts;
    std::string_view remaining = path;
    // At most two slashes split the path. Whatever follows the second one stays whole as the
    // field, so "note/x/a/b" gives the field "a/b", which isFieldValid then rejects.
    while (parts.size() < 2) {
        const std::size_t slash = remaining.find('/');
        if (slash == std::string_view::npos) {
            break;
        }
        parts.push_back(decodedOrRaw(remaining.substr(0, slash)));
        remaining = remaining.substr(slash + 1);
    }
    parts.push_back(decodedOrRaw(remaining));
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) {
        return std::nullopt;
    }
    const auto type = itemTypeOfWord(parts[0]);
    if (!type) {
        return std::nullopt;
    }
    WorkspaceQuorvelReference reference;
    reference.itemType = *type;
    reference.query = parts[1];
    // A trailing slash, as in "note/x/", leaves an empty third part; the field then stays unset
    // and the default applies.
    if (parts.size() == 3 && !parts[2].empty()) {
        reference.field = parts[2];
    }
    reference.folderPath = normalizedWorkspaceFolderPath(queryParameterValue("folder", query));
    if (!reference.isFieldValid()) {
        return std::nullopt;
    }
    return reference;
}

WorkspaceVaultReferenceIndex::WorkspaceVaultReferenceIndex(const std::vector<Item>& items) {
    for (const Item& item : items) {
        // Such an item goes into neither keys nor folders, so contains and hasItemsInFolder do not
        // see it. The flag is ignored for notes, SSH keys and certificates. Since addItem is
        // bypassed, folder and tags are normalised here.
        if (isCredential(item.itemType) && !item.hasSecret) {
            missingSecretCandidates_.push_back(
                {item.itemType, item.id, item.name, normalizedWorkspaceFolderPath(item.folderPath),
                 VaultEnvironmentTags::normalized(item.environments), item.isCLIEnabled});
            continue;
        }
        addItem(item.itemType, item.id, item.name, item.folderPath, item.environments, item.isCLIEnabled);
    }
}

// An identifier occurs at most once in candidates_: adding it again replaces the stored candidate
// at its old position.
void WorkspaceVaultReferenceIndex::addItem(ItemType type, const platform::Uuid& id, std::string_view name,
                                           const std::optional<std::string>& folder,
                                           const std::vector<std::string>& tags, bool isCLIEnabled) {
    const auto normalFolder = normalizedWorkspaceFolderPath(folder);
    const auto normalTags = VaultEnvironmentTags::normalized(tags);
    Candidate candidate{type, id, std::string(name), normalFolder, normalTags, isCLIEnabled};
    // The cached name positions describe candidates_ as it was when they were made, so any change
    // has to drop them. The lock inside covers only that cache; candidates_ itself is unguarded,
    // so adding must not overlap with reads on other threads.
    namePositions_.forget();
    if (const auto same = std::ranges::find(candidates_, id, &Candidate::id); same != candidates_.end()) {
        *same = std::move(candidate);
        // The replacement may have another kind or folder than the item it displaces, so its old
        // entry could sit under a different key; rebuilding the map removes it.
        indexPositions();
    } else {
        if (normalFolder) {
            // Has to run before the push_back below, while size() is still the index the new
            // candidate will get.
            positionsInFolder_[{type, *normalFolder}].push_back(candidates_.size());
        }
        candidates_.push_back(std::move(candidate));
    }
    if (normalFolder) {
        itemFolders_.insert(*normalFolder);
        if (isCredential(type)) {
            workspaceCredentialItemFolders_.insert(*normalFolder);
        }
    }
    // Each item is filed by identifier and by name, each with and without its folder. An API key
    // "Deploy" in "Team/App" gets the query "deploy" under "Team/App" and again under no folder.
    // Items that share a key pool their environment tags there. The tags and folder are still
    // usable because the candidate took copies.
    for (const std::string& query : {text::lowercased(id.lowercaseString()), text::lowercased(name)}) {
        Key scoped{type, query, normalFolder};
        Key unscoped{type, query, std::nullopt};
        keys_.insert(scoped);
        unscopedKeys_.insert(unscoped);
        environmentsByKey_[scoped].insert(normalTags.begin(), normalTags.end());
        environmentsByKey_[unscoped].insert(normalTags.begin(), normalTags.end());
    }
}

// A folder in the reference has to equal the item's folder; one above it does not match, so "Team"
// does not find an item in "Team/App". Without a folder, an item anywhere in the vault counts.
bool WorkspaceVaultReferenceIndex::contains(const WorkspaceQuorvelReference& reference) const {
    Key key{reference.itemType, text::lowercased(reference.query),
            normalizedWorkspaceFolderPath(reference.folderPath)};
    return key.folderPath ? keys_.contains(key) : unscopedKeys_.contains(key);
}

// Walks candidates_ from the front, so positions within a folder stay ascending, the same order
// addItem produces by appending.
void WorkspaceVaultReferenceIndex::indexPositions() {
    positionsInFolder_.clear();
    for (std::size_t position = 0; position < candidates_.size(); ++position) {
        const Candidate& candidate = candidates_[position];
        if (candidate.folderPath) {
            positionsInFolder_[{candidate.itemType, *candidate.folderPath}].push_back(position);
        }
    }
}

std::shared_ptr<const WorkspaceVaultReferenceIndex::NamePositions>
WorkspaceVaultReferenceIndex::positionsByName() const {
    // Held while the maps are built, so threads that arrive together wait for one result and do
    // not each make their own. The returned shared_ptr keeps the maps alive even if forget drops
    // the cached one meanwhile.
    const std::lock_guard guard(namePositions_.lock);
    if (!namePositions_.made) {
        auto made = std::make_shared<NamePositions>();
        for (std::size_t position = 0; position < candidates_.size(); ++position) {
            const Candidate& candidate = candidates_[position];
            made->byID.try_emplace(candidate.id, position);
            // The keys under which the matcher's comparisons find a name
            // equal: canonical composition, and case folding composed.
            made->byName[{candidate.itemType, text::nfc(candidate.name)}].push_back(position);
            made->byFoldedName[{candidate.itemType, text::nfc(text::caseFold(candidate.name))}].push_back(
                position);
        }
        namePositions_.made = std::move(made);
    }
    return namePositions_.made;
}

// Matches come back as copies, so they stay valid when the index changes. With a folder, only that
// folder's items of the kind go to the matcher; without one, the prepared name maps are used.
std::vector<WorkspaceVaultReferenceIndex::Candidate>
WorkspaceVaultReferenceIndex::candidates(const WorkspaceQuorvelReference& reference) const {
    const auto folder = normalizedWorkspaceFolderPath(reference.folderPath);
    // Matched where they are; only the matches are copied out.
    std::vector<const Candidate*> kept;
    if (folder) {
        if (const auto found = positionsInFolder_.find({reference.itemType, *folder});
            found != positionsInFolder_.end()) {
            for (const std::size_t position : found->second) {
                kept.push_back(&candidates_[position]);
            }
        }
    } else {
        // The matcher's tiers, looked up: the identifier, else the name as
        // stored, else the name ignoring case.
        const auto names = positionsByName();
        const std::string trimmed = text::trimWhitespace(reference.query);
        // An identifier that belongs to an item of another kind does not match; the text is then
        // tried as a name.
        if (const auto id = platform::Uuid::parse(trimmed)) {
            if (const auto found = names->byID.find(*id);
                found != names->byID.end() && candidates_[found->second].itemType == reference.itemType) {
                return {candidates_[found->second]};
            }
        }
        // The first tier with a match ends the search. With items "Mail" and "mail", the query
        // "Mail" returns just the first, while "MAIL" finds nothing as stored and returns both
        // from the folded names.
        for (const auto* tier : {&names->byName, &names->byFoldedName}) {
            const std::string key =
                tier == &names->byName ? text::nfc(trimmed) : text::nfc(text::caseFold(trimmed));
            if (const auto found = tier->find({reference.itemType, key}); found != tier->end()) {
                std::vector<Candidate> out;
                out.reserve(found->second.size());
                for (const std::size_t position : found->second) {
                    out.push_back(candidates_[position]);
                }
                return out;
            }
        }
        return {};
    }
    const auto matched = VaultItemNameMatcher::matchingItems(
        reference.query, kept,
        [](const Candidate* candidate) -> const platform::Uuid& { return candidate->id; },
        [](const Candidate* candidate) -> const std::string& { return candidate->name; });
    std::vector<Candidate> out;
    out.reserve(matched.size());
    for (const auto* candidate : matched) {
        out.push_back(*candidate);
    }
    return out;
}

// Covers the folder and those below it, but only items enabled for the CLI. The same tag may be
// collected from several items before namedTags sees the list.
std::vector<std::string> WorkspaceVaultReferenceIndex::environmentsInFolder(std::string_view folder) const {
    const auto normal = VaultFolderPath::normalized(folder);
    if (!normal) {
        return {};
    }
    std::vector<std::string> tags;
    for (const Candidate& candidate : candidates_) {
        if (candidate.isCLIEnabled && candidate.folderPath &&
            VaultFolderPath::isAtOrUnder(*candidate.folderPath, *normal)) {
            tags.insert(tags.end(), candidate.environments.begin(), candidate.environments.end());
        }
    }
    return VaultEnvironmentTags::namedTags(tags);
}

bool WorkspaceVaultReferenceIndex::anyWithin(const std::set<std::string>& folders, std::string_view folder) {
    const auto normal = VaultFolderPath::normalized(folder);
    if (!normal) {
        return false;
    }
    // Folders below `normal` sort right after it.
    for (auto at = folders.lower_bound(*normal); at != folders.end() && at->starts_with(*normal); ++at) {
        if (VaultFolderPath::isAtOrUnder(*at, *normal)) {
            return true;
        }
    }
    return false;
}

bool WorkspaceVaultReferenceIndex::hasItemsInFolder(std::string_view folder) const {
    return anyWithin(itemFolders_, folder);
}

bool WorkspaceVaultReferenceIndex::hasCredentialsInFolder(std::string_view folder) const {
    return anyWithin(workspaceCredentialItemFolders_, folder);
}

// The name has to match exactly, including case, unlike the lookups by reference. One single item
// has to serve every wanted environment: for "dev" and "prod", two items tagged with one each do
// not add up. An item tagged with the catch-all serves any of them.
bool WorkspaceVaultReferenceIndex::hasCredentialNamed(std::string_view name, std::string_view folder,
                                                      const std::vector<std::string>& environments) const {
    const auto normal = VaultFolderPath::normalized(folder);
    if (!normal) {
        return false;
    }
    // Asking for the catch-all asks for no environment in particular.
    const auto wanted = VaultEnvironmentTags::containsAll(environments)
                            ? std::vector<std::string>{}
                            : VaultEnvironmentTags::normalizedForStorage(environments);
    for (const Candidate& candidate : candidates_) {
        if (!isCredential(candidate.itemType) || candidate.name != name || !candidate.folderPath) {
            continue;
        }
        // With nothing wanted, all_of holds for every candidate, so name and folder alone decide.
        const bool serves = std::ranges::all_of(wanted, [&](const std::string& tag) {
            return VaultEnvironmentTags::containsAll(candidate.environments) ||
                   VaultEnvironmentTags::contains(tag, candidate.environments);
        });
        if (serves && VaultFolderPath::isAtOrUnder(*candidate.folderPath, *normal)) {
            return true;
        }
    }
    return false;
}

// Scoped and unscoped keys share one map, told apart by whether the folder is set, so a single
// lookup covers both forms. A reference matching several items contributes the tags of all of
// them; an unknown one contributes none.
std::vector<std::string> WorkspaceVaultReferenceIndex::environmentsForReferences(
    const std::vector<WorkspaceQuorvelReference>& references) const {
    std::set<std::string> united;
    for (const auto& reference : references) {
        const Key key{reference.itemType, text::lowercased(reference.query),
                      normalizedWorkspaceFolderPath(reference.folderPath)};
        if (const auto found = environmentsByKey_.find(key); found != environmentsByKey_.end()) {
            united.insert(found->second.begin(), found->second.end());
        }
    }
    return VaultEnvironmentTags::namedTags({united.begin(), united.end()});
}

std::vector<WorkspaceVaultReferenceIndex::Candidate>
WorkspaceVaultReferenceIndex::bindableCandidates() const {
    std::vector<Candidate> bindable;
    std::ranges::copy_if(candidates_, std::back_inserter(bindable),
                         [](const Candidate& candidate) { return isCredential(candidate.itemType); });
    return bindable;
}

std::vector<WorkspaceVaultReferenceIndex::Candidate>
WorkspaceVaultReferenceIndex::bindableCandidatesForPicker(
    PickerScope scope, const std::optional<std::string>& workspaceFolder) const {
    const auto workspace = normalizedWorkspaceFolderPath(workspaceFolder);
    std::vector<Candidate> kept;
    for (const Candidate& candidate : bindableCandidates()) {
        // Stays false when the item or the workspace has no folder. Without a workspace folder,
        // thisWorkspace therefore returns nothing and otherFolders returns every bindable item.
        bool inThisWorkspace = false;
        if (candidate.folderPath && workspace) {
            inThisWorkspace = VaultFolderPath::isAtOrUnder(*candidate.folderPath, *workspace);
        }
        // Comparing the two booleans makes the scopes complementary: each bindable item is listed
        // under exactly one of them.
        if ((scope == PickerScope::thisWorkspace) == inThisWorkspace) {
            kept.push_back(candidate);
        }
    }
    return kept;
}

} // namespace quorvel
