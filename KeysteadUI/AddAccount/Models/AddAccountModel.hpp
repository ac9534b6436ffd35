#pragma once

#include "KeysteadUI/AddAccount/Models/QRDecoder.hpp"
#include "KeysteadUI/Kit/Models/MenuContent.hpp"

#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

// Where the add-account sheet looks for an account like the new one and
// stores it; the app's wiring implements it over the account repository.
// Main thread; failures throw AccountListFailure.
class AddAccountRepository {
public:
    virtual ~AddAccountRepository() = default;
    // A stored account with the same issuer and label (letter case aside),
    // or else the same secret bytes.
    virtual bool hasDuplicate(const Account& candidate) = 0;
    virtual void addAccount(const Account& account) = 0;
};

// The add-account sheet's state and actions: the manual form, the scanned
// links with their website prompt, the duplicate prompt and the one error
// banner of the whole sheet. Main thread only.
class AddAccountModel {
public:
    static constexpr const char* title = "Add Account";
    static constexpr const char* scanTabTitle = "Scan Screen";
    static constexpr const char* manualTabTitle = "Manual Entry";
    static constexpr const char* hostsPlaceholder = "e.g. github.com, accounts.google.com";
    static constexpr const char* scannedHostPlaceholder = "e.g. github.com";
    static constexpr const char* importFailedText = "Failed to load image from file.";
    static constexpr int scanTab = 0;
    static constexpr int manualTab = 1;

    // `decoder` is the sheet's own and outlives the model.
    AddAccountModel(AddAccountRepository& repository, std::optional<std::string> defaultFolderPath,
                    std::function<void()> dismiss, platform::MainExecutor& executor, QRDecoder& decoder,
                    const platform::Clock& clock = platform::systemClock());
    ~AddAccountModel();
    AddAccountModel(const AddAccountModel&) = delete;
    AddAccountModel& operator=(const AddAccountModel&) = delete;

    // Called after every change the sheet shows.
    std::function<void()> onChange;

    // View state, as the sheet holds it.
    int selection = scanTab;
    std::optional<std::string> scanError;
    bool showDuplicateAlert = false;
    std::optional<Account> pendingAccount;
    bool showMissingWebsiteURLAlert = false;
    std::optional<Account> pendingScannedAccount;
    std::string scannedWebsiteURLText;
    bool applyScannedWebsiteURLOnSave = false;
    std::string issuer;
    std::string label;
    std::string secret;
    std::string folderPath;
    std::string hostsText;
    bool isImporting = false;
    bool isTargeted = false;

    const std::optional<std::string>& defaultFolderPath() const noexcept { return defaultFolderPath_; }
    // Whether the sheet has closed itself (after Cancel or a save).
    bool isDismissed() const noexcept { return dismissed_; }

    void appear();
    void cancel();
    bool canSaveManualEntry() const noexcept { return !secret.empty() && !label.empty(); }
    void saveManualEntry();
    void addCheckingDuplicates(Account account);
    void saveAccount(const Account& account);

    // The duplicate prompt while it shows.
    std::optional<AlertContent> duplicateAlert();
    void cancelDuplicate();
    void addDuplicateAnyway();

    // A decoded image, from a capture, a chosen file or a drop.
    void processImage(std::optional<GrayImage> image);
    void handleDecodeResult(const QRDecodeResult& result);
    void handleScannedCode(const std::string& text);
    // The website prompt's buttons; either closes it.
    void answerWebsitePrompt(bool save);
    void setShowMissingWebsiteURLAlert(bool showing);
    void finishPendingScannedAccount(bool apply);

    // The file chooser gave a file that is no readable image.
    void importedFileUnreadable();
    void dismissBanner();
    void setScanError(std::optional<std::string> text);

private:
    void changed();
    void close();

    AddAccountRepository& repository_;
    std::optional<std::string> defaultFolderPath_;
    std::function<void()> dismiss_;
    platform::MainExecutor& executor_;
    const platform::Clock& clock_;
    QRDecoder& decoder_;
    bool dismissed_ = false;
    std::shared_ptr<AddAccountModel*> self_;
};

} // namespace quorvel
