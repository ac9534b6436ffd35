/*
 * Keeps lists of vault records and deletion tombstones as JSON arrays in the keychain, one key per
 * list, and reads a list as the union of the copies the keychain holds. The visible lists are the
 * records minus those a tombstone hides. Reads go through a cache checked against the keychain's
 * change stamp and versions; changes run under lock_, take the cached list out, merge, write, and
 * keep the result as the next read's answer. Serial numbers name the lists kept, so that later
 * steps can tell whether a list, a decoding or a write still belongs to the state they know. Three
 * mutexes guard the memory state: cacheMutex_ the lists and last writes, textsMutex_ the encoded
 * texts, decodedMutex_ the decoded copies.
 */
#include "KeysteadData/Vault/VaultMetadataStore.hpp"

#include "KeysteadData/Metadata/DecodedArrayText.hpp"
#include "KeysteadData/Metadata/RecordArrayText.hpp"
#include "KeysteadData/Metadata/RecordsOverCores.hpp"
#include "KeysteadData/Metadata/SplicedList.hpp"
#include "KeysteadData/Vault/VaultKeychainStore.hpp"
#include "KeysteadData/Vault/VaultListOrdering.hpp"

#include "KeysteadCore/Records/Tombstones.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Text/Text.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace quorvel {

namespace json = platform::json;
using json::Json;
using platform::Date;
using platform::Uuid;

namespace {

// Picks the branch in the templates below by the presence of a deletedAt member. A record type
// that gained a member of that name would be sorted, dated and cached as a tombstone.
template <class T>
concept IsTombstone = requires(const T& value) {
    value.deletedAt;
};

// Only the pointer's type matters: the compiler deduces Type from it, so a null pointer will do
// and no tombstone has to be made.
template <VaultItemType Type>
constexpr VaultItemType kindOfTombstone(const VaultDeletionTombstone<Type>*) {
    return Type;
}
// The kind a tombstone type belongs to.
template <class Tombstone>
constexpr VaultItemType kindOf = kindOfTombstone(static_cast<const Tombstone*>(nullptr));

// Tombstones carry the identifier as a member and records answer by a call; with this the merging
// and text coding treat both alike.
template <class T>
const Uuid& idOf(const T& element) {
    if constexpr (IsTombstone<T>) {
        return element.id;
    } else {
        return element.id();
    }
}

// The date that decides between two elements with the same identifier: the deletion for a
// tombstone, the last modification for a record.
template <class T>
Date dateOf(const T& element) {
    if constexpr (IsTombstone<T>) {
        return element.deletedAt;
    } else {
        return element.common.modifiedAt;
    }
}

// Record order: by name; tombstone order: by deletion date.
template <class T>
bool comesBefore(const T& a, const T& b) {
    // Equal dates or labels put neither element first, so a stable sort leaves them in the order
    // they came.
    if constexpr (IsTombstone<T>) {
        return a.deletedAt < b.deletedAt;
    } else {
        return platform::text::localizedCaseInsensitiveCompare(vaultItemLabel(a), vaultItemLabel(b)) < 0;
    }
}

// Up to this many records are put into the stored list one by one; more are
// merged and sorted at once.
constexpr std::size_t kRecordsInsertedOneByOne = 8;

// The union by identifier as mergeByID makes it with the incoming record
// winning a tie, for a few records and a list already in record order:
// each record goes where the stable sort would put it, and nothing else
// moves.
template <class Record>
std::vector<Record> mergeFewInto(const std::vector<Record>& incoming, std::vector<Record> existing) {
    // A linear search per record is cheap here, as the callers come this way with at most
    // kRecordsInsertedOneByOne records. A second incoming record with the same identifier finds
    // the one just put in.
    for (const auto& record : incoming) {
        const auto found = std::ranges::find_if(
            existing, [&](const Record& held) { return sameIdentifier(held.id(), record.id()); });
        if (found == existing.end()) {
            VaultListOrdering::insertInItemOrder(existing, record);
            continue;
        }
        // Only a strictly later held record stays. Held at 10:01 against incoming 10:00 is kept;
        // held at 10:00 against incoming 10:00 is replaced.
        if (found->common.modifiedAt > record.common.modifiedAt) {
            continue;
        }
        // The new record may carry another label, so it cannot simply take over the old one's
        // place.
        VaultListOrdering::replaceInItemOrder(existing, static_cast<std::size_t>(found - existing.begin()),
                                              record);
    }
    return existing;
}

// One stored copy as it lies, each identifier once: a repeated record
// keeps the first one's place and the later `modifiedAt`, the first on a
// tie, as mergeByID would choose.
template <class Record>
std::vector<Record> inStoredOrder(std::vector<Record> decoded) {
    std::vector<Record> unique;
    unique.reserve(decoded.size());
    // Maps an identifier to its position in `unique`. Records A dated 5, B dated 3 and A dated 7
    // come out as A dated 7, then B.
    std::unordered_map<Uuid, std::size_t> index;
    for (auto& record : decoded) {
        // unique.size() is the position the record gets if it is new. For a known identifier
        // try_emplace changes nothing and `found` gives the earlier position.
        const auto [found, inserted] = index.try_emplace(record.id(), unique.size());
        if (inserted) {
            unique.push_back(std::move(record));
        } else if (record.common.modifiedAt > unique[found->second].common.modifiedAt) {
            unique[found->second] = std::move(record);
        }
    }
    return unique;
}

// The elements as a read gives them back once stored (dates keep whole
// seconds, texts their normal form), so that a list kept after a write is
// the list a read would decode; none when an element cannot be stored.
// An import brings thousands, each coded on its own.
template <class Elements, class Element = typename Elements::value_type>
std::optional<std::vector<Element>> asStoredRecords(const Elements& elements) {
    try {
        // Each index fills its own slot, so the result keeps the input's order whatever order the
        // indices run in. The optional spares Element a default constructor.
        std::vector<std::optional<Element>> each(elements.size());
        forEachRecordIndex(elements.size(), [&](std::size_t index) {
            // Coding and decoding again is what gives an element its stored form, so both
            // directions have to succeed for it.
            each[index].emplace(Element::fromJson(elements[index].toJson()));
        });
        std::vector<Element> stored;
        stored.reserve(elements.size());
        for (auto& element : each) {
            // Each slot is filled once the loop above has returned without an exception, so the
            // dereference needs no check.
            stored.push_back(std::move(*element));
        }
        return stored;
    } catch (const json::JsonError&) {
        // Only coding errors end up here; one such element turns the whole list down, and the
        // callers then write without keeping the list. Other exceptions pass through.
        return std::nullopt;
    }
}

// The identifiers a change brings: past the list this store wrote last,
// only their elements can differ.
template <class Element>
std::unordered_set<Uuid> changedIDs(const std::vector<Element>& elements) {
    // A set, so an identifier that comes twice is named once.
    std::unordered_set<Uuid> ids;
    for (const auto& element : elements) {
        ids.insert(idOf(element));
    }
    return ids;
}

} // namespace

VaultMetadataStore::VaultMetadataStore(VaultMetadataKeychainStoring& keychain,
                                       const LegacyICloudSyncReconciler& reconciler,
                                       std::optional<std::filesystem::path> documentsDirectoryOverride,
                                       std::filesystem::path lockFile)
    : keychain_(keychain), reconciler_(reconciler),
      documentsDirectoryOverride_(std::move(documentsDirectoryOverride)),
      lock_(std::move(lockFile), reconciler.lockFile()) {}

// Failures pass through as they were thrown; the loading methods go through readCandidatesForLoad
// instead, which turns them into MetadataLoadError.
std::vector<KeychainDataCandidate> VaultMetadataStore::readKeychainCandidates(const std::string& key) {
    return keychain_.readKeychainCandidates(key);
}

void VaultMetadataStore::writeKeychainValue(std::span<const std::uint8_t> data, const std::string& key) {
    lock_.run([&] {
        keychain_.writeKeychainValue(data, key);
        // The bytes come from the caller and were not decoded here, so there is no list to keep in
        // place of the old one.
        forget(key);
    });
}

// Used by both list reads, so that their callers meet one error type for a failed keychain read
// and for a failed decoding.
std::vector<KeychainDataCandidate> VaultMetadataStore::readCandidatesForLoad(const std::string& key) {
    try {
        return keychain_.readKeychainCandidates(key);
    } catch (...) {
        // fromCurrentException takes the exception being handled, so it must be called inside the
        // handler.
        throw MetadataLoadError::fromCurrentException();
    }
}

// MARK: coding and merging

template <class Element>
std::string VaultMetadataStore::encodeList(const std::vector<Element>& elements) {
    // An empty list is coded as an empty array, which decodeList reads back as an empty list.
    Json array = Json::array();
    for (const auto& element : elements) {
        array.push_back(element.toJson());
    }
    return json::dump(array);
}

// Turns a text that does not parse, one that is not an array and an element that cannot be read
// into the same decodeFailed error. Neither list read catches it, so a copy that cannot be decoded
// fails the read rather than dropping out of the merge.
template <class Element>
std::vector<Element> VaultMetadataStore::decodeList(const platform::SecretBytes& bytes) {
    try {
        const Json document = json::parse(bytes.view());
        if (!document.is_array()) {
            // Thrown to reach the handler below, so that this case is reported like the parser's
            // own errors.
            throw json::JsonError("document", "expected an array");
        }
        return json::readElements(document, "", Element::fromJson);
    } catch (const json::JsonError& error) {
        throw MetadataLoadError::decodeFailed(error.what());
    }
}

// The union by identifier: `existing` is laid down first, then `incoming` replaces or adds by
// date, and the result is sorted. Loads pass true for keepExistingOnTie, so the copy read first
// wins a tie; writes pass false, so the change being made wins it.
template <class Element>
std::vector<Element> VaultMetadataStore::mergeByID(std::vector<Element> incoming,
                                                   std::vector<Element> existing, bool keepExistingOnTie) {
    std::vector<Element> merged;
    merged.reserve(existing.size() + incoming.size());
    // Holds positions rather than pointers or iterators; an element is replaced in place, so its
    // position stays right until the sort, after which the map is no longer used.
    std::unordered_map<Uuid, std::size_t> index;
    index.reserve(existing.size() + incoming.size());
    for (auto& element : existing) {
        const auto [found, inserted] = index.try_emplace(idOf(element), merged.size());
        if (inserted) {
            merged.push_back(std::move(element));
        } else {
            // Within `existing` itself the last of several elements with one identifier takes the
            // first one's place, without a look at the dates. The lists this store reads hold each
            // identifier once.
            merged[found->second] = std::move(element);
        }
    }
    for (auto& element : incoming) {
        const auto [found, inserted] = index.try_emplace(idOf(element), merged.size());
        if (inserted) {
            merged.push_back(std::move(element));
            continue;
        }
        const Date held = dateOf(merged[found->second]);
        const Date offered = dateOf(element);
        // With both dates at 12:00 the held element stays when keepExistingOnTie is true and gives
        // way when it is false. A later date wins in either case.
        if (held > offered || (keepExistingOnTie && held == offered)) {
            continue;
        }
        merged[found->second] = std::move(element);
    }
    if constexpr (IsTombstone<Element>) {
        // Oldest deletion first. Being stable, the sort leaves tombstones of the same date in the
        // order they were merged.
        std::ranges::stable_sort(merged,
                                 [](const Element& a, const Element& b) { return comesBefore(a, b); });
    } else {
        VaultListOrdering::sortInItemOrder(merged);
    }
    return merged;
}

// MARK: decoded lists kept

template <class Element>
std::shared_ptr<VaultMetadataStore::ListRead<Element>>
VaultMetadataStore::makeRead(std::vector<Element> merged, bool needsWriteBack) {
    // One counter for each element type, as each instantiation has its own static, and shared by
    // the stores of the process. Serials are therefore compared only between lists of one type.
    // The first is 1, which leaves 0 free to mean that no list is kept.
    static std::atomic<std::uint64_t> serials{0};
    auto read = std::make_shared<ListRead<Element>>(
        ListRead<Element>{std::move(merged), needsWriteBack, {}, false, ++serials});
    if constexpr (IsTombstone<Element>) {
        // Worked out once per read, so that the visibility checks need no pass over the
        // tombstones. For records the map stays empty.
        read->latestDeletions = latestDeletionDates(read->merged);
    }
    return read;
}

template <class Element, class Read>
std::shared_ptr<const VaultMetadataStore::ListRead<Element>>
VaultMetadataStore::readThroughCache(const std::string& key, const Read& read) {
    // The stamp before the versions, and the versions before the data: a
    // commit while they are read shows as another stamp at the next look,
    // and data read after the versions is at least as new, so a list kept
    // under them is never newer than what they name.
    const auto stamp = keychain_.changeStamp();
    // The quickest way: an entry confirmed under this very stamp is returned without asking for
    // the versions. Without a stamp the versions have to decide.
    if (stamp) {
        const std::lock_guard lock(cacheMutex_);
        if (const auto found = cache_.find(key);
            found != cache_.end() && found->second.confirmedAt == stamp) {
            return std::static_pointer_cast<const ListRead<Element>>(found->second.read);
        }
    }
    const auto versions = keychain_.readKeychainVersions(key);
    if (versions) {
        const std::lock_guard lock(cacheMutex_);
        if (const auto found = cache_.find(key);
            found != cache_.end() && found->second.versions == *versions) {
            // The stamp moved on but this key's versions did not, so the change was elsewhere.
            // Noting the new stamp lets the next look stop at the first check.
            found->second.confirmedAt = stamp;
            return std::static_pointer_cast<const ListRead<Element>>(found->second.read);
        }
    }
    // Runs with cacheMutex_ free, because decoding a record list takes that mutex itself in
    // keptRead. Two threads may therefore both read the same key; the later one to finish leaves
    // its entry.
    std::shared_ptr<ListRead<Element>> fresh = read();
    const std::lock_guard lock(cacheMutex_);
    if (versions) {
        cache_[key] = {*versions, fresh, fresh->serial, stamp};
    } else {
        // Without versions nothing could tell later whether the list is still current, so the
        // caller gets it but the cache does not.
        cache_.erase(key);
    }
    return fresh;
}

// Writes the list and puts it into the cache as if it had just been read. The elements must
// already be in stored form, or the kept list would differ from what a read decodes. Returns the
// new serial, or 0 when the list was not kept. `changed` may be null, which makes no claim about
// which elements differ from the last text.
template <class Element>
std::uint64_t VaultMetadataStore::writeAndKeep(std::vector<Element> elements, const char* key,
                                               const std::unordered_set<Uuid>* changed, KeptAs keptAs,
                                               bool inItemOrder) {
    encodeForWrite(elements, key, changed,
                   [&](std::string_view text, const platform::KeychainDataChange& change) {
                       keychain_.writeKeychainChange(platform::crypto::bytesOf(text), key, change);
                   });
    // A read merges every copy; the list written stands for that merge only
    // when the local copy is the one copy there is.
    auto versions = keychain_.readKeychainVersions(key);
    // Versions that cannot be read rule out keeping the list as well. The write has been made
    // either way; the next read simply decodes.
    if (!versions || !isOnlyLocalCopy(*versions)) {
        forget(key);
        return 0;
    }
    auto kept = makeRead(std::move(elements), false);
    // Tells the next change that this list matches the text written last, so that it may name the
    // changed identifiers and have the rest of the text reused.
    kept->asWritten = true;
    kept->kept = std::move(keptAs);
    kept->inItemOrder = inItemOrder;
    // Taken before `kept` is moved into the cache entry.
    const auto serial = kept->serial;
    const std::lock_guard lock(cacheMutex_);
    // The stamp is left empty, so the first look after the write compares versions and then fills
    // it in.
    cache_[key] = {std::move(*versions), std::move(kept), serial, {}};
    return serial;
}

template <class Element, class Write>
void VaultMetadataStore::encodeForWrite(const std::vector<Element>& elements, const std::string& key,
                                        const std::unordered_set<Uuid>* changed, const Write& write) {
    // Held through the write as well: `text` and `last` refer into the kept texts, and another
    // coding for the same key would change them under the writer.
    const std::lock_guard lock(textsMutex_);
    auto& texts = textsOf<Element>(key);
    const auto& text = texts.text(
        elements, [](const Element& element) -> const Uuid& { return idOf(element); },
        [](const Element& element) { return element.toJson(); }, changed);
    // Asked for after text(), since it describes the change that call made to the text.
    const auto* last = texts.lastChange();
    write(text, platform::KeychainDataChange{
                    .before = last->before, .after = last->after, .front = last->front, .back = last->back});
}

template <class Element>
RecordArrayText<Element>& VaultMetadataStore::textsOf(const std::string& key) {
    // One slot per key, made on first use; operator[] adds the empty one. The caller holds
    // textsMutex_.
    auto& slot = texts_[key];
    if (!slot) {
        slot = std::make_shared<RecordArrayText<Element>>();
    }
    // The slot has lost its type, so the cast is right only as long as a key is used with one
    // Element type.
    return *std::static_pointer_cast<RecordArrayText<Element>>(slot);
}

template <class Element>
void VaultMetadataStore::offerTexts(std::span<const Element> stored, const std::string& key) {
    // Works on the same texts as encodeForWrite, so elements offered here ahead of a write are
    // known when that write codes the list.
    const std::lock_guard lock(textsMutex_);
    textsOf<Element>(key).offer(
        stored, [](const Element& element) -> const Uuid& { return idOf(element); },
        [](const Element& element) { return element.toJson(); });
}

// Empties the cache entry and gives the list to the caller for changing, moved when possible and
// copied otherwise. Callers move their own pointer in, as a second hold would force the copy.
template <class Element>
std::vector<Element> VaultMetadataStore::takeForChange(const std::string& key,
                                                       std::shared_ptr<const ListRead<Element>> read,
                                                       bool* asWritten) {
    // Before the count is looked at: the cache's own hold has to be gone, and no other thread may
    // find the entry between the look and the move.
    forget(key);
    if (asWritten != nullptr) {
        *asWritten = read->asWritten;
    }
    // With the entry gone nobody can take another hold of the list, so a
    // sole hold may have it.
    if (read.use_count() == 1) {
        // Casting const away is allowed because makeRead creates the object non-const.
        return std::move(std::const_pointer_cast<ListRead<Element>>(read)->merged);
    }
    // Someone else still reads the list, for instance a caller keeping the result of
    // sharedVisible, whose pointer shares ownership of the whole read.
    return read->merged;
}

// Gives what the cache holds without asking whether it is still current. That suits decodeReusing,
// which compares serials before it uses any of the records.
template <class Element>
std::shared_ptr<const VaultMetadataStore::ListRead<Element>>
VaultMetadataStore::keptRead(const std::string& key) {
    const std::lock_guard lock(cacheMutex_);
    const auto found = cache_.find(key);
    return found == cache_.end() ? nullptr
                                 : std::static_pointer_cast<const ListRead<Element>>(found->second.read);
}

void VaultMetadataStore::forget(const std::string& key) {
    const std::lock_guard lock(cacheMutex_);
    cache_.erase(key);
}

// Does not read the keychain: 0 says that no list is kept under the key, not that the stored list
// is empty.
std::uint64_t VaultMetadataStore::keptSerial(const std::string& key) {
    const std::lock_guard lock(cacheMutex_);
    const auto found = cache_.find(key);
    return found == cache_.end() ? 0 : found->second.serial;
}

// Remembers one write per kind, the last one. Callers pass an empty LastWrite when they cannot
// name the states before and after.
void VaultMetadataStore::noteLastWrite(VaultItemType type, LastWrite write) {
    const std::lock_guard lock(cacheMutex_);
    if (write.before && write.after) {
        lastWrites_[type] = std::move(write);
    } else {
        // The earlier note goes too, since it leads to a state that this write has already left
        // behind.
        lastWrites_.erase(type);
    }
}

// Combines each secret prefix of the matching kind with each identifier: two prefixes and three
// items give six keys. A metadataKey that no kind has gives an empty set.
std::set<std::string> VaultMetadataStore::secretKeysForItems(const std::string& metadataKey,
                                                             const std::vector<Uuid>& ids) {
    using Secrets = VaultKeychainStore;
    std::vector<std::string_view> prefixes;
    for (const auto& kind : vaultItemKinds) {
        if (kind.metadataKey == metadataKey) {
            for (const auto& part : kind.secretParts) {
                prefixes.push_back(part.prefix);
            }
        }
    }
    std::set<std::string> keys;
    for (const auto& id : ids) {
        for (const auto prefix : prefixes) {
            keys.insert(Secrets::secretKey(prefix, id));
        }
    }
    return keys;
}

// MARK: loading lists

template <class Record, class Use>
void VaultMetadataStore::decodeReusing(const std::string& key, std::size_t copy,
                                       const platform::SecretBytes& bytes, const ListRead<Record>* kept,
                                       const Use& use, std::uint64_t* decoding) {
    // Copies are told apart by their place among the candidates, so the second copy of a list has
    // the key, a line break and 1 as its slot name.
    const auto slotName = key + '\n' + std::to_string(copy);
    // Taken out while it decodes, so that no lock is held meanwhile; a
    // concurrent read of the same copy decodes it whole.
    DecodedCopy slot;
    {
        const std::lock_guard lock(decodedMutex_);
        if (const auto found = decoded_.find(slotName); found != decoded_.end()) {
            slot = std::move(found->second);
            decoded_.erase(found);
        }
    }
    // True on the first decoding of this copy, after a failed one, and while another thread has
    // the slot out.
    if (!slot.decoded) {
        slot.decoded = std::make_shared<DecodedArrayText<Record>>();
    }
    auto& decoded = *std::static_pointer_cast<DecodedArrayText<Record>>(slot.decoded);
    // The kept read's records are the last decoding's only when that read
    // was made from it alone and nothing has replaced it since.
    const std::vector<Record>* last =
        kept != nullptr && slot.keptAs != 0 && slot.keptAs == kept->serial ? &kept->merged : nullptr;
    // On a failure the slot is left out: nothing of it is worth keeping.
    use(decoded.decode(
        bytes, last, [](const platform::SecretBytes& whole) { return decodeList<Record>(whole); },
        [](std::string_view text) { return Record::fromJson(json::parse(text)); }));
    // No read has been made from this decoding yet. noteDecodingKept sets the serial once there is
    // one; until then the next decoding gets no earlier records to reuse.
    slot.keptAs = 0;
    const std::lock_guard lock(decodedMutex_);
    // A fresh number for every decoding, by which noteDecodingKept recognises the slot again even
    // if another thread has put its own there.
    slot.decoding = ++decodings_;
    *decoding = slot.decoding;
    decoded_[slotName] = std::move(slot);
}

void VaultMetadataStore::noteDecodingKept(const std::string& key, std::size_t copy, std::uint64_t decoding,
                                          std::uint64_t serial) {
    const std::lock_guard lock(decodedMutex_);
    // Only that very decoding's: another read of the copy may have decoded
    // it again since.
    if (const auto found = decoded_.find(key + '\n' + std::to_string(copy));
        found != decoded_.end() && found->second.decoding == decoding) {
        // From here on the next decoding of this copy may reuse the records of that read, as long
        // as the cache still holds it.
        found->second.keptAs = serial;
    }
}

template <class Record>
std::vector<Record> VaultMetadataStore::loadMetadataList(const std::string& key) {
    // A copy of the merged list, including records that a tombstone hides; loadVisible is the one
    // that takes those out.
    return readMetadataList<Record>(key)->merged;
}

template <class Record>
std::shared_ptr<const VaultMetadataStore::ListRead<Record>>
VaultMetadataStore::readMetadataList(const std::string& key) {
    // Runs when the cache has no current list. It decodes each copy that has data, combines them,
    // and makes the read with what later steps want to know about it: its order, whether the local
    // copy is missing, and which decoding it came from.
    const auto decode = [&] {
        std::vector<Record> merged;
        const auto candidates = readCandidatesForLoad(key);
        // Counted before the loop, because the first copy must already be treated differently when
        // a second one follows.
        const auto copies = std::ranges::count_if(
            candidates, [](const KeychainDataCandidate& candidate) { return candidate.data.has_value(); });
        // Held while the copies decode: the records of its list serve again,
        // and no change can take that list away meanwhile.
        const auto kept = keptRead<Record>(key);
        std::size_t decodedCount = 0;
        std::size_t decodedCopy = 0;
        std::uint64_t decoding = 0;
        // Candidates without data are passed over but still count in `index`, so a copy keeps its
        // slot name for as long as its place stays the same.
        for (std::size_t index = 0; index < candidates.size(); ++index) {
            if (const auto& data = candidates[index].data) {
                decodeReusing<Record>(
                    key, index, *data, kept.get(),
                    [&](std::vector<Record> decoded) {
                        decodedCount = decoded.size();
                        decodedCopy = index;
                        // The order of a lone copy is the vault's manual order; only
                        // copies combined from several scopes have none of their own.
                        merged = copies == 1 ? inStoredOrder(std::move(decoded))
                                             : mergeByID(std::move(decoded), std::move(merged), true);
                    },
                    &decoding);
            }
        }
        // Copies merged by mergeByID come out sorted, and no copy at all gives an empty list, so
        // only a lone copy has to be looked at.
        const bool inItemOrder = copies != 1 || VaultListOrdering::isInItemOrder(merged);
        // The lone copy's records stand in the read place for place when none
        // repeated another.
        const bool asDecoded = copies == 1 && merged.size() == decodedCount;
        // Only a missing local copy is filled in; one that exists stays as it
        // is even when it differs from the merge.
        auto made = makeRead(std::move(merged), anyHasData(candidates) && localCopyMissing(candidates));
        made->inItemOrder = inItemOrder;
        // After a merge, or when a repeated record was dropped, places in the read no longer match
        // places in the decoded text, so the records could not be reused by position.
        if (asDecoded) {
            noteDecodingKept(key, decodedCopy, decoding, made->serial);
        }
        return made;
    };
    // Makes the read anew for the write-back, which works on `again` and not on `first`; another
    // process may have changed the list in between.
    const auto read = [&] { return *readThroughCache<Record>(key, decode); };
    const auto first = readThroughCache<Record>(key, decode);
    // The write-back is an extra: the caller gets `first` whether or not it takes place.
    if (first->needsWriteBack && !LegacyICloudSyncReconciler::failFastKeychainReads()) {
        lock_.tryWriteBack(read, [&](const ListRead<Record>& again) {
            std::vector<Uuid> ids;
            for (const auto& record : again.merged) {
                ids.push_back(record.id());
            }
            // Until their secrets have moved too, these items must still be
            // looked for in the legacy copies.
            reconciler_.markKeysUnresolved(secretKeysForItems(key, ids));
            // Written after the keys are marked, so that nobody finds the items in the local copy
            // while their secrets still count as resolved.
            keychain_.writeKeychainValue(platform::crypto::bytesOf(encodeList(again.merged)), key);
        });
    }
    return first;
}

template <class Tombstone>
std::vector<Tombstone> VaultMetadataStore::loadTombstoneList(const std::string& key) {
    return readTombstoneList<Tombstone>(key)->merged;
}

template <class Tombstone>
std::shared_ptr<const VaultMetadataStore::ListRead<Tombstone>>
VaultMetadataStore::readTombstoneList(const std::string& key) {
    // Unlike the record list, this one also asks for a write-back when a local copy exists but
    // lags behind the merge.
    const auto decode = [&] {
        std::vector<Tombstone> merged;
        bool needsWriteBack = false;
        const auto candidates = readCandidatesForLoad(key);
        // The deletion dates of the write-target copies as they lie, kept aside to be compared
        // with the merged dates.
        std::vector<std::unordered_map<Uuid, Date>> localMaps;
        for (const auto& candidate : candidates) {
            if (!candidate.data) {
                continue;
            }
            const auto decoded = decodeList<Tombstone>(*candidate.data);
            if (candidate.isWriteTarget) {
                localMaps.push_back(latestDeletionDates(decoded));
            }
            // Copied rather than moved, as `decoded` is const; on equal dates the tombstone of the
            // earlier candidate stays.
            merged = mergeByID(decoded, std::move(merged), true);
        }
        auto result = makeRead(std::move(merged), false);
        if (anyHasData(candidates)) {
            needsWriteBack =
                localCopyMissing(candidates) || std::ranges::any_of(localMaps, [&](const auto& map) {
                    // If the local copy dates the deletion of X at 5 and another copy at 8, the
                    // merge says 8, the maps differ and the list is written back. A different
                    // order alone does not count.
                    return map != result->latestDeletions;
                });
        }
        // Set only now, because the comparison needs the latestDeletions that makeRead works out.
        result->needsWriteBack = needsWriteBack;
        return result;
    };
    const auto read = [&] { return *readThroughCache<Tombstone>(key, decode); };
    const auto first = readThroughCache<Tombstone>(key, decode);
    if (first->needsWriteBack && !LegacyICloudSyncReconciler::failFastKeychainReads()) {
        lock_.tryWriteBack(read, [&](const ListRead<Tombstone>& again) {
            // The whole merge is written, so the local copy then holds the latest deletion date
            // known for each identifier.
            keychain_.writeKeychainValue(platform::crypto::bytesOf(encodeList(again.merged)), key);
        });
    }
    return first;
}

namespace {

// A deletion hides what was last modified up to and including its date. Deleted at 10:00, a record
// modified at 10:00 is hidden, and one modified at 10:01 is shown again.
template <class Record>
bool isHidden(const Record& record, const std::unordered_map<Uuid, Date>& latestDeletions) {
    const auto found = latestDeletions.find(record.id());
    return found != latestDeletions.end() && record.common.modifiedAt <= found->second;
}

template <class Record>
void eraseHidden(std::vector<Record>& records, const std::unordered_map<Uuid, Date>& latestDeletions) {
    // Saves a lookup for every record when nothing was ever deleted.
    if (latestDeletions.empty()) {
        return;
    }
    std::erase_if(records, [&](const Record& record) { return isHidden(record, latestDeletions); });
}

} // namespace

template <class Record, class Tombstone>
std::vector<Record> VaultMetadataStore::loadVisible(const char* recordKey, const char* tombstoneKey) {
    auto records = loadMetadataList<Record>(recordKey);
    // The temporary read lives until the end of this statement, which covers the whole call that
    // uses its map.
    eraseHidden(records, readTombstoneList<Tombstone>(tombstoneKey)->latestDeletions);
    return records;
}

template <class Record, class Tombstone>
std::shared_ptr<const std::vector<Record>> VaultMetadataStore::sharedVisible(const char* recordKey,
                                                                             const char* tombstoneKey) {
    // Nothing is copied in the usual case: when no record is hidden, the caller shares the cached
    // list itself.
    auto read = readMetadataList<Record>(recordKey);
    // Held: the store need not keep the read.
    const auto tombstones = readTombstoneList<Tombstone>(tombstoneKey);
    const auto& latest = tombstones->latestDeletions;
    if (latest.empty() ||
        std::ranges::none_of(read->merged, [&](const Record& record) { return isHidden(record, latest); })) {
        const auto& records = read->merged;
        // The pointer aims at the list but owns the whole read, so the list lives as long as the
        // caller holds it. The reference was taken first and stays good, because moving `read`
        // does not move the object it points to.
        return {std::move(read), &records};
    }
    // The cached list is shared and must not change, so the hidden records are taken out of a
    // copy.
    auto records = read->merged;
    eraseHidden(records, latest);
    return std::make_shared<const std::vector<Record>>(std::move(records));
}

// The first step of a change to a record list: takes the list out of the cache, drops the hidden
// records, and reports the state it started from. Callers run it inside lock_. `before`, `hiding`,
// `leaving`, `asWritten` and `inItemOrder` may each be null.
template <class Record, class Tombstone>
std::vector<Record> VaultMetadataStore::takeVisibleForChange(
    const char* recordKey, const char* tombstoneKey, bool* asWritten, VaultListStamp* before,
    std::shared_ptr<const ListRead<Tombstone>>* hiding, const std::set<Uuid>* leaving, bool* inItemOrder) {
    auto read = readMetadataList<Record>(recordKey);
    // This and the two values below are read now because `read` is moved away into takeForChange.
    const auto recordSerial = read->serial;
    if (inItemOrder != nullptr) {
        *inItemOrder = read->inItemOrder;
    }
    const auto visibleUnder = read->kept.visibleUnder;
    auto records = takeForChange(recordKey, std::move(read), asWritten);
    auto tombstones = readTombstoneList<Tombstone>(tombstoneKey);
    // Records this store wrote under these very tombstones hide nothing, and
    // under the ones before this store's last tombstone write only those it
    // dated can be hidden: a long list is not looked up record by record.
    const auto& kept = tombstones->kept;
    // Records written with visibleUnder 4 need no look while the tombstones still have serial 4.
    // If this store then writes tombstones as serial 5 that follow 4 and date X, the next branch
    // looks at X alone.
    if (visibleUnder != 0 && visibleUnder == tombstones->serial) {
        // Nothing to take out.
    } else if (visibleUnder != 0 && visibleUnder == kept.follows) {
        // Records about to be removed anyway are left out, so deleting an item right after its
        // tombstone was recorded usually leaves nothing to search for.
        std::unordered_set<Uuid> suspects;
        for (const auto& id : kept.dated) {
            if (leaving == nullptr || !leaving->contains(id)) {
                suspects.insert(id);
            }
        }
        if (!suspects.empty()) {
            const ChangedIdentifiers named(suspects);
            const auto& latest = tombstones->latestDeletions;
            std::erase_if(records, [&](const Record& record) {
                // Membership comes first, so isHidden runs just for the few named. It is still
                // needed, since a record modified after its deletion stays.
                return named.contains(record.id()) && isHidden(record, latest);
            });
        }
    } else {
        // The lists do not follow from each other in a known way, as after a read from the
        // keychain, so each record is looked up.
        eraseHidden(records, tombstones->latestDeletions);
    }
    if (before != nullptr) {
        *before = {recordSerial, tombstones->serial};
    }
    // Moved last: the serial just above is read through this pointer, which is null after the
    // move.
    if (hiding != nullptr) {
        *hiding = std::move(tombstones);
    }
    return records;
}

// MARK: writing lists

template <class Element>
void VaultMetadataStore::saveList(const std::vector<Element>& elements, const char* key) {
    // mergeRecords and recordTombstones call this from inside their own run on the same lock, so
    // lock_ has to allow being entered again.
    lock_.run([&] {
        // Writes exactly the elements given, without merging them with what is stored. The null
        // says nothing is known about which elements changed.
        encodeForWrite(elements, key, nullptr,
                       [&](std::string_view text, const platform::KeychainDataChange& change) {
                           keychain_.writeKeychainChange(platform::crypto::bytesOf(text), key, change);
                       });
        // The elements may differ from their stored form, so they are not kept; the next read
        // decodes them.
        forget(key);
    });
}

// Adds or updates records: takes the visible list, brings the new records into stored form,
// merges, writes, and notes which identifiers moved the list from one stamp to the next. Hidden
// records are dropped from the stored list on the way.
template <class Record, class Tombstone>
void VaultMetadataStore::mergeRecords(const std::vector<Record>& records, const char* recordKey,
                                      const char* tombstoneKey,
                                      std::optional<std::vector<Record>> inStoredForm) {
    lock_.run([&] {
        bool asWritten = false;
        bool inItemOrder = true;
        LastWrite write;
        std::shared_ptr<const ListRead<Tombstone>> tombstones;
        // Must come before the merge: a record hidden by a tombstone would otherwise still compete
        // by date with the incoming one.
        auto current = takeVisibleForChange<Record, Tombstone>(
            recordKey, tombstoneKey, &asWritten, &write.before, &tombstones, nullptr, &inItemOrder);
        // `records` itself is used just when the stored form could not be made; a caller's
        // inStoredForm is taken as it is.
        auto stored = inStoredForm ? std::move(inStoredForm) : asStoredRecords(records);
        if (!stored) {
            // Without the stored form the list cannot be kept, so holders of an older stamp must
            // not be led on from here.
            noteLastWrite(kindOf<Tombstone>, {});
            saveList(mergeByID(records, current, false), recordKey);
            return;
        }
        // The set only for a text spliced from the one written last: an
        // import brings thousands, and the ones followed after the write
        // are gathered into a set of their own anyway.
        std::unordered_set<Uuid> changed;
        if (asWritten) {
            changed = changedIDs(*stored);
            write.ids.assign(changed.begin(), changed.end());
        } else {
            write.ids.reserve(stored->size());
            for (const auto& record : *stored) {
                write.ids.push_back(record.id());
            }
        }
        // The records merged in may be hidden themselves; then the list
        // written is looked through on its next change.
        const auto& latest = tombstones->latestDeletions;
        // A serial here promises that nothing in the list is hidden under these tombstones.
        // `current` was cleared above, so looking through the new records is enough; 0 makes no
        // promise.
        const auto visibleUnder =
            std::ranges::none_of(*stored, [&](const Record& record) { return isHidden(record, latest); })
                ? tombstones->serial
                : 0;
        // With 8 records and a list in item order each is put in its place; with 9, or a list in
        // manual order, everything is merged and sorted again.
        const auto serial = writeAndKeep(
            // A few find their places by name only in a list ordered by it.
            inItemOrder && stored->size() <= kRecordsInsertedOneByOne
                ? mergeFewInto(*stored, std::move(current))
                : mergeByID(std::move(*stored), std::move(current), false),
            recordKey, asWritten ? &changed : nullptr, {.visibleUnder = visibleUnder});
        // Only the records were written, so the tombstones' serial is the same before and after.
        write.after = {serial, write.before.tombstones};
        noteLastWrite(kindOf<Tombstone>, std::move(write));
    });
}

// Takes the records out of the stored list and writes it, without touching the tombstones.
// Identifiers that are not in the list do no harm.
template <class Record, class Tombstone>
void VaultMetadataStore::removeRecords(const std::set<Uuid>& ids, const char* recordKey,
                                       const char* tombstoneKey) {
    lock_.run([&] {
        bool asWritten = false;
        bool inItemOrder = true;
        LastWrite write;
        // `ids` goes in as `leaving`, since whether a record is hidden does not matter when it is
        // removed just below.
        auto current = takeVisibleForChange<Record, Tombstone>(recordKey, tombstoneKey, &asWritten,
                                                               &write.before, nullptr, &ids, &inItemOrder);
        const std::unordered_set<Uuid> removing(ids.begin(), ids.end());
        const ChangedIdentifiers removed(removing);
        std::erase_if(current, [&](const Record& record) { return removed.contains(record.id()); });
        // Names the ones asked for, found or not, so a holder following this write drops them from
        // its own list.
        write.ids.assign(ids.begin(), ids.end());
        // No remaining element differs from the last text; the removed ones are missing from the
        // list itself. A null pointer would instead leave open what changed.
        const std::unordered_set<Uuid> none;
        // Passing visibleUnder on is right because removing records cannot hide one that was
        // visible, and passing inItemOrder on because it leaves the rest in order.
        write.after = {writeAndKeep(std::move(current), recordKey, asWritten ? &none : nullptr,
                                    {.visibleUnder = write.before.tombstones}, inItemOrder),
                       write.before.tombstones};
        noteLastWrite(kindOf<Tombstone>, std::move(write));
    });
}

// Merges new tombstones into the stored ones, the new one winning a tie, and records for the next
// record change which deletions are new.
template <class Tombstone>
void VaultMetadataStore::recordTombstones(const std::vector<Tombstone>& tombstones, const char* tombstoneKey,
                                          const char* recordKey) {
    lock_.run([&] {
        bool asWritten = false;
        auto read = readTombstoneList<Tombstone>(tombstoneKey);
        // The records stay as they are: only their visibility can change.
        LastWrite write;
        // The record list is not read for this; its serial is 0 when none is kept. The tombstones'
        // serial has to be taken before `read` is moved.
        write.before = {keptSerial(recordKey), read->serial};
        auto current = takeForChange(tombstoneKey, std::move(read), &asWritten);
        auto stored = asStoredRecords(tombstones);
        if (!stored) {
            noteLastWrite(kindOf<Tombstone>, {});
            saveList(mergeByID(tombstones, current, false), tombstoneKey);
            return;
        }
        const auto changed = changedIDs(*stored);
        write.ids.assign(changed.begin(), changed.end());
        // `follows` and `dated` let takeVisibleForChange check just these identifiers in a record
        // list that was clean under the earlier tombstones, and not the whole list.
        const auto serial = writeAndKeep(stored->size() <= kRecordsInsertedOneByOne
                                             ? mergeFewTombstonesInto(*stored, std::move(current))
                                             : mergeByID(std::move(*stored), std::move(current), false),
                                         tombstoneKey, asWritten ? &changed : nullptr,
                                         {.follows = write.before.tombstones, .dated = write.ids});
        // Asked for again because the record list may have left the cache since; this method does
        // not write it.
        write.after = {keptSerial(recordKey), serial};
        noteLastWrite(kindOf<Tombstone>, std::move(write));
    });
}

// MARK: list stamps

template <class Record, class Tombstone>
VaultListStamp VaultMetadataStore::stampOf(const char* recordKey, const char* tombstoneKey) {
    // Reads both lists if the cache has no current ones, so the stamp names lists that were
    // current at this call. Two equal stamps of one kind mean the same two lists.
    const auto records = readMetadataList<Record>(recordKey)->serial;
    return {records, readTombstoneList<Tombstone>(tombstoneKey)->serial};
}

VaultListStamp VaultMetadataStore::followLastWrite(VaultItemType type, const VaultListStamp& held,
                                                   std::vector<Uuid>& changed) {
    // Leads a holder of the state before the last write to the state after it. Holding records 3
    // and tombstones 5 when the last write went from 3 and 5 to 4 and 5, it gets 4 and 5 and the
    // identifiers to look at. One write is remembered, so a holder two writes behind gets an empty
    // stamp and `changed` stays as it was.
    const std::lock_guard lock(cacheMutex_);
    const auto last = lastWrites_.find(type);
    if (!held || last == lastWrites_.end() || last->second.before != held) {
        return {};
    }
    // Appended, not assigned, so a caller can gather the identifiers of several writes in one
    // vector.
    changed.insert(changed.end(), last->second.ids.begin(), last->second.ids.end());
    return last->second.after;
}

template <class Record, class Tombstone>
bool VaultMetadataStore::settle(std::vector<Record>& list, const VaultListStamp& stamp,
                                const std::unordered_set<Uuid>& changed, const char* recordKey,
                                const char* tombstoneKey) {
    // Brings a caller's list up to the state `stamp` names by replacing just the changed records.
    // Returns false when that state is no longer in the cache or the splice does not succeed.
    std::shared_ptr<const ListRead<Record>> records;
    std::shared_ptr<const ListRead<Tombstone>> tombstones;
    {
        // Both entries are checked under one lock, so the two lists belong to the same stamp. The
        // pointers taken here keep them alive after the lock is released.
        const std::lock_guard lock(cacheMutex_);
        const auto keptRecords = cache_.find(recordKey);
        const auto keptTombstones = cache_.find(tombstoneKey);
        if (!stamp || keptRecords == cache_.end() || keptTombstones == cache_.end() ||
            keptRecords->second.serial != stamp.records ||
            keptTombstones->second.serial != stamp.tombstones) {
            return false;
        }
        records = std::static_pointer_cast<const ListRead<Record>>(keptRecords->second.read);
        tombstones = std::static_pointer_cast<const ListRead<Tombstone>>(keptTombstones->second.read);
    }
    const auto& latest = tombstones->latestDeletions;
    const auto idOf = [](const Record& record) -> const Uuid& { return record.id(); };
    // The order comes from the kept list, and the changed identifiers tell which elements may
    // differ. The same idOf serves both lists, as both hold records.
    return spliceInOrder(list, records->merged, idOf, idOf, ChangedIdentifiers(changed),
                         [&](const Record& record) -> std::optional<Record> {
                             // A changed record the tombstones hide is out of sight.
                             const auto found = latest.find(record.id());
                             // The same rule as isHidden, so a settled list shows what loadVisible
                             // would show.
                             if (found != latest.end() && record.common.modifiedAt <= found->second) {
                                 return std::nullopt;
                             }
                             return record;
                         })
        .has_value();
}

VaultListStamp VaultMetadataStore::listStamp(VaultItemType type) {
    // Turns the type known at run time into a template argument, which selects the record and
    // tombstone types.
    return withVaultItemType(type, [&]<VaultItemType Type>() {
        const auto& kind = vaultItemKind(Type);
        // data() passes no length, so the keys in the kind table have to be null-terminated.
        return stampOf<VaultMetadataOf<Type>, VaultDeletionTombstone<Type>>(kind.metadataKey.data(),
                                                                            kind.tombstoneKey.data());
    });
}

// The overloads are chosen by the list's element type and differ in the tombstone type and the two
// keys, which have to belong to the same kind.
bool VaultMetadataStore::settleList(std::vector<PasswordMetadata>& list, const VaultListStamp& stamp,
                                    const std::unordered_set<Uuid>& changed) {
    return settle<PasswordMetadata, PasswordDeletionTombstone>(list, stamp, changed, kPasswordsKey,
                                                               kPasswordTombstonesKey);
}
bool VaultMetadataStore::settleList(std::vector<APIKeyMetadata>& list, const VaultListStamp& stamp,
                                    const std::unordered_set<Uuid>& changed) {
    return settle<APIKeyMetadata, APIKeyDeletionTombstone>(list, stamp, changed, kAPIKeysKey,
                                                           kAPIKeyTombstonesKey);
}
bool VaultMetadataStore::settleList(std::vector<CertificateMetadata>& list, const VaultListStamp& stamp,
                                    const std::unordered_set<Uuid>& changed) {
    return settle<CertificateMetadata, CertificateDeletionTombstone>(list, stamp, changed, kCertificatesKey,
                                                                     kCertificateTombstonesKey);
}
bool VaultMetadataStore::settleList(std::vector<SecureNoteMetadata>& list, const VaultListStamp& stamp,
                                    const std::unordered_set<Uuid>& changed) {
    return settle<SecureNoteMetadata, NoteDeletionTombstone>(list, stamp, changed, kNotesKey,
                                                             kNoteTombstonesKey);
}
bool VaultMetadataStore::settleList(std::vector<SSHKeyMetadata>& list, const VaultListStamp& stamp,
                                    const std::unordered_set<Uuid>& changed) {
    return settle<SSHKeyMetadata, SSHKeyDeletionTombstone>(list, stamp, changed, kSSHKeysKey,
                                                           kSSHKeyTombstonesKey);
}

// MARK: per kind

std::optional<platform::KeychainChangeStamp> VaultMetadataStore::changeStamp() {
    return keychain_.changeStamp();
}

// The load methods return a list of the caller's own with the hidden records taken out; changing
// it does not touch the cache.
std::vector<PasswordMetadata> VaultMetadataStore::loadPasswords() {
    return loadVisible<PasswordMetadata, PasswordDeletionTombstone>(kPasswordsKey, kPasswordTombstonesKey);
}
std::vector<APIKeyMetadata> VaultMetadataStore::loadAPIKeys() {
    return loadVisible<APIKeyMetadata, APIKeyDeletionTombstone>(kAPIKeysKey, kAPIKeyTombstonesKey);
}
std::vector<CertificateMetadata> VaultMetadataStore::loadCertificates() {
    return loadVisible<CertificateMetadata, CertificateDeletionTombstone>(kCertificatesKey,
                                                                          kCertificateTombstonesKey);
}
std::vector<SecureNoteMetadata> VaultMetadataStore::loadNotes() {
    return loadVisible<SecureNoteMetadata, NoteDeletionTombstone>(kNotesKey, kNoteTombstonesKey);
}
std::vector<SSHKeyMetadata> VaultMetadataStore::loadSSHKeys() {
    return loadVisible<SSHKeyMetadata, SSHKeyDeletionTombstone>(kSSHKeysKey, kSSHKeyTombstonesKey);
}

// The shared methods spare the copy when nothing is hidden. A caller that holds on to the result
// makes the next change copy the list instead of moving it.
std::shared_ptr<const std::vector<PasswordMetadata>> VaultMetadataStore::sharedPasswords() {
    return sharedVisible<PasswordMetadata, PasswordDeletionTombstone>(kPasswordsKey, kPasswordTombstonesKey);
}
std::shared_ptr<const std::vector<APIKeyMetadata>> VaultMetadataStore::sharedAPIKeys() {
    return sharedVisible<APIKeyMetadata, APIKeyDeletionTombstone>(kAPIKeysKey, kAPIKeyTombstonesKey);
}
std::shared_ptr<const std::vector<CertificateMetadata>> VaultMetadataStore::sharedCertificates() {
    return sharedVisible<CertificateMetadata, CertificateDeletionTombstone>(kCertificatesKey,
                                                                            kCertificateTombstonesKey);
}
std::shared_ptr<const std::vector<SecureNoteMetadata>> VaultMetadataStore::sharedNotes() {
    return sharedVisible<SecureNoteMetadata, NoteDeletionTombstone>(kNotesKey, kNoteTombstonesKey);
}
std::shared_ptr<const std::vector<SSHKeyMetadata>> VaultMetadataStore::sharedSSHKeys() {
    return sharedVisible<SSHKeyMetadata, SSHKeyDeletionTombstone>(kSSHKeysKey, kSSHKeyTombstonesKey);
}

// Tombstones are returned as merged from the copies, oldest deletion first.
std::vector<PasswordDeletionTombstone> VaultMetadataStore::loadPasswordTombstones() {
    return loadTombstoneList<PasswordDeletionTombstone>(kPasswordTombstonesKey);
}
std::vector<APIKeyDeletionTombstone> VaultMetadataStore::loadAPIKeyTombstones() {
    return loadTombstoneList<APIKeyDeletionTombstone>(kAPIKeyTombstonesKey);
}
std::vector<CertificateDeletionTombstone> VaultMetadataStore::loadCertificateTombstones() {
    return loadTombstoneList<CertificateDeletionTombstone>(kCertificateTombstonesKey);
}
std::vector<NoteDeletionTombstone> VaultMetadataStore::loadNoteTombstones() {
    return loadTombstoneList<NoteDeletionTombstone>(kNoteTombstonesKey);
}
std::vector<SSHKeyDeletionTombstone> VaultMetadataStore::loadSSHKeyTombstones() {
    return loadTombstoneList<SSHKeyDeletionTombstone>(kSSHKeyTombstonesKey);
}

// The save methods for records replace the stored list with the given one. Stored records missing
// from it are gone from that copy, so a partial list belongs in the merge methods.
void VaultMetadataStore::savePasswords(const std::vector<PasswordMetadata>& records) {
    saveList(records, kPasswordsKey);
}
void VaultMetadataStore::saveAPIKeys(const std::vector<APIKeyMetadata>& records) {
    saveList(records, kAPIKeysKey);
}
void VaultMetadataStore::saveCertificates(const std::vector<CertificateMetadata>& records) {
    saveList(records, kCertificatesKey);
}
void VaultMetadataStore::saveNotes(const std::vector<SecureNoteMetadata>& records) {
    saveList(records, kNotesKey);
}
void VaultMetadataStore::saveSSHKeys(const std::vector<SSHKeyMetadata>& records) {
    saveList(records, kSSHKeysKey);
}

// The merge methods keep stored records that are not named and let the given one win unless the
// stored one is strictly later.
void VaultMetadataStore::mergePasswords(const std::vector<PasswordMetadata>& records) {
    mergeRecords<PasswordMetadata, PasswordDeletionTombstone>(records, kPasswordsKey, kPasswordTombstonesKey);
}
void VaultMetadataStore::mergeAPIKeys(const std::vector<APIKeyMetadata>& records) {
    mergeRecords<APIKeyMetadata, APIKeyDeletionTombstone>(records, kAPIKeysKey, kAPIKeyTombstonesKey);
}
void VaultMetadataStore::mergeCertificates(const std::vector<CertificateMetadata>& records) {
    mergeRecords<CertificateMetadata, CertificateDeletionTombstone>(records, kCertificatesKey,
                                                                    kCertificateTombstonesKey);
}
void VaultMetadataStore::mergeNotes(const std::vector<SecureNoteMetadata>& records) {
    mergeRecords<SecureNoteMetadata, NoteDeletionTombstone>(records, kNotesKey, kNoteTombstonesKey);
}
void VaultMetadataStore::mergeSSHKeys(const std::vector<SSHKeyMetadata>& records) {
    mergeRecords<SSHKeyMetadata, SSHKeyDeletionTombstone>(records, kSSHKeysKey, kSSHKeyTombstonesKey);
}

// For callers that already have the stored form, as vaultRecordsInStoredForm gives it; it spares
// coding every record a second time. `stored` is what gets merged and kept, so it must match
// `records`.
void VaultMetadataStore::mergeInStoredForm(const std::vector<PasswordMetadata>& records,
                                           std::vector<PasswordMetadata> stored) {
    mergeRecords<PasswordMetadata, PasswordDeletionTombstone>(records, kPasswordsKey, kPasswordTombstonesKey,
                                                              std::move(stored));
}
void VaultMetadataStore::mergeInStoredForm(const std::vector<APIKeyMetadata>& records,
                                           std::vector<APIKeyMetadata> stored) {
    mergeRecords<APIKeyMetadata, APIKeyDeletionTombstone>(records, kAPIKeysKey, kAPIKeyTombstonesKey,
                                                          std::move(stored));
}
void VaultMetadataStore::mergeInStoredForm(const std::vector<CertificateMetadata>& records,
                                           std::vector<CertificateMetadata> stored) {
    mergeRecords<CertificateMetadata, CertificateDeletionTombstone>(
        records, kCertificatesKey, kCertificateTombstonesKey, std::move(stored));
}
void VaultMetadataStore::mergeInStoredForm(const std::vector<SecureNoteMetadata>& records,
                                           std::vector<SecureNoteMetadata> stored) {
    mergeRecords<SecureNoteMetadata, NoteDeletionTombstone>(records, kNotesKey, kNoteTombstonesKey,
                                                            std::move(stored));
}
void VaultMetadataStore::mergeInStoredForm(const std::vector<SSHKeyMetadata>& records,
                                           std::vector<SSHKeyMetadata> stored) {
    mergeRecords<SSHKeyMetadata, SSHKeyDeletionTombstone>(records, kSSHKeysKey, kSSHKeyTombstonesKey,
                                                          std::move(stored));
}

// Offers the records' texts under the same key the later merge writes to; nothing is written to
// the keychain here. As the parameter name says, the records have to be in stored form.
void VaultMetadataStore::prepareTextsInStoredForm(std::span<const PasswordMetadata> stored) {
    offerTexts(stored, kPasswordsKey);
}
void VaultMetadataStore::prepareTextsInStoredForm(std::span<const APIKeyMetadata> stored) {
    offerTexts(stored, kAPIKeysKey);
}
void VaultMetadataStore::prepareTextsInStoredForm(std::span<const CertificateMetadata> stored) {
    offerTexts(stored, kCertificatesKey);
}
void VaultMetadataStore::prepareTextsInStoredForm(std::span<const SecureNoteMetadata> stored) {
    offerTexts(stored, kNotesKey);
}
void VaultMetadataStore::prepareTextsInStoredForm(std::span<const SSHKeyMetadata> stored) {
    offerTexts(stored, kSSHKeysKey);
}

// An empty result means that some record could not be coded and read back. A span's value_type
// drops the const, so the vector holds plain records.
template <class Record>
std::optional<std::vector<Record>> vaultRecordsInStoredForm(std::span<const Record> records) {
    return asStoredRecords(records);
}
// The template is defined in this source, so each record type other sources call it with needs an
// instantiation here.
template std::optional<std::vector<PasswordMetadata>>
    vaultRecordsInStoredForm(std::span<const PasswordMetadata>);
template std::optional<std::vector<APIKeyMetadata>> vaultRecordsInStoredForm(std::span<const APIKeyMetadata>);
template std::optional<std::vector<CertificateMetadata>>
    vaultRecordsInStoredForm(std::span<const CertificateMetadata>);
template std::optional<std::vector<SecureNoteMetadata>>
    vaultRecordsInStoredForm(std::span<const SecureNoteMetadata>);
template std::optional<std::vector<SSHKeyMetadata>> vaultRecordsInStoredForm(std::span<const SSHKeyMetadata>);

// Changes the record list alone; a tombstone for the same items is recorded by a separate call.
void VaultMetadataStore::removeItems(VaultItemType type, const std::set<Uuid>& ids) {
    withVaultItemType(type, [&]<VaultItemType Type>() {
        const auto& kind = vaultItemKind(Type);
        removeRecords<VaultMetadataOf<Type>, VaultDeletionTombstone<Type>>(ids, kind.metadataKey.data(),
                                                                           kind.tombstoneKey.data());
    });
}

// The record key goes along although that list is not written: its serial is part of the stamps
// noted for the change.
void VaultMetadataStore::recordPasswordTombstones(const std::vector<PasswordDeletionTombstone>& tombstones) {
    recordTombstones(tombstones, kPasswordTombstonesKey, kPasswordsKey);
}
// Despite the name this merges like recordPasswordTombstones, as do the three below: tombstones
// already stored are kept, unlike with the save methods for records.
void VaultMetadataStore::saveAPIKeyTombstones(const std::vector<APIKeyDeletionTombstone>& tombstones) {
    recordTombstones(tombstones, kAPIKeyTombstonesKey, kAPIKeysKey);
}
void VaultMetadataStore::saveCertificateTombstones(
    const std::vector<CertificateDeletionTombstone>& tombstones) {
    recordTombstones(tombstones, kCertificateTombstonesKey, kCertificatesKey);
}
void VaultMetadataStore::saveNoteTombstones(const std::vector<NoteDeletionTombstone>& tombstones) {
    recordTombstones(tombstones, kNoteTombstonesKey, kNotesKey);
}
void VaultMetadataStore::saveSSHKeyTombstones(const std::vector<SSHKeyDeletionTombstone>& tombstones) {
    recordTombstones(tombstones, kSSHKeyTombstonesKey, kSSHKeysKey);
}

// Gives the raw bytes of the first candidate that has data, neither decoded nor merged with the
// others, and nullopt when none has any.
std::optional<platform::SecretBytes> legacyMetadataKeysForMigration(const std::string& key,
                                                                    VaultMetadataKeychainStoring& keychain) {
    for (auto& candidate : keychain.readKeychainCandidates(key)) {
        if (candidate.data) {
            // The vector of candidates ends with this call, so the bytes can be moved out instead
            // of copied.
            return std::move(candidate.data);
        }
    }
    return std::nullopt;
}

// Every kind the store keeps, for the building blocks callers use directly.
#define QUORVEL_VAULT_LIST_ELEMENT(Element)                                                                  \
    template std::string VaultMetadataStore::encodeList<Element>(const std::vector<Element>&);               \
    template std::vector<Element> VaultMetadataStore::decodeList<Element>(const platform::SecretBytes&);     \
    template std::vector<Element> VaultMetadataStore::mergeByID<Element>(std::vector<Element>,               \
                                                                         std::vector<Element>, bool);
// Records and tombstones get the same three building blocks and differ in the loader, as each
// loader is meant for one sort of element.
#define QUORVEL_VAULT_RECORD(Record)                                                                         \
    QUORVEL_VAULT_LIST_ELEMENT(Record)                                                                       \
    template std::vector<Record> VaultMetadataStore::loadMetadataList<Record>(const std::string&);
#define QUORVEL_VAULT_TOMBSTONE(Tombstone)                                                                   \
    QUORVEL_VAULT_LIST_ELEMENT(Tombstone)                                                                    \
    template std::vector<Tombstone> VaultMetadataStore::loadTombstoneList<Tombstone>(const std::string&);

QUORVEL_VAULT_RECORD(PasswordMetadata)
QUORVEL_VAULT_RECORD(APIKeyMetadata)
QUORVEL_VAULT_RECORD(CertificateMetadata)
QUORVEL_VAULT_RECORD(SecureNoteMetadata)
QUORVEL_VAULT_RECORD(SSHKeyMetadata)
QUORVEL_VAULT_TOMBSTONE(PasswordDeletionTombstone)
QUORVEL_VAULT_TOMBSTONE(APIKeyDeletionTombstone)
QUORVEL_VAULT_TOMBSTONE(CertificateDeletionTombstone)
QUORVEL_VAULT_TOMBSTONE(NoteDeletionTombstone)
QUORVEL_VAULT_TOMBSTONE(SSHKeyDeletionTombstone)
template std::string VaultMetadataStore::encodeList<VaultFolderState>(const std::vector<VaultFolderState>&);
// Folder states are coded and decoded with the same building blocks but not merged or loaded here,
// so they get no more than these two.
template std::vector<VaultFolderState>
VaultMetadataStore::decodeList<VaultFolderState>(const platform::SecretBytes&);

#undef QUORVEL_VAULT_TOMBSTONE
#undef QUORVEL_VAULT_RECORD
#undef QUORVEL_VAULT_LIST_ELEMENT

} // namespace quorvel
