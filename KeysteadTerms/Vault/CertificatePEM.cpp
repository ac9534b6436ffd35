/*
 * Scans PEM text block by block and sorts the blocks by label into certificates and private keys.
 * One scanner, forEachBlock, serves both split and holdsPrivateKey, so the two agree on what
 * counts as a block. The blocks are views into the caller's text, and split copies them only once,
 * into buffers of secret bytes.
 */
#include "KeysteadTerms/Vault/CertificatePEM.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::CertificatePEM {

namespace {

constexpr std::string_view beginMark = "-----BEGIN ";
constexpr std::string_view dashes = "-----";

enum class BlockKind { certificate, privateKey, other };

// The suffix test takes "RSA PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" as well as the plain
// "PRIVATE KEY".
BlockKind kindOf(std::string_view label) {
    if (label == "CERTIFICATE" || label == "TRUSTED CERTIFICATE") {
        return BlockKind::certificate;
    }
    return label.ends_with("PRIVATE KEY") ? BlockKind::privateKey : BlockKind::other;
}

// Calls `visit(kind, block)` for every whole block of `text`, in order.
template <class Visit>
void forEachBlock(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while ((at = text.find(beginMark, at)) != std::string_view::npos) {
        const auto labelStart = at + beginMark.size();
        const auto labelEnd = text.find(dashes, labelStart);
        if (labelEnd == std::string_view::npos) {
            return;
        }
        const auto label = text.substr(labelStart, labelEnd - labelStart);
        if (label.find('\n') != std::string_view::npos) {
            // A BEGIN line that never closes: look for the next one.
            at = labelStart;
            continue;
        }
        // The footer must repeat the label, so the END line of another kind of block does not
        // close this one.
        const std::string footer = "-----END " + std::string(label) + std::string(dashes);
        const auto end = text.find(footer, labelEnd);
        if (end == std::string_view::npos) {
            return;
        }
        visit(kindOf(label), text.substr(at, end + footer.size() - at));
        // Going on after the footer means that no part of a visited block is scanned again.
        at = end + footer.size();
    }
}

} // namespace

Parts split(std::string_view text) {
    std::vector<std::string_view> certificates;
    std::vector<std::string_view> keys;
    forEachBlock(text, [&](BlockKind kind, std::string_view block) {
        if (kind == BlockKind::certificate) {
            certificates.push_back(block);
        } else if (kind == BlockKind::privateKey) {
            keys.push_back(block);
        }
    });
    // Sized once, so that no growing leaves a copy of a key behind unwiped.
    const auto joined = [](const std::vector<std::string_view>& blocks) {
        // Must match the loop below byte for byte, as that writes without a bounds check: blocks
        // of 10 and 20 bytes need 11 + 21 = 32.
        std::size_t size = 0;
        for (const auto block : blocks) {
            size += block.size() + 1;
        }
        auto out = platform::SecretBytes::unfilled(size);
        auto* at = out.data();
        for (const auto block : blocks) {
            at = std::copy(block.begin(), block.end(), at);
            *at++ = '\n';
        }
        return out;
    };
    return {joined(certificates), joined(keys)};
}

bool holdsPrivateKey(std::string_view text) {
    bool found = false;
    forEachBlock(text,
                 [&](BlockKind kind, std::string_view) { found = found || kind == BlockKind::privateKey; });
    return found;
}

} // namespace quorvel::CertificatePEM
