/*
 * Pins the plain models behind the account detail pane, the edit form, the issuer tile and the
 * capture area, with no view or window involved. Most tests are tables: a local Case struct holds
 * an input with its expected result, and a loop passes the rows to the model, often streaming the
 * input into the failure message. The hero card is built on a ManualScheduler, so its time moves
 * only when a test advances it. The edit form starts from an account built by makeAccount, takes
 * its text from it and turns that text back into an account or an error message in validate.
 */
#include "KeysteadUI/AccountDetail/Models/AccountDetailContent.hpp"
#include "KeysteadUI/AccountDetail/Models/EditAccountForm.hpp"
#include "KeysteadUI/AccountDetail/Models/HeroCodeCardModel.hpp"
#include "KeysteadUI/AddAccount/Models/ScreenCaptureGeometry.hpp"
#include "KeysteadUI/Kit/Models/IssuerStyle.hpp"

#include "TestSupport/AccountList/FakeAccountRepository.hpp"
#include "TestSupport/AccountList/ManualScheduler.hpp"

#include "KeysteadCore/OTP/Base32.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

using testing::makeAccount;
using testing::ManualScheduler;
using DetailRow = AccountDetailContent::Row;

// Rows are compared as a whole list, so a missing, added or reordered row fails. No case has both
// a time-based type and a non-empty folder, so the order of Period and Folder towards each other
// is not pinned here.
TEST(AccountDetailContent, RowsFollowTheAccountsKindAndFolder) {
    struct Case {
        const char* issuer;
        const char* label;
        OTPType type;
        OTPAlgorithm algorithm;
        double period;
        std::optional<std::string> folder;
        const char* title;
        std::optional<std::string> subtitle;
        std::vector<DetailRow> rows;
    };
    // The counter-based account has a period of 30 too and still gets no Period row, so that row
    // depends on the type and not on the value. An empty issuer gives "Untitled" and an empty
    // label gives no subtitle. In the last case 30.9 is cut to "30s", not rounded, and a folder
    // that is set but empty gives no Folder row, just like an unset one.
    const Case cases[] = {
        {"GitHub",
         "octo",
         OTPType::totp,
         OTPAlgorithm::sha1,
         30,
         std::nullopt,
         "GitHub",
         std::string("octo"),
         {{"Type", "Time-based (TOTP)"}, {"Algorithm", "SHA1"}, {"Digits", "6"}, {"Period", "30s"}}},
        {"",
         "",
         OTPType::hotp,
         OTPAlgorithm::sha512,
         30,
         std::string("Work/Ops"),
         "Untitled",
         std::nullopt,
         {{"Type", "Counter-based (HOTP)"},
          {"Algorithm", "SHA512"},
          {"Digits", "6"},
          {"Folder", "Work/Ops"}}},
        {"Acme",
         "x",
         OTPType::totp,
         OTPAlgorithm::sha256,
         30.9,
         std::string(""),
         "Acme",
         std::string("x"),
         {{"Type", "Time-based (TOTP)"}, {"Algorithm", "SHA256"}, {"Digits", "6"}, {"Period", "30s"}}},
    };
    for (const auto& c : cases) {
        auto account =
            makeAccount(c.issuer, c.label, c.folder, false, "12345678901234567890", c.algorithm, 6, c.period);
        // The type is not among the values passed to makeAccount, so it has to be set here, before
        // make reads the account.
        account.type = c.type;
        const auto content = AccountDetailContent::make(account);
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.subtitle, c.subtitle);
        EXPECT_EQ(content.rows, c.rows) << c.issuer;
        EXPECT_EQ(content.showsCountdown, c.type == OTPType::totp);
    }
}

TEST(HeroCodeCard, TheCodeLineGroupsOnlySixCharacterCodes) {
    struct Case {
        const char* code;
        std::optional<std::size_t> gapAt;
        const char* spoken;
    };
    for (const auto& c : {Case{"123456", 3, "123 456"}, Case{"12345678", std::nullopt, "12345678"},
                          Case{"1234567", std::nullopt, "1234567"}, Case{"12A456", 3, "12A 456"},
                          Case{"\u2014", std::nullopt, "\u2014"}}) {
        const auto line = HeroCodeCardModel::codeLine(c.code);
        // Stays empty when no element has a gap, so the one comparison below serves both the
        // grouped and the ungrouped codes.
        std::optional<std::size_t> gap;
        for (std::size_t index = 0; index < line.size(); ++index) {
            if (line[index].gapBefore) {
                gap = index;
            }
        }
        EXPECT_EQ(gap, c.gapAt) << c.code;
        EXPECT_EQ(HeroCodeCardModel::accessibilityValue(c.code), c.spoken);
    }
    // A character that is no digit has an empty digit but keeps its text, so it can still be
    // drawn; "2" comes back as the number 2, not as its character code.
    const auto mixed = HeroCodeCardModel::codeLine("12A456");
    EXPECT_EQ(mixed[2].digit, std::nullopt);
    EXPECT_EQ(mixed[2].text, "A");
    EXPECT_EQ(mixed[1].digit, 2);
    // An empty name gets no substitute, so the label ends with the space after "for".
    EXPECT_EQ(HeroCodeCardModel::accessibilityLabel(""), "One-time password for ");
}

TEST(HeroCodeCard, TheRingShowsTheShareLeftInThreeColours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double remaining;
        double period;
        double progress;
        ColorToken color;
        const char* text;
        const char* spoken;
    };
    // The bar at 0.5 already has the warning colour and at 0.2 the destructive one, while 16.9 /
    // 30, about 0.56, is still success. Progress keeps the fraction, but the texts cut 16.9 to 16.
    // A NaN counts as a full ring with 0 seconds in the texts. Below zero only the progress stops
    // at 0: the texts go on to show -3.
    const Case cases[] = {
        {30, 30, 1.0, ColorToken::success, "Expires in 30s", "30 seconds"},
        {15, 30, 0.5, ColorToken::warning, "Expires in 15s", "15 seconds"},
        {6, 30, 0.2, ColorToken::destructive, "Expires in 6s", "6 seconds"},
        {16.9, 30, 16.9 / 30, ColorToken::success, "Expires in 16s", "16 seconds"},
        {0, 30, 0, ColorToken::destructive, "Expires in 0s", "0 seconds"},
        // A period of 0 gives no ratio: the ring is drawn full.
        {10, 0, 1.0, ColorToken::success, "Expires in 10s", "10 seconds"},
        {0, 0, 1.0, ColorToken::success, "Expires in 0s", "0 seconds"},
        {nan, 30, 1.0, ColorToken::success, "Expires in 0s", "0 seconds"},
        {-3, 30, 0, ColorToken::destructive, "Expires in -3s", "-3 seconds"},
    };
    ManualScheduler scheduler;
    // The callback may stay empty and the card const because this test only reads texts and does
    // not call copy.
    const HeroCodeCardModel card(scheduler, {});
    for (const auto& c : cases) {
        const auto ring = HeroCodeCardModel::ring(c.remaining, c.period);
        EXPECT_DOUBLE_EQ(ring.progress, c.progress) << c.remaining << "/" << c.period;
        EXPECT_EQ(ring.arcColor(), c.color) << c.remaining << "/" << c.period;
        EXPECT_EQ(ring.accessibilityValue(), c.spoken);
        EXPECT_EQ(card.countdownText(c.remaining, true), c.text);
    }
    // With the second argument empty there are no seconds to speak, so the share is read as a
    // percentage, cut and not rounded: 0.456 gives 45.6 and is read as 45.
    EXPECT_EQ(CircularCountdownModel(0.456, std::nullopt).accessibilityValue(), "45 percent");
    EXPECT_EQ(card.countdownText(12, false), "Click to copy");
}

TEST(HeroCodeCard, TheCopiedStateEndsOneAndAHalfSecondsAfterTheFirstCopy) {
    ManualScheduler scheduler;
    int copies = 0;
    HeroCodeCardModel card(scheduler, [&] { ++copies; });
    card.copy();
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(card.justCopied());
    // "Copied!" replaces both the time and the click hint, so the second argument makes no
    // difference until the state ends.
    EXPECT_EQ(card.countdownText(20, true), "Copied!");
    EXPECT_EQ(card.countdownText(20, false), "Copied!");
    EXPECT_EQ(card.copySymbol(), "checkmark.circle.fill");
    EXPECT_EQ(card.digitColor(), ColorToken::success);
    // The second copy falls at 1.0 s, inside the 1.5 s of the first. It runs the callback again
    // but does not extend the state: after 0.5 s more, 1.5 s from the first copy, the state is
    // over.
    scheduler.advance(1.0);
    card.copy();
    EXPECT_EQ(copies, 2);
    scheduler.advance(0.5);
    EXPECT_FALSE(card.justCopied());
    EXPECT_EQ(card.copySymbol(), "doc.on.doc");
    EXPECT_EQ(card.digitColor(), ColorToken::brand);
    // This reaches 2.5 s, which is 1.5 s after the second copy, and shows that the second copy
    // leaves no later change behind.
    scheduler.advance(1.0);
    EXPECT_FALSE(card.justCopied());
}

TEST(IssuerStyle, BrandGroupsMatchWholeKeysOnly) {
    struct Case {
        const char* issuer;
        std::optional<ColorToken> color;
        std::optional<std::string> symbol;
        const char* initials;
    };
    // Issuers are trimmed and compared without regard to case, so " gmail\n" and "LIVE" find their
    // brands. The whole key must match: "Google Workspace" contains a brand name but gets the
    // fallback colour and the key symbol, as does the empty issuer. A tile has either a symbol or
    // initials, and the other one stays empty.
    const Case cases[] = {
        {"Google", ColorToken::destructive, std::nullopt, "G"},
        {" gmail\n", ColorToken::destructive, std::nullopt, "G"},
        {"Outlook", ColorToken::brand, std::string("square.grid.2x2.fill"), ""},
        {"LIVE", ColorToken::brand, std::string("square.grid.2x2.fill"), ""},
        {"microsoft", ColorToken::brand, std::string("square.grid.2x2.fill"), ""},
        {"iCloud", ColorToken::textPrimary, std::string("apple.logo"), ""},
        {"  GitHub  ", ColorToken::textPrimary, std::string("terminal.fill"), ""},
        {"GITHUB", ColorToken::textPrimary, std::string("terminal.fill"), ""},
        {"AWS", ColorToken::warning, std::string("cart.fill"), ""},
        {"Google Workspace", IssuerStyle::fallbackColor("Google Workspace"), std::string("key.fill"), ""},
        {"AWS Console", IssuerStyle::fallbackColor("AWS Console"), std::string("key.fill"), ""},
        {"", IssuerStyle::fallbackColor(""), std::string("key.fill"), ""},
    };
    for (const auto& c : cases) {
        // With no lookup passed no logo is found, so the table sees the brand and fallback tiles
        // alone.
        const auto style = IssuerStyle::make(c.issuer, {});
        EXPECT_EQ(style.color, c.color) << c.issuer;
        EXPECT_EQ(style.systemName, c.symbol) << c.issuer;
        EXPECT_EQ(style.initials, c.initials) << c.issuer;
        EXPECT_FALSE(style.hasAsset);
        EXPECT_EQ(style.assetName, "");
    }
    // The Amazon tile has the values of palette entry 4.
    EXPECT_EQ(colorPair(*IssuerStyle::make("amazon", {}).color).light,
              colorPair(IssuerStyle::palette[4]).light);
}

TEST(IssuerStyle, ALogoWinsOverTheBrandTile) {
    // The lookup is asked for the trimmed, lower-case key with the prefix "logo_", whereas
    // assetName holds the key without that prefix. Code that loads the picture has to keep the two
    // forms apart.
    const auto style =
        IssuerStyle::make(" GitHub ", [](const std::string& name) { return name == "logo_github"; });
    EXPECT_TRUE(style.hasAsset);
    EXPECT_EQ(style.assetName, "github");
    // GitHub has a brand tile in the table above; once a logo is found its colour and symbol are
    // left empty, so they cannot be drawn together with the logo.
    EXPECT_EQ(style.color, std::nullopt);
    EXPECT_EQ(style.systemName, std::nullopt);
}

TEST(IssuerStyle, ThePaletteColourComesFromTheUntrimmedTextTheSameInEveryLaunch) {
    // Pinned: a change of the hash would recolour every user's tiles.
    struct Case {
        const char* issuer;
        std::size_t index;
    };
    // A leading space changes the result, 6 for "GitLab" but 0 for " GitLab", although the brand
    // lookup trims its key. Different issuers may share an entry, as "Acme" and "GitLab" do.
    for (const auto& c : {Case{"", 0}, Case{"Acme", 6}, Case{"Stripe", 4}, Case{"GitLab", 6},
                          Case{" GitLab", 0}, Case{"Okta", 2}, Case{" Okta", 0}}) {
        EXPECT_EQ(IssuerStyle::fallbackIndex(c.issuer), c.index) << "'" << c.issuer << "'";
    }
    // An index fixes a colour only as long as the palette keeps its order, so the light values are
    // pinned by position as well: "Acme" with index 6 gets 0xC58A12.
    const std::vector<RGB> lights = {RGB::hex(0xFF4F00), RGB::hex(0xCC3F00), RGB::hex(0x2563EB),
                                     RGB::hex(0x168A4A), RGB::hex(0xB7791F), RGB::hex(0x7C3AED),
                                     RGB::hex(0xC58A12)};
    for (std::size_t index = 0; index < lights.size(); ++index) {
        EXPECT_EQ(colorPair(IssuerStyle::palette[index]).light, lights[index]) << index;
    }
}

TEST(EditAccountForm, APeriodIsASignedDecimalIntegerAboveZero) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Parsing and the check for a positive number are separate steps: "0" and "-5" parse here and
    // are turned down only by validate. A sign and leading zeros are accepted; spaces, a decimal
    // point and a sign without digits are not. The largest 64-bit value still parses, and one more
    // gives no value instead of wrapping or being capped.
    for (const auto& c : {Case{"30", 30}, Case{"+30", 30}, Case{"030", 30}, Case{"-5", -5}, Case{"0", 0},
                          Case{"30.0", std::nullopt}, Case{" 30", std::nullopt}, Case{"", std::nullopt},
                          Case{"+", std::nullopt}, Case{"9223372036854775807", 9223372036854775807},
                          Case{"9223372036854775808", std::nullopt}}) {
        EXPECT_EQ(EditAccountForm::parseInteger(c.text), c.value) << c.text;
    }
    auto form = EditAccountForm(makeAccount("Acme"));
    // Text that does not parse and numbers that are not above zero end in the same message.
    for (const char* wrong : {"0", "-5", "30.0", " 30", ""}) {
        form.period = wrong;
        EXPECT_EQ(std::get<std::string>(form.validate()), "Period must be a positive number.") << wrong;
    }
}

TEST(EditAccountForm, SecretsAreReadLikeBase32IsTypedAndABadOneIsReportedFirst) {
    const auto stored = makeAccount("Acme");
    const auto bytes = stored.secret;
    struct Case {
        std::string secret;
        const char* period;
        std::optional<std::string> message;
    };
    // The substr calls below need at least 16 characters here, since a start beyond the end throws
    // std::out_of_range.
    const std::string upper = base32Encode(bytes.span());
    std::string lower = upper;
    for (auto& c : lower) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, and char may be signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Lower case, spaces and hyphens are accepted and give the same bytes. The digits 0, 1 and 8
    // lie outside the Base32 alphabet and are refused, not read as similar letters. Separators
    // alone leave no secret, which is an error as well. In the last row both fields are wrong, and
    // the secret's message is the one returned.
    const Case cases[] = {
        {lower, "30", std::nullopt},
        {upper.substr(0, 8) + " " + upper.substr(8, 8) + "-" + upper.substr(16), "30", std::nullopt},
        {"JBSW0Y3D", "30", EditAccountForm::invalidSecretMessage},
        {"JBSW8Y3D", "30", EditAccountForm::invalidSecretMessage},
        {" - - ", "30", EditAccountForm::invalidSecretMessage},
        {"JBSW1Y3D", "0", EditAccountForm::invalidSecretMessage},
    };
    for (const auto& c : cases) {
        EditAccountForm form(stored);
        form.secretText = c.secret;
        form.period = c.period;
        const auto outcome = form.validate();
        if (c.message) {
            // std::get throws when the outcome holds the other alternative, so a success where an
            // error is expected fails the test too.
            EXPECT_EQ(std::get<std::string>(outcome), *c.message) << c.secret;
        } else {
            EXPECT_EQ(std::get<Account>(outcome).secret, bytes) << c.secret;
        }
    }
}

TEST(EditAccountForm, SavingUnchangedGivesTheStoredAccountNormalised) {
    auto stored = makeAccount("GitHub", "octo", std::string(" Work / Mail/ "), true);
    stored.period = 45.7;
    stored.icon = std::string("");
    stored.hosts = std::vector<std::string>{" github.com ", "api.github.com"};
    stored.isCliEnabled = true;
    EditAccountForm form(stored);
    // Filling the form already cuts 45.7 to "45", so saving without an edit stores 45. The hosts
    // are joined with ", " and keep their own spaces; they are trimmed only in validate.
    EXPECT_EQ(form.period, "45");
    EXPECT_EQ(form.hostsText, " github.com , api.github.com");
    const auto saved = std::get<Account>(form.validate());
    EXPECT_EQ(saved.id(), stored.id());
    EXPECT_EQ(saved.secret, stored.secret);
    // The path is split at the slashes, each part is trimmed and blank parts are dropped: " Work /
    // Mail/ " gives "Work", "Mail" and a blank, hence "Work/Mail".
    EXPECT_EQ(saved.folderPath, std::optional<std::string>("Work/Mail"));
    EXPECT_EQ(saved.icon, std::nullopt);
    EXPECT_EQ(saved.period, 45);
    EXPECT_EQ(saved.hosts, (std::vector<std::string>{"github.com", "api.github.com"}));
    EXPECT_TRUE(saved.isFavorite);
    EXPECT_TRUE(saved.isCliEnabled);
    EXPECT_EQ(saved.createdAt, stored.createdAt);

    struct Case {
        const char* folder;
        const char* hosts;
        std::optional<std::string> savedFolder;
        std::optional<std::vector<std::string>> savedHosts;
    };
    // Blank parts vanish from the middle as well as from the end. When nothing remains, the folder
    // and the hosts become unset, not an empty string or list.
    for (const auto& c :
         {Case{"Work/ /Mail", "a.com, ,b.com ", std::string("Work/Mail"),
               std::vector<std::string>{"a.com", "b.com"}},
          Case{"a//b/", " , ,", std::string("a/b"), std::nullopt}, Case{"/", "", std::nullopt, std::nullopt},
          Case{"   ", "", std::nullopt, std::nullopt}}) {
        form.folderPath = c.folder;
        form.hostsText = c.hosts;
        // The same form is validated again for each row, so validate must leave it usable and read
        // the fields afresh.
        const auto edited = std::get<Account>(form.validate());
        EXPECT_EQ(edited.folderPath, c.savedFolder) << c.folder;
        EXPECT_EQ(edited.hosts, c.savedHosts) << c.hosts;
    }
}

TEST(EditAccountForm, SaveNeedsIssuerLabelAndSecretAsTyped) {
    EditAccountForm form(makeAccount("Acme"));
    EXPECT_TRUE(form.canSave());
    form.issuer = "";
    EXPECT_FALSE(form.canSave());
    // canSave looks only for empty text, so a single space passes, and an empty period or folder
    // does not count. The period is judged later, by validate.
    form.issuer = " ";
    form.period = "";
    form.folderPath = "";
    EXPECT_TRUE(form.canSave());
    form.secretText = "";
    EXPECT_FALSE(form.canSave());
}

TEST(ScreenCaptureGeometry, TheViewfinderIsReadWhereItLiesOnItsDisplay) {
    struct Case {
        CaptureRect viewfinder;
        CaptureRect display;
        double scale;
        std::optional<CaptureConfiguration> expected;
    };
    // The rectangle stays in the display's own units, and only the last two numbers are scaled to
    // pixels: 300 by 200 at scale 2 gives 600 by 400. Pixels are cut, so 100.25 at scale 2 is
    // 200.5 and gives 200, while the rectangle keeps 100.25. An area that misses the display or
    // merely touches its edge at 1440 gives nothing, and neither does a width of 0.2, which comes
    // to 0 whole pixels.
    const Case cases[] = {
        {{100, 100, 300, 200}, {0, 0, 1440, 900}, 1, CaptureConfiguration{{100, 100, 300, 200}, 300, 200}},
        {{100, 100, 300, 200}, {0, 0, 1440, 900}, 2, CaptureConfiguration{{100, 100, 300, 200}, 600, 400}},
        {{0, 0, 100.25, 50}, {0, 0, 1440, 900}, 2, CaptureConfiguration{{0, 0, 100.25, 50}, 200, 100}},
        // Half off the display's right edge: only the half on it.
        {{1340, 0, 200, 100}, {0, 0, 1440, 900}, 1, CaptureConfiguration{{1340, 0, 100, 100}, 100, 100}},
        // A second display to the right: relative to its own corner.
        {{1500, 50, 300, 200}, {1440, 0, 1920, 1080}, 1, CaptureConfiguration{{60, 50, 300, 200}, 300, 200}},
        {{2000, 0, 100, 100}, {0, 0, 1440, 900}, 1, std::nullopt},
        {{1440, 0, 100, 100}, {0, 0, 1440, 900}, 1, std::nullopt},
        {{0, 0, 0.2, 100}, {0, 0, 1440, 900}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captureConfiguration(c.viewfinder, c.display, c.scale), c.expected)
            << c.viewfinder.x << "," << c.viewfinder.y;
    }
}

} // namespace
} // namespace quorvel
