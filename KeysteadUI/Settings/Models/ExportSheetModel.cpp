#include "KeysteadUI/Settings/Models/ExportSheetModel.hpp"

#include "Platform/Files/FileIO.hpp"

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

std::optional<platform::SecretBytes> ExportSheetModel::payload() {
    if (!isReadyToExport()) {
        return std::nullopt;
    }
    if (!isEncrypting()) {
        return data_;
    }
    try {
        if (!encrypt_) {
            throw std::runtime_error("This build cannot encrypt exports.");
        }
        return encrypt_(data_.span(), password_.view());
    } catch (const std::exception& failure) {
        error_ = failure.what();
        return std::nullopt;
    }
}

bool ExportSheetModel::save(const std::filesystem::path& path) {
    const auto bytes = payload();
    if (!bytes) {
        return false;
    }
    try {
        platform::files::replaceAtomically(path, bytes->span(), {.mode = 0600});
        platform::files::restoreUserGroup(path);
        return true;
    } catch (const std::exception& failure) {
        error_ = failure.what();
        return false;
    }
}

} // namespace quorvel
