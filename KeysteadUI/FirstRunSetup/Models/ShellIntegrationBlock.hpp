#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The managed block in a shell's start-up file, as text: what it holds, where
// it lies in a file and how a file's text changes when the block is applied
// or removed. Nothing here reads or writes a file.
namespace quorvel::shell_integration {

inline constexpr std::string_view managedBlockStartMarker = "# >>> Quorvel shell integration >>>";
inline constexpr std::string_view managedBlockEndMarker = "# <<< Quorvel shell integration <<<";

// The block for "bash" or "zsh": the marker lines around a line that puts
// ~/.local/bin on the command path when it is missing (a folder made after
// login joins it only at the next login otherwise), and the tool's own
// set-up, evaluated only when the tool is found. No line feed at its end.
std::string shellIntegrationBlock(std::string_view shell);

// What to say to a person whose login shell is one the block is not
// written for (fish, tcsh...): how to reach the tool there by hand. None for
// bash, zsh and an unknown shell.
std::optional<std::string> unservedLoginShellNote(std::string_view loginShell);

// The last whole block: from the last start marker above the last end
// marker to that end marker's last character and its line ending; none
// without both markers in that order.
std::optional<std::pair<std::size_t, std::size_t>> managedBlockRange(std::string_view contents);

// An older one-line set-up of the tool for that shell: a line that starts
// with "eval" (after blanks) and evaluates "quorvel init <shell>" or
// "quorvel completion <shell>". A line that does more (`test && eval ...`)
// is not one, since removing it would take the rest away too. Removing the
// lines of an `if` can leave an empty `then`, which bash refuses: whoever
// writes the file checks the result with `bash -n` first.
bool isLegacyIntegrationLine(std::string_view line, std::string_view shell);
// The contents without those lines, every other line and its own ending
// kept; the managed block's own lines are left to the block's update.
std::string removingLegacyIntegrationLines(std::string_view contents, std::string_view shell);

// The block at the end, after one empty line, the text before and after an
// old block joined, and a final line ending. A file written with carriage
// return and line feed pairs keeps them, in the block too.
std::string applyingManagedBlock(std::string_view contents, std::string_view shell);
// The contents without the block; a file left with nothing is empty.
std::string removingManagedBlock(std::string_view contents);

// Both markers somewhere in the text, in any order.
bool hasManagedBlock(std::string_view contents);

} // namespace quorvel::shell_integration
