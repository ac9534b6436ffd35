/*
 * Turns list records into JSON and back, with a field table per record that drives writing and
 * reading alike. Writing has two paths that must give the same text: toJson() builds a JSON value,
 * while write() streams into a BridgeJsonWriter. Vault summaries join their own table with
 * commonFields in one flat object; accounts have a single table. A payload handles its accounts
 * first, then one list per vault kind, found by the kind's index in lists(). A reply without an
 * error streams its payload into one buffer, or copies the text kept in a ListPayloadMemo; a reply
 * with an error goes through BridgeCoder.
 */
#include "KeysteadWire/Records/BridgeListPayload.hpp"

#include "KeysteadWire/Coding/RecordFieldsWriting.hpp"
#include "KeysteadWire/Envelope/BridgeResponse.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace quorvel {

namespace json = platform::json;

namespace {

using record_fields::emptyWhenAbsent;
using record_fields::field;

template <typename Summary>
Json encodeList(const std::vector<Summary>& summaries) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const Summary& summary : summaries) {
        out.push_back(summary.toJson());
    }
    return out;
}

// The streaming counterpart of encodeList: the array is opened and closed even for an empty list,
// so both paths give the key with [].
template <typename Summary>
void writeList(BridgeJsonWriter& out, std::string_view name, const std::vector<Summary>& summaries) {
    out.key(name);
    out.beginArray();
    for (const Summary& summary : summaries) {
        summary.write(out);
    }
    out.endArray();
}

// Both writers and the reader take a kind's key from here, so they cannot drift apart on a name.
constexpr std::string_view listKey(VaultItemType type) {
    return vaultItemKind(type).listKey;
}

using Account = BridgeAccount;
// The table is all that toJson, write and fromJson know of an account. A member added to the
// struct but not here would be lost on the wire, though the defaulted == would still compare it.
constexpr auto accountFields = std::make_tuple(
    field("id", &Account::id), field("issuer", &Account::issuer), field("label", &Account::label),
    field("hosts", &Account::hosts), field("isFavorite", &Account::isFavorite),
    field("isCliEnabled", &Account::isCliEnabled), field("isScraped", &Account::isScraped),
    field("createdAt", &Account::createdAt), field("updatedAt", &Account::updatedAt));

// Missing or null "environments" is the empty list; a present value must be
// an array of strings. The service sends them normalised and they are kept
// as sent.
using Common = BridgeItemCommon;
// These share one object with a kind's own fields, so a name used here must not appear again in a
// kind's table.
constexpr auto commonFields =
    std::make_tuple(field("folderPath", &Common::folderPath), field("isFavorite", &Common::isFavorite),
                    field("isCliEnabled", &Common::isCliEnabled), field("isScraped", &Common::isScraped),
                    field("createdAt", &Common::createdAt), field("updatedAt", &Common::updatedAt),
                    field("scrapeMachineName", &Common::scrapeMachineName),
                    field("scrapeMachineId", &Common::scrapeMachineId),
                    emptyWhenAbsent(field("environments", &Common::environments)));

using Password = BridgePassword;
constexpr auto passwordFields =
    std::make_tuple(field("id", &Password::id), field("name", &Password::name),
                    field("username", &Password::username), field("website", &Password::website),
                    field("expiresAt", &Password::expiresAt), field("hasSecret", &Password::hasSecret));

using APIKey = BridgeAPIKey;
constexpr auto apiKeyFields = std::make_tuple(
    field("id", &APIKey::id), field("name", &APIKey::name), field("website", &APIKey::website),
    field("expiresAt", &APIKey::expiresAt), field("hasSecret", &APIKey::hasSecret));

using Certificate = BridgeCertificate;
constexpr auto certificateFields = std::make_tuple(
    field("id", &Certificate::id), field("name", &Certificate::name), field("issuer", &Certificate::issuer),
    field("subject", &Certificate::subject), field("expirationDate", &Certificate::expirationDate));

using Note = BridgeNote;
constexpr auto noteFields = std::make_tuple(field("id", &Note::id), field("title", &Note::title));

using SSHKey = BridgeSSHKey;
constexpr auto sshKeyFields = std::make_tuple(
    field("id", &SSHKey::id), field("name", &SSHKey::name), field("comment", &SSHKey::comment),
    field("fingerprint", &SSHKey::fingerprint), field("publicKey", &SSHKey::publicKey),
    field("keyType", &SSHKey::keyType), field("approvalPolicy", &SSHKey::approvalPolicy),
    field("boundHosts", &SSHKey::boundHosts));

template <typename Summary, typename Fields>
Json encodeSummary(const Summary& summary, const Fields& fields) {
    return record_fields::encodeWithCommon(summary, fields, commonFields);
}

template <typename Summary, typename Fields>
Summary decodeSummary(const Json& value, std::string_view what, const Fields& fields) {
    return record_fields::decodeWithCommon<Summary>(value, what, fields, commonFields);
}

// The tables are template arguments here, so each must be a constexpr object with static storage.
// `summary.common` is passed beside the summary because the member pointers in commonFields apply
// to it and not to the summary.
template <const auto& fields, typename Summary>
void writeSummary(BridgeJsonWriter& out, const Summary& summary) {
    record_fields::writeObject<fields, commonFields>(out, summary, summary.common);
}

} // namespace

Json BridgeAccount::toJson() const {
    return record_fields::encode(*this, accountFields);
}
void BridgeAccount::write(BridgeJsonWriter& out) const {
    record_fields::writeObject<accountFields>(out, *this);
}
BridgeAccount BridgeAccount::fromJson(const Json& value) {
    return record_fields::decode<BridgeAccount>(value, "account", accountFields);
}

// Reads from the item's own object, not from a nested one; the kind's fields in it, such as "id",
// are left to the kind's table.
BridgeItemCommon BridgeItemCommon::fromJson(const Json& object) {
    BridgeItemCommon common;
    record_fields::read(object, common, commonFields);
    return common;
}
void BridgeItemCommon::writeJson(Json& object) const {
    record_fields::put(object, *this, commonFields);
}

Json BridgePassword::toJson() const {
    return encodeSummary(*this, passwordFields);
}
void BridgePassword::write(BridgeJsonWriter& out) const {
    writeSummary<passwordFields>(out, *this);
}
BridgePassword BridgePassword::fromJson(const Json& value) {
    return decodeSummary<BridgePassword>(value, "password", passwordFields);
}

Json BridgeAPIKey::toJson() const {
    return encodeSummary(*this, apiKeyFields);
}
void BridgeAPIKey::write(BridgeJsonWriter& out) const {
    writeSummary<apiKeyFields>(out, *this);
}
BridgeAPIKey BridgeAPIKey::fromJson(const Json& value) {
    return decodeSummary<BridgeAPIKey>(value, "apiKey", apiKeyFields);
}

Json BridgeCertificate::toJson() const {
    return encodeSummary(*this, certificateFields);
}
void BridgeCertificate::write(BridgeJsonWriter& out) const {
    writeSummary<certificateFields>(out, *this);
}
BridgeCertificate BridgeCertificate::fromJson(const Json& value) {
    return decodeSummary<BridgeCertificate>(value, "certificate", certificateFields);
}

Json BridgeNote::toJson() const {
    return encodeSummary(*this, noteFields);
}
void BridgeNote::write(BridgeJsonWriter& out) const {
    writeSummary<noteFields>(out, *this);
}
BridgeNote BridgeNote::fromJson(const Json& value) {
    return decodeSummary<BridgeNote>(value, "note", noteFields);
}

Json BridgeSSHKey::toJson() const {
    return encodeSummary(*this, sshKeyFields);
}
void BridgeSSHKey::write(BridgeJsonWriter& out) const {
    writeSummary<sshKeyFields>(out, *this);
}
BridgeSSHKey BridgeSSHKey::fromJson(const Json& value) {
    return decodeSummary<BridgeSSHKey>(value, "sshKey", sshKeyFields);
}

// The list

Json BridgeListPayload::toJson() const {
    Json out = Json::object();
    out["accounts"] = encodeList(accounts);
    // Each kind gets its key even when its list is empty, since fromJson accepts a missing list
    // only for some kinds. vaultKindIndex has to match the order of the tie in lists(): a mismatch
    // would put one kind's summaries under another's key.
    forEachVaultItemType([&]<VaultItemType Type>() {
        out[listKey(Type)] = encodeList(std::get<vaultKindIndex(Type)>(lists()));
    });
    return out;
}

namespace {

// The kinds in the order a JSON object sorts their list keys.
constexpr auto kindsByListKey = [] {
    // Sorted at compile time. write() needs this order because the object toJson() builds gives
    // its keys sorted, whatever order they were put in.
    auto types = allVaultItemTypes;
    std::sort(types.begin(), types.end(),
              [](VaultItemType a, VaultItemType b) { return listKey(a) < listKey(b); });
    return types;
}();

} // namespace

// "accounts" sorts before every kind's list.
void BridgeListPayload::write(BridgeJsonWriter& out) const {
    out.beginObject();
    writeList(out, "accounts", accounts);
    for (const auto type : kindsByListKey) {
        // `type` is a run-time value but std::get needs a constant index, so the kind is handed
        // back as a template argument.
        withVaultItemType(type, [&]<VaultItemType Type>() {
            writeList(out, listKey(Type), std::get<vaultKindIndex(Type)>(lists()));
        });
    }
    out.endObject();
}

namespace {

// The document of a reply without an error, its payload (when there is one)
// written by `writePayload`.
template <typename WritePayload>
platform::SecretBytes writeListReply(const BridgeResponse<BridgeListPayload>& response,
                                     WritePayload&& writePayload) {
    // A summary takes about 300 bytes; a longer list grows the buffer.
    std::size_t items = 0;
    if (response.payload) {
        const auto& payload = *response.payload;
        items = payload.accounts.size();
        std::apply([&](const auto&... list) { ((items += list.size()), ...); }, payload.lists());
    }
    // Room for 256 bytes around the payload and 384 per item: 10 items give 256 + 3840 = 4096
    // bytes. Without a payload `items` stays 0.
    BridgeJsonWriter out(256 + 384 * items);
    out.beginObject();
    // The members go out in sorted order, as BridgeCoder's text has them: id, payload,
    // sessionExpiresAt, sessionToken. A new member belongs at its sorted place.
    out.key("id");
    out.uuid(response.id);
    // `writePayload` runs only under this check, so it may dereference the payload. It may also
    // move the payload away, so nothing below reads it.
    if (response.payload) {
        out.key("payload");
        writePayload(out);
    }
    out.optionalMember("sessionExpiresAt", response.sessionExpiresAt);
    if (response.sessionToken) {
        out.member("sessionToken", response.sessionToken->view());
    }
    out.endObject();
    return out.finish();
}

// The copy into SecretBytes comes before the wipe, which clears the plain string that held the
// encoded text.
platform::SecretBytes encodedFailure(const BridgeResponse<BridgeListPayload>& response) {
    std::string document = BridgeCoder::encode(response);
    platform::SecretBytes data(document);
    platform::secureWipe(document);
    return data;
}

} // namespace

platform::SecretBytes encodeListReply(const BridgeResponse<BridgeListPayload>& response) {
    if (response.error) {
        return encodedFailure(response);
    }
    return writeListReply(response, [&](BridgeJsonWriter& out) { response.payload->write(out); });
}

// Takes an rvalue because a payload worth keeping is moved into the memo, not copied, so the
// caller must not count on it afterwards. A reply with an error returns before the lock and leaves
// the memo as it was.
platform::SecretBytes encodeListReply(BridgeResponse<BridgeListPayload>&& response, ListPayloadMemo& memo) {
    if (response.error) {
        return encodedFailure(response);
    }
    return writeListReply(response, [&](BridgeJsonWriter& out) {
        auto& payload = *response.payload;
        // The lock covers the comparison, the copy and the replacement, so no other thread can
        // change the text between a match and its copy.
        const std::lock_guard lock(memo.mutex_);
        if (memo.payload_ && *memo.payload_ == payload) {
            out.encodedValue(memo.text_.span());
            return;
        }
        // The buffer already holds the reply's id and the "payload" key; the kept text has to
        // begin after them.
        const std::size_t start = out.written();
        payload.write(out);
        const auto text = out.since(start);
        // The limit is inclusive: by default a text of 262144 bytes is kept and one of 262145 is
        // not. The payload and its text are replaced together, because a match on the one hands
        // out the other.
        if (text.size() <= memo.largestKept_) {
            memo.text_ = platform::SecretBytes(text);
            memo.payload_ = std::move(payload);
            // A payload cut from a longer list (an agent's few items out of
            // a large vault) still has the room of the list it was cut
            // from: kept with it, a few items held megabytes for the rest
            // of the bridge's life.
            memo.payload_->accounts.shrink_to_fit();
            std::apply([](auto&... lists) { (lists.shrink_to_fit(), ...); }, memo.payload_->lists());
        } else {
            // The older pair is dropped too, so the next reply is written anew whatever it lists.
            memo.text_.clear();
            memo.payload_.reset();
        }
    });
}

BridgeListPayload BridgeListPayload::fromJson(const Json& value) {
    json::requireObject(value, "payload");
    BridgeListPayload payload;
    payload.accounts = json::readArrayMember(value, "accounts", BridgeAccount::fromJson);
    forEachVaultItemType([&]<VaultItemType Type>() {
        // The tuple is a temporary, but its elements refer to the payload's own vectors, so `list`
        // stays valid. Being a reference, its type needs remove_cvref_t before value_type can be
        // named.
        auto& list = std::get<vaultKindIndex(Type)>(payload.lists());
        using Summary = typename std::remove_cvref_t<decltype(list)>::value_type;
        // A list missing for a kind that allows it stays the empty vector it was made as.
        if (!vaultItemKind(Type).listMayBeMissing) {
            list = json::readArrayMember(value, listKey(Type), Summary::fromJson);
        } else if (auto read = json::readOptionalArrayMember(value, listKey(Type), Summary::fromJson)) {
            list = std::move(*read);
        }
    });
    return payload;
}

} // namespace quorvel
