#pragma once

#include <string>
#include <string_view>

// Text from outside shown as it is, without the Unicode database: what the
// app's screens and the command-line tool print of a project file's names,
// an agent's command or a server's labels.
namespace quorvel::platform::text {

// General category Cf: the invisible format marks, the bidirectional
// controls among them, such as U+200B, U+202E, U+2066 and U+FEFF.
bool isFormatCharacter(char32_t scalar) noexcept;

// Every control and format character, which would move the cursor, colour
// a terminal, reorder the line or not show at all, written as \u{XXXX};
// invalid UTF-8 as U+FFFD.
std::string makeControlCharactersVisible(std::string_view text);

} // namespace quorvel::platform::text
