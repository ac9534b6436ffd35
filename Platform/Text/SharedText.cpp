/*
 * Makes equal texts share one allocation by looking them up in a table of kept handles. Existing
 * handles are swapped for the kept one, and raw characters are copied only when no equal text is
 * kept.
 */
#include "Platform/Text/SharedText.hpp"

namespace quorvel::platform {

namespace detail {

const std::string& emptyText() noexcept {
    static const std::string empty;
    return empty;
}

} // namespace detail

void TextPool::share(detail::SharedTextHandle& handle) {
    const std::string* text = handle.get();
    if (!text) {
        return;
    }
    const auto found = kept_.find(std::string_view(*text));
    if (found == kept_.end()) {
        // The key views the block that the stored handle keeps alive.
        kept_.emplace(std::string_view(*text), handle);
    } else if (!found->second.sameAs(handle)) {
        handle = found->second;
    }
}

const detail::SharedTextHandle& TextPool::kept(std::string_view text) {
    for (const Entry* entry : recent_) {
        if (entry && entry->first == text) {
            return entry->second;
        }
    }
    auto found = kept_.find(text);
    if (found == kept_.end()) {
        detail::SharedTextHandle made{std::string(text)};
        // The key must view the new block, not the caller's characters, which may go away; moving
        // the handle leaves the block in place.
        const std::string_view key(*made.get());
        found = kept_.emplace(key, std::move(made)).first;
    }
    // The table's entries stay where they are as it grows.
    recent_[nextRecent_++ % recent_.size()] = &*found;
    return found->second;
}

SharedText TextPool::text(std::string_view characters) {
    SharedText out;
    out.handle_ = kept(characters);
    return out;
}

SharedString TextPool::string(std::string_view characters) {
    SharedString out;
    // An empty string holds no storage, as one made from an empty text.
    if (!characters.empty()) {
        out.handle_ = kept(characters);
    }
    return out;
}

} // namespace quorvel::platform
