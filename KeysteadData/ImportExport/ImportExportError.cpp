/*
 * Builds the user-facing errors of export and import. Each static factory passes its kind, with a
 * text or system error code where it has one, to the one private constructor, which has the
 * message composed once, at construction.
 */
#include "KeysteadData/ImportExport/ImportExportError.hpp"

#include <utility>

namespace quorvel {

namespace {

std::string describe(ImportExportError::Kind kind, const std::string& text,
                     const std::error_code& underlying) {
    using Kind = ImportExportError::Kind;
    switch (kind) {
    case Kind::invalidUUID:
        return "Invalid UUID format: " + text;
    case Kind::fileReadError:
        return "Failed to read file: " + underlying.message();
    case Kind::fileWriteError:
        return "Failed to write file: " + underlying.message();
    case Kind::invalidSecret:
        return "Invalid Base64 encoded secret";
    case Kind::invalidJSON:
        // An empty detail drops the colon too; "items[2].secret: missing" gives "Invalid JSON
        // format: items[2].secret: missing".
        return text.empty() ? "Invalid JSON format" : "Invalid JSON format: " + text;
    }
    // Reached only by a value outside the enumerators, which gets an empty message.
    return {};
}

} // namespace

// The base is initialized before `text_`, so `describe` reads `text` before it is moved from.
// `underlying` survives only as words in the message.
ImportExportError::ImportExportError(Kind kind, std::string text, std::error_code underlying)
    : platform::LocalizedError(static_cast<int>(kind), describe(kind, text, underlying)), kind_(kind),
      text_(std::move(text)) {}

ImportExportError ImportExportError::invalidUUID(std::string text) {
    return {Kind::invalidUUID, std::move(text), {}};
}

ImportExportError ImportExportError::fileReadError(std::error_code underlying) {
    return {Kind::fileReadError, {}, underlying};
}

ImportExportError ImportExportError::fileWriteError(std::error_code underlying) {
    return {Kind::fileWriteError, {}, underlying};
}

ImportExportError ImportExportError::invalidSecret() {
    return {Kind::invalidSecret, {}, {}};
}

ImportExportError ImportExportError::invalidJSON(std::string detail) {
    return {Kind::invalidJSON, std::move(detail), {}};
}

} // namespace quorvel
