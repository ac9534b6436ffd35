/*
 * Converts dragged identifiers to text and back. The prefix marks the kind of item, so writer and
 * reader must use the same one.
 */
#include "KeysteadUI/Kit/Models/DragPayload.hpp"

namespace quorvel {

const ItemDragType& itemDragType(ItemDragKind kind) noexcept {
    return kind == ItemDragKind::account ? accountItemDragType : vaultItemDragType;
}

std::string dragPayloadString(std::string_view prefix, const std::vector<platform::Uuid>& ids) {
    std::string payload(prefix);
    // A UUID's text form has 36 characters, and one more leaves room for its comma.
    payload.reserve(prefix.size() + ids.size() * 37);
    bool first = true;
    for (const auto& id : ids) {
        if (!first) {
            payload += ',';
        }
        first = false;
        payload += id.uppercaseString();
    }
    return payload;
}

std::vector<platform::Uuid> parseDragPayloadIDs(std::string_view prefix, std::string_view payload) {
    if (payload.size() > maxDragPayloadBytes || !payload.starts_with(prefix)) {
        return {};
    }
    std::string_view rest = payload.substr(prefix.size());
    std::vector<platform::Uuid> ids;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto piece = rest.substr(0, comma);
        // Advances before the piece is examined, so skipping an empty piece cannot loop forever.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (piece.empty()) {
            continue;
        }
        if (auto id = platform::Uuid::parse(piece)) {
            // One valid identifier past the limit discards the whole payload instead of moving
            // just part of it; skipped pieces do not count.
            if (ids.size() == maxDragPayloadIdentifiers) {
                return {};
            }
            ids.push_back(*id);
        }
    }
    return ids;
}

} // namespace quorvel
