/*
 * Builds temporary workspace records, turns them and their bindings into JSON and back, and
 * computes where a workspace stands at a given moment. A new record gets its root normalised
 * first, then its vault folder from that root and the id; both are stored, so the folder can later
 * be derived again and compared. One tuple of fields per type serves both encoding and decoding.
 * The phase is not stored but worked out from the record's times, whether an agent is attached and
 * the caller's clock.
 */
#include "KeysteadCore/Workspace/TemporaryWorkspaceRecord.hpp"

#include "KeysteadWire/Coding/RecordFields.hpp"

#include "Platform/Files/Json.hpp"
#include "Platform/Text/Text.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>

namespace quorvel {

namespace fs = std::filesystem;
using platform::Date;
using namespace platform::json;

namespace {

constexpr std::string_view unreserved = "-._~";

bool isASCIIAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// RFC 3986's unreserved characters, and those of `keep`, stay; every other
// byte becomes %XX in upper-case hexadecimal.
std::string percentEncoded(std::string_view text, std::string_view keep) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (isASCIIAlphanumeric(c) || unreserved.find(c) != std::string_view::npos ||
            keep.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        // The shift needs an unsigned byte: a signed char above 0x7F would give a negative index
        // into digits. The two bytes of "é", C3 and A9, come out as "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

// The folder's name as the vault folder carries it: ASCII letters, digits,
// ".", "_" and "-" kept, every other scalar a "-", runs of "-" one, "-" and
// "." trimmed, at most 40 characters.
std::string slug(std::string_view name) {
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        const auto decoded = platform::text::decodeScalar(name, at);
        const char32_t scalar = decoded.scalar;
        at += std::max<std::size_t>(decoded.length, 1);
        // The ASCII test comes before the narrowing cast: U+0141 cut to one byte would be 0x41 and
        // pass for "A".
        const bool kept = scalar < 0x80 && (isASCIIAlphanumeric(static_cast<char>(scalar)) || scalar == '.' ||
                                            scalar == '_' || scalar == '-');
        const char c = kept ? static_cast<char>(scalar) : '-';
        // A typed "-" and a substituted one count alike, so "a - b" becomes "a-b" and not "a---b".
        if (c == '-' && !out.empty() && out.back() == '-') {
            continue;
        }
        out += c;
    }
    const auto first = out.find_first_not_of("-.");
    // Only "-" and "." were left, as for a name wholly outside ASCII, or nothing at all; the
    // folder still needs a name.
    if (first == std::string::npos) {
        return "workspace";
    }
    out = out.substr(first, out.find_last_not_of("-.") - first + 1);
    return out.substr(0, 40);
}

// Joins the non-empty pieces again, so "/Workspaces//Temporary/" compares equal to
// "Workspaces/Temporary". Blanks inside a piece stay.
std::string trimmedAndJoined(std::string_view folder) {
    std::string out;
    for (const auto piece : platform::text::components(folder, '/')) {
        if (piece.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += '/';
        }
        out += piece;
    }
    return out;
}

} // namespace

std::string TemporaryWorkspaceBinding::referenceURI(Kind kind, std::string_view itemName,
                                                    const std::optional<std::string>& folderPath,
                                                    std::optional<Field> field,
                                                    const std::optional<platform::Uuid>& itemID) {
    const std::string idText = itemID ? itemID->uppercaseString() : std::string(itemName);
    std::string uri;
    if (kind == Kind::password) {
        // The id text keeps no character beside the unreserved ones: a "/" in a name becomes %2F
        // and cannot start a further path segment.
        uri = "quorvel://password/" + percentEncoded(idText, "") +
              (field == Field::username ? "/username" : "/password");
    } else {
        uri = "quorvel://api-key/" + percentEncoded(idText, "") + "/key";
    }
    if (folderPath && !folderPath->empty()) {
        // Slashes stay readable here: "Team A/Keys" gives "?folder=Team%20A/Keys".
        uri += "?folder=" + percentEncoded(*folderPath, "/");
    }
    return uri;
}

std::string TemporaryWorkspaceBinding::referenceURI() const {
    return referenceURI(kind, itemName, folderPath, field, itemID);
}

std::string_view TemporaryWorkspaceBinding::kindText(Kind kind) {
    return kind == Kind::password ? "password" : "api-key";
}

std::optional<TemporaryWorkspaceBinding::Kind>
TemporaryWorkspaceBinding::kindFromText(std::string_view text) {
    if (text == "password") {
        return Kind::password;
    }
    if (text == "api-key") {
        return Kind::apiKey;
    }
    return std::nullopt;
}

// The coders of a temporary workspace's values beside those every record
// shares, and its records' lists of fields.
namespace temporary_workspace_record_fields {

using record_fields::codedBy;
using record_fields::field;
using record_fields::RecordList;
using Binding = TemporaryWorkspaceBinding;

struct BindingKind {
    static Json encode(Binding::Kind kind) { return Binding::kindText(kind); }
    static Binding::Kind require(const Json& object, std::string_view key) {
        const auto kind = Binding::kindFromText(requireString(object, key));
        if (!kind) {
            throw JsonError::ofValue(std::string(key), "unknown binding kind");
        }
        return *kind;
    }
};

// The one field a binding may name besides the item's secret.
struct BindingField {
    // Field has one enumerator, so the value is not looked at; a second one would need its own
    // word here and in optional.
    static Json encode(Binding::Field) { return "username"; }
    static std::optional<Binding::Field> optional(const Json& object, std::string_view key) {
        const auto text = optionalString(object, key);
        if (!text) {
            return std::nullopt;
        }
        // Unknown text may not pass for an absent field: without a field the reference points to
        // the password itself.
        if (*text != "username") {
            throw JsonError::ofValue(std::string(key), "unknown binding field");
        }
        return Binding::Field::username;
    }
};

// Read in the order the checks went before: the kind and the field first.
const auto binding = std::make_tuple(
    codedBy<BindingKind>(field("kind", &Binding::kind)),
    codedBy<BindingField>(field("field", &Binding::field)), field("envName", &Binding::envName),
    field("itemID", &Binding::itemID), field("itemName", &Binding::itemName),
    field("folderPath", &Binding::folderPath), field("adopted", &Binding::adopted));

using Record = TemporaryWorkspaceRecord;
// A member added to the struct has to be listed here too, or it is lost in storage while
// operator== still compares it.
const auto record =
    std::make_tuple(field("id", &Record::id), field("repoRoot", &Record::repoRoot),
                    field("vaultFolder", &Record::vaultFolder),
                    field("agentPlatform", &Record::agentPlatform), field("createdAt", &Record::createdAt),
                    field("hardExpiresAt", &Record::hardExpiresAt), field("graceUntil", &Record::graceUntil),
                    codedBy<RecordList<Binding>>(field("bindings", &Record::bindings)));

} // namespace temporary_workspace_record_fields

Json TemporaryWorkspaceBinding::toJson() const {
    return record_fields::encode(*this, temporary_workspace_record_fields::binding);
}

TemporaryWorkspaceBinding TemporaryWorkspaceBinding::fromJson(const Json& value) {
    return record_fields::decode<TemporaryWorkspaceBinding>(value, "binding",
                                                            temporary_workspace_record_fields::binding);
}

TemporaryWorkspaceRecord TemporaryWorkspaceRecord::makeNew(std::string_view repoRoot,
                                                           std::string agentPlatform, Date createdAt,
                                                           const platform::Uuid& id) {
    TemporaryWorkspaceRecord out;
    out.id = id;
    out.repoRoot = TemporaryWorkspacePolicy::normalizedRepoRoot(repoRoot);
    // Needs out.repoRoot set first, since the folder is named after the normalised root.
    out.vaultFolder = TemporaryWorkspacePolicy::vaultFolder(out.repoRoot, id);
    out.agentPlatform = std::move(agentPlatform);
    out.createdAt = createdAt;
    out.hardExpiresAt = createdAt + TemporaryWorkspacePolicy::hardTimeToLive;
    return out;
}

void TemporaryWorkspaceRecord::upsertBinding(TemporaryWorkspaceBinding binding) {
    // The old entry goes before the argument is moved from, while its envName can still be
    // compared.
    std::erase_if(bindings, [&](const auto& each) { return each.envName == binding.envName; });
    bindings.push_back(std::move(binding));
    std::ranges::stable_sort(bindings, [](const auto& a, const auto& b) {
        return platform::text::compareScalars(a.envName, b.envName) < 0;
    });
}

// The stored root is normalised again on the way, which consults the file system, so the answer
// also depends on the symbolic links along that path.
bool TemporaryWorkspaceRecord::hasCanonicalVaultFolder() const {
    return vaultFolder == TemporaryWorkspacePolicy::vaultFolder(repoRoot, id);
}

Json TemporaryWorkspaceRecord::toJson() const {
    return record_fields::encode(*this, temporary_workspace_record_fields::record);
}

TemporaryWorkspaceRecord TemporaryWorkspaceRecord::fromJson(const Json& value) {
    return record_fields::decode<TemporaryWorkspaceRecord>(value, "workspace",
                                                           temporary_workspace_record_fields::record);
}

namespace TemporaryWorkspacePolicy {

Phase phase(const TemporaryWorkspaceRecord& record, bool attached, Date now) {
    // The hard expiry comes first, so an attached agent cannot outlast it. At exactly
    // hardExpiresAt the workspace has already expired.
    if (now >= record.hardExpiresAt) {
        return Expired{};
    }
    if (attached) {
        return Attached{};
    }
    // Without a stored deadline the grace period runs from this call's now, so the answer moves
    // with each call until graceUntil is set. The hard expiry caps it: 400 seconds before that,
    // the 900 seconds shrink to 400.
    if (!record.graceUntil) {
        return Grace{std::min<Date>(now + gracePeriod, record.hardExpiresAt)};
    }
    if (now >= *record.graceUntil) {
        return Expired{};
    }
    return Grace{*record.graceUntil};
}

bool isTemporaryWorkspaceFolder(std::optional<std::string_view> folder) {
    if (!folder) {
        return false;
    }
    const auto joined = trimmedAndJoined(*folder);
    // The added "/" keeps a sibling such as "Workspaces/TemporaryOld" out; the root folder itself
    // counts as inside.
    return joined == rootFolder || joined.starts_with(std::string(rootFolder) + "/");
}

std::string normalizedRepoRoot(std::string_view path) {
    const std::string trimmed = platform::text::trimWhitespace(path);
    if (trimmed.empty()) {
        return "";
    }
    // File system failures are reported through error instead of thrown, and each failed step
    // falls back to the path before it, so the caller still gets a path.
    std::error_code error;
    fs::path absolute = fs::absolute(trimmed, error);
    if (error) {
        absolute = fs::path(trimmed);
    }
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) {
        resolved = absolute;
    }
    std::string out = resolved.lexically_normal().string();
    // A trailing slash would leave vaultFolder an empty file name to work with. The size test
    // keeps "/" itself.
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

std::string vaultFolder(std::string_view repoRoot, const platform::Uuid& id) {
    const auto root = normalizedRepoRoot(repoRoot);
    // With the root "/src/My App" and an id starting 1A2B3C4D the result is
    // "Workspaces/Temporary/My-App-1a2b3c4d". The root "/" has no file name and gives
    // "workspace-1a2b3c4d".
    std::string shortID = id.uppercaseString().substr(0, shortIDLength);
    std::ranges::transform(shortID, shortID.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::string(rootFolder) + "/" + slug(fs::path(root).filename().string()) + "-" + shortID;
}

bool isValidEnvName(std::string_view text) {
    // Emptiness is tested first, since front() of an empty view is undefined. "API_KEY2" passes;
    // "_TOKEN" and "2FA" fail on the first character.
    if (text.empty() || text.size() > 64 || text.front() < 'A' || text.front() > 'Z') {
        return false;
    }
    return std::ranges::all_of(
        text, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

} // namespace TemporaryWorkspacePolicy

} // namespace quorvel
