#pragma once

#include "Platform/Files/JsonFwd.hpp"
#include "Platform/Files/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The exchange between the app and its import helper, the command-line tool
// run with "vault-import-session": the helper writes one JSON event per line
// on its standard output, the app answers a preview with one selection line
// on the helper's standard input and closes it. One definition serves both
// sides.
namespace quorvel {

enum class VaultImportMode { scrape, ssh };
enum class VaultImportCategory { password, apiKey };

std::string_view rawValue(VaultImportMode mode) noexcept;
std::optional<VaultImportMode> vaultImportModeFromRawValue(std::string_view text) noexcept;
std::string_view rawValue(VaultImportCategory category) noexcept;
std::optional<VaultImportCategory> vaultImportCategoryFromRawValue(std::string_view text) noexcept;
// "Password", "API Key".
std::string_view title(VaultImportCategory category) noexcept;
inline constexpr VaultImportCategory allVaultImportCategories[] = {VaultImportCategory::password,
                                                                   VaultImportCategory::apiKey};

namespace VaultImportContext {

inline constexpr std::string_view commandName = "vault-import-session";
// A helper line longer than this ends the session: the app never holds an
// unbounded line in memory.
inline constexpr std::size_t maximumLineLength = std::size_t{16} * 1024 * 1024;

// The helper's arguments after its own name. The folder is passed trimmed
// and only when something is left; the two scan options only in scrape mode.
std::vector<std::string> helperArguments(VaultImportMode mode, std::string_view path, std::string_view folder,
                                         bool recursive, bool includesAllValues);

} // namespace VaultImportContext

// One item the helper proposes.
struct VaultImportPreviewItem {
    std::string id{};
    std::string name{};
    std::string source{};
    std::string kind{};
    std::string change{};
    std::optional<VaultImportCategory> category{};
    // Written as an array of alternating category and text, since its keys
    // are not texts.
    std::optional<std::map<VaultImportCategory, std::string>> changesByCategory{};

    platform::json::Json toJson() const;
    static VaultImportPreviewItem fromJson(const platform::json::Json& value);
    friend bool operator==(const VaultImportPreviewItem&, const VaultImportPreviewItem&) = default;
};

// One line from the helper.
struct VaultImportEvent {
    enum class Kind { preview, completed, failed };

    Kind kind = Kind::preview;
    std::vector<VaultImportPreviewItem> items{};
    std::string message{};

    // Completion is written "complete"; a reader also takes "completed".
    platform::json::Json toJson() const;
    static VaultImportEvent fromJson(const platform::json::Json& value);
    // The event of one line without its line feed; none for anything that is
    // not a whole, valid event (an empty line included).
    static std::optional<VaultImportEvent> decodeLine(std::string_view line);
    // The compact JSON text and a line feed.
    std::string encodeLine() const;
    friend bool operator==(const VaultImportEvent&, const VaultImportEvent&) = default;
};

std::string_view rawValue(VaultImportEvent::Kind kind) noexcept;
std::optional<VaultImportEvent::Kind> vaultImportEventKindFromRawValue(std::string_view text) noexcept;

// The one line from the app: the chosen items and what to do with them.
struct VaultImportSelection {
    std::vector<std::string> ids{};
    std::map<std::string, VaultImportCategory> categories{};
    bool replaceOriginals = false;
    std::map<std::string, platform::Uuid> overwriteItemIDs{};
    std::optional<std::map<std::string, std::vector<std::string>>> environments{};

    platform::json::Json toJson() const;
    static VaultImportSelection fromJson(const platform::json::Json& value);
    static std::optional<VaultImportSelection> decodeLine(std::string_view line);
    std::string encodeLine() const;
    friend bool operator==(const VaultImportSelection&, const VaultImportSelection&) = default;
};

// Cuts a stream into lines as it arrives: the bytes before each line feed,
// in order; an unfinished last line waits for more. A line that grows past
// the limit without a line feed marks the buffer overflowed and nothing more
// is given.
class VaultImportLineBuffer {
public:
    explicit VaultImportLineBuffer(std::size_t maximumLineLength = VaultImportContext::maximumLineLength)
        : maximum_(maximumLineLength) {}

    std::vector<std::string> append(std::span<const std::uint8_t> bytes);
    std::vector<std::string> append(std::string_view bytes);
    bool overflowed() const noexcept { return overflowed_; }
    // Bytes of an unfinished line.
    // Test hook: a test sees an unfinished line is held, not lost.
    std::size_t pendingSize() const noexcept { return pending_.size(); }

private:
    std::size_t maximum_;
    std::string pending_;
    bool overflowed_ = false;
};

} // namespace quorvel
