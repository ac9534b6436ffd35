#include "QuorvelBridgeHost/Query/BridgeQueryMatcher.hpp"

#include "Platform/Text/Text.hpp"

#include <algorithm>

namespace quorvel {

namespace text = platform::text;

namespace {

// Canonical composition first, so equivalent forms compare equal byte for
// byte, then the locale-independent lower-case mapping.
std::string lowered(std::string_view value) {
    return text::lowercased(text::nfc(value));
}

enum class Stage { exact, caseInsensitive, prefix, substring };

bool passes(Stage stage, const std::string& candidate, const std::string& query,
            const std::string& loweredQuery) {
    switch (stage) {
    case Stage::exact:
        return text::nfc(candidate) == query;
    case Stage::caseInsensitive:
        return lowered(candidate) == loweredQuery;
    case Stage::prefix:
        return lowered(candidate).starts_with(loweredQuery);
    case Stage::substring:
        // The empty text is contained in nothing.
        return !loweredQuery.empty() && lowered(candidate).find(loweredQuery) != std::string::npos;
    }
    return false;
}

std::string optionalText(const std::optional<std::string>& value) {
    return value.value_or(std::string());
}

} // namespace

std::optional<std::size_t>
BridgeQueryMatcher::matchIndex(std::string_view rawQuery, const std::vector<std::string>& identifiers,
                               const std::vector<std::vector<std::string>>& candidateTexts) {
    const std::string query = text::nfc(rawQuery);
    const std::string loweredQuery = lowered(rawQuery);
    for (std::size_t index = 0; index < identifiers.size(); ++index) {
        if (identifiers[index] == loweredQuery) {
            return index;
        }
    }
    for (const Stage stage : {Stage::exact, Stage::caseInsensitive, Stage::prefix, Stage::substring}) {
        std::optional<std::size_t> found;
        std::size_t count = 0;
        for (std::size_t index = 0; index < candidateTexts.size(); ++index) {
            const auto& texts = candidateTexts[index];
            const bool any = std::any_of(texts.begin(), texts.end(), [&](const std::string& candidate) {
                return passes(stage, candidate, query, loweredQuery);
            });
            if (any) {
                found = found.value_or(index);
                ++count;
            }
        }
        if (count == 1) {
            return found;
        }
        if (count > 1 && (stage == Stage::exact || stage == Stage::caseInsensitive)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<std::string> BridgeQueryMatcher::candidateTexts(const PasswordMetadata& record) {
    return {record.name, record.username, optionalText(record.website)};
}

std::vector<std::string> BridgeQueryMatcher::candidateTexts(const APIKeyMetadata& record) {
    return {record.name, optionalText(record.website)};
}

std::vector<std::string> BridgeQueryMatcher::candidateTexts(const CertificateMetadata& record) {
    return {record.name, optionalText(record.issuer), optionalText(record.subject)};
}

std::vector<std::string> BridgeQueryMatcher::candidateTexts(const SecureNoteMetadata& record) {
    return {record.title};
}

std::vector<std::string> BridgeQueryMatcher::candidateTexts(const SSHKeyMetadata& record) {
    return {record.name, record.comment, record.fingerprint};
}

namespace {

template <class Record>
std::vector<std::string> textsOf(const Record& record) {
    return BridgeQueryMatcher::candidateTexts(record);
}

} // namespace

std::optional<PasswordMetadata>
BridgeQueryMatcher::matchPasswords(std::string_view query, const std::vector<PasswordMetadata>& records) {
    return match<PasswordMetadata>(query, records, textsOf<PasswordMetadata>);
}

std::optional<APIKeyMetadata> BridgeQueryMatcher::matchAPIKeys(std::string_view query,
                                                               const std::vector<APIKeyMetadata>& records) {
    return match<APIKeyMetadata>(query, records, textsOf<APIKeyMetadata>);
}

std::optional<CertificateMetadata>
BridgeQueryMatcher::matchCertificates(std::string_view query,
                                      const std::vector<CertificateMetadata>& records) {
    return match<CertificateMetadata>(query, records, textsOf<CertificateMetadata>);
}

std::optional<SecureNoteMetadata>
BridgeQueryMatcher::matchNotes(std::string_view query, const std::vector<SecureNoteMetadata>& records) {
    return match<SecureNoteMetadata>(query, records, textsOf<SecureNoteMetadata>);
}

std::optional<SSHKeyMetadata> BridgeQueryMatcher::matchSSHKeys(std::string_view query,
                                                               const std::vector<SSHKeyMetadata>& records) {
    return match<SSHKeyMetadata>(query, records, textsOf<SSHKeyMetadata>);
}

std::optional<AccountMetadata> matchAccountQuery(std::string_view query,
                                                 const std::vector<AccountMetadata>& accounts) {
    return BridgeQueryMatcher::match<AccountMetadata>(query, accounts, [](const AccountMetadata& account) {
        return std::vector<std::string>{account.issuer, account.label};
    });
}

} // namespace quorvel
