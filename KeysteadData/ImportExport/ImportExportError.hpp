#pragma once

#include "Platform/Result/LocalizedError.hpp"

#include <exception>
#include <string>
#include <system_error>

namespace quorvel {

// Why an export or import could not be made, with the text the user sees.
class ImportExportError : public platform::LocalizedError {
public:
    enum class Kind { invalidUUID, fileReadError, fileWriteError, invalidSecret, invalidJSON };

    // `text` is the identifier as read.
    static ImportExportError invalidUUID(std::string text);
    static ImportExportError fileReadError(std::error_code underlying);
    static ImportExportError fileWriteError(std::error_code underlying);
    static ImportExportError invalidSecret();
    // `detail` says what is wrong and where ("items[2].secret: missing"),
    // when the reader knows.
    static ImportExportError invalidJSON(std::string detail = {});

    Kind kind() const noexcept { return kind_; }
    // The identifier text of invalidUUID, the detail of invalidJSON; empty
    // otherwise.
    const std::string& text() const noexcept { return text_; }

    const std::string& description() const noexcept { return localizedDescription(); }

private:
    ImportExportError(Kind kind, std::string text, std::error_code underlying);

    Kind kind_;
    std::string text_;
};

} // namespace quorvel
