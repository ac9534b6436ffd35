#pragma once

#include "KeysteadSSHKeys/SSHPublicKeyDerivation.hpp"
#include "KeysteadWire/ImportHelper/VaultImportContext.hpp"
#include "KeysteadWire/Records/VaultImportPayload.hpp"

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the app's import helper finds in the files the user points it at:
// assignments in environment and shell files, secret-named JSON values and
// certificates (scrape), or SSH private keys (ssh). The rules are kept small
// and predictable; the README's paragraph on import scans names them.
namespace quorvel::cli {

struct ImportScanOptions {
    VaultImportMode mode = VaultImportMode::scrape;
    std::filesystem::path path;
    // Scrape only: subfolders too.
    bool recursive = false;
    // Scrape only: every assignment of environment and shell files, not
    // only those whose names look like secrets.
    bool allValues = false;
    std::size_t maximumFiles = 10'000;
    std::size_t maximumFileSize = std::size_t{1} << 20;
};

// One proposed item with what saving it needs. Its value is kept apart from
// the texts the app shows.
struct ImportCandidate {
    std::string id;
    std::string name;
    std::string source;
    std::string kind;
    std::string change;
    // Passwords and API keys; certificates and SSH keys have none.
    std::optional<VaultImportCategory> category;
    VaultImportPayload::Kind vaultKind = VaultImportPayload::Kind::apiKey;
    platform::SecretBytes value;
    std::optional<platform::SecretBytes> privateKey;
    std::optional<std::string> fingerprint;
    // SSH keys: the comment of the public key file beside the key when that
    // file holds the same key, else the key's own comment; may be empty.
    std::string comment;
    // Where the value (with its quotes) lies in its file, for files whose
    // values are replaced by vault references.
    std::optional<std::pair<std::size_t, std::size_t>> valueRange;

    VaultImportPreviewItem preview() const;
};

struct ImportScan {
    std::vector<ImportCandidate> items;
    // The contents each proposing file had when it was read, by path.
    std::map<std::string, platform::SecretBytes> contents;
    // Why files or keys were passed over; names and counts, never values.
    std::vector<std::string> notes;
    // Set when the source cannot be scanned at all.
    std::optional<std::string> failure;

    // The preview's status line.
    std::string message(VaultImportMode mode) const;
};

// The public half of a private key as the app's key form derives it.
using SSHPublicKeyDeriver = std::function<SSHPublicKeyDerivation(std::string_view privateKey)>;

ImportScan scanForImport(const ImportScanOptions& options, const SSHPublicKeyDeriver& derive);

// Whether an assignment's name looks like it holds a secret; and the
// category such a name suggests (a password word wins).
bool looksLikeSecretName(std::string_view name);
VaultImportCategory categoryOfName(std::string_view name);

// The reference `quorvel exec` resolves to the item's secret.
std::string vaultReference(VaultImportPayload::Kind kind, const platform::Uuid& itemID);

// `content` with each range replaced by its text; ranges must not overlap.
platform::SecretBytes
withReplacements(std::string_view content,
                 std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> replacements);

// Replaces the file at `path`, provided it still holds `expected`, with
// `replacement`: a temporary file in the same folder with the file's mode
// and owner, flushed and renamed over it. The reason when it was left alone.
std::optional<std::string> rewriteImportedFile(const std::filesystem::path& path, std::string_view expected,
                                               std::string_view replacement);

} // namespace quorvel::cli
