/*
 * Checks how pasted text becomes candidate secrets, from the text given to parser::parse to the
 * masked preview held in a candidate. The table tests pair an input with Expected rows, and
 * expectCandidates unpacks the outcome, which holds either a result or an error, and compares the
 * rows in order. Two tests go around parse: one builds candidates directly to pin the preview, the
 * other asks for the kind of a key name. The last test feeds in damaged text and checks rules that
 * must hold for whatever comes back.
 */
#include "KeysteadCore/Paste/SecretTextImportParser.hpp"

#include "Platform/Text/Text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::pasted_secret_parser_tests {
namespace {

using Kind = SecretTextImportKind;
namespace parser = SecretTextImportParser;

// Mirrors the candidate fields under test, with the secret as a plain string. The helpers below
// and the JSON rows fill it by position, so the field order matters.
struct Expected {
    Kind kind;
    std::string name;
    std::optional<std::string> username;
    std::string secret;
    std::string redacted;
    bool requiresName;
};

// A fatal ASSERT only returns from this helper, so the calling test goes on with its next case.
// The std::get in the failure message runs only when there is no result, that is, when the outcome
// holds an error.
void expectCandidates(const SecretTextImportOutcome& outcome, const std::vector<Expected>& expected) {
    const auto* result = std::get_if<SecretTextImportResult>(&outcome);
    ASSERT_NE(result, nullptr) << "failed with error "
                               << static_cast<int>(std::get<SecretTextImportError>(outcome));
    ASSERT_EQ(result->candidates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("candidate " + std::to_string(i));
        const SecretTextImportCandidate& got = result->candidates[i];
        EXPECT_EQ(got.kind, expected[i].kind);
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.username, expected[i].username);
        EXPECT_EQ(got.secret.view(), expected[i].secret);
        EXPECT_EQ(got.redactedSecret, expected[i].redacted);
        EXPECT_EQ(got.requiresName, expected[i].requiresName);
    }
}

// A bare secret that needs a name: the last resort for any text.
Expected bare(std::string secret, std::string redacted) {
    return {Kind::password, "", std::nullopt, std::move(secret), std::move(redacted), true};
}
Expected apiKey(std::string name, std::string secret, std::string redacted) {
    return {Kind::apiKey, std::move(name), std::nullopt, std::move(secret), std::move(redacted), false};
}
// The key name becomes both name and username, so it is copied twice and not moved: DB_PASSWORD
// ends up in both fields.
Expected password(std::string name, std::string secret, std::string redacted) {
    return {Kind::password, name, name, std::move(secret), std::move(redacted), false};
}

TEST(PastedSecretParser, RefusesEmptyAndOversizedText) {
    struct Case {
        const char* name;
        std::string text;
        SecretTextImportError error;
    };
    const Case cases[] = {
        {"nothing", "", SecretTextImportError::empty},
        {"blanks and line breaks", " \t\r\n \u2028\u00A0\n", SecretTextImportError::empty},
        {"one byte over the limit", std::string(parser::maximumInputBytes + 1, 'a'),
         SecretTextImportError::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretTextImportOutcome outcome = parser::parse(c.text);
        ASSERT_TRUE(std::holds_alternative<SecretTextImportError>(outcome));
        EXPECT_EQ(std::get<SecretTextImportError>(outcome), c.error);
    }
}

TEST(PastedSecretParser, ProposesCandidatesByFormat) {
    // The limit applies after trimming: the case that puts a line break on either side of this
    // string is two bytes over maximumInputBytes and is still accepted.
    const std::string limit(parser::maximumInputBytes, 'a');
    // Well-formed JSON with 600 arrays nested in each other. The parser gives up at such depth and
    // takes the text as a bare secret, so the preview shows its first four characters and not the
    // JSON shape.
    const std::string deepJson = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
    struct Case {
        const char* name;
        std::string text;
        std::vector<Expected> candidates;
    };
    // One line that does not fit rejects the whole format, and the text becomes a single bare
    // secret: A=1 followed by "not a pair" is not split at all. An unquoted empty value is
    // skipped, while an empty pair of quotes still gives a candidate. A JSON object is kept whole
    // with its original text; only the preview sorts the keys and drops the spacing.
    const std::vector<Case> cases = {
        {"environment lines with export, comment and quotes",
         "export SERVICE_ACCESS_KEY_ID=AKIAEXAMPLE1234\n# comment\nDB_PASSWORD=\"p@ss w0rd # kept\"",
         {apiKey("SERVICE_ACCESS_KEY_ID", "AKIAEXAMPLE1234", "AKI••••"),
          password("DB_PASSWORD", "p@ss w0rd # kept", "p@ss••••")}},
        {"export followed by a tab",
         "export\tGITHUB_TOKEN = ghp_abcdef",
         {apiKey("GITHUB_TOKEN", "ghp_abcdef", "gh••••")}},
        {"comment after white space is dropped", "KEY=value   # note", {password("KEY", "value", "v••••")}},
        {"hash inside a value stays", "KEY=a#b", {password("KEY", "a#b", "••••")}},
        {"single quotes and empty quotes",
         "A='it''s'\nB=\"\"",
         {password("A", "it''s", "i••••"), password("B", "", "••••")}},
        {"an unmatched quote stays", "A=\"open", {password("A", "\"open", "\"••••")}},
        {"CR LF lines and repeated keys",
         "A=12345\r\nA=12345\r\n",
         {password("A", "12345", "1••••"), password("A", "12345", "1••••")}},
        {"empty value skipped", "API_TOKEN=\nPORT_KEY=5432", {apiKey("PORT_KEY", "5432", "••••")}},
        {"only an empty value falls through", "API_TOKEN=", {bare("API_TOKEN=", "AP••••")}},
        {"colon lines with dotted names",
         "db.host: example.org\ndb.user:\tadmin",
         {password("db.host", "example.org", "ex••••"), password("db.user", "admin", "a••••")}},
        {"colon lines with a dashed api key",
         "X-API-KEY: k-123456",
         {apiKey("X-API-KEY", "k-123456", "k-••••")}},
        {"dotted name is no environment line",
         "db.host=example.org",
         {bare("db.host=example.org", "db.h••••")}},
        {"a line without separator spoils the format",
         "A=1\nnot a pair",
         {bare("A=1\nnot a pair", "A=1••••")}},
        {"a bad name spoils the format", "A=1\n1B=2", {bare("A=1\n1B=2", "A=••••")}},
        {"base64 ending in == is no name", "dGVzdHZhbHVl==", {bare("dGVzdHZhbHVl==", "dGV••••")}},
        {"JSON object",
         "{\"b\":\"abcdefghijklmnop\",\"a\":\"xyz\",\"n\":1,\"t\":true}",
         {{Kind::secureNote, "JSON credentials", std::nullopt,
           "{\"b\":\"abcdefghijklmnop\",\"a\":\"xyz\",\"n\":1,\"t\":true}",
           "{\"a\":\"••••\",\"b\":\"abcd••••\",\"n\":••••,\"t\":••••}", false}}},
        {"nested JSON with escaped keys over several lines",
         "{\n  \"k\\\"q\": [1, \"secretvalue\", {\"z\": null}],\n  \"back\\\\slash\": false\n}",
         {{Kind::secureNote, "JSON credentials", std::nullopt,
           "{\n  \"k\\\"q\": [1, \"secretvalue\", {\"z\": null}],\n  \"back\\\\slash\": false\n}",
           "{\"back\\\\slash\":••••,\"k\\\"q\":[••••,\"se••••\",{\"z\":••••}]}", false}}},
        {"JSON array", "[\"a\",\"b\"]", {bare("[\"a\",\"b\"]", "[\"••••")}},
        {"malformed JSON object", "{not json}", {bare("{not json}", "{n••••")}},
        {"too deeply nested JSON", deepJson, {bare(deepJson, "{\"a\"••••")}},
        {"text is trimmed", " \n\tsecret-value-1234 \r\n", {bare("secret-value-1234", "secr••••")}},
        {"exactly the limit", "\n" + limit + "\n", {bare(limit, "aaaa••••")}},
        {"invalid UTF-8 is replaced",
         "ab\xff\xfe"
         "cdefgh",
         {bare("ab\uFFFD\uFFFDcdefgh", "ab••••")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCandidates(parser::parse(c.text), c.candidates);
    }
}

TEST(PastedSecretParser, PreviewShowsAtMostAQuarterUpToFourCharactersOrTheJsonShape) {
    struct Case {
        std::string secret;
        std::string preview;
    };
    // A quarter is rounded down and capped at four: 11 characters show 2, 12 show 3, and both 16
    // and 36 show 4. Four or fewer show nothing. The text alone selects the JSON shape, since the
    // kind is password in every row. The key spelled e plus U+0301 sorts after z, where plain byte
    // order would put its leading e first.
    const Case cases[] = {
        {"", "••••"},
        {"abcd", "••••"},
        {"abcde", "a••••"},
        {"abcdef", "a••••"},
        {"abcdefghijk", "ab••••"},
        {"Abcdefghijkl", "Abc••••"},
        {"abcdefghijklmnop", "abcd••••"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcd••••"},
        // User-perceived characters, not bytes or scalars.
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", "e\u0301••••"},
        {"🇩🇪🇫🇷🇮🇹🇪🇸🇳🇱", "🇩🇪••••"},
        {"\r\n\r\n\r\nabc", "\r\n••••"},
        {" {\"x\": \"y\", \"n\": [true]}\n", "{\"n\":[••••],\"x\":\"••••\"}"},
        {"{\"é\":\"1\",\"z\":\"2\",\"e\\u0301x\":\"3\"}",
         "{\"z\":\"••••\",\"é\":\"••••\",\"e\u0301x\":\"••••\"}"},
    };
    for (const Case& c : cases) {
        const SecretTextImportCandidate candidate(Kind::password, "n", "u", c.secret, false);
        EXPECT_EQ(candidate.redactedSecret, c.preview) << c.secret;
        // Only the preview is reshaped. The stored secret keeps its outer spaces and line breaks,
        // because parse does the trimming and the constructor does not.
        EXPECT_EQ(candidate.secret.view(), c.secret);
    }
}

TEST(PastedSecretParser, KindFollowsTheKeyName) {
    struct Case {
        const char* key;
        Kind kind;
    };
    // KEY counts as the last part of SIGNING_KEY, but not inside MONKEY or KEYRING. Api key is
    // recognised with underscores, dashes or capitals between its words, and secret alone stays a
    // password while API_SECRET does not.
    const Case cases[] = {
        {"GITHUB_TOKEN", Kind::apiKey},       {"my_api_key", Kind::apiKey},
        {"StripeApiKey", Kind::apiKey},       {"x-api-key", Kind::apiKey},
        {"service.api.secret", Kind::apiKey}, {"API_SECRET", Kind::apiKey},
        {"AWS_SECRET_KEY_ID", Kind::apiKey},  {"AWS_ACCESS_KEY_ID", Kind::apiKey},
        {"awsAccessKey", Kind::apiKey},       {"SIGNING_KEY", Kind::apiKey},
        {"DB_PASSWORD", Kind::password},      {"MONKEY", Kind::password},
        {"KEYRING", Kind::password},          {"secret", Kind::password},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parser::kindForKeyName(c.key), c.kind) << c.key;
    }
}

// Truncating and flipping bytes of good inputs must never crash, and every
// answer keeps the parser's promises.
TEST(PastedSecretParser, SurvivesMutatedInput) {
    const std::string seeds[] = {
        "export SERVICE_ACCESS_KEY_ID=AKIAEXAMPLE\n# c\nDB_PASSWORD=\"pw # x\"\r\nTOKEN='t' # n",
        "db.host: example.org\ndb.user: admin\n",
        "{\"b\":\"abcdefghijklmnop\",\"a\":[\"x\\\"y\",{\"n\":1.5e3}],\"t\":true}",
        "dGVzdHZhbHVl==",
        "e\u0301\u00A0#\u2028K=\u2029🇩🇪🇫🇷",
    };
    const char replacements[] = {'\0', '=', ':', '\n', '"', '{', '}', '#', ' ', '\x80', '\xff'};
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds) {
        // Going up to the full size adds both the empty text and the untouched seed.
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            inputs.push_back(seed.substr(0, length));
        }
        for (std::size_t at = 0; at < seed.size(); ++at) {
            for (char replacement : replacements) {
                std::string mutated = seed;
                mutated[at] = replacement;
                inputs.push_back(mutated);
            }
            std::string flipped = seed;
            // Inverting all eight bits turns an ASCII byte into one above 0x7F. A seed of n bytes
            // yields n + 1 cuts and 12 changed copies per byte, so the 14-byte base64 seed gives
            // 15 + 168 = 183 inputs.
            flipped[at] = static_cast<char>(~flipped[at]);
            inputs.push_back(flipped);
        }
    }
    for (const std::string& input : inputs) {
        const SecretTextImportOutcome outcome = parser::parse(input);
        if (const auto* error = std::get_if<SecretTextImportError>(&outcome)) {
            // Blank text is the one accepted reason for a refusal; other damaged text must still
            // yield at least one candidate.
            EXPECT_EQ(*error, SecretTextImportError::empty) << input;
            EXPECT_TRUE(platform::text::isBlank(input)) << input;
            continue;
        }
        const auto& candidates = std::get<SecretTextImportResult>(outcome).candidates;
        ASSERT_FALSE(candidates.empty()) << input;
        for (const SecretTextImportCandidate& c : candidates) {
            EXPECT_TRUE(platform::text::isValidUTF8(c.secret.view())) << input;
            EXPECT_TRUE(c.redactedSecret.ends_with(parser::redactionMask) || c.redactedSecret.ends_with('}'))
                << input;
            // Rebuilding a candidate from its own fields must give an equal one, so what parse
            // hands out may not depend on anything beyond these five arguments.
            EXPECT_EQ(c,
                      SecretTextImportCandidate(c.kind, c.name, c.username, c.secret.view(), c.requiresName))
                << input;
        }
    }
}

} // namespace
} // namespace quorvel::pasted_secret_parser_tests
