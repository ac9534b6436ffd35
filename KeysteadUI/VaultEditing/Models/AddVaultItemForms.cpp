/*
 * Turns what the add forms hold into vault items and hands each one to the vault. Each save first
 * checks its text and returns a message without calling the vault if a check fails. It then builds
 * the item, with the fields common to all kinds coming from one shared helper, and passes the
 * vault call to a runner that guards against overlapping saves and turns exceptions into a
 * message. The SSH form has an extra step before saving: reading the private key can fill in the
 * public key, fingerprint and comment, and save refuses to go on while the last two are empty.
 */
#include "KeysteadUI/VaultEditing/Models/AddVaultItemForms.hpp"

#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadCore/Passwords/PasswordGenerator.hpp"
#include "KeysteadCore/SSHAgent/SSHKeyTypeDetector.hpp"
#include "KeysteadTerms/Vault/CertificatePEM.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <exception>

namespace quorvel {

namespace {

// Keeps "not filled in" distinct from a stored empty string: a blank website or note field becomes
// nullopt in the item.
std::optional<std::string> absentWhenEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Runs one add; a failure of the vault becomes the alert's text.
template <class Add>
AddFormSaveResult runSave(bool& saving, Add add) {
    // The flag belongs to the form, so a second save of the same form that arrives while `add` is
    // still running gets a default result and adds nothing. Without this, one form could add its
    // item twice.
    if (saving) {
        return {};
    }
    saving = true;
    AddFormSaveResult result;
    try {
        add();
        result.saved = true;
    } catch (...) {
        // std::current_exception is only set while the exception is being handled, so the text has
        // to be made inside this handler.
        result.errorMessage = vaultFailureText(std::current_exception());
    }
    // Reached after success and after a caught failure alike; if the flag stayed set, the form's
    // next save would stop at the guard above.
    saving = false;
    return result;
}

// Returns a view into the caller's text, so it must not outlive that text. Inner blanks stay: in "
// a b " start is 2 and end is 4, which gives the three characters "a b".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

} // namespace

std::string vaultFailureText(const std::exception_ptr& failure) {
    return failureTextForPerson(
        failure, "The vault could not be changed. Try again, and restart Quorvel if it keeps failing.",
        "A vault change");
}

// Splits at slashes, trims each component and drops the empty ones, so " Work / /Mail/" becomes
// "Work/Mail". Text with nothing but blanks and slashes gives nullopt, which means no folder.
std::optional<std::string> normalizedVaultFolderPath(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    // `<=` lets the empty piece after a trailing slash, or an empty text, take one harmless turn.
    // After the last component `at` is size + 1, which ends the loop before substr could throw.
    while (at <= text.size()) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto component = trimmed(text.substr(at, end - at));
        if (!component.empty()) {
            if (!out.empty()) {
                out += '/';
            }
            out += component;
        }
        at = end + 1;
    }
    return absentWhenEmpty(out);
}

// Both dates come from the same `now`, so a new item starts with equal creation and modification
// times.
VaultItemCommon AddFormBase::common(platform::Date now) const {
    return VaultItemCommon{
        .folderPath = normalizedVaultFolderPath(shared.folderPath),
        .createdAt = now,
        .modifiedAt = now,
        .isFavorite = false,
        .isCliEnabled = shared.isCliEnabled,
        .isScraped = false,
        .environments = shared.environments,
    };
}

// Brings a stored length into 8 to 64: 4 becomes 8, 20 stays, 100 becomes 64.
std::int64_t AddPasswordFormModel::clampedLength(std::int64_t stored) {
    return std::clamp<std::int64_t>(stored, 8, 64);
}

void AddPasswordFormModel::generatePassword(const GeneratorSettings& settings) {
    const PasswordGenerator generator(platform::crypto::systemRandom());
    password = generator.generate(clampedLength(settings.length), settings.uppercase, settings.lowercase,
                                  settings.digits, settings.symbols);
    // The new password replaces the field's text, so it is revealed for the person to see what was
    // put there.
    showPassword = true;
}

AddFormSaveResult AddPasswordFormModel::save(VaultItemSaving& vault, const platform::Uuid& id,
                                             platform::Date now) {
    if (!platform::text::isValidUTF8(password)) {
        return {false, "Invalid password"};
    }
    const PasswordItem item(id,
                            {.name = name,
                             .username = username,
                             .password = platform::SecretBytes(password),
                             .website = absentWhenEmpty(website),
                             .notes = absentWhenEmpty(notes),
                             .expiresAt = expiry.hasExpiry ? std::optional(expiry.expiryDate) : std::nullopt,
                             .autoDestroyOnExpiry = expiry.hasExpiry && expiry.autoDestroyOnExpiry,
                             .common = common(now)});
    return runSave(saving, [&] { vault.addPassword(item); });
}

AddFormSaveResult AddAPIKeyFormModel::save(VaultItemSaving& vault, const platform::Uuid& id,
                                           platform::Date now) {
    if (!platform::text::isValidUTF8(key)) {
        return {false, "Invalid API key"};
    }
    const APIKeyItem item(id,
                          {.name = name,
                           .key = platform::SecretBytes(key),
                           .website = absentWhenEmpty(website),
                           .notes = absentWhenEmpty(notes),
                           .expiresAt = expiry.hasExpiry ? std::optional(expiry.expiryDate) : std::nullopt,
                           .autoDestroyOnExpiry = expiry.hasExpiry && expiry.autoDestroyOnExpiry,
                           .common = common(now)});
    return runSave(saving, [&] { vault.addAPIKey(item); });
}

// Separates a pasted private key from the certificates so that each goes into its own field of the
// item. Text without a private key is kept whole and is not split or checked here. The string
// alternative is a refusal to show the person, returned when a key comes without any certificate.
std::variant<CertificateFormData, std::string> certificateFormData(platform::SecretBytes text) {
    if (!CertificatePEM::holdsPrivateKey(text.view())) {
        return CertificateFormData{std::move(text), std::nullopt};
    }
    auto parts = CertificatePEM::split(text.view());
    if (parts.certificates.empty()) {
        return std::string("The certificate text holds a private key but no certificate.");
    }
    return CertificateFormData{std::move(parts.certificates), std::move(parts.privateKeys)};
}

AddFormSaveResult AddCertificateFormModel::save(VaultItemSaving& vault, const platform::Uuid& id,
                                                platform::Date now) {
    if (!platform::text::isValidUTF8(certificateText)) {
        return {false, "Invalid certificate data"};
    }
    auto data = certificateFormData(platform::SecretBytes(certificateText));
    // Handles the refusal first, so the std::get below cannot throw.
    if (const auto* refusal = std::get_if<std::string>(&data)) {
        return {false, *refusal};
    }
    auto& kept = std::get<CertificateFormData>(data);
    const CertificateItem item(
        id, {.name = name,
             .certificateData = std::move(kept.certificate),
             .privateKeyData = std::move(kept.privateKey),
             .expirationDate = hasExpiration ? std::optional(expirationDate) : std::nullopt,
             .issuer = absentWhenEmpty(issuer),
             .subject = absentWhenEmpty(subject),
             .notes = absentWhenEmpty(notes),
             .common = common(now)});
    return runSave(saving, [&] { vault.addCertificate(item); });
}

AddFormSaveResult AddSecureNoteFormModel::save(VaultItemSaving& vault, const platform::Uuid& id,
                                               platform::Date now) {
    if (!platform::text::isValidUTF8(content)) {
        return {false, "Invalid content"};
    }
    const SecureNoteItem item(
        id, {.title = title, .content = platform::SecretBytes(content), .common = common(now)});
    return runSave(saving, [&] { vault.addNote(item); });
}

// Gives the key in its normalized form, or nullopt when the reader finds it unreadable. Only that
// outcome refuses: a key that needs a passphrase passes and is stored still encrypted. With no
// reader, or one that cannot read, the check is skipped.
std::optional<platform::SecretBytes> storableSSHPrivateKey(std::string_view privateKey,
                                                           const SSHPrivateKeyReader* reader) {
    std::string text = normalizedSSHPrivateKeyText(privateKey);
    platform::SecretBytes key(text);
    // Wipes the plain string once the key has been built from it, before any return below.
    platform::secureWipe(text);
    if (reader != nullptr && reader->canRead() &&
        reader->read(key.view()).outcome == SSHPrivateKeyReading::Outcome::unreadable) {
        return std::nullopt;
    }
    return key;
}

// Fills the public fields from the private key. A wrong passphrase keeps `needsPassphrase` set and
// adds the problem text; any other outcome clears an earlier problem.
void AddSSHKeyFormModel::derivePublicHalf(const SSHPrivateKeyReader& reader,
                                          std::optional<std::string_view> passphrase) {
    using Outcome = SSHPrivateKeyReading::Outcome;
    const auto reading = reader.read(privateKey, passphrase);
    needsPassphrase =
        reading.outcome == Outcome::needsPassphrase || reading.outcome == Outcome::wrongPassphrase;
    passphraseProblem = reading.outcome == Outcome::wrongPassphrase
                            ? std::optional<std::string>("The passphrase does not open this key.")
                            : std::nullopt;
    // Without a readable half, the public key, fingerprint and comment keep what they held.
    if (reading.outcome != Outcome::read || !reading.half) {
        return;
    }
    publicKey = reading.half->publicKey;
    fingerprint = reading.half->fingerprint;
    // A comment the person has already typed wins over the one in the key.
    if (comment.empty()) {
        comment = reading.half->comment;
    }
}

SSHKeyType AddSSHKeyFormModel::detectedKeyType() const {
    return SSHKeyTypeDetector::detect(publicKey);
}

// Reports a mismatch only when there are two values to compare: an empty fingerprint, or a public
// key from which none can be computed, gives no problem. The comparison is exact, character by
// character.
std::optional<std::string> AddSSHKeyFormModel::fingerprintProblem() const {
    const auto actual = sshPublicKeyFingerprint(publicKey);
    if (!actual || fingerprint.empty() || *actual == fingerprint) {
        return std::nullopt;
    }
    return "This fingerprint does not match the public key.";
}

AddFormSaveResult AddSSHKeyFormModel::save(VaultItemSaving& vault, const platform::Uuid& id,
                                           platform::Date now) {
    if (comment.empty() || fingerprint.empty()) {
        return {false, "Comment and fingerprint are required"};
    }
    if (!platform::text::isValidUTF8(publicKey) || !platform::text::isValidUTF8(privateKey)) {
        return {false, "Invalid SSH key data"};
    }
    // The item takes this normalized key, not the field's raw text; a key the reader cannot make
    // sense of ends the save here.
    const auto key = storableSSHPrivateKey(privateKey, keyReader);
    if (!key) {
        return {false, "Invalid SSH key data"};
    }
    const SSHKeyItem item(id, {.name = name,
                               .publicKey = std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()),
                               .privateKey = *key,
                               .comment = comment,
                               .fingerprint = fingerprint,
                               .keyType = detectedKeyType(),
                               .approvalPolicy = SSHKeyApprovalPolicy::sessionBased,
                               .boundHosts = {},
                               .common = common(now)});
    return runSave(saving, [&] { vault.addSSHKey(item); });
}

} // namespace quorvel
