#include "Platform/Files/Json.hpp"

// The one compiled copy of the value type's members that Json.hpp declares.
template class nlohmann::basic_json<std::map, std::vector, quorvel::platform::json::JsonString, bool,
                                    std::int64_t, std::uint64_t, double, quorvel::platform::WipingAllocator>;
