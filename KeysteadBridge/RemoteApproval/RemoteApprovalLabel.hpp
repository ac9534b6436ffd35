#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

// A domain label as every coding and signature of remote approval begins:
// its UTF-8 text and one zero byte, which is hashed and signed with it.
inline std::vector<std::uint8_t> remoteApprovalLabel(std::string_view text) {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

} // namespace quorvel
