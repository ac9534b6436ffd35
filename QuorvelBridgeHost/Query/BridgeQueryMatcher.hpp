#pragma once

#include "KeysteadData/Metadata/AccountMetadata.hpp"
#include "KeysteadData/Vault/VaultMetadata.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Resolves the command-line tool's free-text query to at most one record of
// one kind. Stages, in order: the identifier in its canonical text form (any
// letter case) wins at once; then a candidate text equal to the query; then
// equal ignoring letter case; then beginning with the query; then containing
// it, all ignoring letter case. A stage that finds exactly one record gives
// it; two or more give none at the first two stages, and pass on at the
// prefix stage. Nothing is trimmed; texts compare as Unicode characters, so
// canonically equivalent forms are equal. Nothing found and an ambiguous
// query both give none. Pure functions; the given order is kept.
class BridgeQueryMatcher {
public:
    template <class Record>
    using Candidates = std::function<std::vector<std::string>(const Record&)>;

    // Any record with an `id()` identifier.
    template <class Record>
    static std::optional<Record> match(std::string_view query, const std::vector<Record>& records,
                                       const Candidates<Record>& candidates);

    static std::optional<PasswordMetadata> matchPasswords(std::string_view query,
                                                          const std::vector<PasswordMetadata>& records);
    static std::optional<APIKeyMetadata> matchAPIKeys(std::string_view query,
                                                      const std::vector<APIKeyMetadata>& records);
    static std::optional<CertificateMetadata>
    matchCertificates(std::string_view query, const std::vector<CertificateMetadata>& records);
    static std::optional<SecureNoteMetadata> matchNotes(std::string_view query,
                                                        const std::vector<SecureNoteMetadata>& records);
    static std::optional<SSHKeyMetadata> matchSSHKeys(std::string_view query,
                                                      const std::vector<SSHKeyMetadata>& records);

    // The texts each kind's query is matched against, in the order above.
    static std::vector<std::string> candidateTexts(const PasswordMetadata& record);
    static std::vector<std::string> candidateTexts(const APIKeyMetadata& record);
    static std::vector<std::string> candidateTexts(const CertificateMetadata& record);
    static std::vector<std::string> candidateTexts(const SecureNoteMetadata& record);
    static std::vector<std::string> candidateTexts(const SSHKeyMetadata& record);

    BridgeQueryMatcher() = delete;

private:
    // Index of the single record chosen, if any.
    static std::optional<std::size_t> matchIndex(std::string_view query,
                                                 const std::vector<std::string>& identifiers,
                                                 const std::vector<std::vector<std::string>>& candidateTexts);
};

// The OTP account a query names.
std::optional<AccountMetadata> matchAccountQuery(std::string_view query,
                                                 const std::vector<AccountMetadata>& accounts);

template <class Record>
std::optional<Record> BridgeQueryMatcher::match(std::string_view query, const std::vector<Record>& records,
                                                const Candidates<Record>& candidates) {
    std::vector<std::string> identifiers;
    std::vector<std::vector<std::string>> texts;
    identifiers.reserve(records.size());
    texts.reserve(records.size());
    for (const Record& record : records) {
        identifiers.push_back(record.id().lowercaseString());
        texts.push_back(candidates(record));
    }
    const auto index = matchIndex(query, identifiers, texts);
    return index ? std::optional<Record>(records[*index]) : std::nullopt;
}

} // namespace quorvel
