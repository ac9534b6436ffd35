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
        kept_.emplace(std::string_view(*text), handle);
    } else if (!found->second.sameAs(handle)) {
        handle = found->second;
    }
}

} // namespace quorvel::platform
