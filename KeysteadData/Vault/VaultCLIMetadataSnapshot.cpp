/*
 * Turns the vault's metadata lists into one JSON document, with a save time and the folders, and
 * reads that document back. Field lists, one per item kind, drive encoding, decoding and copying,
 * and the kind's index picks the matching entry in every per-kind tuple. The document can be built
 * as a Json value, as text with a cache of record texts, or as parts that SplicedText keeps
 * between updates. SplicedText follows a set of named changes only when it continues the handover
 * last taken in; otherwise it compares every record. The summaries fill gaps in keychain lists
 * from a snapshot.
 */
#include "KeysteadData/Vault/VaultCLIMetadataSnapshot.hpp"

#include "KeysteadData/Metadata/RecordArrayText.hpp"
#include "KeysteadData/Metadata/RecordsOverCores.hpp"
#include "KeysteadData/Metadata/SplicedArrayText.hpp"
#include "KeysteadData/Metadata/SplicedList.hpp"
#include "KeysteadData/Vault/VaultMetadataCoding.hpp"

#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;
using Snapshot = VaultCLIMetadataSnapshot;

namespace {

using namespace vault_record_coding;

// The tags in normal form, as a plain array; missing or null reads as none.
struct EnvironmentTagCoding {
    static Json encode(const VaultEnvironmentTagList& tags) { return tags.toJson(); }
    static VaultEnvironmentTagList require(const Json& object, std::string_view key) {
        return decodeEnvironmentTags(object, key);
    }
    // Does the same as require, so an optional read also yields a list and not nullopt.
    static std::optional<VaultEnvironmentTagList> optional(const Json& object, std::string_view key) {
        return decodeEnvironmentTags(object, key);
    }
};

// Every flag is required here: the snapshot's writer always writes them.
using SC = Snapshot::Common;
// Shared by all five kinds, so a field added here appears in each kind's records. Common::make and
// vaultCommon copy these members by name and need the same addition.
constexpr auto snapshotCommonFields = std::make_tuple(
    field("folderPath", &SC::folderPath), field("createdAt", &SC::createdAt),
    field("modifiedAt", &SC::modifiedAt), field("isFavorite", &SC::isFavorite),
    field("isCliEnabled", &SC::isCliEnabled), field("isScraped", &SC::isScraped),
    field("scrapeMachineName", &SC::scrapeMachineName), field("scrapeMachineId", &SC::scrapeMachineId),
    codedBy<EnvironmentTagCoding>(field("environments", &SC::environments)));

template <class Owner>
constexpr auto snapshotCommon() {
    // The common fields are written straight into the record's object beside its own keys, not
    // under a key of their own; recordText relies on that when it looks them up.
    return embedded(&Owner::common, snapshotCommonFields);
}

using SP = Snapshot::Password;
// The order in this list is the order in the written text, except that the tags go last.
constexpr auto snapshotPassword =
    std::make_tuple(field("id", &SP::id), field("name", &SP::name), field("username", &SP::username),
                    field("website", &SP::website), snapshotCommon<SP>(), field("expiresAt", &SP::expiresAt));

using SA = Snapshot::APIKey;
constexpr auto snapshotAPIKey =
    std::make_tuple(field("id", &SA::id), field("name", &SA::name), field("website", &SA::website),
                    snapshotCommon<SA>(), field("expiresAt", &SA::expiresAt));

using SCe = Snapshot::Certificate;
constexpr auto snapshotCertificate = std::make_tuple(
    field("id", &SCe::id), field("name", &SCe::name), field("issuer", &SCe::issuer),
    field("subject", &SCe::subject), field("expirationDate", &SCe::expirationDate), snapshotCommon<SCe>());

using SN = Snapshot::Note;
constexpr auto snapshotNote =
    std::make_tuple(field("id", &SN::id), field("title", &SN::title), snapshotCommon<SN>());

using SS = Snapshot::SSHKey;
constexpr auto snapshotSSHKey =
    std::make_tuple(field("id", &SS::id), field("name", &SS::name), field("publicKey", &SS::publicKey),
                    field("comment", &SS::comment), field("fingerprint", &SS::fingerprint),
                    snapshotCommon<SS>(), codedBy<KeyType>(field("keyType", &SS::keyType)),
                    codedBy<ApprovalPolicy>(field("approvalPolicy", &SS::approvalPolicy)),
                    field("boundHosts", &SS::boundHosts));

// In the kinds' order.
constexpr auto snapshotFieldLists =
    std::tie(snapshotPassword, snapshotAPIKey, snapshotCertificate, snapshotNote, snapshotSSHKey);

template <VaultItemType Type>
constexpr const auto& snapshotFields() {
    // The index is the kind's place in snapshotFieldLists, so that tuple must keep the order
    // vaultKindIndex counts in, as must the tuples lists() returns.
    return std::get<vaultKindIndex(Type)>(snapshotFieldLists);
}

// The record type of the kind in the snapshot, and the metadata it is made
// from.
template <VaultItemType Type>
using RecordOf = typename std::remove_cvref_t<decltype(std::get<vaultKindIndex(Type)>(
    std::declval<Snapshot&>().lists()))>::value_type;
template <VaultItemType Type>
using MetadataOf = typename std::remove_cvref_t<decltype(std::get<vaultKindIndex(Type)>(
    std::declval<const VaultCLIMetadataSnapshotLists&>().lists()))>::value_type;

template <VaultItemType Type>
Json encodeRecord(const RecordOf<Type>& record) {
    return record_fields::encode(record, snapshotFields<Type>());
}

// Walks into embedded groups, so the common keys come out flat at the place where the group stands
// in the list.
template <class Fields>
void collectKeys(const Fields& fields, std::vector<std::string_view>& keys) {
    record_fields::forEach(fields, [&](const auto& each) {
        if constexpr (record_fields::IsEmbedded<std::remove_cvref_t<decltype(each)>>::value) {
            collectKeys(each.fields, keys);
        } else {
            keys.push_back(each.key);
        }
    });
}

// The keys of a kind's record in the order the file lists them: the
// fields' order, the tags last.
template <VaultItemType Type>
const std::vector<std::string_view>& writingOrder() {
    // Built once per kind on first use; the language makes that initialisation thread-safe, which
    // matters because rebuild makes record texts on several cores.
    static const std::vector<std::string_view> order = [] {
        std::vector<std::string_view> keys;
        collectKeys(snapshotFields<Type>(), keys);
        // For a password the tags would stand before expiresAt, as the common group does; the
        // partition moves them behind it and leaves the other keys in their order.
        std::stable_partition(keys.begin(), keys.end(),
                              [](std::string_view key) { return key != "environments"; });
        return keys;
    }();
    return order;
}

// A record's compact text, its keys in writing order.
template <VaultItemType Type>
std::string recordText(const RecordOf<Type>& record) {
    const Json object = encodeRecord<Type>(record);
    std::string out = "{";
    // Walking the key list, not the object, sets the order, whatever order the Json object keeps
    // its members in.
    for (const std::string_view key : writingOrder<Type>()) {
        const auto found = object.find(key);
        // A key that encoding left out of the object is left out of the text too.
        if (found == object.end()) {
            continue;
        }
        // A length above 1 means a member already follows the brace. Testing the loop position
        // instead would put a comma first if the first key were skipped.
        if (out.size() > 1) {
            out += ',';
        }
        // Keys come from the field lists' plain literals and need no escaping; values go through
        // dump.
        out += '"';
        out += key;
        out += "\":";
        out += json::dump(*found);
    }
    out += '}';
    return out;
}

template <VaultItemType Type>
RecordOf<Type> decodeRecord(const Json& value) {
    return record_fields::decode<RecordOf<Type>>(value, vaultItemKind(Type).singularName,
                                                 snapshotFields<Type>());
}

// Copies what the stored metadata and the snapshot record have in common, so a metadata field the
// snapshot does not list is dropped here.
template <VaultItemType Type>
RecordOf<Type> recordOf(const MetadataOf<Type>& metadata) {
    RecordOf<Type> record;
    // The target's field list comes first, then the source's; withSnapshotGaps uses the same call
    // the other way round.
    record_fields::copyShared<snapshotFields<Type>(),
                              vaultRecordFields<Type, VaultRecordForm::storedMetadata>()>(record, metadata);
    // Set by hand because the identifier is an accessor in the metadata, and the common part is a
    // different type on each side.
    record.id = metadata.id();
    record.common = Snapshot::Common::make(metadata.common);
    return record;
}

template <VaultItemType Type>
Json arrayOf(const std::vector<RecordOf<Type>>& records) {
    Json array = Json::array();
    for (const auto& record : records) {
        array.push_back(encodeRecord<Type>(record));
    }
    return array;
}

std::vector<std::string> pathsOf(const Json& value, const std::string& path) {
    if (!value.is_array()) {
        throw json::JsonError(path, "expected an array");
    }
    return json::readElements(value, path, [](const Json& element) { return json::asString(element, ""); });
}

// Written as alternating kind texts and path arrays.
Json foldersValue(const VaultFolderMap& folders) {
    Json array = Json::array();
    for (const auto& [type, paths] : folders) {
        // Two kinds, the first with the path "Work" and the second with none, give four elements:
        // kind, ["Work"], kind, [].
        array.push_back(std::string(rawValue(type)));
        array.push_back(paths);
    }
    return array;
}

VaultFolderMap readAlternatingFolders(const Json& value) {
    // An even count guarantees that i + 1 exists for each i in the loop. Three elements are
    // refused; an empty array is a valid empty map.
    if (!value.is_array() || value.size() % 2 != 0) {
        throw json::JsonError("folders", "expected kind and path list pairs");
    }
    VaultFolderMap folders;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const auto type =
            value[i].is_string() ? vaultItemTypeFromRawValue(value[i].get<std::string>()) : std::nullopt;
        // An unknown kind fails the read in this form, whereas readKeyedFolders passes over it.
        if (!type) {
            throw json::JsonError("folders[" + std::to_string(i) + "]", "expected an item kind");
        }
        // If a kind appears twice, its later list replaces the earlier one.
        folders[*type] = pathsOf(value[i + 1], "folders[" + std::to_string(i + 1) + "]");
    }
    return folders;
}

VaultFolderMap readKeyedFolders(const Json& value) {
    if (!value.is_object()) {
        throw json::JsonError("folders", "expected an array or an object");
    }
    VaultFolderMap folders;
    for (const auto& [key, paths] : value.items()) {
        // A key that names no known kind is skipped without looking at its paths.
        if (const auto type = vaultItemTypeFromRawValue(key)) {
            folders[*type] = pathsOf(paths, "folders." + std::string(key));
        }
    }
    return folders;
}

VaultFolderMap readFolders(const Json& object) {
    if (json::isAbsent(object, "folders")) {
        throw json::JsonError("folders", "missing");
    }
    const Json& value = object.at("folders");
    // The pair form is tried first. An object is not an array, so it throws at once and is then
    // read by its keys.
    try {
        return readAlternatingFolders(value);
    } catch (const json::JsonError&) {
        // Older writers keyed the lists by kind; that form is read too.
        return readKeyedFolders(value);
    }
}

constexpr std::string_view savedAtKey = "savedAt";
constexpr std::string_view foldersKey = "folders";

// The members of the whole document in the order the file lists them: the
// time, the kinds' lists in the kinds' order, the folders.
std::vector<std::string_view> memberOrder() {
    // toJsonText lists the same members in the same order on its own, so a new member has to be
    // added in both places, and in the branches of SplicedText::parts.
    std::vector<std::string_view> names{savedAtKey};
    for (const auto& kind : vaultItemKinds) {
        names.push_back(kind.listKey);
    }
    names.push_back(foldersKey);
    return names;
}

} // namespace

// Building the VaultEnvironmentTagList brings the tags into their normal form; vaultCommon turns
// the result back into the vault's own type.
Snapshot::Common Snapshot::Common::make(const VaultItemCommon& c) {
    return {.folderPath = c.folderPath,
            .createdAt = c.createdAt,
            .modifiedAt = c.modifiedAt,
            .isFavorite = c.isFavorite,
            .isCliEnabled = c.isCliEnabled,
            .isScraped = c.isScraped,
            .scrapeMachineName = c.scrapeMachineName,
            .scrapeMachineId = c.scrapeMachineId,
            .environments = VaultEnvironmentTagList(c.environments)};
}

Snapshot::Common Snapshot::Common::fromJson(const Json& object) {
    Common common;
    record_fields::read(object, common, snapshotCommonFields);
    return common;
}

void Snapshot::Common::writeJson(Json& object) const {
    record_fields::put(object, *this, snapshotCommonFields);
}

Snapshot::Password Snapshot::Password::make(const PasswordMetadata& m) {
    return recordOf<VaultItemType::password>(m);
}

Snapshot::APIKey Snapshot::APIKey::make(const APIKeyMetadata& m) {
    return recordOf<VaultItemType::apiKey>(m);
}

Snapshot::Certificate Snapshot::Certificate::make(const CertificateMetadata& m) {
    return recordOf<VaultItemType::certificate>(m);
}

Snapshot::Note Snapshot::Note::make(const SecureNoteMetadata& m) {
    return recordOf<VaultItemType::secureNote>(m);
}

Snapshot::SSHKey Snapshot::SSHKey::make(const SSHKeyMetadata& m) {
    return recordOf<VaultItemType::sshKey>(m);
}

namespace {

VaultItemCommon vaultCommon(const Snapshot::Common& c) {
    return {.folderPath = c.folderPath,
            .createdAt = c.createdAt,
            .modifiedAt = c.modifiedAt,
            .isFavorite = c.isFavorite,
            .isCliEnabled = c.isCliEnabled,
            .isScraped = c.isScraped,
            .scrapeMachineName = c.scrapeMachineName,
            .scrapeMachineId = c.scrapeMachineId,
            .environments = c.environments.value()};
}

// The keychain's records, then the snapshot's whose identifier is not seen
// yet; a record from the snapshot has what the snapshot keeps, nothing more.
template <VaultItemType Type>
std::vector<MetadataOf<Type>> withSnapshotGaps(std::vector<MetadataOf<Type>> keychain,
                                               const std::vector<RecordOf<Type>>* snapshot) {
    using Metadata = MetadataOf<Type>;
    // Identifiers the keychain already gave. Its records therefore win over the snapshot's,
    // however the other fields differ.
    std::set<platform::Uuid> seen;
    for (const auto& record : keychain) {
        seen.insert(record.id());
    }
    // A null snapshot returns the keychain list unchanged.
    if (snapshot) {
        for (const auto& record : *snapshot) {
            // The insertion also guards against repeats within the snapshot: keychain A, B with
            // snapshot B, C, C gives A, B, C.
            if (seen.insert(record.id).second) {
                typename Metadata::Aggregate fields;
                record_fields::copyShared<vaultRecordFields<Type, VaultRecordForm::storedMetadata>(),
                                          snapshotFields<Type>()>(fields, record);
                fields.common = vaultCommon(record.common);
                keychain.push_back(Metadata(record.id, std::move(fields)));
            }
        }
    }
    return keychain;
}

} // namespace

std::vector<PasswordMetadata> Snapshot::passwordSummaries(std::vector<PasswordMetadata> keychain,
                                                          const std::vector<Password>* snapshot) {
    return withSnapshotGaps<VaultItemType::password>(std::move(keychain), snapshot);
}

std::vector<APIKeyMetadata> Snapshot::apiKeySummaries(std::vector<APIKeyMetadata> keychain,
                                                      const std::vector<APIKey>* snapshot) {
    return withSnapshotGaps<VaultItemType::apiKey>(std::move(keychain), snapshot);
}

Snapshot Snapshot::make(Date savedAt, const std::vector<PasswordMetadata>& passwords,
                        const std::vector<APIKeyMetadata>& apiKeys,
                        const std::vector<CertificateMetadata>& certificates,
                        const std::vector<SecureNoteMetadata>& notes,
                        const std::vector<SSHKeyMetadata>& sshKeys, const VaultFolderMap& folders) {
    Snapshot snapshot{savedAt, {}, {}, {}, {}, {}, folders};
    // Must follow the kinds' order, since the index below picks both the source list here and the
    // target list in the snapshot.
    const auto given = std::tie(passwords, apiKeys, certificates, notes, sshKeys);
    forEachVaultItemType([&]<VaultItemType Type>() {
        const auto& metadata = std::get<vaultKindIndex(Type)>(given);
        auto& records = std::get<vaultKindIndex(Type)>(snapshot.lists());
        records.reserve(metadata.size());
        for (const auto& m : metadata) {
            records.push_back(recordOf<Type>(m));
        }
    });
    return snapshot;
}

// Builds the whole document as a Json value, encoding every record anew; no texts are kept between
// calls.
Json Snapshot::toJson() const {
    Json object = Json::object();
    object[savedAtKey] = json::iso8601Value(savedAt);
    forEachVaultItemType([&]<VaultItemType Type>() {
        object[vaultItemKind(Type).listKey] = arrayOf<Type>(std::get<vaultKindIndex(Type)>(lists()));
    });
    object[foldersKey] = foldersValue(folders);
    return object;
}

namespace {

// One kind's keeper of texts, by the kind's index.
template <template <class> class Keeper, class Indices>
struct KindTuple;
// Expands the indices into one keeper type per kind, each holding that kind's snapshot record.
template <template <class> class Keeper, std::size_t... Index>
struct KindTuple<Keeper, std::index_sequence<Index...>> {
    using Type = std::tuple<Keeper<RecordOf<allVaultItemTypes[Index]>>...>;
};
// The position in this tuple equals vaultKindIndex, so std::get with the kind's index finds its
// keeper.
template <template <class> class Keeper>
using PerKind = typename KindTuple<Keeper, std::make_index_sequence<allVaultItemTypes.size()>>::Type;

} // namespace

struct Snapshot::RecordTexts::Kinds {
    PerKind<RecordArrayText> texts;
};

Snapshot::RecordTexts::RecordTexts() : kinds_(std::make_unique<Kinds>()) {}
// Defined here, where Kinds is complete, because unique_ptr needs the full type to delete it.
Snapshot::RecordTexts::~RecordTexts() = default;

std::string Snapshot::toJsonText(RecordTexts& texts) const {
    const auto idOf = [](const auto& record) -> const platform::Uuid& { return record.id; };
    // Each part is made first so that the document is allocated once.
    std::vector<std::pair<std::string_view, std::string>> members;
    members.emplace_back(savedAtKey, json::dump(json::iso8601Value(savedAt)));
    forEachVaultItemType([&]<VaultItemType Type>() {
        const auto encode = [](const RecordOf<Type>& record) { return recordText<Type>(record); };
        members.emplace_back(vaultItemKind(Type).listKey,
                             std::get<vaultKindIndex(Type)>(texts.kinds_->texts)
                                 .text(std::get<vaultKindIndex(Type)>(lists()), idOf, encode));
    });
    members.emplace_back(foldersKey, json::dump(foldersValue(folders)));
    // Two bytes for the braces, then four per member for two quotes, a colon and a comma. The
    // first member has no comma, so the reserve is one byte larger than the text.
    std::size_t size = 2;
    for (const auto& [name, value] : members) {
        size += name.size() + value.size() + 4;
    }
    std::string out;
    out.reserve(size);
    out += "{";
    for (const auto& [name, value] : members) {
        if (out.size() > 1) {
            out += ",";
        }
        out += "\"";
        out += name;
        out += "\":";
        // Remembers where the time's value lies in the returned text, as a start offset and an end
        // offset one past its last byte. It must be taken before the value is appended, and
        // describes the latest text made with these RecordTexts.
        if (name == savedAtKey) {
            texts.savedAtRange_ = {out.size(), out.size() + value.size()};
        }
        out += value;
    }
    out += "}";
    return out;
}

namespace {

// One kind's records as pieces of the array's text in list order, each
// beside the record it was made from; a piece holds its own text only until
// the array has it.
template <class Record>
class PieceList {
public:
    // Brings pieces and array text in line with the list. Given a set of changed identifiers it
    // tries to splice; with null, or when the splice gives nothing, it compares every record.
    template <VaultItemType Type>
    void update(const std::vector<MetadataOf<Type>>& list,
                const std::unordered_set<platform::Uuid>* changed) {
        const auto idAt = [&](std::size_t index) -> const platform::Uuid& { return pieces_[index].id; };
        // A piece's text lives in the array's text once it is written there;
        // a piece asked again (one that stands between changed ones) has its
        // text made again from its record.
        const auto textAt = [&](std::size_t index) -> const std::string& {
            auto& piece = pieces_[index];
            // Empty can stand for "not kept", because a record's text has at least its two braces.
            if (piece.text.empty()) {
                piece.text = recordText<Type>(*piece.record);
            }
            return piece.text;
        };
        if (changed != nullptr) {
            // The array's length before the splice, needed below to bound the kept runs; it has to
            // be read before array_ changes.
            const std::size_t old = array_.size();
            if (const auto extent = splice<Type>(list, *changed)) {
                const std::size_t count = pieces_.size();
                // A piece the change does not name keeps the bytes the
                // array holds for it, wherever the splice moves it.
                const ChangedIdentifiers named(*changed);
                // Takes the new count and the kept runs, and asks for texts through textAt, so it
                // must run after pieces_ is in its new order and before the texts are dropped.
                array_.splice(count, *extent, idAt, textAt,
                              [&](std::size_t index) { return !named.contains(pieces_[index].id); });
                // Only the pieces between the runs the splice kept were
                // made or asked for their text: a walk of the others would
                // cost a cache miss per item of a long list.
                const std::size_t head = std::min({extent->head, count, old});
                // The bounds stop head and tail from overlapping in a short list. With five pieces
                // before and after and only index 2 changed, head and tail are both 2, and the
                // texts from 2 up to 3 are dropped.
                const std::size_t tail = std::min({extent->tail, count - head, old - head});
                dropTexts(head, count - tail);
                return;
            }
        }
        // Reached without a change set or after a splice that gave no extent. The flags tell the
        // array which pieces need their text written again.
        const auto remade = rebuild<Type>(list);
        array_.update(pieces_.size(), idAt, textAt, [&](std::size_t index) { return remade[index] != 0; });
        dropTexts(0, pieces_.size());
    }

    std::string_view text() const noexcept { return array_.text(); }
    std::uint64_t revision() const noexcept { return array_.revision(); }

private:
    void dropTexts(std::size_t from, std::size_t to) noexcept {
        for (std::size_t index = from; index < to; ++index) {
            if (auto& text = pieces_[index].text; !text.empty()) {
                // Swapping with an empty string gives the buffer back, which clear need not do;
                // the array now holds these bytes.
                std::string().swap(text);
            }
        }
    }

    // The record lies apart, so that a change moving pieces along the list
    // moves little.
    struct Piece {
        // Repeated beside the record so that walks by identifier need not follow the pointer.
        platform::Uuid id;
        std::unique_ptr<const Record> record;
        std::string text;
    };

    template <VaultItemType Type>
    static Piece made(Record record) {
        // Text and identifier are taken before the record is moved into the piece; afterwards it
        // may be empty.
        auto text = recordText<Type>(record);
        const auto id = record.id;
        return {id, std::make_unique<const Record>(std::move(record)), std::move(text)};
    }

    // Every record compared with its piece's; equal ones keep their text.
    // Per record whether its text was made again.
    template <VaultItemType Type>
    std::vector<char> rebuild(const std::vector<MetadataOf<Type>>& list) {
        // Marks an old piece already moved into the new list; no real position reaches this value.
        constexpr auto taken = std::numeric_limits<std::size_t>::max();
        std::unordered_map<platform::Uuid, std::size_t> index;
        index.reserve(pieces_.size());
        for (std::size_t at = 0; at < pieces_.size(); ++at) {
            // Keeps the first piece when an identifier occurs more than once.
            index.try_emplace(pieces_[at].id, at);
        }
        std::vector<Piece> next;
        next.reserve(list.size());
        std::vector<char> remade;
        remade.reserve(list.size());
        // The pieces whose text is made after the walk, spread over the
        // cores: an import brings thousands at once.
        std::vector<std::size_t> unwritten;
        for (const auto& metadata : list) {
            auto record = recordOf<Type>(metadata);
            // The taken test must come before the comparison, since it guards the index into
            // pieces_. The piece of a taken position has also given up its record.
            const auto found = index.find(record.id);
            // A second record of one identifier gets a text of its own.
            const bool same =
                found != index.end() && found->second != taken && *pieces_[found->second].record == record;
            // With one old piece A and a list holding the same A twice, the first takes over the
            // piece and the second is made anew, so the flags are 0 and 1.
            if (same) {
                next.push_back(std::move(pieces_[found->second]));
                found->second = taken;
            } else {
                const auto id = record.id;
                // Records the position before the push, which is where the new piece will stand.
                unwritten.push_back(next.size());
                next.push_back({id, std::make_unique<const Record>(std::move(record)), {}});
            }
            remade.push_back(same ? 0 : 1);
        }
        // Each call writes the text of a different piece and next no longer grows, so the calls
        // share no written state and their references stay valid.
        forEachRecordIndex(unwritten.size(), [&](std::size_t at) {
            auto& piece = next[unwritten[at]];
            piece.text = recordText<Type>(*piece.record);
        });
        pieces_ = std::move(next);
        return remade;
    }

    // Only the records named are made again; the others must stand in the
    // list in the order of their pieces, else nothing is spliced.
    template <VaultItemType Type>
    std::optional<SpliceExtent> splice(const std::vector<MetadataOf<Type>>& list,
                                       const std::unordered_set<platform::Uuid>& changed) {
        using Metadata = MetadataOf<Type>;
        // Compares identifiers alone for records the set does not name; a change missing from the
        // set would leave the old text in place.
        return spliceInOrder(
            pieces_, list, [](const Piece& piece) -> const platform::Uuid& { return piece.id; },
            [](const Metadata& metadata) -> const platform::Uuid& { return metadata.id(); },
            ChangedIdentifiers(changed),
            [](const Metadata& metadata) { return std::optional(made<Type>(recordOf<Type>(metadata))); });
    }

    std::vector<Piece> pieces_;
    SplicedArrayText array_;
};

} // namespace

struct Snapshot::SplicedText::Kinds {
    PerKind<PieceList> pieces;
    // What stands before each member's value, by the members' names: the
    // parts are views, and these live as long as the texts.
    std::vector<std::pair<std::string_view, std::string>> heads = [] {
        std::vector<std::pair<std::string_view, std::string>> names;
        for (const std::string_view name : memberOrder()) {
            names.emplace_back(name, std::string());
        }
        // The first head opens the object and the others begin with a comma, giving {"savedAt":
        // and then ,"folders": for the last. The address comparison finds the first entry.
        for (auto& [name, head] : names) {
            head = (&name == &names.front().first ? "{\"" : ",\"") + std::string(name) + "\":";
        }
        return names;
    }();
};

Snapshot::SplicedText::SplicedText() : kinds_(std::make_unique<Kinds>()) {}
Snapshot::SplicedText::~SplicedText() = default;

// Takes in one handover of the vault's lists. The earlier views from parts must not be used
// afterwards, as the texts they point into may have changed.
void Snapshot::SplicedText::update(const VaultCLIMetadataSnapshotLists& lists) {
    // Changes are told relative to the handover before; after any other
    // every record is compared.
    const bool follows = lists.since != 0 && lists.since == handover_;
    // Until every kind is brought up to date no handover is followed.
    handover_ = 0;
    forEachVaultItemType([&]<VaultItemType Type>() {
        constexpr auto index = vaultKindIndex(Type);
        std::get<index>(kinds_->pieces)
            .template update<Type>(std::get<index>(lists.lists()),
                                   follows ? lists.changed.at(index) : nullptr);
    });
    // Set only after every kind succeeded. If one throws, the number stays 0 and the next update
    // compares all records. After serial 7, lists with since 7 are followed and lists with since 6
    // are not.
    handover_ = lists.serial;

    auto folders = json::dump(foldersValue(lists.folders));
    // The count rises only when the folders' text differs, so an equal map leaves the revision
    // alone.
    if (folders != folders_) {
        folders_ = std::move(folders);
        ++foldersRevision_;
    }
    // The time is renewed on each update but not counted in revision, so an unchanged revision
    // means the same records and folders, not the same bytes.
    savedAt_ = json::dump(json::iso8601Value(lists.savedAt));
}

std::uint64_t Snapshot::SplicedText::revision() const noexcept {
    // Each count only grows, so their sum changes whenever one does.
    std::uint64_t sum = foldersRevision_;
    forEachVaultItemType(
        [&]<VaultItemType Type>() { sum += std::get<vaultKindIndex(Type)>(kinds_->pieces).revision(); });
    return sum;
}

// Gives the document as views to be joined in order, without copying the lists. They point into
// this object and hold until its next update or its end.
std::vector<std::string_view> Snapshot::SplicedText::parts() const {
    std::vector<std::string_view> parts;
    // A head and a value for each member, and one closing brace.
    parts.reserve(2 * kinds_->heads.size() + 1);
    for (const auto& entry : kinds_->heads) {
        // Named, not a structured binding: clang 14 lets no lambda capture
        // one.
        const auto& name = entry.first;
        parts.push_back(entry.second);
        // Each name has to match one of these branches; a head without a value would break the
        // JSON.
        if (name == foldersKey) {
            parts.push_back(folders_);
        } else if (name == savedAtKey) {
            parts.push_back(savedAt_);
        } else {
            forEachVaultItemType([&]<VaultItemType Type>() {
                // Finds the kind by its list key, since the heads carry names and not indices.
                if (vaultItemKind(Type).listKey == name) {
                    parts.push_back(std::get<vaultKindIndex(Type)>(kinds_->pieces).text());
                }
            });
        }
    }
    parts.push_back("}");
    return parts;
}

// Reads the whole document or throws; no partly read snapshot reaches the caller.
Snapshot Snapshot::fromJson(const Json& json) {
    const Json& object = json::requireObject(json, "snapshot");
    Snapshot snapshot;
    snapshot.savedAt = json::requireISO8601Date(object, savedAtKey);
    forEachVaultItemType([&]<VaultItemType Type>() {
        const auto key = vaultItemKind(Type).listKey;
        auto& records = std::get<vaultKindIndex(Type)>(snapshot.lists());
        // A kind whose list may be missing keeps its empty list when the key is absent; for the
        // others the key is required.
        if (!vaultItemKind(Type).listMayBeMissing) {
            records = json::readArrayMember(object, key, decodeRecord<Type>);
        } else if (auto read = json::readOptionalArrayMember(object, key, decodeRecord<Type>)) {
            records = std::move(*read);
        }
    });
    // Required, in either the pair form or the keyed form.
    snapshot.folders = readFolders(object);
    return snapshot;
}

} // namespace quorvel
