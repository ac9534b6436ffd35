/*
 * Stores ended grants as separate keychain items and does its bookkeeping from the account names,
 * so that listing, ordering, removing and pruning need no record data. accountOf writes those
 * names and parseAccount reads them back, so the two must change together. Both keep and remove
 * find their items through entries and delete through removeAccounts inside one keychain batch,
 * while prune works on the raw account list. Only records loads and decodes the items themselves.
 * Keychain failures and unreadable records surface as AuthorityStoreError.
 */
#include "QuorvelBridgeHost/Grants/AgentJITGrantHistory.hpp"

#include "Platform/Files/CanonicalJson.hpp"
#include "Platform/Files/Json.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <set>

namespace quorvel {

namespace {

namespace json = platform::json;

platform::KeychainQuery historyItem(std::string_view account) {
    return platform::deviceLocalQuery(AgentJITGrantHistory::service, account);
}

// The account is cleared once the query is built, which leaves a query for the whole service
// instead of one item.
platform::KeychainQuery everyHistoryItem() {
    auto query = historyItem("");
    query.account.reset();
    return query;
}

void requireSuccess(platform::OSStatus status) {
    if (status != platform::errSecSuccess) {
        throw AuthorityStoreError::storageFailure(status);
    }
}

// A batch the backend cannot make runs its writes one by one, each of
// which said how it went.
void requireBatch(platform::OSStatus status) {
    if (status != platform::errSecUnimplemented) {
        requireSuccess(status);
    }
}

// Rounds down, before the epoch too. Account ends and the pruning limit both pass through here, so
// they compare in the same unit: an end of 100 is pruned at 100.7, since 100 <= 100.
std::int64_t wholeSeconds(platform::Date date) {
    return std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
}

// The place, then the record's end, which pruning reads without the
// record, then the id.
std::string accountOf(std::uint64_t place, const AuthorityRecord& record) {
    // The longest head is 20 digits of place, 20 characters of signed seconds, two dots and the
    // terminator, 43 in all. Place 7 ending at second 1700000000 gives
    // "0000000000000007.1700000000." before the id.
    char head[48];
    std::snprintf(head, sizeof head, "%016llu.%lld.", static_cast<unsigned long long>(place),
                  static_cast<long long>(wholeSeconds(record.expiresAt)));
    return head + record.id.uppercaseString();
}

struct ParsedAccount {
    std::uint64_t place = 0;
    std::int64_t expiresAt = 0;
    platform::Uuid id;
};

std::optional<ParsedAccount> parseAccount(std::string_view account) {
    const auto first = account.find('.');
    // A missing first dot is carried over into the second, so one test refuses names with no dot
    // or only one.
    const auto second = first == std::string_view::npos ? first : account.find('.', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    ParsedAccount parsed;
    const auto place = account.substr(0, first);
    const auto end = account.substr(first + 1, second - first - 1);
    // Each number must be read up to its dot: "12x" stops at the x and the account is refused.
    if (std::from_chars(place.data(), place.data() + place.size(), parsed.place).ptr !=
            place.data() + place.size() ||
        std::from_chars(end.data(), end.data() + end.size(), parsed.expiresAt).ptr !=
            end.data() + end.size()) {
        return std::nullopt;
    }
    const auto id = platform::Uuid::parse(account.substr(second + 1));
    if (!id) {
        return std::nullopt;
    }
    parsed.id = *id;
    return parsed;
}

} // namespace

std::vector<AgentJITGrantHistory::Entry> AgentJITGrantHistory::entries() {
    std::vector<std::string> accounts;
    requireSuccess(keychain_.accounts(everyHistoryItem(), accounts));
    std::vector<Entry> found;
    found.reserve(accounts.size());
    for (auto& account : accounts) {
        if (const auto parsed = parseAccount(account)) {
            // The parsed values are copies and hold no view of the account, so its string can be
            // moved away here.
            found.push_back({std::move(account), parsed->place, parsed->id});
        }
    }
    // The order comes from the parsed places, not from the keychain's listing. keep relies on the
    // last entry having the highest place.
    std::ranges::sort(found, {}, &Entry::place);
    return found;
}

void AgentJITGrantHistory::removeAccounts(const std::vector<std::string>& accounts) {
    for (const auto& account : accounts) {
        const auto status = keychain_.remove(historyItem(account));
        // An item that is already gone counts as removed. Another failure stops the loop, with the
        // accounts after it not yet tried.
        if (status != platform::errSecItemNotFound) {
            requireSuccess(status);
        }
    }
}

void AgentJITGrantHistory::keep(std::span<const AuthorityRecord> records) {
    if (records.empty()) {
        return;
    }
    // Every record is checked and written out as text before the batch starts, so a malformed one
    // throws while the keychain is still untouched.
    std::vector<std::string> texts;
    texts.reserve(records.size());
    for (const auto& record : records) {
        if (!record.isWellFormed()) {
            throw AuthorityStoreError(AuthorityStoreError::Case::corruptRecord);
        }
        texts.push_back(json::canonicalJson(record.toJson()));
    }
    requireBatch(keychain_.writeTogether([&] {
        const auto kept = entries();
        std::set<platform::Uuid> ids;
        for (const auto& record : records) {
            ids.insert(record.id);
        }
        // A replacement gets a new place and so a new account name. The old item would not be
        // overwritten and has to be removed, or one id would have two items.
        std::vector<std::string> replaced;
        for (const auto& entry : kept) {
            if (ids.contains(entry.id)) {
                replaced.push_back(entry.account);
            }
        }
        removeAccounts(replaced);
        // Counted from the listing made before the removals: with places 1 to 3 kept, replacing
        // the record at 3 stores it at 4, behind the others.
        std::uint64_t place = kept.empty() ? 1 : kept.back().place + 1;
        for (std::size_t n = 0; n < records.size(); ++n) {
            const auto& text = texts[n];
            requireSuccess(
                keychain_.add(historyItem(accountOf(place++, records[n])),
                              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        }
    }));
}

std::vector<AuthorityRecord> AgentJITGrantHistory::records() {
    std::vector<AuthorityRecord> found;
    keychain_.readTogether([&] {
        for (const auto& entry : entries()) {
            std::optional<platform::SecretBytes> bytes;
            requireSuccess(platform::copyDataIfPresent(keychain_, historyItem(entry.account), bytes));
            // An item listed but no longer there when read is passed over, not treated as corrupt.
            if (!bytes) {
                continue;
            }
            try {
                found.push_back(AuthorityRecord::fromJson(json::parse(bytes->view())));
            } catch (const std::exception&) {
                throw AuthorityStoreError(AuthorityStoreError::Case::corruptRecord);
            }
            // Removal and pruning trust the account name alone, so the id inside the record must
            // agree with it.
            if (!found.back().isWellFormed() || found.back().id != entry.id) {
                throw AuthorityStoreError(AuthorityStoreError::Case::corruptRecord);
            }
        }
    });
    return found;
}

void AgentJITGrantHistory::remove(std::span<const platform::Uuid> ids) {
    if (ids.empty()) {
        return;
    }
    const std::set<platform::Uuid> removed(ids.begin(), ids.end());
    // An id alone does not give the account name, which also holds place and end, so the entries
    // are searched for it.
    requireBatch(keychain_.writeTogether([&] {
        std::vector<std::string> accounts;
        for (const auto& entry : entries()) {
            if (removed.contains(entry.id)) {
                accounts.push_back(entry.account);
            }
        }
        removeAccounts(accounts);
    }));
}

void AgentJITGrantHistory::prune(platform::Date expiredBy) {
    // Pruning runs as grants are saved: the ends in the accounts spare it
    // reading any record.
    std::vector<std::string> accounts;
    requireSuccess(keychain_.accounts(everyHistoryItem(), accounts));
    std::vector<std::string> expired;
    for (const auto& account : accounts) {
        const auto parsed = parseAccount(account);
        // Accounts that do not parse are left in place.
        if (parsed && parsed->expiresAt <= wholeSeconds(expiredBy)) {
            expired.push_back(account);
        }
    }
    // With nothing expired no batch is started. The listing was made before the batch, and
    // removeAccounts tolerates items that have gone since.
    if (!expired.empty()) {
        requireBatch(keychain_.writeTogether([&] { removeAccounts(expired); }));
    }
}

} // namespace quorvel
