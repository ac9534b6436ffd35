#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <string_view>
#include <system_error>

namespace quorvel::platform {

// The MIME type by which clipboard managers that honour it (Klipper and
// others) know an entry is a secret and keep it out of their history; its
// content is "secret".
inline constexpr std::string_view passwordManagerHintType = "x-kde-passwordManagerHint";

// Puts `secret` on the desktop's clipboard as UTF-8 text, offered together
// with passwordManagerHintType. A small background process keeps offering it
// until another program takes the clipboard over, so the caller may exit at
// once; that process holds no terminal and no pipe of the caller. Fails
// without a display (no DISPLAY, or one that cannot be opened).
std::error_code copySecretToClipboard(const SecretBytes& secret);

} // namespace quorvel::platform
