#include "KeysteadUI/Settings/Models/ExportSheetModel.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"

#include <ctime>
#include <exception>
#include <stdexcept>

namespace quorvel {

ExportSheetModel::ExportSheetModel(platform::SecretBytes data, Options options, Encrypt encrypt)
    : data_(std::move(data)), options_(std::move(options)), encrypt_(std::move(encrypt)) {}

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

bool ExportSheetModel::showsMismatch() const {
    return isEncrypting() && !confirmation_.empty() && password_.view() != confirmation_.view();
}

std::string ExportSheetModel::suggestedFileName(std::chrono::system_clock::time_point now) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[16] = {};
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return options_.fileNamePrefix + "-" + date + "." + fileExtension();
}

namespace {

// The bytes a save writes: the data itself, or sealed anew (a fresh salt
// and nonce) under the password; throws with the text shown.
platform::SecretBytes sealed(const platform::SecretBytes& data, const platform::SecretBytes& password,
                             bool encrypting, const ExportSheetModel::Encrypt& encrypt) {
    if (!encrypting) {
        return data;
    }
    if (!encrypt) {
        throw std::runtime_error("This build cannot encrypt exports.");
    }
    return encrypt(data.span(), password.view());
}

} // namespace

std::optional<platform::SecretBytes> ExportSheetModel::payload() {
    if (!isReadyToExport()) {
        return std::nullopt;
    }
    try {
        return sealed(data_, password_, isEncrypting(), encrypt_);
    } catch (const std::exception& failure) {
        error_ = failure.what();
        return std::nullopt;
    }
}

bool ExportSheetModel::save(const std::filesystem::path& path) {
    const auto work = prepareSave(path);
    return work && finishSave(perform(*work));
}

std::optional<ExportSheetModel::SaveWork>
ExportSheetModel::prepareSave(const std::filesystem::path& path) const {
    if (!isReadyToExport()) {
        return std::nullopt;
    }
    return SaveWork{.data = data_,
                    .password = password_,
                    .encrypting = isEncrypting(),
                    .encrypt = encrypt_,
                    .path = path};
}

std::optional<std::string> ExportSheetModel::perform(const SaveWork& work) {
    try {
        const auto bytes = sealed(work.data, work.password, work.encrypting, work.encrypt);
        // The person's chosen path, written with the user's own rights.
        platform::OutsideFiles::replace(work.path, bytes.span(), {.mode = 0600});
        platform::files::restoreUserGroup(work.path);
        return std::nullopt;
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

bool ExportSheetModel::finishSave(std::optional<std::string> failure) {
    if (failure) {
        error_ = std::move(failure);
        return false;
    }
    return true;
}

} // namespace quorvel
