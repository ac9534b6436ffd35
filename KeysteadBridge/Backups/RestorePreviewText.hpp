#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text a person reads before a workspace file is restored from its
// backup: the lines the restore would take away ("-") and bring back ("+"),
// without context lines, every secret value concealed. Pure functions of
// their texts.
namespace quorvel::RestorePreviewText {

inline constexpr std::string_view concealmentMarker = "<concealed by quorvel>";
inline constexpr std::string_view noChangesLine = "No changes between current file and backup.";
inline constexpr std::string_view tooManyDifferencesMessage =
    "The files differ in too many lines to compare.";
// The most cells the line table of one preview may take (64 MiB of 32-bit
// cells), once the lines both texts share at their start and end are set
// aside.
inline constexpr std::size_t kMaxTableCells = 16'777'216;

enum class Operation { unchanged, removed, added };

struct DiffLine {
    Operation operation = Operation::unchanged;
    std::string line;

    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// The whole preview: the "---", "+++" and "@@" lines, then each removed and
// added line redacted, or the no-changes line; joined with LF, no final line
// break. None when the texts differ in too many lines to compare.
std::optional<std::string> restorePreviewDiff(std::string_view currentLabel, std::string_view backupLabel,
                                              std::string_view currentText, std::string_view backupText);

// Cut at every line break character on its own (LF, VT, FF, CR, U+0085,
// U+2028, U+2029); a last empty piece is dropped.
std::vector<std::string> splitLines(std::string_view text);

// The longest-common-subsequence diff, the removal first where two ways are
// equally long; lines compare by canonical equivalence. None when the part
// between the shared start and end would need more than kMaxTableCells.
std::optional<std::vector<DiffLine>> diffLines(const std::vector<std::string>& current,
                                               const std::vector<std::string>& backup);

// One line as the preview shows it. A line of a private key or certificate
// block, or any long Base64 run, is the marker alone; an assignment keeps its
// key (and "export ") and conceals its value unless that is a vault
// reference.
std::string redactPreviewLine(std::string_view line);
std::string concealSecretValue(std::string_view text);
bool isVaultReferenceValue(std::string_view value);

} // namespace quorvel::RestorePreviewText
