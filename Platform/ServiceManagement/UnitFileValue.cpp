/*
 * Checks a value first and escapes it afterwards, so the result is either complete text for a unit
 * file or none. Command words and environment assignments share one quoting routine and differ in
 * how they treat "$"; paths are left unquoted and only have "%" doubled.
 */
#include "Platform/ServiceManagement/UnitFileValue.hpp"

namespace quorvel::platform::UnitFileValue {

namespace {

bool isControl(char character) noexcept {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters.
    // The cast keeps UTF-8 text writable.
    const auto code = static_cast<unsigned char>(character);
    return code < 0x20 || code == 0x7f;
}

bool isSpace(char character) noexcept {
    return character == ' ' || character == '\t';
}

// `value` in double quotes, with the characters the setting reads specially
// escaped.
std::string quoted(std::string_view value, bool expandsVariables) {
    std::string text = "\"";
    for (const char character : value) {
        switch (character) {
        case '\\':
            text += "\\\\";
            break;
        case '"':
            text += "\\\"";
            break;
        case '%':
            text += "%%";
            break;
        // With expansion, a"b$5% becomes "a\"b$$5%%"; without it the "$" stays single, because
        // doubling would change the value.
        case '$':
            text += expandsVariables ? "$$" : "$";
            break;
        default:
            text += character;
        }
    }
    text += '"';
    return text;
}

bool isVariableName(std::string_view name) noexcept {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
        return false;
    }
    for (const char character : name) {
        const bool allowed = (character >= 'A' && character <= 'Z') ||
                             (character >= 'a' && character <= 'z') ||
                             (character >= '0' && character <= '9') || character == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isWritable(std::string_view value) noexcept {
    for (const char character : value) {
        if (isControl(character)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> commandWord(std::string_view value) {
    if (!isWritable(value)) {
        return std::nullopt;
    }
    return quoted(value, true);
}

std::optional<std::string> environmentAssignment(std::string_view name, std::string_view value) {
    // The name can hold neither "=" nor a character that needs escaping, so the first "=" of the
    // assignment is the one added below.
    if (!isVariableName(name) || !isWritable(value)) {
        return std::nullopt;
    }
    std::string assignment(name);
    assignment += '=';
    assignment += value;
    return quoted(assignment, false);
}

std::optional<std::string> path(std::string_view value) {
    // The test for empty comes first because front and back need a character. Demanding "/" at the
    // start also refuses leading white space.
    if (value.empty() || value.front() != '/' || !isWritable(value) || isSpace(value.back()) ||
        value.back() == '\\') {
        return std::nullopt;
    }
    std::string text;
    for (const char character : value) {
        text += character;
        // "/srv/50%" becomes "/srv/50%%".
        if (character == '%') {
            text += '%';
        }
    }
    return text;
}

} // namespace quorvel::platform::UnitFileValue
