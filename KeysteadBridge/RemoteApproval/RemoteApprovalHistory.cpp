/*
 * Turns history entries into JSON and back, and keeps them in a file that is rewritten whole on
 * every recording. The tables of fields below drive both directions: toJson and fromJson hand the
 * same table to the record coder, so a field added there is both written and read. Loading takes
 * no lock, while recording reads, changes and replaces the file under one lock. A separate step
 * turns approval requests into the item list an entry carries, naming kinds through the vault's
 * own table.
 */
#include "KeysteadBridge/RemoteApproval/RemoteApprovalHistory.hpp"

#include "KeysteadWire/Coding/RecordFields.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Json.hpp"

#include <set>
#include <system_error>
#include <tuple>
#include <utility>

namespace quorvel {

namespace json = platform::json;

// These texts are what the file stores, so changing one would leave decisions already saved under
// the old text unrecognised.
std::string_view rawValue(RemoteApprovalHistoryDecision decision) noexcept {
    switch (decision) {
    case RemoteApprovalHistoryDecision::approved:
        return "approved";
    case RemoteApprovalHistoryDecision::denied:
        return "denied";
    case RemoteApprovalHistoryDecision::expired:
        return "expired";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast; it gets empty
    // text.
    return {};
}

// Searches by comparing with rawValue, so the two directions cannot disagree. A new decision must
// be added to this list as well as to the switch, or it could be written but not read back. The
// match is exact: "denied" is found, "Denied" is not.
std::optional<RemoteApprovalHistoryDecision> remoteApprovalHistoryDecision(std::string_view text) noexcept {
    for (const auto decision :
         {RemoteApprovalHistoryDecision::approved, RemoteApprovalHistoryDecision::denied,
          RemoteApprovalHistoryDecision::expired}) {
        if (rawValue(decision) == text) {
            return decision;
        }
    }
    return std::nullopt;
}

// The history's records as lists of fields: times as seconds since the
// reference date, as the phone's history has them.
namespace remote_approval_history_fields {

using record_fields::codedBy;
using record_fields::field;
using record_fields::StoredRawValue;

constexpr record_fields::Style style{.dates = json::DateCoding::secondsSinceReferenceDate};

using Item = RemoteApprovalHistoryItem;
// The quoted names are the keys in the file and the member pointers say where each value goes, so
// a member can be renamed freely but a key cannot.
const auto item = std::make_tuple(field("kind", &Item::kind), field("name", &Item::name),
                                  field("folderPath", &Item::folderPath));

using SSH = RemoteApprovalSSHHistory;
// The mode is stored as its raw value and read back through sshJITApprovalModeFromRawValue, not as
// the enumerator's position.
const auto ssh = std::make_tuple(
    field("approvalID", &SSH::approvalID), field("keyName", &SSH::keyName), field("host", &SSH::host),
    field("username", &SSH::username), field("operation", &SSH::operation),
    codedBy<StoredRawValue<SSHJITApprovalMode, sshJITApprovalModeFromRawValue>>(field("mode", &SSH::mode)),
    field("authorizedDurationSeconds", &SSH::authorizedDurationSeconds));

constexpr std::string_view itemWhat = "item";
using Items = record_fields::RecordsOf<Item, item, itemWhat>;

// Codes the nested SSH part of an entry. No style is passed, unlike for the entry itself, because
// this part has no dates; adding one would need the style here too, or its format could differ
// from respondedAt.
struct SSHHistory {
    static Json encode(const SSH& value) { return record_fields::encode(value, ssh); }
    static std::optional<SSH> optional(const Json& object, std::string_view key) {
        return json::readOptionalObjectMember(
            object, key, [](const Json& value) { return record_fields::decode<SSH>(value, "ssh", ssh); });
    }
};

using Entry = RemoteApprovalHistoryEntry;
// The table of a whole entry. The members that are not plain values name their own coder: the
// decision goes through its text, the items through their own table, and the SSH part through the
// struct above.
const auto entry = std::make_tuple(
    field("id", &Entry::id), field("bridgeRequestID", &Entry::bridgeRequestID),
    codedBy<StoredRawValue<RemoteApprovalHistoryDecision, remoteApprovalHistoryDecision>>(
        field("decision", &Entry::decision)),
    field("respondedAt", &Entry::respondedAt), field("macName", &Entry::macName),
    field("callerDisplayName", &Entry::callerDisplayName),
    field("workingDirectory", &Entry::workingDirectory), field("capabilities", &Entry::capabilities),
    field("environmentScope", &Entry::environmentScope), field("folderScopes", &Entry::folderScopes),
    codedBy<Items>(field("requestedItems", &Entry::requestedItems)),
    codedBy<SSHHistory>(field("ssh", &Entry::ssh)));

} // namespace remote_approval_history_fields

namespace {

// The wire numbers its kinds from 1 in the vault's order of kinds.
constexpr VaultItemType wireKindType(RemoteJITApprovalItemKind kind) {
    // Has no range check: kind 1 reads index 0, and a kind of 0 would wrap round to a huge index.
    // It is used only in the assertion below, where a bad index stops the build.
    return vaultItemKinds[static_cast<std::size_t>(kind) - 1].type;
}
// kindLabel relies on this order at run time. Reordering the vault's table without this check
// would silently label items in the history with the wrong kind.
static_assert(wireKindType(RemoteJITApprovalItemKind::password) == VaultItemType::password &&
                  wireKindType(RemoteJITApprovalItemKind::apiKey) == VaultItemType::apiKey &&
                  wireKindType(RemoteJITApprovalItemKind::certificate) == VaultItemType::certificate &&
                  wireKindType(RemoteJITApprovalItemKind::note) == VaultItemType::secureNote &&
                  wireKindType(RemoteJITApprovalItemKind::ssh) == VaultItemType::sshKey,
              "the wire's kinds in the vault's order");

std::string_view kindLabel(RemoteJITApprovalItemKind kind) noexcept {
    const auto number = static_cast<std::size_t>(kind);
    // Checked because the number may lie outside the table: 1 gives the first label, while 0 or a
    // number past the end gives empty text instead of a read out of bounds.
    return number >= 1 && number <= vaultItemKinds.size() ? vaultItemKinds[number - 1].kindLabel
                                                          : std::string_view{};
}

std::vector<RemoteApprovalHistoryEntry> loadFrom(const std::filesystem::path& file) {
    std::error_code error;
    const auto text = platform::files::readTextFile(file, error);
    if (!text) {
        // Only a missing file counts as an empty history. Any other read error must throw, since
        // record would otherwise take the history for empty and replace it with a single entry.
        if (error == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw std::system_error(error, "the remote approval history cannot be read");
    }
    const Json document = json::parse(*text);
    if (!document.is_array()) {
        throw json::JsonError::ofValue("history", "not an array");
    }
    return json::readElements(document, "history", RemoteApprovalHistoryEntry::fromJson);
}

} // namespace

Json RemoteApprovalHistoryEntry::toJson() const {
    return record_fields::encode(*this, remote_approval_history_fields::entry,
                                 remote_approval_history_fields::style);
}

RemoteApprovalHistoryEntry RemoteApprovalHistoryEntry::fromJson(const Json& value) {
    return record_fields::decode<RemoteApprovalHistoryEntry>(
        value, "entry", remote_approval_history_fields::entry, remote_approval_history_fields::style);
}

std::vector<RemoteApprovalHistoryEntry> RemoteApprovalHistoryStore::load() const {
    return loadFrom(file_);
}

std::vector<RemoteApprovalHistoryEntry>
RemoteApprovalHistoryStore::record(const RemoteApprovalHistoryEntry& entry) {
    // Made before the lock is taken, because the lock file lives in the same folder.
    if (const auto error = platform::files::createDirectories(file_.parent_path(), 0700)) {
        throw std::system_error(error, "the remote approval history's folder cannot be made");
    }
    std::error_code error;
    // The lock is on a neighbouring file, "history.json.lock" for "history.json", which stays in
    // place while the history itself is replaced. It is held until the function returns, so it
    // covers the read as well as the write.
    platform::FileLock lock =
        platform::FileLock::acquire(file_.string() + ".lock", platform::FileLock::Mode::exclusive, error);
    if (error) {
        throw std::system_error(error, "the remote approval history cannot be locked");
    }
    // Read only once the lock is held; a list read earlier could miss an entry another process has
    // just added, and the write would drop it.
    std::vector<RemoteApprovalHistoryEntry> entries = loadFrom(file_);
    // Newest means last recorded: respondedAt is not compared, and an entry with an identifier
    // already present is added again.
    entries.insert(entries.begin(), entry);
    // Cuts from the old end. With a maximum of 3 and 3 entries saved, the insert makes 4 and the
    // last one goes. A maximum of 0 drops even the new entry.
    if (entries.size() > maximumEntryCount_) {
        entries.resize(maximumEntryCount_);
    }
    Json array = Json::array();
    for (const auto& kept : entries) {
        array.push_back(kept.toJson());
    }
    if (const auto written = platform::files::replaceFile(file_, json::dump(array), 0600)) {
        throw std::system_error(written, "the remote approval history cannot be written");
    }
    return entries;
}

std::vector<RemoteApprovalHistoryItem>
RemoteApprovalHistoryMetadataResolver::historyItems(const std::vector<RemoteJITApprovalRequest>& requests) {
    // Keyed by kind and identifier, not by name, so two different items with the same name both
    // stay.
    std::set<std::pair<RemoteJITApprovalItemKind, platform::Uuid>> seen;
    std::vector<RemoteApprovalHistoryItem> items;
    for (const auto& request : requests) {
        for (const auto& item : request.descriptor.requestedItems) {
            // The first appearance wins, with its name and folder. Requests for A, B and then B, C
            // give A, B, C.
            if (seen.emplace(item.kind, item.id).second) {
                items.push_back({std::string(kindLabel(item.kind)), item.name, item.folderPath});
            }
        }
    }
    return items;
}

} // namespace quorvel
