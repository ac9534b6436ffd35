/*
 * Checks the vault export format from both sides: what the encoders write, and how detection, the
 * two decoders and the reader for imports take it back or refuse it. Most documents start from one
 * sample record of each kind, encoded and then damaged in one place by editing the parsed JSON or
 * flipping a byte, so that a failure points at that one change. Other documents are written out by
 * hand where the encoder could not produce them. Refusals are compared by error kind first and by
 * exact wording in separate checks. The tests share no changing state and can run in any order.
 */
#include "KeysteadData/ImportExport/VaultExportFormat.hpp"

#include "Platform/Files/Json.hpp"

#include "VaultImportExportTestSupport.hpp"

#include "TestSupport/FailureKind.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::vault_export_format_tests {
namespace {

namespace json = platform::json;
namespace format = VaultExportFormat;
using testing_support::EveryKind;
using testing_support::kT0;
using testing_support::uuid;
using Error = VaultImportExportError;
using ErrorKind = Error::Kind;

// The span borrows the characters and owns nothing, so the text must outlive the read. Passing a
// temporary string is fine within one call, since it lives until the end of the full expression,
// but keeping the span past that statement would leave it dangling.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An empty result is taken by the callers as a read that succeeded, so comparing the result with
// an expected kind also fails when nothing was thrown.
std::optional<ErrorKind> failureOf(const std::function<void()>& read) {
    return quorvel::testing::kindThrownBy<Error>(read);
}

// One record in each list makes index 0 valid for the tests that edit a record in place. The text
// is copied out because the encoder's result is a temporary, and its view would not survive the
// return.
std::string allKinds(const EveryKind& items) {
    VaultExportAllContainer container;
    container.exportedAt = kT0;
    container.passwords = {items.password};
    container.apiKeys = {items.apiKey};
    container.certificates = {items.certificate};
    container.secureNotes = {items.note};
    container.sshKeys = {items.sshKey};
    return std::string(format::encodeAllExport(container).view());
}

// Changes a parsed copy and writes it out again, so the result is well-formed JSON whatever member
// was removed or replaced. Breakage of the JSON text itself has to be made on the string instead.
std::string edited(std::string_view document, const std::function<void(json::Json&)>& change) {
    auto parsed = json::parse(document);
    change(parsed);
    return json::dump(parsed);
}

TEST(VaultExportFormat, WrittenDocumentsReadBackWithTheirRecordsWhole) {
    const auto items = EveryKind::make();
    const std::string all = allKinds(items);
    // Detection has to recognise the document from its bytes alone, before a caller knows which
    // decoder to choose.
    EXPECT_EQ(format::detectPayloadKind(bytesOf(all)), VaultImportPayloadKind::all());
    const auto read = format::decodeAllContainer(bytesOf(all));
    EXPECT_EQ(read.exportedAt, kT0);
    // Stops the test here if a list came back short, because the indexing below would otherwise
    // read outside an empty vector.
    ASSERT_EQ(read.totalItems(), 5U);
    EXPECT_EQ(read.passwords[0], items.password);
    EXPECT_EQ(read.apiKeys[0], items.apiKey);
    EXPECT_EQ(read.certificates[0], items.certificate);
    EXPECT_EQ(read.secureNotes[0], items.note);
    EXPECT_EQ(read.sshKeys[0], items.sshKey);

    // One kind, dated with a fraction that is cut when written.
    const auto notes =
        format::encodeExport(std::vector<SecureNoteItem>{items.note}, kT0 + std::chrono::milliseconds(750));
    const std::string text(notes.view());
    // The date is cut, not rounded: 08:00:00.750 rounded to the nearest second would be written as
    // 08:00:01. The search text also fixes the single space after the colon.
    EXPECT_NE(text.find("\"exportedAt\": \"2024-01-10T08:00:00Z\""), std::string::npos) << text;
    EXPECT_EQ(format::detectPayloadKind(notes.span()),
              VaultImportPayloadKind::item(VaultItemType::secureNote));
    // The decoder returns a variant over the record lists, and std::get throws if it holds the
    // list of another kind, so the type asked for is checked here too.
    const auto decoded = std::get<std::vector<SecureNoteItem>>(
        format::decodeContainer(VaultItemType::secureNote, notes.span()));
    ASSERT_EQ(decoded.size(), 1U);
    EXPECT_EQ(decoded[0], items.note);
}

// A string ends at the first quote no backslash escapes: texts that hold
// quotes and runs of backslashes before a quote, or at their end, read back
// whole, beside the other records.
TEST(VaultExportFormat, TextsWithQuotesAndBackslashRunsReadBackWhole) {
    // Each backslash is doubled when written. The name made of three backslashes becomes six
    // followed by the closing quote: a reader that looked only at the character before the quote
    // would think it escaped and run on into the next member, while counting the run gives an even
    // number and ends the string.
    const std::vector<std::string> names = {
        R"(a "quoted" name)", R"(ends in a backslash \)", R"(\"\\")", R"(\\\)", R"("")", "\\",
    };
    VaultExportAllContainer container;
    container.exportedAt = kT0;
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Ids run from 1 to 6 so the records stay distinct. The username takes the names from the
        // other end, record 0 getting names[5], so each awkward text is tried in two members and
        // next to a different neighbour. The secret is written as Base64, so there it tests the
        // bytes and not the quoting.
        container.passwords.emplace_back(
            uuid(static_cast<int>(index) + 1),
            PasswordFields<VaultRecordForm::storedItem>{.name = names[index],
                                                        .username = names[names.size() - 1 - index],
                                                        .password = platform::SecretBytes(names[index]),
                                                        .common = {.createdAt = kT0, .modifiedAt = kT0}});
    }
    const auto document = format::encodeAllExport(container);
    const auto read = format::readPayload(document.span());
    ASSERT_TRUE(std::holds_alternative<VaultExportAllContainer>(read));
    // Comparing the whole list catches a string that ended early as well as a record lost or
    // shifted after it.
    EXPECT_EQ(std::get<VaultExportAllContainer>(read).passwords, container.passwords);
}

TEST(VaultExportFormat, WritesSortedKeysEscapedSlashesAndOnlyTheMembersAnItemHas) {
    const PasswordItem bare(uuid(7), {.name = "bare",
                                      .username = "u",
                                      .password = platform::SecretBytes("p"),
                                      .common = {.createdAt = kT0, .modifiedAt = kT0}});
    const std::string text(format::encodeExport(std::vector<PasswordItem>{bare}, kT0).view());
    // Each search begins where the previous key was found, so a key that occurs only earlier in
    // the text is not found and the answer is false. The quotes around the key keep a short one
    // such as id from matching inside a longer word.
    const auto order = [&](std::initializer_list<std::string_view> keys, std::size_t last = 0) {
        for (const auto key : keys) {
            const auto at = text.find("\"" + std::string(key) + "\"", last);
            if (at == std::string::npos || at < last) {
                return false;
            }
            last = at;
        }
        return true;
    };
    // The order is by character code, not by dictionary: itemType comes before items because the
    // capital T sorts before the small s. The same rule puts isCliEnabled, isFavorite and
    // isScraped in that order below.
    EXPECT_TRUE(order({"exportedAt", "format", "itemType", "items", "version"})) << text;
    // The search starts at the list, so that nothing in the members ahead of it can stand in for a
    // member of the record.
    EXPECT_TRUE(order({"autoDestroyOnExpiry", "createdAt", "environments", "id", "isCliEnabled", "isFavorite",
                       "isScraped", "modifiedAt", "name", "password", "username"},
                      text.find("\"items\"")))
        << text;
    // Members without a value are left out altogether. The word null is searched for as well, so
    // writing them as nulls would fail too. The search has no quotes, so the sample record must
    // not contain these words in its own texts.
    for (const auto absent : {"folderPath", "website", "notes", "expiresAt", "scrapeMachineName", "null"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    EXPECT_NE(text.find(uuid(7).uppercaseString()), std::string::npos);

    const std::string all = allKinds(EveryKind::make());
    EXPECT_TRUE(all.find("\"apiKeys\"") < all.find("\"certificates\"") &&
                all.find("\"secureNotes\"") < all.find("\"sshKeys\"") &&
                all.find("\"sshKeys\"") < all.find("\"version\""));
    // JSON allows a slash both plain and escaped, so reading back would not notice a change here;
    // only the written text shows it. The raw strings hold the backslash as it stands in the file.
    EXPECT_NE(all.find(R"("Work\/API")"), std::string::npos);
    EXPECT_NE(all.find(R"("https:\/\/github.com\/login")"), std::string::npos);
    EXPECT_EQ(all.find("Work/API"), std::string::npos);
}

TEST(VaultExportFormat, ReadsAbsentMembersWithTheirDefaults) {
    // The record leaves out the flags checked below and adds a member the format does not know,
    // which must be passed over without an error. The Base64 text cA== is the single letter p.
    const std::string document = R"({"format": "quorvel.vault.export", "version": 1, "itemType": "password",
        "exportedAt": "2025-03-04T05:06:07Z", "items": [{"id": "a0000000-0000-0000-0000-000000000001",
        "name": "n", "username": "u", "password": "cA==", "createdAt": "2025-03-04T05:06:07Z",
        "modifiedAt": "2025-03-04T05:06:07Z", "expiresAt": "2025-04-04T05:06:07Z",
        "environments": [" prod ", "ALL", "Prod"], "unknown": true}]})";
    const auto read = std::get<std::vector<PasswordItem>>(
        format::decodeContainer(VaultItemType::password, bytesOf(document)));
    ASSERT_EQ(read.size(), 1U);
    // Two of these flags default to true, so a reader that filled absent flags with false would
    // change how an item behaves after an import.
    EXPECT_TRUE(read[0].common.isCliEnabled);
    EXPECT_FALSE(read[0].common.isFavorite);
    EXPECT_TRUE(read[0].autoDestroyOnExpiry);
    // Names are trimmed and compared without regard to case: " prod " becomes prod, the later Prod
    // is dropped as its duplicate, and ALL becomes All. All also moves ahead of prod, although it
    // came second in the input.
    EXPECT_EQ(read[0].common.environments, (std::vector<std::string>{"All", "prod"}));

    const std::string ssh = R"({"format": "quorvel.vault.export", "version": 1, "itemType": "sshKey",
        "exportedAt": "2025-03-04T05:06:07Z", "items": [{"id": "A0000000-0000-0000-0000-000000000002",
        "name": "k", "publicKey": "cA==", "privateKey": "cA==", "comment": "", "fingerprint": "f",
        "createdAt": "2025-03-04T05:06:07Z", "modifiedAt": "2025-03-04T05:06:07Z"}]})";
    const auto key =
        std::get<std::vector<SSHKeyItem>>(format::decodeContainer(VaultItemType::sshKey, bytesOf(ssh)));
    // The public key here decodes to the letter p, which names no key type, so the fallback
    // decides.
    EXPECT_EQ(key.at(0).keyType, SSHKeyType::ed25519);
    EXPECT_EQ(key.at(0).approvalPolicy, SSHKeyApprovalPolicy::sessionBased);
    EXPECT_TRUE(key.at(0).boundHosts.empty());
}

TEST(VaultExportFormat, AKeyThatStatesNoTypeReadsAsTheTypeItsPublicKeyShows) {
    // The blob is nothing but the letter A, so the size can be told only from the length of the
    // text. An RSA 2048 public key takes 279 bytes in the SSH layout, which is 372 Base64
    // characters; 407 bytes give 544 for 3072 bits, and 535 bytes give 716 for 4096.
    const auto rsa = [](std::size_t blobLength) {
        return "ssh-rsa " + std::string(blobLength, 'A') + " me@host";
    };
    // The last two rows set the limits of the guess: a stated type is kept even when the length
    // says otherwise, and a key that is not valid UTF-8 falls back to ed25519 even though it
    // starts with ssh-rsa.
    const struct {
        const char* name;
        std::string publicKey;
        std::optional<json::Json> keyType; // none: the key is left out
        SSHKeyType read;
    } cases[] = {
        {"ed25519", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 me@host", std::nullopt, SSHKeyType::ed25519},
        {"RSA 2048", rsa(372), std::nullopt, SSHKeyType::rsa2048},
        {"RSA 3072", rsa(544), std::nullopt, SSHKeyType::rsa3072},
        {"RSA 4096 with a null type", rsa(716), json::Json(nullptr), SSHKeyType::rsa4096},
        {"a stated type wins", rsa(716), json::Json("rsa2048"), SSHKeyType::rsa2048},
        {"not UTF-8", "ssh-rsa " + std::string(600, '\xff'), std::nullopt, SSHKeyType::ed25519},
    };
    const std::string all = allKinds(EveryKind::make());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed afresh for each case, so an edit made for one row cannot reach the next.
        json::Json key = json::parse(all).at("sshKeys").at(0);
        // The key is stored as Base64 because the bytes of the last row could not stand in a JSON
        // string as they are.
        key["publicKey"] = json::base64Value(bytesOf(c.publicKey));
        // Removing the sample's own type first keeps three situations apart: absent, present but
        // null, and stated. Null must read the same as absent.
        key.erase("keyType");
        if (c.keyType) {
            key["keyType"] = *c.keyType;
        }
        // The edited record is wrapped by hand as a document of one kind, because the encoder
        // would write a type for the key.
        const std::string oneKind = json::dump(json::Json{{"format", "quorvel.vault.export"},
                                                          {"version", 1},
                                                          {"itemType", "sshKey"},
                                                          {"exportedAt", "2025-03-04T05:06:07Z"},
                                                          {"items", json::Json::array({key})}});
        const auto fromKind = std::get<std::vector<SSHKeyItem>>(
            format::decodeContainer(VaultItemType::sshKey, bytesOf(oneKind)));
        EXPECT_EQ(fromKind.at(0).keyType, c.read);
        // The same record goes through the other decoder, so both must reach the same type.
        const auto fromAll = format::decodeAllContainer(
            bytesOf(edited(all, [&](json::Json& d) { d["sshKeys"] = json::Json::array({key}); })));
        EXPECT_EQ(fromAll.sshKeys.at(0).keyType, c.read);
    }
}

TEST(VaultExportFormat, RefusesEachUnreadableDocumentWithItsError) {
    const auto items = EveryKind::make();
    const std::string all = allKinds(items);
    const std::string apiKeys(format::encodeExport(std::vector<APIKeyItem>{items.apiKey}, kT0).view());
    // Wrong in format and in version at once, to show which is judged first: detection reports the
    // version, both decoders the format. It carries an empty list under each name the decoders
    // require, so that a missing member cannot be the cause of the refusal.
    const std::string otherFormatV2 = R"({"format": "keystead.export", "version": 2, "itemType": "password",
        "exportedAt": "2025-03-04T05:06:07Z", "items": [], "passwords": [], "certificates": [],
        "secureNotes": [], "sshKeys": []})";
    // These helpers only build the read; it runs later, from the loop over the table. The closure
    // therefore keeps its own copy of the document, since a span taken now would point into a
    // string that is gone by then.
    const auto detect = [](std::string d) { return [d] { format::detectPayloadKind(bytesOf(d)); }; };
    const auto asKind = [](VaultItemType type, std::string d) {
        return [type, d] { format::decodeContainer(type, bytesOf(d)); };
    };
    const auto asAll = [](std::string d) { return [d] { format::decodeAllContainer(bytesOf(d)); }; };
    // Turns a change to a record into a change to the document, aimed at the first entry of a
    // one-kind list.
    const auto firstAPIKey = [](const std::function<void(json::Json&)>& change) {
        return [change](json::Json& d) { change(d["items"][0]); };
    };

    // A few rows fix an order of checks. The document of every kind has its own format text, yet
    // reading it as one kind gives invalidJSON and not unsupportedFormat. API keys read as
    // passwords are well formed and of the right format, so only there is the answer typeMismatch.
    const struct {
        const char* name;
        std::function<void()> read;
        ErrorKind expected;
    } cases[] = {
        {"not JSON", detect("{"), ErrorKind::invalidJSON},
        {"no itemType", detect(edited(apiKeys, [](json::Json& d) { d.erase("itemType"); })),
         ErrorKind::invalidJSON},
        {"an unknown itemType", detect(edited(apiKeys, [](json::Json& d) { d["itemType"] = "APIKey"; })),
         ErrorKind::invalidJSON},
        {"version as text", detect(edited(all, [](json::Json& d) { d["version"] = "1"; })),
         ErrorKind::invalidJSON},
        {"another format, version 2: detected", detect(otherFormatV2), ErrorKind::unsupportedVersion},
        {"another format, version 2: one kind", asKind(VaultItemType::password, otherFormatV2),
         ErrorKind::unsupportedFormat},
        {"another format, version 2: every kind", asAll(otherFormatV2), ErrorKind::unsupportedFormat},
        {"another format, version 1",
         detect(edited(all, [](json::Json& d) { d["format"] = "Quorvel.Vault.Export.All"; })),
         ErrorKind::unsupportedFormat},
        {"every kind read as one kind", asKind(VaultItemType::password, all), ErrorKind::invalidJSON},
        {"API keys read as passwords", asKind(VaultItemType::password, apiKeys), ErrorKind::typeMismatch},
        {"one kind at version 3",
         asKind(VaultItemType::apiKey, edited(apiKeys, [](json::Json& d) { d["version"] = 3; })),
         ErrorKind::unsupportedVersion},
        {"every kind without certificates",
         asAll(edited(all, [](json::Json& d) { d.erase("certificates"); })), ErrorKind::invalidJSON},
        {"a fractional creation date",
         asKind(VaultItemType::apiKey, edited(apiKeys, firstAPIKey([](json::Json& r) {
                                                  // A valid ISO-8601 time apart from the half second:
                                                  // dates in a record are taken in whole seconds only.
                                                  r["createdAt"] = "2024-01-10T08:00:00.5Z";
                                              }))),
         ErrorKind::invalidJSON},
        {"a secret that is no Base64",
         asKind(VaultItemType::apiKey,
                edited(apiKeys, firstAPIKey([](json::Json& r) { r["key"] = "not base64"; }))),
         ErrorKind::invalidJSON},
        {"a record without its name",
         asKind(VaultItemType::apiKey, edited(apiKeys, firstAPIKey([](json::Json& r) { r.erase("name"); }))),
         ErrorKind::invalidJSON},
        {"an unknown key type", asAll(edited(all, [](json::Json& d) { d["sshKeys"][0]["keyType"] = "dsa"; })),
         ErrorKind::invalidJSON},
        {"no export date", asAll(edited(all, [](json::Json& d) { d.erase("exportedAt"); })),
         ErrorKind::invalidJSON},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.read), c.expected) << c.name;
    }

    // Without API keys the document of every kind is still read.
    EXPECT_TRUE(format::decodeAllContainer(bytesOf(edited(all, [](json::Json& d) {
                    d.erase("apiKeys");
                }))).apiKeys.empty());
    try {
        // The table has already shown that this read throws; here only the wording matters. It
        // gives the chosen type first and the type found in the file second, both by their display
        // names.
        format::decodeContainer(VaultItemType::password, bytesOf(apiKeys));
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), "Selected type Passwords does not match file type API Keys");
    }
    try {
        format::detectPayloadKind(bytesOf(otherFormatV2));
    } catch (const Error& error) {
        // The message carries the version number read from the document, and does not mention its
        // foreign format.
        EXPECT_EQ(error.description(), "Unsupported vault export version: 2");
    }
}

// A document that is JSON but whose members are wrong says which member of
// which record is wrong and how, as the reader found it; one that is no
// JSON at all says only that.
TEST(VaultExportFormat, AWrongMemberIsNamedWithItsRecord) {
    const auto items = EveryKind::make();
    const std::string all = allKinds(items);
    const std::string apiKeys(format::encodeExport(std::vector<APIKeyItem>{items.apiKey}, kT0).view());
    // The expected text is the whole description: a fixed prefix, then the list with the record's
    // index, the member and the reason. The list is called items in a document of one kind and has
    // its own name, such as sshKeys, in one of every kind. A member outside the lists, such as
    // exportedAt, stands without an index.
    const struct {
        const char* name;
        std::function<void()> read;
        std::string expected;
    } cases[] = {
        {"a fractional creation date",
         [&] {
             format::decodeContainer(VaultItemType::apiKey, bytesOf(edited(apiKeys, [](json::Json& d) {
                                         d["items"][0]["createdAt"] = "2024-01-10T08:00:00.5Z";
                                     })));
         },
         "Invalid JSON format: items[0].createdAt: expected an ISO-8601 date"},
        {"a record without its name",
         [&] {
             format::decodeContainer(VaultItemType::apiKey, bytesOf(edited(apiKeys, [](json::Json& d) {
                                         d["items"][0].erase("name");
                                     })));
         },
         "Invalid JSON format: items[0].name: missing"},
        {"an unknown key type",
         [&] {
             format::decodeAllContainer(
                 bytesOf(edited(all, [](json::Json& d) { d["sshKeys"][0]["keyType"] = "dsa"; })));
         },
         "Invalid JSON format: sshKeys[0].keyType: unknown value \"dsa\""},
        {"a password's secret that is no Base64",
         [&] {
             (void)format::readPayload(
                 bytesOf(edited(all, [](json::Json& d) { d["passwords"][0]["password"] = "not base64"; })));
         },
         "Invalid JSON format: passwords[0].password: expected Base64 text"},
        {"no export date",
         [&] {
             format::decodeAllContainer(bytesOf(edited(all, [](json::Json& d) { d.erase("exportedAt"); })));
         },
         "Invalid JSON format: exportedAt: missing"},
        {"not JSON", [&] { format::decodeAllContainer(bytesOf("{\"passwords\": [{]}")); },
         "Invalid JSON format"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Reached only when the read returns normally; without it a document that was wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << c.name << ": read";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::invalidJSON) << c.name;
            EXPECT_EQ(error.description(), c.expected) << c.name;
        }
    }
}

// The document is read in pieces, its records apart: whatever the parser
// refuses whole is refused in pieces as well.
TEST(VaultExportFormat, EveryCutAndChangedByteThatBreaksTheJSONIsRefused) {
    const std::string all = allKinds(EveryKind::make());
    // Runs from the empty text up to the document less its last byte. This relies on the encoder
    // ending at the closing brace: with a newline after it, the longest cut would still be valid
    // JSON and the test would fail.
    for (std::size_t size = 0; size < all.size(); ++size) {
        ASSERT_EQ(
            failureOf([&] { format::decodeAllContainer(bytesOf(std::string_view(all).substr(0, size))); }),
            ErrorKind::invalidJSON)
            << size;
    }
    std::size_t broken = 0;
    for (std::size_t index = 0; index < all.size(); ++index) {
        // The two flips hurt in different ways. Flipping the lowest bit turns a quote into # and a
        // comma into a minus sign; flipping 0x20 turns a brace into the matching square bracket, a
        // quote into a control character, and a letter into its other case.
        for (const char flip : {'\x01', '\x20'}) {
            std::string changed = all;
            changed[index] = static_cast<char>(changed[index] ^ flip);
            // The general parser is the judge. Many changes, such as another letter inside a name,
            // leave valid JSON, and what the format makes of those is not asked here.
            if (json::tryParse(changed)) {
                continue;
            }
            ++broken;
            ASSERT_EQ(failureOf([&] { format::decodeAllContainer(bytesOf(changed)); }),
                      ErrorKind::invalidJSON)
                << index << ": " << changed.substr(index > 20 ? index - 20 : 0, 40);
            // Detection must refuse as well, even when the damage lies deep inside a record whose
            // contents it does not report.
            ASSERT_EQ(failureOf([&] { format::detectPayloadKind(bytesOf(changed)); }), ErrorKind::invalidJSON)
                << index;
        }
    }
    // Guards against a loop that skips nearly everything. A document of 1000 bytes gives 2000
    // changed texts, and more than 500 of them must have been broken and checked.
    EXPECT_GT(broken, all.size() / 2);
    // Members around the lists are read as strictly.
    for (const std::string_view document :
         {R"({"format": "quorvel.vault.export.all", "version": 1, "passwords": [] "x": 1})",
          R"({"format": "quorvel.vault.export.all", "version": 1, "passwords": [], })",
          R"({"format": "quorvel.vault.export.all", "version": 1, "passwords": [1,]})",
          R"({"format": "quorvel.vault.export.all", "version": 1, "passwords": [{"a": [}]})",
          R"({"format": "quorvel.vault.export.all", "version": 1} trailing)",
          R"({"format": "quorvel.vault.export.all", "version": 01})"}) {
        // The documents have a missing comma, trailing commas, an unclosed inner list, text after
        // the end and a number with a leading zero, which JSON forbids.
        EXPECT_EQ(failureOf([&] { format::detectPayloadKind(bytesOf(document)); }), ErrorKind::invalidJSON)
            << document;
    }
}

// Reading a document for an import answers as detection, followed for a
// document of every kind by its decoding, would: the same error, the same
// kind, the same records.
TEST(VaultExportFormat, ReadingForAnImportAnswersAsDetectionThenDecoding) {
    const auto items = EveryKind::make();
    const std::string all = allKinds(items);
    const std::string apiKeys(format::encodeExport(std::vector<APIKeyItem>{items.apiKey}, kT0).view());
    // An ASSERT returns only from this lambda, so one differing document does not keep the later
    // ones from being compared. For that the lambda has to return nothing.
    const auto expectSameAnswer = [](const std::string& document, const std::string& name) {
        std::optional<VaultImportPayloadKind> detected;
        const auto detectFailure =
            failureOf([&] { detected = format::detectPayloadKind(bytesOf(document)); });
        std::optional<std::variant<VaultImportPayloadKind, VaultExportAllContainer>> read;
        const auto readFailure = failureOf([&] { read = format::readPayload(bytesOf(document)); });
        // Detection failed or found a single kind, so the reader must stop there too: it gives the
        // same error, or just the kind without any records. The optional is looked into only when
        // no failure was reported, which is when it has been filled.
        if (detectFailure || !detected->isAll()) {
            ASSERT_EQ(readFailure, detectFailure) << name;
            if (!detectFailure) {
                ASSERT_TRUE(std::holds_alternative<VaultImportPayloadKind>(*read)) << name;
                EXPECT_EQ(std::get<VaultImportPayloadKind>(*read).itemType, detected->itemType) << name;
            }
            return;
        }
        std::optional<VaultExportAllContainer> decoded;
        const auto decodeFailure =
            failureOf([&] { decoded = format::decodeAllContainer(bytesOf(document)); });
        // From here detection has succeeded, so an error can come only from the decoding, and the
        // reader must report that same one.
        ASSERT_EQ(readFailure, decodeFailure) << name;
        if (!decodeFailure) {
            ASSERT_TRUE(std::holds_alternative<VaultExportAllContainer>(*read)) << name;
            // Encoding both results again compares the export date and the lists in one step, and
            // a difference shows up as readable text.
            EXPECT_EQ(format::encodeAllExport(std::get<VaultExportAllContainer>(*read)).view(),
                      format::encodeAllExport(*decoded).view())
                << name;
        }
    };
    // Several rows could be refused for more than one reason, such as a broken record in a
    // document of version 2. The table names no expected error: the separate calls supply it, so a
    // change in the order of checks passes only if it is made on both sides.
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"every kind", all},
        {"one kind", apiKeys},
        {"not JSON", "{"},
        {"version 2", edited(all, [](json::Json& d) { d["version"] = 2; })},
        {"another format", edited(all, [](json::Json& d) { d["format"] = "Quorvel.Vault.Export.All"; })},
        {"an unknown itemType beside every kind", edited(all, [](json::Json& d) { d["itemType"] = "x"; })},
        {"no export date", edited(all, [](json::Json& d) { d.erase("exportedAt"); })},
        {"without certificates", edited(all, [](json::Json& d) { d.erase("certificates"); })},
        {"without API keys", edited(all, [](json::Json& d) { d.erase("apiKeys"); })},
        {"an unknown key type", edited(all, [](json::Json& d) { d["sshKeys"][0]["keyType"] = "dsa"; })},
        {"a record of another list that is no JSON",
         R"({"format": "quorvel.vault.export.all", "version": 1, "exportedAt": "2025-03-04T05:06:07Z",
             "passwords": [], "certificates": [], "secureNotes": [], "sshKeys": [], "other": [{"a": }]})"},
        {"a record that is no JSON, at version 2",
         R"({"format": "quorvel.vault.export.all", "version": 2, "passwords": [{"a": }]})"},
    };
    for (const auto& c : cases) {
        expectSameAnswer(c.document, c.name);
    }
    // Each changed document is read up to three times, so only every seventh byte is tried. Unlike
    // the test above, changes that leave valid JSON are kept, because they reach the checks on
    // values: flipping the lowest bit of a version of 1, for instance, makes it 0.
    for (std::size_t index = 0; index < all.size(); index += 7) {
        std::string changed = all;
        changed[index] = static_cast<char>(changed[index] ^ '\x01');
        expectSameAnswer(changed, "byte " + std::to_string(index));
    }
}

} // namespace
} // namespace quorvel::vault_export_format_tests
