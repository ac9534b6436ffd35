/*
 * Compares the scanner, which reads JSON in place, with the parser, which builds a document, on
 * the same texts. First come the scanner's verdict on whole documents and the values it hands to
 * callbacks, then the records, requests and match lists read from text. Where the parser serves as
 * the reference, no expected result is written down: what counts is that both ways agree, on
 * refusals as well.
 */
#include "QuorvelNativeHostCore/CLIRecords.hpp"
#include "QuorvelNativeHostCore/CodeIdentity.hpp"
#include "QuorvelNativeHostCore/HostJson.hpp"
#include "QuorvelNativeHostCore/NativeHostMessages.hpp"

#include "ReadsAsParsed.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;

// Only HostJsonError counts as a refusal. Another exception type would escape and fail the test
// instead of passing for a rejected document.
bool parses(std::string_view text) {
    try {
        (void)HostJson::parse(text);
        return true;
    } catch (const HostJsonError&) {
        return false;
    }
}

// The list does not say which documents are valid. A case passes when scanner and parser give the
// same verdict, so a change to what one accepts has to be made in the other too.
TEST(HostJsonScannerTests, TakesExactlyTheDocumentsTheParserTakes) {
    // Arrays nested 16 and 17 deep stand side by side to show a depth limit that differs between
    // the two. Texts with a zero byte need the s suffix: as a plain literal, "[1]\0 trailing"
    // would end at the zero and be tested as "[1]". Invalid bytes and the raw tab are written in
    // ordinary literals, since a raw string would keep the backslash.
    const std::vector<std::string> documents = {
        R"({"a": [1, -0, 2.5e+3, 0.1E-2, true, false, null, "x", {}, []]})",
        " \t\r\n{}\n ",
        "\xEF\xBB\xBF{}",
        R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")",
        "\"\xC3\xA9\xF0\x9F\x98\x80\"",
        std::string(16, '[') + std::string(16, ']'),
        std::string(17, '[') + std::string(17, ']'),
        "",
        "{",
        "{}}",
        "{} x",
        R"({"a" 1})",
        R"({"a": 1,})",
        "[1,]",
        "[01]",
        "[1.]",
        "[.5]",
        "[-]",
        "[1e]",
        "[+1]",
        "[tru]",
        "[nul]",
        "[NaN]",
        "[1e400]",
        "[-1e400]",
        "[1e-400]",
        "[" + std::string(400, '9') + "]",
        "{'a': 1}",
        R"({a: 1})",
        "\"open",
        "\"tab\there\"",
        R"("\x")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83d\u0041")",
        "\"\xC3\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "[1]\0"s,
        "[1]\0 trailing"s,
        "1\0"s + std::string(18, '{'),
        "[\0]"s,
        "\"a\0\""s,
        "/* note */ {}",
    };
    for (const auto& document : documents) {
        EXPECT_EQ(HostJson::Scanner::isDocument(document), parses(document)) << document;
    }
}

// A callback is given the key while the value is still unread, so each branch has to consume
// exactly one value, by reading or by skipping it. Leaving one unread would put the scanner at the
// wrong place for the next key.
TEST(HostJsonScannerTests, HandsOverTheValuesAskedForDecoded) {
    HostJson::Scanner in(R"({"skip": {"deep": [1, {"x": null}]}, "text": "a\u00e9\ud83d\ude00\n",
                            "none": null, "list": ["one", 2, "three"]})");
    // Both start as "unset", so an empty result below proves that null was read and stored, not
    // that the key was never seen.
    std::optional<std::string> text = "unset";
    std::optional<std::string> none = "unset";
    std::vector<std::string> strings;
    in.object("The test", [&](const std::string& key) {
        if (key == "text") {
            text = in.optionalString(key);
        } else if (key == "none") {
            none = in.optionalString(key);
        } else if (key == "list") {
            in.array("The list", [&] {
                // Looks ahead without consuming, so the element still has to be read or skipped
                // afterwards. Here "one" and "three" are read and the number 2 is skipped.
                if (in.nextIsString()) {
                    strings.push_back(in.string());
                } else {
                    in.skip();
                }
            });
        } else {
            // Takes the whole nested value under "skip" in one call, including the object and the
            // null inside it.
            in.skip();
        }
    });
    in.finish();
    EXPECT_EQ(text, "a\xC3\xA9\xF0\x9F\x98\x80\n");
    EXPECT_EQ(none, std::nullopt);
    EXPECT_EQ(strings, (std::vector<std::string>{"one", "three"}));

    // An optional string may be text or null. A number is an error, not a missing value.
    HostJson::Scanner number(R"({"key": 5})");
    EXPECT_THROW(number.object("The test", [&](const std::string& key) { (void)number.optionalString(key); }),
                 HostJsonError);
    // Asking for an object where an array stands throws, even though the array is empty.
    HostJson::Scanner list("[]");
    EXPECT_THROW(list.object("The test", [](const std::string&) {}), HostJsonError);
}

// Unknown keys, such as "signingIdentity" and "later", are passed over at both levels, so a record
// with added fields can still be read.
TEST(HostJsonScannerTests, TheCodeIdentityRecordReadsAsBefore) {
    const std::string digest(64, 'a');
    // The extra text goes in just before the closing brace, so it has to begin with its own comma.
    const auto entry = [&](const std::string& path, const std::string& extra = "") {
        return R"({"path": ")" + path + R"(", "sha256": ")" + digest + R"(", "identifier": "quorvel")" +
               extra + "}";
    };
    const auto record = IdentityManifest::fromText(
        R"({"teamIdentifier": "TEAM", "signingIdentity": {"any": [1]}, "executables": [)" +
        entry("/p/bin/quorvel") + ", " +
        entry("/p/libexec/quorvel/QuorvelNativeHost", R"(, "file": "1 2 3", "later": true)") + "]}");
    EXPECT_EQ(record.teamIdentifier, "TEAM");
    ASSERT_EQ(record.executables.size(), 2U);
    EXPECT_EQ(record.executables[0].path, "/p/bin/quorvel");
    EXPECT_EQ(record.executables[0].identifier, "quorvel");
    Sha256Digest expected{};
    // Two hex digits make one byte: the 64 letters "a" above become 32 bytes of 0xAA.
    expected.fill(0xAA);
    EXPECT_EQ(record.executables[0].sha256, expected);
    EXPECT_EQ(record.executables[0].file, std::nullopt);
    EXPECT_EQ(record.executables[1].file, "1 2 3");
    // The lookup returns a pointer to the entry inside the record, not to a copy, so it lasts only
    // as long as the record and its list stay unchanged.
    EXPECT_EQ(record.executable("/p/libexec/quorvel/QuorvelNativeHost"), &record.executables[1]);

    std::string many;
    // The loop includes the maximum itself and so makes one entry too many: with a maximum of 8,
    // indexes 0 to 8 would give 9 entries.
    for (std::size_t index = 0; index <= IdentityManifest::maximumExecutables; ++index) {
        many += (index == 0 ? "" : ", ") + entry("/p/" + std::to_string(index));
    }
    // Nearly every text breaks one rule: the team must be a non-empty string, the executables a
    // list of objects, the path must start with a slash, and the identifier must not be empty. The
    // digest ending in "g" has the full 64 characters, so it fails for that letter and not for its
    // length. The texts with "[1,]" and a trailing "{}" show that the document is checked to its
    // end, past the keys that are needed.
    const std::vector<std::string> refused = {
        R"({"executables": []})",
        R"({"teamIdentifier": "", "executables": []})",
        R"({"teamIdentifier": 7, "executables": []})",
        R"({"teamIdentifier": "TEAM"})",
        R"({"teamIdentifier": "TEAM", "executables": null})",
        R"({"teamIdentifier": "TEAM", "executables": {}})",
        R"({"teamIdentifier": "TEAM", "executables": ["/p/bin/quorvel"]})",
        R"({"teamIdentifier": "TEAM", "executables": [{"path": "/p", "identifier": "quorvel"}]})",
        R"({"teamIdentifier": "TEAM", "executables": [{"path": "p", "identifier": "q", "sha256": ")" +
            digest + R"("}]})",
        R"({"teamIdentifier": "TEAM", "executables": [{"path": "/p", "identifier": "", "sha256": ")" +
            digest + R"("}]})",
        R"({"teamIdentifier": "TEAM", "executables": [{"path": "/p", "identifier": "q", "sha256": "abc"}]})",
        R"({"teamIdentifier": "TEAM", "executables": [{"path": "/p", "identifier": "q", "sha256": ")" +
            std::string(63, 'a') + R"(g"}]})",
        R"({"teamIdentifier": "TEAM", "executables": [)" + entry("/p", R"(, "file": 5)") + "]}",
        R"({"teamIdentifier": "TEAM", "executables": [)" + many + "]}",
        R"({"teamIdentifier": "TEAM", "executables": [], "other": [1,]})",
        R"({"teamIdentifier": "TEAM", "executables": []} {})",
        R"([{"teamIdentifier": "TEAM", "executables": []}])",
    };
    for (const auto& text : refused) {
        EXPECT_THROW(IdentityManifest::fromText(text), HostJsonError) << text;
    }
    // A key given twice counts as its last, as the parser has it.
    const auto twice = IdentityManifest::fromText(R"({"teamIdentifier": "OLD", "executables": [)" +
                                                  entry("/p/a") + R"(], "teamIdentifier": "NEW",
            "executables": [)" + entry("/p/b") + "]}");
    EXPECT_EQ(twice.teamIdentifier, "NEW");
    // The second list replaces the first. Had the reader added to it, /p/a would still be there
    // and the size would be 2.
    ASSERT_EQ(twice.executables.size(), 1U);
    EXPECT_EQ(twice.executables[0].path, "/p/b");
}

// Each text is read both straight from the text and through a parsed document, so a change to the
// rules for requests has to reach both readers.
TEST(HostJsonScannerTests, ARequestReadInPlaceIsTheParsersRequest) {
    // The doubled keys matter most for reading in place. In {"type":1,"type":"listCredentials"}
    // the last value counts, so a reader that gave up at the 1 would refuse what the parser's way
    // accepts. With the order reversed, the bad value is the one that counts. The 1e400 sits under
    // a key no request uses, which tests that skipped values are still checked.
    const std::vector<std::string> requests = {
        R"({"type":"listCredentials","host":"example.com","currentURL":"https://example.com/"})",
        R"({"type":"getCredentials","host":"a.example","credentialId":"6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f","kind":"otp"})",
        R"( {"kind":null,"type":"openApp","host":null,"credentialId":null,"extra":[1,{"x":true}]} )",
        R"({"type":"x","type":"listCredentials"})",
        R"({"type":1,"type":"listCredentials"})",
        R"({"type":"listCredentials","type":1})",
        R"({"type":"listCredentials","host":"a","host":"b"})",
        R"({"type":"listCredentials","host":5})",
        R"({"type":"listCredentials","currentURL":false})",
        R"({"type":"listCredentials","kind":"totp"})",
        R"({"type":"listCredentials","kind":"OTP"})",
        R"({"type":"listCredentials","credentialId":"not-a-uuid"})",
        R"({"type":"listCredentials","credentialId":7})",
        R"({"type":null})",
        R"({"host":"example.com"})",
        R"({"type":"listCredentials","host":"\u00e9\ud83d\ude00\n"})",
        "{\"type\":\"listCredentials\",\"host\":\"\xff\"}",
        R"({"type":"listCredentials","x":1e400})",
        R"({"type":"listCredentials"} x)",
        R"({"type":"listCredentials",})",
        R"(["listCredentials"])",
        R"("listCredentials")",
        "",
        "null",
        "{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}",
    };
    for (const auto& text : requests) {
        EXPECT_TRUE(testing::readsAsParsed<NativeHostRequest>(text, &NativeHostRequest::fromText,
                                                              &NativeHostRequest::fromJson))
            << text;
    }
}

TEST(HostJsonScannerTests, TheToolsMatchesReadInPlaceAreTheParsersMatches) {
    const std::string password =
        R"({"kind":"password","id":"6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F","name":"A","username":"ada",)"
        R"("website":"https://a.example","storedHost":"a.example","isExact":true})";
    // Differs from the entry above in more than its kind: the id comes before the kind and is in
    // lower case, the stored host is null, the username is absent and an unknown nested key
    // follows.
    const std::string otp = R"({"id":"0a0b0c0d-1111-4222-8333-444455556666","kind":"otp","name":"B",)"
                            R"("isExact":false,"storedHost":null,"unknown":{"deep":[1,2]}})";
    // Left open on purpose: each use adds the remaining fields and closes both the object and the
    // list.
    const std::string header = R"([{"kind":"password","id":"6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F",)";
    // Several answers go wrong only after a good entry, as with a trailing comma or a second list.
    // The in-place reader has already read a match by then and must still refuse the whole answer.
    const std::vector<std::string> answers = {
        "[]",
        " [ ] \n",
        "[" + password + "]",
        "[" + password + "," + otp + "]\n",
        header + R"("name":"A","isExact":true,"isExact":false}])",
        header + R"("name":"A","isExact":1}])",
        header + R"("name":"A","isExact":null}])",
        header + R"("name":"A"}])",
        header + R"("name":3,"isExact":true}])",
        header + R"("name":"A","username":[],"isExact":true}])",
        header + R"("name":"A","website":"\ud800","isExact":true}])",
        R"([{"kind":"secret","id":"6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F","name":"A","isExact":true}])",
        R"([{"kind":"otp","id":"6F1C1A3E","name":"A","isExact":true}])",
        "[" + password + ",]",
        "[" + password + "] []",
        "[1]",
        "[null]",
        "{}",
        R"({"matches":[]})",
        "null",
        "",
        std::string(17, '[') + std::string(17, ']'),
    };
    for (const auto& text : answers) {
        EXPECT_TRUE(testing::readsAsParsed<std::vector<CLIAutofillMatch>>(
            text, &CLIAutofillMatch::listFromText, &CLIAutofillMatch::listFromJson))
            << text;
    }
}

} // namespace
} // namespace quorvel
