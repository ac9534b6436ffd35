/*
 * Pins down what a vault list row shows and does: its secondary and metadata texts, certificate
 * and backup badges, context menu, clicks and clipboard copies, plus the parsing of the scrape
 * block that can open an item's notes. The tests are mostly table-driven: items come from
 * makeVaultItem, go through a text function or a VaultRow, and are compared with literal
 * expectations. Dates are passed in explicitly where expiry matters, so badges do not depend on
 * the clock. The copy test alone needs collaborators, a fake repository, a recording clipboard and
 * an executor that is run by hand, because secrets reach the clipboard only when the executor
 * runs.
 */
#include "KeysteadUI/Vault/Models/VaultRowData.hpp"
#include "KeysteadUI/Vault/Models/VaultScrapeProvenance.hpp"

#include "TestSupport/VaultList/FakeVaultRepository.hpp"

#include "Platform/Text/DateFormat.hpp"

#include <gtest/gtest.h>

namespace quorvel::vault_row_tests {
namespace {

using testing::FakeVaultRepository;
using testing::makeVaultItem;
using T = VaultItemType;

// Fixed reference moment handed to display, certificateExpiry and accessibilityLabel; expiry cases
// are offsets from it, so they give the same answer on any day.
const platform::Date now = platform::dateFromSecondsSince1970(1'800'000'000);

// The secondary text separates "nothing to show" (nullopt) from "present but empty". A username is
// hidden when it equals the name after trimming and ignoring case, yet a username that is shown
// keeps its spaces, since trimming happens later in vaultRowMetadataParts.
TEST(VaultRowTexts, SecondaryTextsPerKind) {
    struct Case {
        const char* name;
        VaultListItem item;
        std::optional<std::string> secondary;
    };
    auto password = [](std::string name, std::string username) {
        auto item = makeVaultItem(T::password, std::move(name));
        item.setText("username", std::move(username));
        return item;
    };
    // The fingerprint is set every time, so the cases show which text wins. An empty comment falls
    // back to "SHA256:xyz", while a comment of two spaces counts as present and is returned
    // unchanged.
    auto ssh = [](std::string comment) {
        auto item = makeVaultItem(T::sshKey, "deploy");
        item.setText("comment", std::move(comment));
        item.setText("fingerprint", "SHA256:xyz");
        return item;
    };
    auto withText = [](T type, std::string_view key, std::string value) {
        auto item = makeVaultItem(type, "n");
        item.setText(key, std::move(value));
        return item;
    };
    const std::vector<Case> cases = {
        {"username like the name", password(" GitHub ", "github\n"), std::nullopt},
        {"own username", password("GitHub", " octo "), std::string(" octo ")},
        {"empty username", password("GitHub", ""), std::string("")},
        {"website", withText(T::apiKey, "website", "stripe.com"), std::string("stripe.com")},
        {"no website", makeVaultItem(T::apiKey, "n"), std::nullopt},
        {"issuer", withText(T::certificate, "issuer", "Let's Encrypt"), std::string("Let's Encrypt")},
        {"note", makeVaultItem(T::secureNote, "n"), std::nullopt},
        {"comment", ssh("ci@build"), std::string("ci@build")},
        {"no comment", ssh(""), std::string("SHA256:xyz")},
        {"blank comment", ssh("  "), std::string("  ")},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(vaultRowSecondaryText(each.item), each.secondary) << each.name;
    }
}

TEST(VaultRowTexts, MetadataLineJoinsTheTrimmedDetailAndTheLaterDate) {
    // The last second of a minute, so one second later shows another time.
    const auto created = platform::dateFromSecondsSince1970(1'700'000'039);
    // 1'700'000'040 is a multiple of 60, so this single second moves the formatted minute. Without
    // that boundary both dates would print alike and the inequality check below could not tell
    // them apart.
    const auto later = created + std::chrono::seconds(1);
    const auto earlier = created - std::chrono::seconds(60);
    EXPECT_EQ(vaultRowUpdatedText(created, later, "en_US"),
              "Updated " + platform::text::formatDate(1'700'000'040, "yMMMdjmm", "en_US"));
    // An update date before the creation date is ignored: created minus 60 seconds gives the same
    // text as created itself, because the later of the two dates is shown.
    EXPECT_EQ(vaultRowUpdatedText(created, created, "en_US"), vaultRowUpdatedText(created, earlier, "en_US"));
    EXPECT_NE(vaultRowUpdatedText(created, created, "en_US"), vaultRowUpdatedText(created, later, "en_US"));
    // Built without a locale, just as vaultRowMetadataParts is called below, so both sides use the
    // same default and the comparison holds on a machine with any language setting.
    const auto updated = vaultRowUpdatedText(created, created);
    struct Case {
        std::optional<std::string> secondary;
        std::vector<std::string> parts;
    };
    // A missing, empty or blank secondary text adds no part, which leaves the date alone on the
    // line. "  octo\n" is trimmed to "octo" and comes before the date.
    const std::vector<Case> cases = {
        {std::nullopt, {updated}},
        {std::string(""), {updated}},
        {std::string("   "), {updated}},
        {std::string("  octo\n"), {"octo", updated}},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(vaultRowMetadataParts(each.secondary, created, created), each.parts);
    }
    EXPECT_EQ(vaultEnvironmentChips({}).chips, std::vector<std::string>{"Default"});
    // Names are sorted before the cut: dev, prod, qa, staging. The first two become chips and the
    // remaining two are counted as "+2", so the order in which environments are given does not
    // affect the row.
    const auto many = vaultEnvironmentChips({"prod", "dev", "staging", "qa"});
    EXPECT_EQ(many.chips, (std::vector<std::string>{"dev", "prod"}));
    EXPECT_EQ(many.more, std::optional<std::string>("+2"));
    EXPECT_EQ(environmentSummaryText({}), "Default environment");
    EXPECT_EQ(environmentSummaryText({"prod", "dev"}), "environments: dev, prod");
}

TEST(VaultRowTexts, CertificateExpiryAndBackupBadges) {
    struct Case {
        std::optional<platform::Date> expires;
        CertificateExpiry expiry;
        std::string badge;
        std::string suffix;
    };
    // The bounds are exact: one second before now is already expired, 29 days ahead is expiring
    // soon, and exactly 30 days ahead carries no badge. A certificate without a date is treated
    // like one that is far from expiring.
    const std::vector<Case> cases = {
        {std::nullopt, CertificateExpiry::none, "", ""},
        {now - std::chrono::seconds(1), CertificateExpiry::expired, "Expired", ", expired"},
        {now + std::chrono::hours(24 * 29), CertificateExpiry::expiringSoon, "Expiring soon",
         ", expiring soon"},
        {now + std::chrono::hours(24 * 30), CertificateExpiry::none, "", ""},
    };
    for (const auto& each : cases) {
        auto item = makeVaultItem(T::certificate, "Root");
        item.expirationDate = each.expires;
        EXPECT_EQ(certificateExpiry(each.expires, now), each.expiry);
        VaultRow row(item);
        const auto shown = row.display(now, AppInterfaceTextSize::Size::small, false);
        EXPECT_EQ(shown.badgeAccessibilityLabel, each.badge);
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the label is left open, and the full text is printed on failure. The expiry suffix must
        // come directly after the name, before the environments.
        EXPECT_EQ(
            row.accessibilityLabel(now).rfind("Certificate: Root" + each.suffix + ", Default environment", 0),
            0u)
            << row.accessibilityLabel(now);
    }
    // Backup items are recognised by title, and case matters: the capital Q in the last title is
    // enough to lose the badge.
    for (const auto& [title, backup] :
         std::vector<std::pair<std::string, bool>>{{"quorvel_backup_api", true},
                                                   {"quorvel_scrape_backups_manifest", true},
                                                   {"Quorvel_backup_api", false}}) {
        const auto shown = VaultRow(makeVaultItem(T::secureNote, title))
                               .display(now, AppInterfaceTextSize::Size::small, false);
        EXPECT_EQ(shown.badgeText, backup ? "Backup" : "") << title;
    }
}

TEST(VaultRowTexts, KindsComeFromTheirDescriptions) {
    struct Case {
        T type;
        std::string symbol;
        ColorToken tile;
        std::vector<std::string> copies;
        std::string label;
    };
    // The password label holds an extra ", " because an item without a username has an empty
    // secondary text, not a missing one, and an empty text still takes its place in the label. The
    // other kinds here yield nullopt and skip that segment.
    const std::vector<Case> cases = {
        {T::password, "key.fill", ColorToken::info, {"Copy Username", "Copy Password"}, "Password: n, , "},
        {T::apiKey, "key.horizontal.fill", ColorToken::apiKey, {"Copy API Key"}, "API Key: n, "},
        {T::certificate, "checkmark.seal.fill", ColorToken::success, {}, "Certificate: n, "},
        {T::secureNote, "note.text", ColorToken::warning, {}, "Secure note: n, "},
        {T::sshKey,
         "terminal",
         ColorToken::sshKey,
         {"Copy Public Key", "Copy Private Key", "Copy Fingerprint"},
         "SSH key: n, "},
    };
    for (const auto& each : cases) {
        auto item = makeVaultItem(each.type, "n");
        item.common.isCliEnabled = true;
        item.common.isFavorite = true;
        const VaultRow row(item);
        const auto shown = row.display(now, AppInterfaceTextSize::Size::large, false);
        EXPECT_EQ(shown.tileSymbol, each.symbol);
        EXPECT_EQ(resolvedToken(shown.tileColor), resolvedToken(each.tile));
        EXPECT_TRUE(shown.showsCLIChip);
        EXPECT_TRUE(shown.showsFavoriteStar);
        EXPECT_EQ(shown.height, 80);
        std::vector<std::string> copies;
        // Copy entries depend on the kind alone, not on the item's contents, and their order is
        // the order in the menu. Certificates and secure notes offer none.
        for (const auto& entry : vaultCopyEntries(each.type)) {
            copies.push_back(entry.title);
        }
        EXPECT_EQ(copies, each.copies);
        // The expected text stops at "updated " because the date after it depends on the item's
        // dates and the locale.
        EXPECT_EQ(
            shown.accessibilityLabel.rfind(each.label + "Default environment, CLI access on, updated ", 0),
            0u)
            << shown.accessibilityLabel;
    }
}

// Bulk entries need selection mode and a count above zero. Folder and delete entries act on the
// whole selection only when this row belongs to it and more than one item is selected: count 2
// gives "Delete Selected (2)", count 1 plain "Delete", and count 3 with this row unselected also
// plain "Delete". "Environments for Selected" shows its number even for one item.
TEST(VaultRowMenu, EntriesFollowTheSelectionAndTheGivenActions) {
    struct Case {
        const char* name;
        bool selectionMode;
        bool selected;
        std::int64_t count;
        bool folder;
        bool allOrder;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases = {
        {"plain",
         false,
         false,
         0,
         true,
         true,
         {"Select Items",
          "—",
          "Edit",
          "—",
          "Copy Username",
          "Copy Password",
          "—",
          "Favorite",
          "—",
          "Move to Top",
          "Move Up",
          "Move Down",
          "Move to Bottom",
          "—",
          "Move to Folder",
          "Copy to Folder",
          "—",
          "Generate Command...",
          "—",
          "Delete"}},
        {"selection without selected items",
         true,
         false,
         0,
         false,
         false,
         {"Select", "—", "Edit", "—", "Copy Username", "Copy Password", "—", "Favorite", "—",
          "Copy to Folder", "—", "Delete"}},
        {"one of three, not this one",
         true,
         false,
         3,
         false,
         false,
         {"Select", "Clear Selection", "Enable CLI Access for Selected", "Disable CLI Access for Selected",
          "Environments for Selected (3)", "—", "Edit", "—", "Copy Username", "Copy Password", "—",
          "Favorite", "—", "Copy to Folder", "—", "Delete"}},
        {"this one of two",
         true,
         true,
         2,
         true,
         true,
         {"Deselect",
          "Clear Selection",
          "Enable CLI Access for Selected",
          "Disable CLI Access for Selected",
          "Environments for Selected (2)",
          "—",
          "Edit",
          "—",
          "Copy Username",
          "Copy Password",
          "—",
          "Favorite",
          "—",
          "Move to Top",
          "Move Up",
          "Move Down",
          "Move to Bottom",
          "—",
          "Move to Folder (2)",
          "Copy to Folder (2)",
          "—",
          "Delete Selected (2)"}},
        {"only one selected",
         true,
         true,
         1,
         true,
         true,
         {"Deselect",
          "Clear Selection",
          "Enable CLI Access for Selected",
          "Disable CLI Access for Selected",
          "Environments for Selected (1)",
          "—",
          "Edit",
          "—",
          "Copy Username",
          "Copy Password",
          "—",
          "Favorite",
          "—",
          "Move to Top",
          "Move Up",
          "Move Down",
          "Move to Bottom",
          "—",
          "Move to Folder",
          "Copy to Folder",
          "—",
          "Delete"}},
    };
    for (const auto& each : cases) {
        // The folder and the full set of order handlers are switched together. With both, the menu
        // has "Move to Folder" and the four ordering entries; with neither, all five are absent,
        // even though onMoveToFolder and onMoveUp are set. "Copy to Folder" appears either way.
        VaultRow row(makeVaultItem(T::password, "GitHub",
                                   each.folder ? std::optional<std::string>("Work") : std::nullopt));
        row.isSelectionMode = each.selectionMode;
        row.isSelected = each.selected;
        row.selectionCount = each.count;
        row.currentFolderPath = row.item.folderPath();
        row.onMoveToFolder = [](std::optional<std::string>) {};
        row.onCopyToFolder = [](std::optional<std::string>) {};
        row.onEnableCLIAccessForSelection = [] {};
        row.onDisableCLIAccessForSelection = [] {};
        row.environmentBulkSelection = [] { return VaultEnvironmentBulkSelection{}; };
        row.onMutateSelectedEnvironments = [](const VaultEnvironmentBulkMutation&) {};
        row.onCreateEnvironmentForSelection = [](VaultEnvironmentBulkCreateIntent) {};
        // Set in every case, yet the entry is expected only in the plain one, so selection mode
        // hides it despite the handler.
        row.onGenerateCommand = [] {};
        if (each.allOrder) {
            row.onMoveUp = row.onMoveDown = row.onMoveToTop = row.onMoveToBottom = [] {};
        } else {
            row.onMoveUp = [] {};
        }
        EXPECT_EQ(menuTitles(row.contextMenu()), each.titles) << each.name;
    }
}

// The first click has no toggle handler and must do nothing, not fall back to onTap. The second
// reaches the new handler, and the third, outside selection mode, reaches onTap, which gives one
// toggle and one tap in total.
TEST(VaultRowMenu, AClickInSelectionModeNeverShowsTheItem) {
    int taps = 0;
    int toggles = 0;
    VaultRow row(makeVaultItem(T::apiKey, "Stripe"));
    row.onTap = [&] { ++taps; };
    row.isSelectionMode = true;
    row.click();
    EXPECT_EQ(taps, 0);
    row.onToggleSelection = [&] { ++toggles; };
    row.click();
    row.isSelectionMode = false;
    row.click();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(taps, 1);
}

// Keeps each write with its sensitive flag in call order, so a test can check both what was copied
// and whether it was marked as a secret.
class RecordingClipboard final : public ClipboardWriting {
public:
    void copy(const std::string& text, bool sensitive) override { copies.emplace_back(text, sensitive); }
    std::vector<std::pair<std::string, bool>> copies;
};

// Plain fields are written during copy and are not sensitive; secrets are looked up by item id,
// wait for the executor and are marked sensitive. The collaborators are declared before the copier
// and therefore outlive it.
TEST(VaultRowCopies, FieldsAtOnceSecretsFromTheStoreOnALaterTurn) {
    FakeVaultRepository repository;
    RecordingClipboard clipboard;
    platform::MainExecutor executor;
    VaultRowCopier copier(repository, clipboard, executor);
    const auto entry = [](T type, std::string_view title) {
        for (const auto& each : vaultCopyEntries(type)) {
            if (each.title == title) {
                return each;
            }
        }
        // A title that no longer exists for the kind ends the test here, so a renamed entry cannot
        // pass unnoticed.
        throw std::logic_error("no entry");
    };
    auto password = makeVaultItem(T::password, "GitHub");
    auto apiKey = makeVaultItem(T::apiKey, "Stripe");
    auto ssh = makeVaultItem(T::sshKey, "deploy");
    ssh.setText("fingerprint", "SHA256:abc");
    // No secret is stored under this id, so its copy request must leave the clipboard untouched,
    // not write an empty string.
    const auto gone = makeVaultItem(T::password, "deleted meanwhile");
    repository.secrets[password.id] = "hunter2";
    // Bytes that are not valid UTF-8 are handled per kind. The API key ending in 0xFF is not
    // copied at all, whereas the private key is copied with its 0xFE byte replaced by U+FFFD, the
    // bytes EF BF BD expected below. The explicit lengths count raw bytes.
    repository.secrets[apiKey.id] = std::string("sk_\xff", 4);
    repository.secrets[ssh.id] = std::string("-----KEY\xfe-----", 14);

    // An empty username is still written, as "", so the clipboard's former content is replaced.
    copier.copy(password, entry(T::password, "Copy Username"));
    copier.copy(ssh, entry(T::sshKey, "Copy Fingerprint"));
    EXPECT_EQ(clipboard.copies,
              (std::vector<std::pair<std::string, bool>>{{"", false}, {"SHA256:abc", false}}));
    clipboard.copies.clear();
    copier.copy(password, entry(T::password, "Copy Password"));
    copier.copy(apiKey, entry(T::apiKey, "Copy API Key"));
    copier.copy(ssh, entry(T::sshKey, "Copy Private Key"));
    copier.copy(gone, entry(T::password, "Copy Password"));
    // Four secret copies have been requested, but nothing may arrive before runPending. Afterwards
    // two writes appear, in request order: the password and the private key.
    EXPECT_TRUE(clipboard.copies.empty());
    executor.runPending();
    EXPECT_EQ(clipboard.copies, (std::vector<std::pair<std::string, bool>>{
                                    {"hunter2", true}, {"-----KEY\xEF\xBF\xBD-----", true}}));
}

// The block must start on the very first line and have three lines, the third made of "Key: value"
// fields separated by a bar with two spaces on each side. Field order is free and unknown keys are
// ignored, but a missing field or a malformed one rejects the whole block, so the text then counts
// as ordinary notes.
TEST(VaultScrapeProvenanceTest, BlocksAreReadExactlyAsWritten) {
    const std::string head = "Scraped by quorvel\nDate: 2026-01-05 10:00 +0100\n";
    struct Case {
        const char* name;
        std::string notes;
        std::optional<VaultScrapeProvenance> parsed;
    };
    // Supplies the machine and the date that match head, so each case states only file, line and
    // remaining notes. The date is kept as written and not converted.
    const auto block = [](std::string file, std::int64_t line, std::optional<std::string> rest) {
        return VaultScrapeProvenance{"build-01", std::move(file), line, "2026-01-05 10:00 +0100",
                                     std::move(rest)};
    };
    // A field is split at its first colon, so "File: C: drive" yields "C: drive". Line takes a
    // sign, +7 or -3, but the whole value must be a number that fits 64 bits: "12a", an empty
    // value and 99999999999999999999 all fail. Notes after the block lose their outer whitespace
    // and keep inner blank lines; when nothing follows, they are nullopt.
    const std::vector<Case> cases = {
        {"only the block", head + "Machine: build-01  |  File: .env  |  Line: 12",
         block(".env", 12, std::nullopt)},
        {"block and notes", head + "Machine: build-01  |  File: .env  |  Line: 12\n\n  first\n\nsecond  \n\n",
         block(".env", 12, "first\n\nsecond")},
        {"plus sign", head + "File: a  |  Line: +7  |  Machine: build-01  |  Extra: x",
         block("a", 7, std::nullopt)},
        {"colon in the value", head + "Machine: build-01  |  File: C: drive  |  Line: -3",
         block("C: drive", -3, std::nullopt)},
        {"line with letters", head + "Machine: build-01  |  File: .env  |  Line: 12a", std::nullopt},
        {"empty line value", head + "Machine: build-01  |  File: .env  |  Line: ", std::nullopt},
        {"no machine", head + "File: .env  |  Line: 12", std::nullopt},
        {"single spaces", head + "Machine: build-01 | File: .env | Line: 12", std::nullopt},
        {"no colon", head + "Machine=build-01  |  File: .env  |  Line: 12", std::nullopt},
        {"carriage returns", "Scraped by quorvel\r\nDate: x\r\nMachine: m  |  File: f  |  Line: 1",
         std::nullopt},
        {"empty first line", "\n" + head + "Machine: m  |  File: f  |  Line: 1", std::nullopt},
        {"two lines", head, std::nullopt},
        {"line out of range", head + "Machine: m  |  File: f  |  Line: 99999999999999999999", std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(VaultScrapeProvenance::parse(each.notes), each.parsed) << each.name;
    }
}

TEST(VaultScrapeProvenanceTest, TheNotesSectionShowsTheSourceAndTheRest) {
    const auto scraped = VaultNotesSectionContent::make(
        "Scraped by quorvel\nDate: today\nMachine: m  |  File: src/.env  |  Line: 12\n\nmine");
    // Fatal on purpose, since the lines below index into the rows.
    ASSERT_EQ(scraped.sourceRows.size(), 4u);
    EXPECT_EQ(scraped.sourceRows[0].value, "Scraped by quorvel");
    EXPECT_EQ(scraped.sourceRows[2].label, "File");
    EXPECT_EQ(scraped.sourceRows[2].value, "src/.env:12");
    EXPECT_EQ(scraped.notes, std::optional<std::string>("mine"));
    const auto zero =
        VaultNotesSectionContent::make("Scraped by quorvel\nDate: today\nMachine: m  |  File: f  |  Line: 0");
    EXPECT_EQ(zero.sourceRows[2].value, "f");
    EXPECT_FALSE(zero.notes);
    // Text without a block passes through whole as notes and produces no source rows.
    const auto plain = VaultNotesSectionContent::make("just notes");
    EXPECT_TRUE(plain.sourceRows.empty());
    EXPECT_EQ(plain.notes, std::optional<std::string>("just notes"));
}

} // namespace
} // namespace quorvel::vault_row_tests
