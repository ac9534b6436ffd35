#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel {

// The sheet that hands prepared export data to the person: encrypted with a
// password when that is wanted (or required), named, and written where they
// choose. The caller prepares the bytes; the sheet drops them when it goes.
class ExportSheetModel {
public:
    struct Options {
        std::string fileNamePrefix{};
        bool requiresEncryption = false;
        bool allowsSharing = false;
    };

    static constexpr std::string_view mismatchText = "Passwords don't match";
    static constexpr std::string_view plaintextWarning = "The file will hold every secret in plain text.";
    static constexpr std::string_view saveMessage = "Choose a location to save your backup";

    // Seals a payload under a password, a fresh salt and nonce each call;
    // throws with the text shown when it cannot.
    using Encrypt = std::function<platform::SecretBytes(std::span<const std::uint8_t>, std::string_view)>;

    // Encryption starts on, also where it is not required: a file of every
    // secret in plain text stays an explicit choice.
    ExportSheetModel(platform::SecretBytes data, Options options, Encrypt encrypt);

    const Options& options() const noexcept { return options_; }
    bool encryptExport() const noexcept { return encryptExport_; }
    void setEncryptExport(bool on) noexcept { encryptExport_ = on; }
    bool isEncrypting() const noexcept { return options_.requiresEncryption || encryptExport_; }
    void setPassword(std::string text) { password_ = platform::SecretBytes(std::string_view(text)); }
    void setConfirmation(std::string text) { confirmation_ = platform::SecretBytes(std::string_view(text)); }

    std::string subtitle() const;
    // Enables Save (and Share): no encryption, or a non-empty password
    // typed twice exactly alike.
    bool isReadyToExport() const;
    bool showsMismatch() const;
    bool showsPlaintextWarning() const { return !isEncrypting(); }
    // The last encryption or write failure; kept until the sheet goes.
    const std::optional<std::string>& error() const noexcept { return error_; }

    // prefix-yyyy-MM-dd.quorvel when encrypting, .json otherwise, in the
    // local time zone.
    std::string suggestedFileName(std::chrono::system_clock::time_point now) const;
    std::string fileExtension() const { return isEncrypting() ? "quorvel" : "json"; }

    // The bytes to write, encrypted anew on every call (a fresh salt and
    // nonce); none with the reason in error() when not ready or when the
    // encryption fails.
    std::optional<platform::SecretBytes> payload();
    // Writes the payload to `path` through a 0600 temporary sibling with
    // the user's own group; false with the write error shown on failure.
    bool save(const std::filesystem::path& path);

    // A save taken apart, so that the slow part (the key derivation of the
    // encryption, then the write) can run on another thread while the
    // window keeps answering: prepareSave copies what the save needs,
    // perform runs on any thread and touches nothing of the sheet, and
    // finishSave takes its outcome back.
    struct SaveWork {
        platform::SecretBytes data;
        platform::SecretBytes password;
        bool encrypting = false;
        Encrypt encrypt;
        std::filesystem::path path;
    };
    // None when the sheet is not ready to export.
    std::optional<SaveWork> prepareSave(const std::filesystem::path& path) const;
    // The failure's text; none when the file was written.
    static std::optional<std::string> perform(const SaveWork& work);
    // True when the file was written; otherwise the failure is shown.
    bool finishSave(std::optional<std::string> failure);

    // Share: the payload written for another program to take, then handed
    // on as a link on the clipboard and an opened folder. The file lies in
    // a fresh folder of the user's alone (0700) under `parent`, created
    // without following links and never over an existing name (0600); it
    // and its folder go when the sheet goes, or when it is shared again.
    struct Shared {
        std::filesystem::path folder;
        std::filesystem::path file;
    };
    struct ShareWork {
        platform::SecretBytes data;
        platform::SecretBytes password;
        bool encrypting = false;
        Encrypt encrypt;
        std::filesystem::path parent;
        std::string fileName;
    };
    // None when the sheet is not ready to export.
    std::optional<ShareWork> prepareShare(const std::filesystem::path& parent,
                                          std::chrono::system_clock::time_point now) const;
    // Runs on any thread: the written file, or the failure's text (and then
    // nothing is left behind).
    static std::variant<Shared, std::string> performShare(const ShareWork& work);
    // True when the file was written; the earlier share's file goes then.
    // Otherwise the failure is shown.
    bool finishShare(std::variant<Shared, std::string> outcome);
    const std::optional<Shared>& shared() const noexcept { return shared_; }
    // The clipboard's text/uri-list of a file: its file: URL, bytes outside
    // the unreserved set and "/" percent-encoded, and a CRLF.
    static std::string uriList(const std::filesystem::path& file);
    // Removes the shared file and its folder, if any.
    void removeShared() noexcept;

    ~ExportSheetModel();
    ExportSheetModel(const ExportSheetModel&) = delete;
    ExportSheetModel& operator=(const ExportSheetModel&) = delete;

private:
    platform::SecretBytes data_;
    Options options_;
    Encrypt encrypt_;
    bool encryptExport_ = true;
    platform::SecretBytes password_;
    platform::SecretBytes confirmation_;
    std::optional<std::string> error_;
    std::optional<Shared> shared_;
};

} // namespace quorvel
