#include "Platform/XPC/XPCInterface.hpp"

#include "Platform/XPC/XPCWire.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace quorvel::platform {

XPCInterface::XPCInterface(std::string name, std::vector<XPCMethod> methods)
    : name_(std::move(name)), methods_(std::move(methods)) {
    if (!isValidName(name_)) {
        throw std::invalid_argument("Invalid XPC interface name");
    }
    std::set<std::string_view> seen;
    for (const XPCMethod& method : methods_) {
        if (!isValidName(method.name)) {
            throw std::invalid_argument("Invalid method name in XPC interface " + name_);
        }
        if (!seen.insert(method.name).second) {
            throw std::invalid_argument("Method " + method.name + " appears twice in XPC interface " + name_);
        }
    }
}

const XPCMethod* XPCInterface::method(std::string_view name) const noexcept {
    const auto found =
        std::find_if(methods_.begin(), methods_.end(), [&](const XPCMethod& m) { return m.name == name; });
    return found == methods_.end() ? nullptr : &*found;
}

std::size_t XPCInterface::largestCallBody() const noexcept {
    std::size_t largest = 0;
    for (const XPCMethod& method : methods_) {
        const std::size_t data =
            method.takesData ? std::min(method.maximumDataSize, XPCWire::maximumFrameSize) : 0;
        largest = std::max(largest, XPCWire::callBodySize(method.name.size(), data));
    }
    return std::min(largest, XPCWire::maximumFrameSize);
}

bool XPCInterface::isValidName(std::string_view name) noexcept {
    return XPCWire::isValidName(name);
}

} // namespace quorvel::platform
