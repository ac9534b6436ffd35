/*
 * Runs the adding of an account, from a typed secret or a scanned QR code, and calls onChange when
 * the state to show has changed. Both ways meet in addCheckingDuplicates, which saves at once or
 * parks the account in pendingAccount until the duplicate alert is answered. A scanned account
 * without a website first waits in pendingScannedAccount for the website prompt. A successful save
 * ends in close(), whose callback may destroy the model; a failed one sets scanError and leaves
 * the form open.
 */
#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"
#include "KeysteadUI/Kit/Models/FailureText.hpp"

#include "KeysteadUI/Accounts/Models/AccountListRepository.hpp"
#include "KeysteadUI/Kit/Models/BrowseTexts.hpp"
#include "KeysteadUI/Kit/Models/HostList.hpp"

#include "KeysteadCore/OTP/Base32.hpp"
#include "KeysteadCore/OTP/OTPAuthParser.hpp"

namespace quorvel {

// self_ holds a plain pointer to this model, and callbacks get weak copies of it. Locking one
// tells whether the model is still there but does not keep it alive.
AddAccountModel::AddAccountModel(AddAccountRepository& repository,
                                 std::optional<std::string> defaultFolderPath, std::function<void()> dismiss,
                                 platform::MainExecutor& executor, QRDecoder& decoder,
                                 const platform::Clock& clock)
    : repository_(repository), defaultFolderPath_(std::move(defaultFolderPath)), dismiss_(std::move(dismiss)),
      executor_(executor), clock_(clock), decoder_(decoder), self_(std::make_shared<AddAccountModel*>(this)) {
}

AddAccountModel::~AddAccountModel() {
    self_.reset();
}

void AddAccountModel::changed() {
    if (onChange) {
        onChange();
    }
}

// Runs the dismiss callback at most once; the flag is set before the call, so a close() from
// inside the callback returns early. The local copy keeps the function alive while it runs, even
// if the model and its dismiss_ are destroyed.
void AddAccountModel::close() {
    if (dismissed_) {
        return;
    }
    dismissed_ = true;
    // The dismiss may destroy this model; nothing is touched after it.
    if (auto dismiss = dismiss_) {
        dismiss();
    }
}

void AddAccountModel::appear() {
    // Only an empty path is filled, so appearing again does not overwrite a folder the user has
    // chosen.
    if (defaultFolderPath_ && folderPath.empty()) {
        folderPath = *defaultFolderPath_;
        changed();
    }
}

void AddAccountModel::cancel() {
    close();
}

void AddAccountModel::saveManualEntry() {
    auto decoded = Base32::decode(secret);
    // A secret of blanks or hyphens decodes to nothing: no code can come
    // from it, so it is refused like a wrong character.
    if (!decoded || decoded.value().empty()) {
        return;
    }
    const auto createdAt = clock_.now();
    const auto lastUsed = clock_.now();
    // The form offers no algorithm or type, so these are fixed at SHA-1 and TOTP. A scanned code
    // comes from the parser as a complete account instead.
    Account account(platform::Uuid::random(), issuer, label,
                    normalizedFolderPath(std::optional<std::string_view>(folderPath)),
                    platform::SecretBytes(std::move(decoded).value()), OTPAlgorithm::sha1, 6, OTPType::totp,
                    30, 0, createdAt, lastUsed, false, false, false, std::nullopt, parseHostList(hostsText),
                    false);
    addCheckingDuplicates(std::move(account));
}

void AddAccountModel::addCheckingDuplicates(Account account) {
    bool duplicate = false;
    try {
        duplicate = repository_.hasDuplicate(account);
    } catch (const std::exception&) {
        // The search's own failure counts as none found; the save reports.
        duplicate = false;
    }
    if (!duplicate) {
        saveAccount(account);
        return;
    }
    // The account is stored and the flag set before changed(), so a listener that asks for the
    // alert finds both in place.
    pendingAccount = std::move(account);
    showDuplicateAlert = true;
    changed();
}

void AddAccountModel::saveAccount(const Account& account) {
    try {
        repository_.addAccount(account);
    } catch (const AccountListFailure& failure) {
        setScanError("Failed to save: " + failure.description());
        return;
    } catch (const std::exception& failure) {
        setScanError("Failed to save: " +
                     untypedFailureText(failure, "Saving a new account",
                                        "Try again, and restart Quorvel if it keeps failing."));
        return;
    }
    close();
}

std::optional<AlertContent> AddAccountModel::duplicateAlert() {
    if (!showDuplicateAlert) {
        return std::nullopt;
    }
    AlertContent alert;
    alert.title = "Duplicate Account";
    alert.message = "This account (Issuer/Label or Secret) already exists. Do you want to add it again?";
    // The alert may outlive the model, so its callbacks hold weak references and do nothing once
    // the model is gone.
    std::weak_ptr<AddAccountModel*> weak = self_;
    alert.buttons = {{"Cancel", AlertButton::Role::cancel,
                      [weak] {
                          if (auto self = weak.lock()) {
                              (*self)->cancelDuplicate();
                          }
                      }},
                     {"Add Anyway", AlertButton::Role::normal, [weak] {
                          if (auto self = weak.lock()) {
                              (*self)->addDuplicateAnyway();
                          }
                      }}};
    // If a button has already cleared the flag, this does nothing, so no second change is
    // reported.
    alert.onDismiss = [weak] {
        if (auto self = weak.lock()) {
            if ((*self)->showDuplicateAlert) {
                (*self)->showDuplicateAlert = false;
                (*self)->changed();
            }
        }
    };
    return alert;
}

void AddAccountModel::cancelDuplicate() {
    pendingAccount.reset();
    showDuplicateAlert = false;
    changed();
}

// Goes straight to saveAccount, because another duplicate search would raise the same alert again.
void AddAccountModel::addDuplicateAnyway() {
    showDuplicateAlert = false;
    if (pendingAccount) {
        // pendingAccount keeps its value: a failed save may be tried again.
        const Account account = *pendingAccount;
        saveAccount(account);
        if (dismissed_) {
            return;
        }
    }
    changed();
}

// The result arrives through a callback, by which time the form may be closed; the weak reference
// then drops it.
void AddAccountModel::processImage(std::optional<GrayImage> image) {
    std::weak_ptr<AddAccountModel*> weak = self_;
    decoder_.decode(std::move(image), executor_, [weak](QRDecodeResult result) {
        if (auto self = weak.lock()) {
            (*self)->handleDecodeResult(result);
        }
    });
}

void AddAccountModel::handleDecodeResult(const QRDecodeResult& result) {
    if (!result) {
        setScanError("Error detecting QR code: " + result.error().description());
        return;
    }
    handleScannedCode(result.value());
}

void AddAccountModel::handleScannedCode(const std::string& text) {
    // A further code is ignored while the website prompt is open, as it would replace the account
    // that is waiting for the answer.
    if (showMissingWebsiteURLAlert || pendingScannedAccount) {
        return;
    }
    const OTPAuthParser parser(clock_);
    auto parsed = parser.parse(text);
    if (!parsed) {
        setScanError("Invalid QR Code: " + parsed.error().description());
        return;
    }
    Account account = std::move(parsed).value();
    if (accountHasNoWebsite(account)) {
        pendingScannedAccount = std::move(account);
        // Text and answer are reset for each prompt, so nothing carries over from an earlier scan.
        // With the answer at false, a prompt that is closed without a choice adds the account with
        // its hosts unchanged.
        scannedWebsiteURLText.clear();
        applyScannedWebsiteURLOnSave = false;
        showMissingWebsiteURLAlert = true;
        changed();
        return;
    }
    addCheckingDuplicates(std::move(account));
}

void AddAccountModel::answerWebsitePrompt(bool save) {
    // The answer has to be stored first: hiding the prompt finishes the pending account at once
    // and reads it.
    applyScannedWebsiteURLOnSave = save;
    setShowMissingWebsiteURLAlert(false);
}

// Setting the present value again does nothing, so a prompt that reports its closing twice adds
// the account once. Hiding it with an account waiting carries on to the duplicate check.
void AddAccountModel::setShowMissingWebsiteURLAlert(bool showing) {
    if (showMissingWebsiteURLAlert == showing) {
        return;
    }
    showMissingWebsiteURLAlert = showing;
    if (!showing && pendingScannedAccount) {
        finishPendingScannedAccount(applyScannedWebsiteURLOnSave);
        return;
    }
    changed();
}

void AddAccountModel::finishPendingScannedAccount(bool apply) {
    if (!pendingScannedAccount) {
        return;
    }
    Account account = std::move(*pendingScannedAccount);
    // A moved-from optional still counts as filled; without the reset, handleScannedCode would
    // ignore later scans.
    pendingScannedAccount.reset();
    if (apply) {
        // Reads the typed text, so it has to come before the clearing below.
        account.hosts = parseHostList(scannedWebsiteURLText);
    }
    scannedWebsiteURLText.clear();
    applyScannedWebsiteURLOnSave = false;
    addCheckingDuplicates(std::move(account));
    if (!dismissed_) {
        changed();
    }
}

void AddAccountModel::importedFileUnreadable() {
    setScanError(std::string(importFailedText));
}

void AddAccountModel::dismissBanner() {
    setScanError(std::nullopt);
}

// Holds one banner text at a time: a new failure replaces the old one, and nullopt removes the
// banner.
void AddAccountModel::setScanError(std::optional<std::string> text) {
    scanError = std::move(text);
    changed();
}

} // namespace quorvel
