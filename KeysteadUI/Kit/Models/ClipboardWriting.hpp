#pragma once

#include <string>

namespace quorvel {

// The clipboard as screens write to it: the text replaces what the
// clipboard held. A sensitive text is also marked as a secret, so clipboard
// managers that honour the mark keep it out of their history; the text
// itself is the same either way.
class ClipboardWriting {
public:
    virtual ~ClipboardWriting() = default;
    virtual void copy(const std::string& text, bool sensitive) = 0;
};

} // namespace quorvel
