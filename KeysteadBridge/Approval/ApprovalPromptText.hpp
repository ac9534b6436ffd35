#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// A caller-supplied text (a name, folder, tag or machine name) made safe to
// place inside an approval prompt: control characters, line and paragraph
// separators and bidirectional controls each become one space, and invalid
// UTF-8 becomes U+FFFD. The prompt's own lines stay the only lines, so a
// caller cannot append a line that looks like the system's.
std::string promptSafeText(std::string_view text);
// The same, cut after `maximumLength` characters (Unicode scalars), with
// "…" in place of what was cut.
std::string promptSafeText(std::string_view text, std::size_t maximumLength);

} // namespace quorvel
