#pragma once

#include <optional>
#include <string>
#include <string_view>

// Values written into systemd unit files. Each setting reads its value in
// its own way (specifiers, quoting, C escapes, "$" expansion), so a value
// is escaped for the setting it goes into. A value that would end its line
// early or change the meaning of the file (a line break or any other
// control character) is refused: none is returned.
namespace quorvel::platform::UnitFileValue {

// Whether the text holds no control character (line breaks included).
bool isWritable(std::string_view value) noexcept;

// One word of a command line (ExecStart=): double-quoted, "\" and "\""
// escaped, "%" as "%%" and "$" as "$$", so it reaches the program as given.
std::optional<std::string> commandWord(std::string_view value);

// One assignment of Environment=: "NAME=value" double-quoted with "\" and
// "\"" escaped and "%" as "%%". The name is letters, digits and "_", not
// starting with a digit.
std::optional<std::string> environmentAssignment(std::string_view name, std::string_view value);

// An absolute path for settings that take it literally but for specifiers
// (ListenStream=, WorkingDirectory=): "%" as "%%". Leading or trailing white
// space (trimmed by the parser) and a trailing "\" (a line continuation) are
// refused.
std::optional<std::string> path(std::string_view value);

} // namespace quorvel::platform::UnitFileValue
