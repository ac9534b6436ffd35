/*
 * Turns prepared export bytes into a file, either saved at a chosen path or shared from a
 * temporary folder, sealing them first when encryption is on. Both routes run in three steps: a
 * prepare method copies the sheet's state into a work struct, a static perform method does the
 * slow sealing and writing on that copy alone, and a finish method brings the outcome back into
 * the sheet. Prepare and finish touch the members without locking, so they belong on the sheet's
 * own thread. At most one shared file is tracked, and it is removed on the next successful share
 * or on destruction.
 */
#include "KeysteadUI/Settings/Models/ExportSheetModel.hpp"

#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace quorvel {

// encrypt may be an empty function; this only matters once an encrypted export is attempted, when
// sealed() throws.
ExportSheetModel::ExportSheetModel(platform::SecretBytes data, Options options, Encrypt encrypt)
    : data_(std::move(data)), options_(std::move(options)), encrypt_(std::move(encrypt)) {}

ExportSheetModel::~ExportSheetModel() {
    removeShared();
}

std::string ExportSheetModel::subtitle() const {
    return options_.requiresEncryption ? "Choose a password before sharing this folder"
                                       : "Choose how to save your backup";
}

bool ExportSheetModel::isReadyToExport() const {
    if (!isEncrypting()) {
        return true;
    }
    return !password_.empty() && password_.view() == confirmation_.view();
}

// Stays quiet until something is typed in the confirmation: with "abc" and an empty confirmation
// the sheet is not ready, yet no mismatch shows.
bool ExportSheetModel::showsMismatch() const {
    return isEncrypting() && !confirmation_.empty() && password_.view() != confirmation_.view();
}

std::string ExportSheetModel::suggestedFileName(std::chrono::system_clock::time_point now) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The formatted day takes 10 characters and a terminating null, which fits the 16 bytes.
    char date[16] = {};
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return options_.fileNamePrefix + "-" + date + "." + fileExtension();
}

namespace {

// Passed along with the caught exception to failureTextForPerson: this one for payload(), the next
// for saving and sharing.
constexpr std::string_view sealingUntyped =
    "The export could not be encrypted. Try again, and restart Quorvel if it keeps failing.";
constexpr std::string_view savingUntyped =
    "The export could not be saved. Check that the folder can be written and has room, then try again.";

// The bytes a save writes: the data itself, or sealed anew (a fresh salt
// and nonce) under the password; throws with the text shown.
platform::SecretBytes sealed(const platform::SecretBytes& data, const platform::SecretBytes& password,
                             bool encrypting, const ExportSheetModel::Encrypt& encrypt) {
    // Returns a copy of the plain bytes when encryption is off, so encrypt is not consulted and
    // may be empty.
    if (!encrypting) {
        return data;
    }
    if (!encrypt) {
        throw std::runtime_error("This build cannot encrypt exports.");
    }
    return encrypt(data.span(), password.view());
}

} // namespace

// Returns none without touching error_ when the sheet is not ready; only a failed sealing sets it.
std::optional<platform::SecretBytes> ExportSheetModel::payload() {
    if (!isReadyToExport()) {
        return std::nullopt;
    }
    try {
        return sealed(data_, password_, isEncrypting(), encrypt_);
    } catch (...) {
        error_ = failureTextForPerson(std::current_exception(), sealingUntyped, "Sealing an export");
        return std::nullopt;
    }
}

// Runs all three steps on the calling thread, so it blocks for the whole sealing and write. A
// false result from an unready sheet leaves error_ as it was.
bool ExportSheetModel::save(const std::filesystem::path& path) {
    const auto work = prepareSave(path);
    return work && finishSave(perform(*work));
}

std::optional<ExportSheetModel::SaveWork>
ExportSheetModel::prepareSave(const std::filesystem::path& path) const {
    if (!isReadyToExport()) {
        return std::nullopt;
    }
    // Everything is copied, so later edits to the password or the encryption choice do not affect
    // a save already under way.
    return SaveWork{.data = data_,
                    .password = password_,
                    .encrypting = isEncrypting(),
                    .encrypt = encrypt_,
                    .path = path};
}

std::optional<std::string> ExportSheetModel::perform(const SaveWork& work) {
    try {
        // Sealing comes before the replace, so a failed encryption leaves an existing file at the
        // path untouched.
        const auto bytes = sealed(work.data, work.password, work.encrypting, work.encrypt);
        // The person's chosen path, written with the user's own rights.
        platform::OutsideFiles::replace(work.path, bytes.span(), {.mode = 0600});
        platform::files::restoreUserGroup(work.path);
        return std::nullopt;
    } catch (...) {
        return failureTextForPerson(std::current_exception(), savingUntyped, "Saving an export");
    }
}

// Success does not clear error_, so a message from an earlier failure stays.
bool ExportSheetModel::finishSave(std::optional<std::string> failure) {
    if (failure) {
        error_ = std::move(failure);
        return false;
    }
    return true;
}

std::optional<ExportSheetModel::ShareWork>
ExportSheetModel::prepareShare(const std::filesystem::path& parent,
                               std::chrono::system_clock::time_point now) const {
    if (!options_.allowsSharing || !isReadyToExport()) {
        return std::nullopt;
    }
    // The file name is fixed here from now and the current encryption choice, so its extension
    // matches what performShare writes.
    return ShareWork{.data = data_,
                     .password = password_,
                     .encrypting = isEncrypting(),
                     .encrypt = encrypt_,
                     .parent = parent,
                     .fileName = suggestedFileName(now)};
}

std::variant<ExportSheetModel::Shared, std::string> ExportSheetModel::performShare(const ShareWork& work) {
    // Stays empty until mkdtemp has succeeded, which tells the catch block whether there is a
    // folder to remove.
    std::filesystem::path folder;
    try {
        const auto bytes = sealed(work.data, work.password, work.encrypting, work.encrypt);
        if (const auto error = platform::files::createDirectories(work.parent, 0700)) {
            throw std::system_error(error, "Cannot create " + work.parent.string());
        }
        // A fresh name each time, made by mkdtemp with 0700, so nothing that
        // was there before is reused.
        std::string pattern = (work.parent / "share-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so pattern must be a writable string
        // and holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot create a folder in " + work.parent.string());
        }
        folder = pattern;
        platform::files::restoreUserGroup(folder);
        const auto file = folder / work.fileName;
        std::error_code error;
        const platform::files::Descriptor out(platform::files::createExclusive(file, 0600, error));
        if (!out.isOpen()) {
            throw std::system_error(error, "Cannot create " + file.string());
        }
        if (const auto written = platform::files::writeAll(out.get(), bytes.span())) {
            throw std::system_error(written, "Cannot write " + file.string());
        }
        // Flushing here lets a late write error fail the share before the path is handed out.
        if (::fsync(out.get()) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot write " + file.string());
        }
        return Shared{folder, file};
    } catch (...) {
        if (!folder.empty()) {
            // The error_code overload keeps a failed cleanup from replacing the original failure
            // reported below.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
        return failureTextForPerson(std::current_exception(), savingUntyped, "Sharing an export");
    }
}

// A failed share leaves the earlier shared file in place and still tracked.
bool ExportSheetModel::finishShare(std::variant<Shared, std::string> outcome) {
    if (auto* failure = std::get_if<std::string>(&outcome)) {
        error_ = std::move(*failure);
        return false;
    }
    // Must come before the assignment: removeShared() deletes whatever shared_ names, so the other
    // order would delete the new file.
    removeShared();
    shared_ = std::get<Shared>(std::move(outcome));
    return true;
}

std::string ExportSheetModel::uriList(const std::filesystem::path& file) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // The bytes are taken as unsigned so that those above 127, as in UTF-8 names, give valid
    // indexes into hex.
    for (const unsigned char c : file.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out + "\r\n";
}

void ExportSheetModel::removeShared() noexcept {
    if (!shared_) {
        return;
    }
    // Only what the share made: the file by its name, then its folder,
    // which is left when anything else was put into it meanwhile.
    (void)::unlink(shared_->file.c_str());
    (void)::rmdir(shared_->folder.c_str());
    // Reset even if the unlink or rmdir failed, so a removal is tried once and not repeated by the
    // destructor.
    shared_.reset();
}

} // namespace quorvel
