/*
 * Reads a list reply in one pass over its text, filling the summaries in place. A table per record
 * type, held in membersOf, pairs each JSON key with the function that stores its value.
 * readPayload matches each top-level key to the accounts or to one vault kind, and readList then
 * runs that type's table over the elements. A bit mask records which lists have been seen, and
 * throwing NotPlain abandons the reading as soon as the payload breaks a rule.
 */
#include "KeysteadWire/Records/ListReplyReader.hpp"

#include "KeysteadWire/Coding/PlainScanner.hpp"
#include "KeysteadWire/Envelope/PlainReplyReader.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

namespace quorvel {

namespace {

using namespace plain;

// The keys every vault summary shares, read into its `common`.
template <class Summary>
constexpr std::array<Member<Summary>, 9> commonMembers{{
    {"createdAt", true, [](Scanner& in, Summary& s) { s.common.createdAt = in.date(); }},
    {"environments", false, [](Scanner& in, Summary& s) { in.strings(s.common.environments); }},
    {"folderPath", false, [](Scanner& in, Summary& s) { in.string(s.common.folderPath.emplace()); }},
    {"isCliEnabled", true, [](Scanner& in, Summary& s) { s.common.isCliEnabled = in.boolean(); }},
    {"isFavorite", true, [](Scanner& in, Summary& s) { s.common.isFavorite = in.boolean(); }},
    {"isScraped", true, [](Scanner& in, Summary& s) { s.common.isScraped = in.boolean(); }},
    {"scrapeMachineId", false,
     [](Scanner& in, Summary& s) { in.string(s.common.scrapeMachineId.emplace()); }},
    {"scrapeMachineName", false,
     [](Scanner& in, Summary& s) { in.string(s.common.scrapeMachineName.emplace()); }},
    {"updatedAt", true, [](Scanner& in, Summary& s) { s.common.updatedAt = in.date(); }},
}};

// Joins a summary's own rows with the shared ones, so the tables below list only what is
// particular to their kind. The 9 here has to match the size of commonMembers: a smaller number
// would make the second copy run past the end of the array.
template <class Summary, std::size_t Count>
constexpr auto withCommon(std::array<Member<Summary>, Count> own) {
    std::array<Member<Summary>, Count + 9> all{};
    std::copy(own.begin(), own.end(), all.begin());
    std::copy(commonMembers<Summary>.begin(), commonMembers<Summary>.end(), all.begin() + Count);
    return byKey(all);
}

// Placeholder for types without a table; each record that readList is used with needs a
// specialization below.
template <class Record>
constexpr auto membersOf = nullptr;

// Accounts keep their dates and flags as direct fields instead of in a `common` part, so this
// table spells out all its rows and skips withCommon.
template <>
constexpr auto membersOf<BridgeAccount> = byKey<BridgeAccount, 9>({{
    {"id", true, identifier},
    {"issuer", true, text<&BridgeAccount::issuer>},
    {"label", true, text<&BridgeAccount::label>},
    {"hosts", false, optionalTexts<&BridgeAccount::hosts>},
    {"isFavorite", true, flag<&BridgeAccount::isFavorite>},
    {"isCliEnabled", true, flag<&BridgeAccount::isCliEnabled>},
    {"isScraped", true, flag<&BridgeAccount::isScraped>},
    {"createdAt", true, date<&BridgeAccount::createdAt>},
    {"updatedAt", true, date<&BridgeAccount::updatedAt>},
}});

// The count covers the kind's own rows only: 6 here plus the 9 shared ones gives a table of 15.
// When adding a row, raise the count too; too small a count does not compile, while too large a
// one leaves an empty row in the table.
template <>
constexpr auto membersOf<BridgePassword> = withCommon<BridgePassword, 6>({{
    {"id", true, identifier},
    {"name", true, text<&BridgePassword::name>},
    {"username", true, text<&BridgePassword::username>},
    {"website", false, optionalText<&BridgePassword::website>},
    {"expiresAt", false, [](Scanner& in, BridgePassword& p) { p.expiresAt = in.date(); }},
    {"hasSecret", false, [](Scanner& in, BridgePassword& p) { p.hasSecret = in.boolean(); }},
}});

template <>
constexpr auto membersOf<BridgeAPIKey> = withCommon<BridgeAPIKey, 5>({{
    {"id", true, identifier},
    {"name", true, text<&BridgeAPIKey::name>},
    {"website", false, optionalText<&BridgeAPIKey::website>},
    {"expiresAt", false, [](Scanner& in, BridgeAPIKey& k) { k.expiresAt = in.date(); }},
    {"hasSecret", false, [](Scanner& in, BridgeAPIKey& k) { k.hasSecret = in.boolean(); }},
}});

// A certificate's end date travels as expirationDate, unlike the expiresAt of passwords and API
// keys.
template <>
constexpr auto membersOf<BridgeCertificate> = withCommon<BridgeCertificate, 5>({{
    {"id", true, identifier},
    {"name", true, text<&BridgeCertificate::name>},
    {"issuer", false, optionalText<&BridgeCertificate::issuer>},
    {"subject", false, optionalText<&BridgeCertificate::subject>},
    {"expirationDate", false, [](Scanner& in, BridgeCertificate& c) { c.expirationDate = in.date(); }},
}});

template <>
constexpr auto membersOf<BridgeNote> = withCommon<BridgeNote, 2>({{
    {"id", true, identifier},
    {"title", true, text<&BridgeNote::title>},
}});

// The key type and approval policy arrive as text and pass through the same kind of raw-value
// lookup that the enums use elsewhere.
template <>
constexpr auto membersOf<BridgeSSHKey> = withCommon<BridgeSSHKey, 8>({{
    {"id", true, identifier},
    {"name", true, text<&BridgeSSHKey::name>},
    {"comment", true, text<&BridgeSSHKey::comment>},
    {"fingerprint", true, text<&BridgeSSHKey::fingerprint>},
    {"publicKey", true, text<&BridgeSSHKey::publicKey>},
    {"keyType", true, [](Scanner& in, BridgeSSHKey& k) { k.keyType = in.rawValue(sshKeyTypeFromRawValue); }},
    {"approvalPolicy", true,
     [](Scanner& in, BridgeSSHKey& k) { k.approvalPolicy = in.rawValue(sshKeyApprovalPolicyFromRawValue); }},
    {"boundHosts", true, texts<&BridgeSSHKey::boundHosts>},
}});

template <class Summary>
void readList(Scanner& in, std::vector<Summary>& out) {
    out.clear();
    // Room for as many summaries as the rest of the text could hold, each
    // taking more than this: growing a list of thousands moves every summary
    // again and again, while room never written costs no memory.
    constexpr std::size_t leastSummaryBytes = 128;
    // For example, 1,280,000 remaining bytes reserve room for 10,000 summaries. The figure is only
    // a guess at capacity; a list with more elements still grows as usual.
    out.reserve(in.remaining() / leastSummaryBytes);
    // The summary is appended first and then filled where it lies, so nothing is moved after
    // reading. If a record throws, a half-read summary stays in the list, and the payload must
    // then be dropped.
    in.elements([&] { readRecord(in, out.emplace_back(), membersOf<Summary>); });
}

void readPayload(Scanner& in, BridgeListPayload& payload) {
    // Bit 0: the accounts; then each kind's list in the kinds' order.
    std::uint32_t seen = 0;
    // Called before a list is read, so a repeated key is refused before readList could clear the
    // values of the first one.
    const auto mark = [&](std::size_t bit) {
        if ((seen & (std::uint32_t{1} << bit)) != 0) {
            throw NotPlain{};
        }
        seen |= std::uint32_t{1} << bit;
    };
    in.members([&](std::string_view key) {
        if (key == "accounts") {
            mark(0);
            readList(in, payload.accounts);
            return;
        }
        bool known = false;
        // The loop visits every kind even after a match. Checking `known` first keeps a second
        // kind from trying to read a value that has already been consumed.
        forEachVaultItemType([&]<VaultItemType Type>() {
            if (!known && key == vaultItemKind(Type).listKey) {
                known = true;
                // Bit 0 belongs to the accounts, so a kind with index 2 takes bit 3.
                mark(1 + vaultKindIndex(Type));
                readList(in, std::get<vaultKindIndex(Type)>(payload.lists()));
            }
        });
        if (!known) {
            // The value still has to be consumed, or the scanner would not stand at the next key.
            in.skipValue(1);
        }
    });
    // An empty accounts array is accepted, since the bit records the key's presence and not the
    // number of elements.
    if ((seen & 1U) == 0) {
        throw NotPlain{};
    }
    forEachVaultItemType([&]<VaultItemType Type>() {
        // Starting from 2 instead of 1 steps over the accounts bit: index 2 tests 2 << 2 = 8, the
        // very bit that mark(3) set. Kinds flagged listMayBeMissing pass without their key and
        // keep the list the payload started with.
        if (!vaultItemKind(Type).listMayBeMissing &&
            (seen & (std::uint32_t{2} << vaultKindIndex(Type))) == 0) {
            throw NotPlain{};
        }
    });
}

} // namespace

std::optional<BridgeResponse<BridgeListPayload>> readPlainListReply(std::string_view document) {
    return plain::readReply<BridgeListPayload>(document, readPayload);
}

} // namespace quorvel
