/*
 * Finds values worth keeping in the vault in a file or folder, and provides the steps that put
 * references in their place. scanForImport runs a one-use Scanner, which resolves the path,
 * gathers the files and hands each to a reader chosen by mode, name and content; the readers
 * append candidates and notes to one shared ImportScan. The bytes of a file that gave a candidate
 * are kept with the result, because value offsets count in exactly those bytes. withReplacements
 * cuts new text in at such offsets, and rewriteImportedFile swaps the result in if the file still
 * holds the bytes expected.
 */
#include "QuorvelCLI/ImportScan.hpp"

#include "KeysteadCore/EnvFile/EnvFileParser.hpp"
#include "KeysteadTerms/Vault/CertificatePEM.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel::cli {

namespace fs = std::filesystem;
using platform::SecretBytes;
using Kind = VaultImportPayload::Kind;

namespace {

// The words a secret's name carries, upper case; the password words also
// choose the category.
constexpr std::array<std::string_view, 12> secretWords{"KEY",    "TOKEN",   "SECRET", "PASSWORD",
                                                       "PASSWD", "PWD",     "PASS",   "CREDENTIAL",
                                                       "AUTH",   "PRIVATE", "DSN",    "CONNECTION_STRING"};
// Each of these is in secretWords too, so a name that selects the password category also passes
// looksLikeSecretName.
constexpr std::array<std::string_view, 4> passwordWords{"PASSWORD", "PASSWD", "PWD", "PASS"};
// The shell's own working-folder variables hold no secret.
constexpr std::array<std::string_view, 2> shellFolderVariables{"PWD", "OLDPWD"};

// A value that starts with this is already a reference; the readers pass over it, so scanning a
// rewritten file again does not offer the reference as a secret.
constexpr std::string_view referenceScheme = "quorvel://";

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Only the text is folded, so `words` must be upper case already. A word counts anywhere in the
// name: "db_password" folds to "DB_PASSWORD" and matches PASSWORD.
bool containsAny(std::string_view text, std::span<const std::string_view> words) {
    const auto folded = upper(text);
    return std::ranges::any_of(words,
                               [&](std::string_view word) { return folded.find(word) != std::string::npos; });
}

// `other` keeps a file out of a folder scan, while a file named directly is then judged by its
// contents.
enum class FileKind { environment, shell, json, pem, other };

// Goes by the name alone and is case-sensitive. The size checks ask for something before the
// extension: "prod.env" is an environment file, but a file called just ".json" or ".sh" is
// `other`.
FileKind kindOfName(const std::string& name) {
    if (name == ".env" || name.starts_with(".env.") || (name.size() > 4 && name.ends_with(".env"))) {
        return FileKind::environment;
    }
    if (name == ".bashrc" || name == ".zshrc" || name == ".profile" ||
        (name.size() > 3 && name.ends_with(".sh"))) {
        return FileKind::shell;
    }
    if (name.size() > 5 && name.ends_with(".json")) {
        return FileKind::json;
    }
    for (const std::string_view extension : {".pem", ".crt", ".key"}) {
        if (name.size() > extension.size() && name.ends_with(extension)) {
            return FileKind::pem;
        }
    }
    return FileKind::other;
}

// Leading blanks and line breaks are skipped, so a PEM block need not start at the first byte.
bool startsAsPEM(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && text.substr(start).starts_with("-----BEGIN ");
}

// Spelled out as ASCII ranges, so the answer does not depend on the locale as std::isalpha would.
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameCharacter(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

// The empty check must come first, since front() on an empty view is undefined.
bool isEnvironmentName(std::string_view name) {
    return !name.empty() && isNameStart(name.front()) && std::ranges::all_of(name, isNameCharacter);
}

bool holdsAny(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// One accepted assignment. `begin` and `end` are byte offsets into the text it was read from and
// mean nothing against any other version of that text.
struct Assignment {
    std::string name;
    bool exported = false;
    SecretBytes value;
    // Offsets in the file of the value as written, quotes included.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Whether the scan takes an assignment the env-file rules read. It passes
// over what it could not move faithfully into the vault: a value that
// runs past its line or has more after its closing quote, one that the
// shell or the tools reading env files would expand ($, backquotes), one
// holding a NUL byte (no environment can carry it). A shell file is read
// by the shell, not by those rules: there the assignment must be what the
// shell takes it for, so a name with blanks around "=", an unquoted value
// with blanks or shell syntax, and a backslash the shell would unescape
// inside double quotes are passed over too.
bool isProposable(const EnvFileParser::Assignment& found, std::string_view text, bool shell) {
    using Quoting = EnvFileParser::Assignment::Quoting;
    const std::string_view value(found.value);
    if (!isEnvironmentName(found.name) || !found.closed || value.find('\0') != std::string_view::npos) {
        return false;
    }
    // After the value there may be nothing or a comment; anything else would make the value as
    // read differ from what the line says.
    if (!found.trailing.empty() && !found.trailing.starts_with('#')) {
        return false;
    }
    // Single quotes make $ and backquotes literal, so 'a$b' is taken while "a$b" and a bare a$b
    // are passed over.
    if (found.quoting != Quoting::single && holdsAny(value, "$`")) {
        return false;
    }
    if (!shell) {
        return true;
    }
    // The text from the start of the line up to the value must end in the name and "=" with no
    // blank. "export A=1" gives "export A=" and passes; "A = 1" gives "A = " and is refused.
    const auto line = text.substr(found.lineBegin, found.valueBegin - found.lineBegin);
    if (!line.ends_with(found.name + "=")) {
        return false;
    }
    if (found.quoting == Quoting::doubled) {
        return !holdsAny(value, "\\");
    }
    // Single quotes keep everything literal, so such a value needs no further check. An unquoted
    // one must hold no blank, quote, backslash or shell operator, as the shell would split or
    // reinterpret it there.
    return found.quoting == Quoting::single || !holdsAny(value, " \t\\\"'();|&<>");
}

std::vector<Assignment> readAssignments(std::string_view text, bool shell) {
    std::vector<Assignment> out;
    for (auto& found : EnvFileParser::assignments(text)) {
        if (!isProposable(found, text, shell)) {
            continue;
        }
        // A reference written in place of a quoted value drops the quotes,
        // unless a comment follows the closing quote with no blank between:
        // without the quotes the comment would join the reference.
        const bool keepQuotes = found.quoting != EnvFileParser::Assignment::Quoting::none &&
                                !found.trailing.empty() &&
                                found.trailing.data() == text.data() + found.valueEnd;
        // With `A="x"#c` the value as written spans 2 to 5. The comment touches the closing quote,
        // so the range shrinks to 3 to 4 and a replacement lands between the quotes. With a blank
        // before the comment the range stays 2 to 5 and the quotes go too.
        out.push_back({.name = std::move(found.name),
                       .exported = found.exported,
                       .value = SecretBytes(std::string_view(found.value)),
                       .begin = found.valueBegin + (keepQuotes ? 1 : 0),
                       .end = found.valueEnd - (keepQuotes ? 1 : 0)});
    }
    return out;
}

std::string newID() {
    return platform::Uuid::random().uppercaseString();
}

// Used for JSON values and certificates, which get no valueRange and so have no place where a
// reference could be written.
constexpr std::string_view keptFileChange = "Save to the vault; the file is left unchanged";

// One text per category, because the person may pick another category in the preview and the kind
// of reference changes with it.
std::map<VaultImportCategory, std::string> replacementChanges() {
    return {
        {VaultImportCategory::password,
         "Save as a password and replace with a quorvel://password/ reference"},
        {VaultImportCategory::apiKey, "Save as an API key and replace with a quorvel://api-key/ reference"}};
}

std::map<VaultImportCategory, std::string> keptFileChanges() {
    return {{VaultImportCategory::password, "Save as a password; the file is left unchanged"},
            {VaultImportCategory::apiKey, "Save as an API key; the file is left unchanged"}};
}

// Holds the state of one scan. run() moves the result out, so a Scanner serves for a single run,
// and it keeps references to the options and the deriver, which must outlive it.
class Scanner {
public:
    Scanner(const ImportScanOptions& options, const SSHPublicKeyDeriver& derive)
        : options_(options), derive_(derive) {}

    // A failure ends the scan with `failure` set and no items; problems with single files become
    // notes and the scan goes on.
    ImportScan run() {
        // The wizard's sources start at "~/", as a person types them.
        std::optional<fs::path> typed;
        try {
            typed = platform::paths::expandingOwnHome(options_.path.string());
        } catch (const platform::paths::MissingHomeError&) {
            // Without a known home folder the path is tried as typed, so a path that needs no home
            // still works.
            typed = options_.path;
        }
        if (!typed) {
            scan_.failure = "The import source " + options_.path.string() +
                            " lies in another user's home folder. Choose a file or folder of your own.";
            return std::move(scan_);
        }
        std::error_code error;
        // Links in the chosen path itself are resolved here, so the person may name a link; links
        // met inside a folder are skipped by filesOf. Candidates carry the resolved path as their
        // source.
        const fs::path source = fs::weakly_canonical(fs::absolute(*typed, error), error);
        const auto status = fs::status(source, error);
        if (options_.path.empty() || error || !fs::exists(status)) {
            scan_.failure = "The import source " + options_.path.string() + " does not exist.";
            return std::move(scan_);
        }
        // The flag passed to readFile tells whether the person named this very file. A named file
        // skips the name filter of wanted() and gets notes that would be noise for the files of a
        // folder.
        if (fs::is_directory(status)) {
            for (const auto& file : filesOf(source)) {
                readFile(file, false);
            }
        } else if (fs::is_regular_file(status)) {
            readFile(source, true);
        } else {
            scan_.failure =
                "The import source " + options_.path.string() + " is neither a file nor a folder.";
            return std::move(scan_);
        }
        if (oversized_ > 0) {
            scan_.notes.push_back("Skipped " + std::to_string(oversized_) +
                                  (oversized_ == 1 ? " file" : " files") + " over 1 MiB.");
        }
        return std::move(scan_);
    }

private:
    // Private keys have no fixed name, so in ssh mode all but ".pub" files are let through and
    // readSSHKey decides by content. Other modes need a name that tells the format.
    bool wanted(const fs::path& file) const {
        if (options_.mode == VaultImportMode::ssh) {
            return !file.filename().string().ends_with(".pub");
        }
        return kindOfName(file.filename().string()) != FileKind::other;
    }

    // The regular files to read, in name order; links are never followed,
    // so neither a loop nor a folder elsewhere is entered.
    std::vector<fs::path> filesOf(const fs::path& folder) {
        std::vector<fs::path> files;
        std::error_code error;
        const auto take = [&](const fs::directory_entry& entry) {
            // The link test has to come first, because is_regular_file follows a link and would
            // accept one that points to a file.
            if (!entry.is_symlink(error) && entry.is_regular_file(error) && wanted(entry.path())) {
                files.push_back(entry.path());
            }
        };
        // Only scrape mode with `recursive` goes below the top folder; every other combination
        // reads the folder's direct entries.
        if (options_.mode == VaultImportMode::scrape && options_.recursive) {
            fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied,
                                                  error);
            // increment() resets `error` before the loop tests it, so a failed look at one entry
            // does not stop the walk. A failure of the walk itself ends it, and the files found so
            // far are still read.
            for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
                const auto& entry = *walk;
                const auto name = entry.path().filename().string();
                if (entry.is_directory(error) && !entry.is_symlink(error) &&
                    (name == ".git" || name == "node_modules")) {
                    // This must be called before the iterator is advanced, as it cancels only the
                    // descent into the current entry. The rest of the folder is still walked.
                    walk.disable_recursion_pending();
                    continue;
                }
                take(entry);
            }
        } else {
            for (fs::directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
                 !error && walk != fs::directory_iterator(); walk.increment(error)) {
                take(*walk);
            }
        }
        // Sorted before the cut below, so the same folder gives the same files whatever order the
        // file system lists them in.
        std::ranges::sort(files);
        if (files.size() > options_.maximumFiles) {
            files.resize(options_.maximumFiles);
            scan_.notes.push_back("Stopped after " + std::to_string(options_.maximumFiles) +
                                  " files; choose a smaller folder for the rest.");
        }
        return files;
    }

    // Reads one file whole, within the size limit, and passes it to the reader for its format.
    // Files that are too large are counted for the single note run() adds; other read errors are
    // told only for a chosen file.
    void readFile(const fs::path& file, bool chosen) {
        std::error_code error;
        auto content = platform::files::readBoundedFile(file, options_.maximumFileSize, error);
        if (!content) {
            if (error == std::errc::file_too_large) {
                ++oversized_;
            } else if (chosen) {
                scan_.notes.push_back("Could not read " + file.string() + ": " + error.message() + ".");
            }
            return;
        }
        // The readers report nothing back; growth of the item list is how a file that gave
        // something is recognised below.
        const std::size_t before = scan_.items.size();
        if (options_.mode == VaultImportMode::ssh) {
            readSSHKey(file, *content, chosen);
        } else {
            auto kind = kindOfName(file.filename().string());
            // Reached only by a file named directly, since wanted() drops such names from a
            // folder. Text that does not begin as PEM is read as an environment file.
            if (kind == FileKind::other) {
                kind = startsAsPEM(content->view()) ? FileKind::pem : FileKind::environment;
            }
            switch (kind) {
            case FileKind::environment:
            case FileKind::shell:
                readAssignmentsOf(file, *content, kind == FileKind::shell);
                break;
            case FileKind::json:
                readJSON(file, *content);
                break;
            case FileKind::pem:
                readPEM(file, *content);
                break;
            case FileKind::other:
                break;
            }
        }
        // Kept under the same string as the candidates' `source`, so the text their offsets belong
        // to can be looked up. The contents of files that gave nothing are not held on to.
        if (scan_.items.size() > before) {
            scan_.contents.emplace(file.string(), std::move(*content));
        }
    }

    // Fills what all candidates share and gives each its own id; the caller must still set the
    // vault kind, the change text and the value.
    ImportCandidate candidate(const fs::path& file, std::string name, std::string kind) const {
        ImportCandidate made;
        made.id = newID();
        made.name = std::move(name);
        made.source = file.string();
        made.kind = std::move(kind);
        return made;
    }

    // Offers the assignments of an environment or shell file, the one source whose candidates
    // carry a range that can be replaced in place.
    void readAssignmentsOf(const fs::path& file, const SecretBytes& content, bool shell) {
        for (auto& assignment : readAssignments(content.view(), shell)) {
            if (assignment.value.empty() || assignment.value.view().starts_with(referenceScheme)) {
                continue;
            }
            // PWD and OLDPWD match the word PWD and need this exception. The comparison is exact,
            // so DB_PWD still counts as a secret.
            const bool named =
                looksLikeSecretName(assignment.name) &&
                std::ranges::find(shellFolderVariables, assignment.name) == shellFolderVariables.end();
            // With allValues the name no longer matters, and even the two shell folder variables
            // are offered.
            if (!named && !options_.allValues) {
                continue;
            }
            auto made = candidate(file, assignment.name,
                                  !shell                ? "Environment variable"
                                  : assignment.exported ? "Shell export"
                                                        : "Shell variable");
            // A category is always set, which makes the dereference on the next line valid. Under
            // allValues a name without a password word becomes an API key.
            made.category = categoryOfName(assignment.name);
            made.vaultKind = *made.category == VaultImportCategory::password ? Kind::password : Kind::apiKey;
            made.change = "Save to the vault and replace with a vault reference";
            made.value = std::move(assignment.value);
            // Having a range is also what makes preview() describe a replacement instead of a file
            // left unchanged.
            made.valueRange = std::pair{assignment.begin, assignment.end};
            scan_.items.push_back(std::move(made));
        }
    }

    // Walks objects and arrays to any string member whose key looks like a secret's name. Strings
    // directly in an array have no key and are not offered: {"token": ["a"]} gives nothing.
    void readJSONValue(const fs::path& file, const platform::json::Json& value, int depth) {
        // Bounds the recursion on deeply nested input. The root is depth 0, and values deeper than
        // 64 are left out without a note.
        if (depth > 64) {
            return;
        }
        if (value.is_array()) {
            for (const auto& element : value) {
                readJSONValue(file, element, depth + 1);
            }
            return;
        }
        if (!value.is_object()) {
            return;
        }
        for (const auto& [key, member] : value.items()) {
            if (member.is_string()) {
                const auto& text = member.get_ref<const platform::json::Json::string_t&>();
                // Unlike for assignments, allValues plays no part here: a JSON member needs a
                // telling key.
                if (text.empty() || std::string_view(text).starts_with(referenceScheme) ||
                    !looksLikeSecretName(std::string_view(key))) {
                    continue;
                }
                // The name is the bare key, not its path, so two nested "token" members give two
                // candidates of the same name, told apart by id.
                auto made = candidate(file, std::string(key), "JSON value");
                made.category = categoryOfName(std::string_view(key));
                made.vaultKind =
                    *made.category == VaultImportCategory::password ? Kind::password : Kind::apiKey;
                made.change = std::string(keptFileChange);
                made.value = SecretBytes(std::string_view(text));
                scan_.items.push_back(std::move(made));
            } else {
                readJSONValue(file, member, depth + 1);
            }
        }
    }

    void readJSON(const fs::path& file, const SecretBytes& content) {
        auto parsed = platform::json::tryParse(content.view(), 16 * options_.maximumFileSize);
        if (!parsed) {
            scan_.notes.push_back("Skipped " + file.filename().string() + ": it is not valid JSON.");
            return;
        }
        readJSONValue(file, *parsed, 0);
    }

    // Makes one candidate of the whole file, however many certificates it holds. A key alone is
    // noted, and a file with neither is passed over silently.
    void readPEM(const fs::path& file, const SecretBytes& content) {
        auto parts = CertificatePEM::split(content.view());
        if (parts.certificates.empty()) {
            if (!parts.privateKeys.empty()) {
                scan_.notes.push_back("Skipped " + file.filename().string() +
                                      ": a private key without its certificate is not imported from files.");
            }
            return;
        }
        // Worked out before the parts are moved from, as it is needed again after the certificates
        // have gone.
        const bool withKey = !parts.privateKeys.empty();
        auto made = candidate(file, file.filename().string(),
                              withKey ? "Certificate and private key" : "Certificate");
        // No category is set, so the preview offers no choice between password and API key.
        made.vaultKind = Kind::certificate;
        made.change = std::string(keptFileChange);
        made.value = std::move(parts.certificates);
        if (withKey) {
            made.privateKey = std::move(parts.privateKeys);
        }
        scan_.items.push_back(std::move(made));
    }

    static bool isPrivateKeyText(std::string_view text) {
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) {
            return false;
        }
        // Only the first non-blank line is judged. Matching the end of the header covers forms
        // such as "OPENSSH PRIVATE KEY", "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY", and
        // refuses public keys and certificates. Without a line break the length is huge and substr
        // stops at the end of the text.
        const auto header = text.substr(start, text.find('\n', start) - start);
        return header.starts_with("-----BEGIN ") && header.find("PRIVATE KEY-----") != std::string_view::npos;
    }

    // The first line of the key's ".pub" file, with the comment it carries;
    // none when there is no such file or no OpenSSH public key in it.
    static std::optional<SSHDerivedPublicKey> publicKeyBeside(const fs::path& file) {
        std::error_code error;
        fs::path beside = file;
        // Appends to the full name: "work.key" looks for "work.key.pub", where replacing the
        // extension would look for "work.pub".
        beside += ".pub";
        const auto text = platform::files::readRegularFile(beside, 64 * 1024, error);
        if (!text) {
            return std::nullopt;
        }
        std::string line = text->substr(0, text->find('\n'));
        // Trailing blanks and the carriage return of a Windows line ending would otherwise become
        // part of the stored key or its comment.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        const auto fingerprint = sshPublicKeyFingerprint(line);
        if (!fingerprint) {
            return std::nullopt;
        }
        // "type blob comment": the comment is all after the blob.
        std::string comment;
        // For "ssh-ed25519 AAAA me@host" the type ends at 11, the blob starts at 12 and ends at
        // 16, and the comment is the text from 17. With no text after the blob the comment stays
        // empty.
        const std::size_t type = line.find_first_of(" \t");
        const std::size_t blob = line.find_first_not_of(" \t", type);
        const std::size_t afterBlob = line.find_first_of(" \t", blob);
        if (afterBlob != std::string::npos) {
            const std::size_t start = line.find_first_not_of(" \t", afterBlob);
            if (start != std::string::npos) {
                comment = line.substr(start);
            }
        }
        return SSHDerivedPublicKey{.publicKey = line, .fingerprint = *fingerprint, .comment = comment};
    }

    // Takes the public half from the deriver, or from the ".pub" file when the key needs a
    // passphrase. Most refusals leave a note, but a file that is no private key is noted only if
    // chosen, since ssh mode looks at nearly every file of a folder.
    void readSSHKey(const fs::path& file, const SecretBytes& content, bool chosen) {
        const auto name = file.filename().string();
        if (!isPrivateKeyText(content.view())) {
            if (chosen) {
                scan_.notes.push_back("Skipped " + name + ": it is not a private key.");
            }
            return;
        }
        const auto derived = derive_(content.view());
        std::optional<SSHDerivedPublicKey> key = derived.key;
        const auto besideKey = publicKeyBeside(file);
        bool encrypted = false;
        if (derived.outcome == SSHPublicKeyDerivation::Outcome::needsPassphrase) {
            encrypted = true;
            key = besideKey;
            if (!key) {
                scan_.notes.push_back("Skipped " + name + ": it is encrypted and has no readable " + name +
                                      ".pub beside it.");
                return;
            }
        }
        // For an encrypted key this is settled above, so an empty key here means the deriver
        // produced none from a key that asked for no passphrase.
        if (!key) {
            scan_.notes.push_back("Skipped " + name + ": OpenSSH cannot read it as a private key.");
            return;
        }
        while (!key->publicKey.empty() && (key->publicKey.back() == '\r' || key->publicKey.back() == ' ')) {
            key->publicKey.pop_back();
        }
        if (!key->publicKey.starts_with("ssh-ed25519 ") && !key->publicKey.starts_with("ssh-rsa ")) {
            scan_.notes.push_back("Skipped " + name + ": Quorvel keeps ed25519 and RSA keys only.");
            return;
        }
        auto made = candidate(file, name, encrypted ? "SSH private key (encrypted)" : "SSH private key");
        made.vaultKind = Kind::ssh;
        made.change = "Save to the vault, then replace the key file with a Quorvel stub";
        // The value is the public key line; the private key file goes in whole, still encrypted if
        // it was.
        made.value = SecretBytes(std::string_view(key->publicKey));
        made.privateKey = content;
        made.fingerprint = key->fingerprint;
        // The public key file tells the comment a person gave the key, also
        // for a key whose own form carries none (PEM, PKCS#8).
        made.comment =
            besideKey && besideKey->fingerprint == key->fingerprint ? besideKey->comment : key->comment;
        scan_.items.push_back(std::move(made));
    }

    const ImportScanOptions& options_;
    const SSHPublicKeyDeriver& derive_;
    ImportScan scan_;
    // Files over the size limit, counted here so that a large folder yields one note instead of
    // one for each file.
    std::size_t oversized_ = 0;
};

// Zero takes the plural, as in "0 files".
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace

// What is shown to the person before the import. It leaves out the value and the private key, so
// the preview carries no secret of the candidate.
VaultImportPreviewItem ImportCandidate::preview() const {
    VaultImportPreviewItem item{.id = id, .name = name, .source = source, .kind = kind, .change = change};
    if (category) {
        item.category = category;
        item.changesByCategory = valueRange ? replacementChanges() : keptFileChanges();
    }
    return item;
}

std::string ImportScan::message(VaultImportMode mode) const {
    std::string text;
    if (mode == VaultImportMode::ssh) {
        text = items.empty() ? "No SSH private keys were found."
                             : "Found " + counted(items.size(), "SSH key", "SSH keys") + ".";
    } else {
        // The file count is that of `contents`, which means files that gave at least one item, not
        // all files read.
        text = items.empty() ? "No secrets were found."
                             : "Found " + counted(items.size(), "item", "items") + " in " +
                                   counted(contents.size(), "file", "files") + ".";
    }
    for (const auto& note : notes) {
        text += " " + note;
    }
    return text;
}

ImportScan scanForImport(const ImportScanOptions& options, const SSHPublicKeyDeriver& derive) {
    return Scanner(options, derive).run();
}

bool looksLikeSecretName(std::string_view name) {
    return containsAny(name, secretWords);
}

// Anything without a password word is an API key, including names that look like no secret at all.
VaultImportCategory categoryOfName(std::string_view name) {
    return containsAny(name, passwordWords) ? VaultImportCategory::password : VaultImportCategory::apiKey;
}

// A password reference names the field after the item's id, an API key reference ends at the id.
// Any kind but password gets the API key form, so callers should pass one of these two.
std::string vaultReference(Kind kind, const platform::Uuid& itemID) {
    if (kind == Kind::password) {
        return "quorvel://password/" + itemID.uppercaseString() + "/password";
    }
    return "quorvel://api-key/" + itemID.uppercaseString();
}

// Ranges are half-open offsets into the original `content`; they must lie within it and not
// overlap, or the lengths below would wrap around. For "A=x\nB=y\n" with 2 to 3 and 6 to 7
// replaced, the pieces kept are "A=", "\nB=" and "\n". The result is SecretBytes because values
// that were not replaced remain in it.
SecretBytes
withReplacements(std::string_view content,
                 std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> replacements) {
    // The copy below moves forward only, so the ranges must come in order of their start, whatever
    // order the caller gave them in.
    std::ranges::sort(replacements, {}, [](const auto& replacement) { return replacement.first.first; });
    SecretBytes out;
    std::size_t at = 0;
    for (const auto& [range, text] : replacements) {
        out.append(content.substr(at, range.first - at));
        out.append(text);
        at = range.second;
    }
    out.append(content.substr(at));
    return out;
}

// Returns the reason it failed, worded to follow "because", or none on success. The new text is
// completed in a temporary file and renamed over the old one, so a failure before the rename
// leaves the original as it was.
std::optional<std::string> rewriteImportedFile(const fs::path& path, std::string_view expected,
                                               std::string_view replacement) {
    // O_NOFOLLOW refuses a link, since the rename would replace the link and not the file it
    // points to. O_NONBLOCK keeps the open from hanging if a named pipe now has this name.
    const int original = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (original < 0) {
        return "it could not be opened (" + std::generic_category().message(errno) + ")";
    }
    struct stat facts {};
    if (::fstat(original, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        ::close(original);
        return "it is no longer a regular file";
    }
    ::close(original);
    std::error_code error;
    // One byte more than expected is allowed, so a file that has grown by a byte is read and found
    // different; a longer one exceeds the limit and ends in the same answer.
    auto present = platform::files::readBoundedFile(path, expected.size() + 1, error);
    if (!present || present->view() != expected) {
        return "it changed after it was read";
    }
    // Made in the same folder because rename cannot cross file systems. mkostemp writes the chosen
    // name over the X's in this string, which the later unlink and rename rely on.
    std::string temporary =
        (path.parent_path() / ("." + path.filename().string() + ".quorvel-XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return "no temporary file could be made beside it (" + std::generic_category().message(errno) + ")";
    }
    // For use only while the descriptor is open, as it closes it before removing the temporary
    // file.
    const auto fail = [&](std::string why) -> std::optional<std::string> {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return why;
    };
    struct stat made {};
    if (::fstat(descriptor, &made) != 0) {
        return fail("the temporary file could not be read back");
    }
    // Ownership is changed only where it differs, because an ordinary user may not give files away
    // and need not when they already match.
    if ((made.st_uid != facts.st_uid || made.st_gid != facts.st_gid) &&
        ::fchown(descriptor, facts.st_uid, facts.st_gid) != 0) {
        return fail("its owner could not be kept");
    }
    if (platform::files::writeAll(
            descriptor,
            std::span(reinterpret_cast<const std::uint8_t*>(replacement.data()), replacement.size()))) {
        return fail("the new contents could not be written");
    }
    // The temporary file stays private to its owner until the contents are in; then it gets the
    // original's permission bits. Flushing before the rename keeps a crash from leaving the final
    // name on incomplete contents.
    if (::fchmod(descriptor, facts.st_mode & 0777) != 0 || ::fsync(descriptor) != 0) {
        return fail("the new contents could not be flushed");
    }
    // `fail` is not used here: the descriptor is released even when close reports an error, and
    // closing it again could hit a descriptor opened since.
    if (::close(descriptor) != 0) {
        ::unlink(temporary.c_str());
        return "the new contents could not be flushed";
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int why = errno;
        ::unlink(temporary.c_str());
        return "it could not be replaced (" + std::generic_category().message(why) + ")";
    }
    (void)platform::files::syncDirectory(path.parent_path());
    // The new file is already in place, so a folder that could not be synced does not count as a
    // failure.
    return std::nullopt;
}

} // namespace quorvel::cli
