/*
 * Builds the error raised for a failed run of the tool, and the escaped text that describes it.
 * The factories go through one private constructor, which composes the description once, so
 * description() and what() just hand out stored text.
 */
#include "QuorvelNativeHostCore/CLIErrors.hpp"

namespace quorvel {

CLIClientError::CLIClientError(Kind kind, std::int32_t status, std::string standardError)
    : kind_(kind), status_(status), standardError_(std::move(standardError)) {
    // Reads the member, because the parameter of nearly the same name has been moved from. Status
    // 2 with the text a"b gives: nonZeroExit(status: 2, stderr: "a\"b").
    description_ = kind_ == Kind::emptyOutput ? std::string("emptyOutput")
                                              : "nonZeroExit(status: " + std::to_string(status_) +
                                                    ", stderr: " + quotedLiteral(standardError_) + ")";
}

CLIClientError CLIClientError::nonZeroExit(std::int32_t status, std::string standardError) {
    return CLIClientError(Kind::nonZeroExit, status, std::move(standardError));
}

CLIClientError CLIClientError::emptyOutput() {
    return CLIClientError(Kind::emptyOutput, 0, std::string());
}

CLIClientError CLIClientError::notFound() {
    return nonZeroExit(-1, std::string(notFoundText));
}

std::string quotedLiteral(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string quoted = "\"";
    // Room for the text and its two quotes; escapes may still make the string grow.
    quoted.reserve(text.size() + 2);
    for (const char character : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for controls below
        // 0x20. The cast keeps UTF-8 text unescaped.
        const auto byte = static_cast<unsigned char>(character);
        switch (character) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\'':
            quoted += "\\'";
            break;
        case '\0':
            quoted += "\\0";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                quoted += "\\u{";
                quoted += hex[byte >> 4];
                quoted += hex[byte & 0x0F];
                quoted += '}';
            } else {
                quoted += character;
            }
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace quorvel
