/*
 * Covers the text exchanged with the import helper: events and selections as JSON lines, the
 * helper's command-line arguments, and the buffer that cuts incoming chunks into lines. Decoders
 * return an empty optional for a line they refuse, so the tables pair each line with either its
 * expected value or nothing. Encoded values are also read back and compared whole, and the buffer
 * is driven by a fixed sequence of appends in which each result depends on the ones before.
 */
#include "KeysteadWire/ImportHelper/VaultImportContext.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Has no category, so the preview that carries this row also shows that a row decodes without one.
constexpr std::string_view kRow =
    R"({"id":"a","name":"API_TOKEN","source":"/p/.env","kind":"API key","change":"Replace"})";

// `itemsJson` and `message` are pasted in as raw JSON, so a text must bring its own quotes, as the
// default does. This lets a case supply the wrong shape, such as {} for the items. `kind` is
// quoted here and not escaped.
std::string eventLine(std::string_view kind, std::string_view itemsJson, std::string_view message = "\"m\"") {
    return "{\"kind\":\"" + std::string(kind) + "\",\"items\":" + std::string(itemsJson) +
           ",\"message\":" + std::string(message) + "}";
}

// An event is taken whole or not at all: one row without its change refuses the entire line. Both
// spellings of completion give the same kind, but letter case counts, so "Preview" is refused.
// Items must be present even when there are none, as an empty array.
TEST(VaultImportEventLines, OnlyWholeValidEventsDecode) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<VaultImportEvent::Kind> kind;
    };
    const std::string row(kRow);
    for (const auto& [what, line, kind] : {
             Case{"a preview", eventLine("preview", "[" + row + "]"), VaultImportEvent::Kind::preview},
             Case{"completion as written", eventLine("complete", "[]"), VaultImportEvent::Kind::completed},
             Case{"completion in its other spelling", eventLine("completed", "[]"),
                  VaultImportEvent::Kind::completed},
             Case{"a failure", eventLine("failed", "[]", "\"Bridge refused\""),
                  VaultImportEvent::Kind::failed},
             Case{"a kind of another letter case", eventLine("Preview", "[]"), std::nullopt},
             Case{"an unknown kind", eventLine("progress", "[]"), std::nullopt},
             Case{"no items, even for a completion", R"({"kind":"complete","message":""})", std::nullopt},
             Case{"no message", R"({"kind":"complete","items":[]})", std::nullopt},
             Case{"items that are not an array", eventLine("preview", "{}"), std::nullopt},
             Case{"a row without its change",
                  eventLine("preview", R"([{"id":"a","name":"n","source":"s","kind":"k"}])"), std::nullopt},
             Case{"an empty line", "", std::nullopt},
             Case{"text that is not JSON", "scanning...", std::nullopt},
             Case{"a JSON array", "[]", std::nullopt},
         }) {
        SCOPED_TRACE(what);
        const auto event = VaultImportEvent::decodeLine(line);
        // Stops before `*kind` is read below, which is valid only if the case expects an event.
        ASSERT_EQ(event.has_value(), kind.has_value());
        if (event) {
            EXPECT_EQ(event->kind, *kind);
        }
    }
}

// Keys and texts alternate in one flat array: ["password","As password","apiKey","As key"] gives
// two entries. Three elements leave the last key without a text, and then the whole event is
// refused, not just that pair.
TEST(VaultImportEventLines, ChangesByCategoryAreAnArrayOfPairs) {
    struct Case {
        const char* what;
        const char* changes;
        // Empty means that the line must be refused; a present but empty map means that it decodes
        // and has no pairs.
        std::optional<std::map<VaultImportCategory, std::string>> expected;
    };
    for (const auto& [what, changes, expected] : {
             Case{"two pairs", R"(["password","As password","apiKey","As key"])",
                  std::map<VaultImportCategory, std::string>{{VaultImportCategory::password, "As password"},
                                                             {VaultImportCategory::apiKey, "As key"}}},
             Case{"no pairs", "[]", std::map<VaultImportCategory, std::string>{}},
             Case{"an odd length", R"(["password","As password","apiKey"])", std::nullopt},
             Case{"an object", R"({"password":"As password"})", std::nullopt},
             Case{"a key that is no category", R"(["note","As note"])", std::nullopt},
             Case{"a text that is not a string", R"(["password",3])", std::nullopt},
         }) {
        SCOPED_TRACE(what);
        const std::string line = eventLine(
            "preview",
            std::string(
                R"([{"id":"a","name":"n","source":"s","kind":"k","change":"c","category":"apiKey",)") +
                "\"changesByCategory\":" + changes + "}]");
        const auto event = VaultImportEvent::decodeLine(line);
        ASSERT_EQ(event.has_value(), expected.has_value());
        if (event) {
            // The field is itself optional, so for "[]" it must hold an empty map and not be
            // absent.
            EXPECT_EQ(event->items.at(0).changesByCategory, expected);
            EXPECT_EQ(event->items.at(0).category, VaultImportCategory::apiKey);
        }
    }
}

TEST(VaultImportEventLines, WrittenEventsReadBackAndSayComplete) {
    // The first item sets both optional fields and the second sets neither, so one round trip
    // covers both forms.
    VaultImportEvent event{VaultImportEvent::Kind::completed,
                           {{"a", "n", "s", "k", "c", VaultImportCategory::password,
                             std::map<VaultImportCategory, std::string>{{VaultImportCategory::apiKey, "x"}}},
                            {"b", "n2", "s", "k", "c", std::nullopt, std::nullopt}},
                           "Saved 2 items"};
    const std::string line = event.encodeLine();
    ASSERT_EQ(line.back(), '\n');
    // The first line feed found is also the last character, so a reader that splits on line feeds
    // receives the event as one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The completed kind is written as "complete", although the decoder also reads "completed".
    EXPECT_NE(line.find("\"kind\":\"complete\""), std::string::npos);
    // An absent optional is left out, never written as null.
    EXPECT_EQ(line.find("null"), std::string::npos);
    // The closing line feed is cut off first, so the decoder gets the line's content alone.
    EXPECT_EQ(VaultImportEvent::decodeLine(std::string_view(line).substr(0, line.size() - 1)), event);
}

TEST(VaultImportSelectionLine, ReadsWhatTheAppWritesAndRefusesWhatIsMissing) {
    // Given in lower case on purpose: the check on the encoded line below expects the same
    // identifier in capitals.
    const auto target = *platform::Uuid::parse("8f14e45f-ceea-467f-a0d6-5a2b0b6c1d2e");
    // "a" has an empty list of environments while "c" has one entry; the empty list must come back
    // as an entry and not disappear.
    VaultImportSelection selection{
        {"a", "c"},
        {{"a", VaultImportCategory::apiKey}},
        true,
        {{"c", target}},
        std::map<std::string, std::vector<std::string>>{{"a", {}}, {"c", {"Prod"}}}};
    const std::string line = selection.encodeLine();
    EXPECT_NE(line.find("8F14E45F-CEEA-467F-A0D6-5A2B0B6C1D2E"), std::string::npos);
    EXPECT_EQ(VaultImportSelection::decodeLine(line), selection);

    struct Case {
        const char* what;
        const char* line;
        bool decodes;
    };
    // Environments may be left out, but categories may not, even when there are none to send.
    // Values are not coerced either: the text "true" does not pass for a flag.
    for (const auto& [what, text, decodes] : {
             Case{"without environments",
                  R"({"ids":[],"categories":{},"replaceOriginals":false,"overwriteItemIDs":{}})", true},
             Case{"without categories", R"({"ids":[],"replaceOriginals":false,"overwriteItemIDs":{}})",
                  false},
             Case{"a category that is no raw value",
                  R"({"ids":["a"],"categories":{"a":"note"},"replaceOriginals":false,"overwriteItemIDs":{}})",
                  false},
             Case{"a target that is no UUID",
                  R"({"ids":["a"],"categories":{},"replaceOriginals":false,"overwriteItemIDs":{"a":"x"}})",
                  false},
             Case{"replaceOriginals as text",
                  R"({"ids":[],"categories":{},"replaceOriginals":"true","overwriteItemIDs":{}})", false},
         }) {
        SCOPED_TRACE(what);
        EXPECT_EQ(VaultImportSelection::decodeLine(text).has_value(), decodes);
    }
}

// Recursive and all-values add their flags in scrape mode only; in ssh mode both are dropped even
// when set. The folder is trimmed before it is tested for emptiness, so "   \n" yields no --folder
// at all, while "  Team/Infra \t" yields --folder with Team/Infra. The order of arguments matters,
// because whole vectors are compared.
TEST(VaultImportHelperCommandLine, FolderTrimmedAndScanOptionsOnlyWhenScraping) {
    using Args = std::vector<std::string>;
    struct Case {
        const char* what;
        VaultImportMode mode;
        const char* folder;
        bool recursive;
        bool allValues;
        Args expected;
    };
    for (const auto& [what, mode, folder, recursive, allValues, expected] : {
             Case{"plain scrape", VaultImportMode::scrape, "", false, false,
                  Args{"vault-import-session", "--mode", "scrape", "--path", " ~/p/.env"}},
             Case{"both scan options", VaultImportMode::scrape, "", true, true,
                  Args{"vault-import-session", "--mode", "scrape", "--path", " ~/p/.env", "--recursive",
                       "--all-values"}},
             Case{"ssh ignores the scan options", VaultImportMode::ssh, "", true, true,
                  Args{"vault-import-session", "--mode", "ssh", "--path", " ~/p/.env"}},
             Case{"a folder of only spaces", VaultImportMode::scrape, "   \n", false, false,
                  Args{"vault-import-session", "--mode", "scrape", "--path", " ~/p/.env"}},
             Case{"a folder with spaces around it", VaultImportMode::ssh, "  Team/Infra \t", false, false,
                  Args{"vault-import-session", "--mode", "ssh", "--path", " ~/p/.env", "--folder",
                       "Team/Infra"}},
         }) {
        SCOPED_TRACE(what);
        // The path goes as given: trimming it is the wizard's business.
        EXPECT_EQ(VaultImportContext::helperArguments(mode, " ~/p/.env", folder, recursive, allValues),
                  expected);
    }
}

// Text after the last line feed is held for the next append, so a line may arrive in several
// pieces and "ab" followed by "c\n" comes out as abc.
TEST(VaultImportLineBuffer, GivesLinesAsTheirLineFeedsArrive) {
    VaultImportLineBuffer buffer(16);
    EXPECT_EQ(buffer.append("ab"), std::vector<std::string>{});
    // Two line feeds in a row give an empty line, which is returned and not skipped. The final f
    // stays behind as the one pending character.
    EXPECT_EQ(buffer.append("c\nde\n\nf"), (std::vector<std::string>{"abc", "de", ""}));
    EXPECT_EQ(buffer.pendingSize(), 1u);
    // The pending f and these 20 letters make 21 characters with no line feed, which is past the
    // limit of 16.
    EXPECT_EQ(buffer.append("ghijklmnopqrstuvwxyz"), std::vector<std::string>{});
    EXPECT_TRUE(buffer.overflowed());
    // Overflow is lasting: a later line feed does not start afresh, and even the complete line
    // "next" is withheld.
    EXPECT_EQ(buffer.append("\nnext\n"), std::vector<std::string>{});
    // A line exactly at the limit still passes.
    VaultImportLineBuffer exact(4);
    // The line feed does not count towards the limit, so these five characters fit a buffer of 4.
    EXPECT_EQ(exact.append("abcd\n"), std::vector<std::string>{"abcd"});
    EXPECT_FALSE(exact.overflowed());
}

} // namespace
} // namespace quorvel
