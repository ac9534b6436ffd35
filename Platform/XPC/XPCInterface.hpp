#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// One method of an interface: its name, whether it takes a data argument,
// and how large that argument may be (SIZE_MAX: as large as a frame holds).
// Every method replies with optional data and an optional error.
struct XPCMethod {
    std::string name;
    bool takesData = false;
    std::size_t maximumDataSize = SIZE_MAX;

    friend bool operator==(const XPCMethod&, const XPCMethod&) = default;
};

// The method table of an interface, defined once by its owner and used by
// both ends: the exporting end refuses calls outside it, the calling end
// refuses to send them.
class XPCInterface {
public:
    // Names (of the interface and its methods) are 1 to 255 printable ASCII
    // characters without spaces; method names are unique. Throws
    // std::invalid_argument otherwise.
    XPCInterface(std::string name, std::vector<XPCMethod> methods);

    const std::string& name() const noexcept { return name_; }
    const std::vector<XPCMethod>& methods() const noexcept { return methods_; }
    // The method called `name`, or nullptr.
    const XPCMethod* method(std::string_view name) const noexcept;
    // The largest frame body a call of this interface can have: the end
    // that exports it refuses a larger one from its header alone.
    std::size_t largestCallBody() const noexcept;

    // Whether `name` could name an interface or a method.
    static bool isValidName(std::string_view name) noexcept;

    friend bool operator==(const XPCInterface&, const XPCInterface&) = default;

private:
    std::string name_;
    std::vector<XPCMethod> methods_;
};

} // namespace quorvel::platform
