#include "KeysteadUI/AddAccount/Models/AddAccountModel.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/FakeAddAccountRepository.hpp"

#include "KeysteadCore/OTP/Base32.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::FakeAddAccountRepository;
using testing::makeAccount;

constexpr const char* scannedLink =
    "otpauth://totp/GitHub:octo@example.com?secret=JBSWY3DPEHPK3PXP&issuer=GitHub";

class AddAccountModelTest : public ::testing::Test {
protected:
    AddAccountModel& sheet(std::optional<std::string> defaultFolder = std::nullopt) {
        model = std::make_unique<AddAccountModel>(
            repository, std::move(defaultFolder), [this] { ++dismissals; }, executor, decoder);
        model->appear();
        return *model;
    }
    AddAccountModel& typed(std::string issuer, std::string label, std::string secret) {
        auto& form = sheet();
        form.issuer = std::move(issuer);
        form.label = std::move(label);
        form.secret = std::move(secret);
        return form;
    }

    FakeAddAccountRepository repository;
    platform::MainExecutor executor;
    QRDecoder decoder;
    std::unique_ptr<AddAccountModel> model;
    int dismissals = 0;
};

TEST_F(AddAccountModelTest, SaveAccountNeedsALabelAndASecretAsTyped) {
    struct Case {
        const char* label;
        const char* secret;
        bool enabled;
    };
    for (const auto& c : {Case{"", "", false}, Case{"me", "", false}, Case{"", "JBSWY3DP", false},
                          Case{"me", "JBSWY3DP", true}, Case{" ", " ", true}}) {
        auto& form = typed("", c.label, c.secret);
        EXPECT_EQ(form.canSaveManualEntry(), c.enabled) << "'" << c.label << "' '" << c.secret << "'";
    }
}

TEST_F(AddAccountModelTest, AManualEntryIsStoredWithItsFolderAndHostsCleanedAndNothingElseChanged) {
    struct Case {
        const char* folder;
        const char* hosts;
        std::optional<std::string> storedFolder;
        std::optional<std::vector<std::string>> storedHosts;
    };
    const Case cases[] = {
        {" Team / API/", "", std::string("Team/API"), std::nullopt},
        {"/ / /", " github.com , , example.org ", std::nullopt,
         std::vector<std::string>{"github.com", "example.org"}},
        {"", " , ", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        repository.stored.clear();
        dismissals = 0;
        auto& form = typed(" Acme ", " ops ", "jbsw y3dp-ehpk 3pxp");
        form.folderPath = c.folder;
        form.hostsText = c.hosts;
        form.saveManualEntry();
        ASSERT_EQ(repository.stored.size(), 1u) << c.folder;
        const auto& saved = repository.stored.front();
        EXPECT_EQ(saved.issuer, " Acme ");
        EXPECT_EQ(saved.label, " ops ");
        EXPECT_EQ(saved.folderPath, c.storedFolder) << c.folder;
        EXPECT_EQ(saved.hosts, c.storedHosts) << c.hosts;
        EXPECT_EQ(saved.secret, platform::SecretBytes(Base32::decode("JBSWY3DPEHPK3PXP").value()));
        EXPECT_EQ(saved.algorithm, OTPAlgorithm::sha1);
        EXPECT_EQ(saved.digits, 6);
        EXPECT_EQ(saved.type, OTPType::totp);
        EXPECT_EQ(saved.period, 30);
        EXPECT_FALSE(saved.isCliEnabled);
        EXPECT_FALSE(saved.isFavorite);
        EXPECT_EQ(dismissals, 1);
    }
}

TEST_F(AddAccountModelTest, ASecretThatIsNotBase32OrDecodesToNothingSavesNothingAndSaysNothing) {
    for (const char* secret : {"JBSW1", "not base32!", "  - -  "}) {
        auto& form = typed("Acme", "ops", secret);
        form.saveManualEntry();
        EXPECT_TRUE(repository.stored.empty()) << secret;
        EXPECT_FALSE(form.scanError) << secret;
        EXPECT_FALSE(form.showDuplicateAlert);
        EXPECT_EQ(dismissals, 0);
    }
}

TEST_F(AddAccountModelTest, TheDefaultFolderFillsAnEmptyFolderFieldOnly) {
    auto& form = sheet("Work/Mail");
    EXPECT_EQ(form.folderPath, "Work/Mail");
    form.folderPath = "Typed";
    form.appear();
    EXPECT_EQ(form.folderPath, "Typed");
    form.folderPath.clear();
    form.label = "me";
    form.secret = "JBSWY3DP";
    form.saveManualEntry();
    ASSERT_EQ(repository.stored.size(), 1u);
    EXPECT_EQ(repository.stored.front().folderPath, std::nullopt);
}

TEST_F(AddAccountModelTest, ADuplicateByNameOrSecretAsksFirstAndCancelKeepsTheSheet) {
    struct Case {
        const char* issuer;
        const char* label;
        const char* secret;
        bool duplicate;
    };
    // The stored secret is "12345678901234567890" (GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ).
    const Case cases[] = {
        {"GITHUB", "Me@Example.com", "JBSWY3DP", true},
        {"Other", "other", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", true},
        {"GitHub", "someone else", "JBSWY3DP", false},
    };
    for (const auto& c : cases) {
        repository.stored = {makeAccount("GitHub", "me@example.com")};
        dismissals = 0;
        auto& form = typed(c.issuer, c.label, c.secret);
        form.saveManualEntry();
        EXPECT_EQ(form.showDuplicateAlert, c.duplicate) << c.issuer;
        EXPECT_EQ(repository.stored.size(), c.duplicate ? 1u : 2u) << c.issuer;
        if (!c.duplicate) {
            continue;
        }
        const auto alert = form.duplicateAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, "Duplicate Account");
        EXPECT_EQ(alert->message,
                  "This account (Issuer/Label or Secret) already exists. Do you want to add it again?");
        ASSERT_EQ(alert->buttons.size(), 2u);
        EXPECT_EQ(alert->buttons[0].title, "Cancel");
        EXPECT_EQ(alert->buttons[0].role, AlertButton::Role::cancel);
        EXPECT_EQ(alert->buttons[1].title, "Add Anyway");
        alert->buttons[0].action();
        EXPECT_FALSE(form.pendingAccount);
        EXPECT_EQ(form.label, c.label);
        EXPECT_EQ(dismissals, 0);
        form.saveManualEntry();
        form.duplicateAlert()->buttons[1].action();
        EXPECT_EQ(repository.stored.size(), 2u);
        EXPECT_EQ(dismissals, 1);
    }
}

TEST_F(AddAccountModelTest, AFailedSaveShowsItsReasonInTheBannerAndKeepsTheSheetOpen) {
    repository.failure = "The keychain is locked.";
    auto& form = typed("Acme", "ops", "JBSWY3DP");
    form.selection = AddAccountModel::manualTab;
    form.saveManualEntry();
    EXPECT_EQ(form.scanError, "Failed to save: The keychain is locked.");
    EXPECT_EQ(dismissals, 0);
    repository.failure.reset();
    form.saveManualEntry();
    EXPECT_EQ(dismissals, 1);
}

TEST_F(AddAccountModelTest, ScannedTextsThatAreNoAccountLinkOrNoCodeGiveTheirBannerText) {
    struct Case {
        std::optional<QRDecodeError> error;
        const char* text;
        const char* banner;
    };
    const Case cases[] = {
        {QRDecodeError::noQRCodeFound(), "", "Error detecting QR code: No QR code found on screen."},
        {QRDecodeError::invalidImage(), "", "Error detecting QR code: The image could not be processed."},
        {QRDecodeError::processingFailed("out of memory"), "",
         "Error detecting QR code: Processing failed: out of memory"},
        {std::nullopt, "https://example.com/login",
         "Invalid QR Code: Invalid URL scheme: 'https'. Must be 'otpauth'."},
        {std::nullopt, "otpauth-migration://offline?data=CjEKCkhlbGxvId6tvu8",
         "Invalid QR Code: Google Authenticator export codes (otpauth-migration) are not yet supported."},
        {std::nullopt, "otpauth://totp/Acme?issuer=Acme",
         "Invalid QR Code: The 'secret' parameter is missing."},
    };
    for (const auto& c : cases) {
        auto& form = sheet();
        if (c.error) {
            form.handleDecodeResult(*c.error);
        } else {
            form.handleDecodeResult(std::string(c.text));
        }
        EXPECT_EQ(form.scanError, c.banner);
        EXPECT_FALSE(form.showMissingWebsiteURLAlert);
        form.dismissBanner();
        EXPECT_FALSE(form.scanError);
    }
}

TEST_F(AddAccountModelTest, AScannedLinkAsksForAWebsiteAndStoresTheAnswer) {
    struct Case {
        bool save;
        const char* typed;
        std::optional<std::vector<std::string>> hosts;
    };
    const Case cases[] = {
        {false, "github.com", std::nullopt},
        {true, "github.com, api.github.com", std::vector<std::string>{"github.com", "api.github.com"}},
        {true, "", std::nullopt},
    };
    for (const auto& c : cases) {
        repository.stored.clear();
        dismissals = 0;
        auto& form = sheet("Default/Folder");
        form.handleScannedCode(scannedLink);
        ASSERT_TRUE(form.showMissingWebsiteURLAlert);
        ASSERT_TRUE(form.pendingScannedAccount);
        // A second code while the prompt shows is dropped.
        form.handleScannedCode("otpauth://totp/Other:x?secret=GEZDGNBV");
        form.scannedWebsiteURLText = c.typed;
        form.answerWebsitePrompt(c.save);
        ASSERT_EQ(repository.stored.size(), 1u);
        const auto& saved = repository.stored.front();
        EXPECT_EQ(saved.issuer, "GitHub");
        EXPECT_EQ(saved.label, "octo@example.com");
        EXPECT_EQ(saved.hosts, c.hosts) << c.typed;
        // The sheet's folder is for typed accounts only; the link's CLI
        // access stays on.
        EXPECT_EQ(saved.folderPath, std::nullopt);
        EXPECT_TRUE(saved.isCliEnabled);
        EXPECT_FALSE(form.pendingScannedAccount);
        EXPECT_EQ(form.scannedWebsiteURLText, "");
        EXPECT_EQ(dismissals, 1);
    }
}

TEST_F(AddAccountModelTest, AScannedDuplicateAsksAfterTheWebsitePrompt) {
    repository.stored = {makeAccount("github", "OCTO@example.com")};
    auto& form = sheet();
    form.handleScannedCode(scannedLink);
    form.answerWebsitePrompt(false);
    EXPECT_TRUE(form.showDuplicateAlert);
    EXPECT_EQ(repository.stored.size(), 1u);
    EXPECT_EQ(dismissals, 0);
}

TEST_F(AddAccountModelTest, AnUnreadableImportReachesTheBanner) {
    auto& form = sheet();
    form.importedFileUnreadable();
    EXPECT_EQ(form.scanError, "Failed to load image from file.");
}

} // namespace
} // namespace quorvel
