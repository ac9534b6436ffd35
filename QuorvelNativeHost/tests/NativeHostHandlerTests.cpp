/*
 * Follows a request's text through the handler to the reply's text, with a scripted tool for the
 * credentials and a counter for the starting of the app. The fixture's reply() sends one request
 * and hands back the parsed answer; tests then look at the tool's record or the counter to see
 * what was set off. The last test leaves the handler out and compares the two ways of writing a
 * reply.
 */
#include "QuorvelNativeHostCore/NativeHostHandler.hpp"
#include "QuorvelNativeHostCore/NativeMessaging.hpp"

#include "ScriptedTool.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::matchJSON;
using testing::ScriptedTool;
using testing::uuidA;

class NativeHostHandlerTest : public ::testing::Test {
protected:
    NativeHostHandler handler() {
        // The callback holds a pointer to the fixture and counts on it, so a handler made here
        // must not outlive the test.
        return NativeHostHandler(CredentialResolver(tool.client()), [this] { ++opened; });
    }

    // The reply as JSON, after checking that it holds no null anywhere.
    Json reply(std::string_view request) {
        const auto text = handler().handleRequestData(request);
        const auto parsed = Json::parse(text);
        // Searches the text for the letters, not for a JSON value: a name or detail containing
        // "null" would fail too, so test data has to avoid the word.
        EXPECT_EQ(text.find("null"), std::string::npos) << text;
        return parsed;
    }

    ScriptedTool tool;
    int opened = 0;
};

TEST_F(NativeHostHandlerTest, OpenAppAnswersOkAloneAndStartsTheApp) {
    EXPECT_EQ(reply(R"({"type":"openApp"})"), (Json{{"ok", true}}));
    EXPECT_EQ(opened, 1);
    // Even a start that throws is answered with ok, so the reply says that the request was taken,
    // not that the app is running.
    const NativeHostHandler failing(CredentialResolver(tool.client()),
                                    [] { throw std::runtime_error("no app"); });
    // Compares the exact text, which also shows that the unused host leaves no trace in the reply.
    EXPECT_EQ(failing.handleRequestData(R"({"type":"openApp","host":"ignored"})"), R"({"ok":true})");
}

TEST_F(NativeHostHandlerTest, WhatIsNoRequestIsAnInvalidRequestWithAReason) {
    // The fields are checked before the type is acted on: a bad kind spoils even an openApp
    // request, and the count at the end shows that the app was not started.
    for (const auto* invalid :
         {"", "not json", "[]", R"({"host":"example.com"})", R"({"type":7})",
          R"({"type":"listCredentials","host":"example.com","kind":"totp"})",
          R"({"type":"openApp","kind":"OTP"})",
          R"({"type":"listCredentials","host":"example.com","credentialId":"nope"})",
          R"({"type":"listCredentials","host":7})", "{\"type\":\"openApp\"} {}", "{\"type\":\"\xff\"}"}) {
        const auto answer = reply(invalid);
        EXPECT_EQ(answer.at("ok"), false) << invalid;
        EXPECT_EQ(answer.at("error"), "invalidRequest") << invalid;
        // The reason must be there, but its wording is left open.
        EXPECT_FALSE(answer.at("detail").get<std::string>().empty()) << invalid;
    }
    // Message types are compared with their case, so a capital "L" makes an unknown type, which
    // the detail repeats.
    EXPECT_EQ(reply(R"({"type":"ListCredentials","host":"example.com"})"),
              (Json{{"ok", false},
                    {"error", "invalidRequest"},
                    {"detail", "Unknown message type: ListCredentials"}}));
    // A type of almost a megabyte comes back as its start and its size,
    // cut between characters, not whole.
    const std::string huge = std::string(63, 'a') + "\xC3\xA9" + std::string(900'000, 'b');
    // The size counts bytes: 63 + 2 + 900,000 = 900,065. A cut after 64 bytes would split the
    // two-byte "é", so the start shown ends at 63.
    EXPECT_EQ(reply(Json{{"type", huge}}.dump()).at("detail"),
              "Unknown message type: " + std::string(63, 'a') + "\u2026 (900065 bytes)");
    // Exactly 64 bytes still come back whole, without the ellipsis and the size.
    const std::string edge(64, 'c');
    EXPECT_EQ(reply(Json{{"type", edge}}.dump()).at("detail"), "Unknown message type: " + edge);
    EXPECT_TRUE(tool.ran().empty());
    EXPECT_EQ(opened, 0);
}

TEST_F(NativeHostHandlerTest, ARequestWithoutAHostIsAnInvalidHostWithoutDetail) {
    for (const auto* request : {R"({"type":"listCredentials"})", R"({"type":"listCredentials","host":null})",
                                R"({"type":"getCredentials","credentialId":null})",
                                R"({"type":"listCredentials","host":"example.com:8443"})"}) {
        // Compares the whole object, so an added "detail" key would fail as well. A missing host,
        // a null one and one with a port are all answered alike.
        EXPECT_EQ(reply(request), (Json{{"ok", false}, {"error", "invalidHost"}})) << request;
    }
    EXPECT_TRUE(tool.ran().empty());
}

TEST_F(NativeHostHandlerTest, RepliesCarryUpperCaseIdentifiersAndOnlyTheirShapesKeys) {
    // The request has no currentURL and a null kind, so the query must be built with neither: null
    // counts as not given.
    tool.answer(CLICommand::autofillMatchesJSON("example.com", std::nullopt, std::nullopt), "[]");
    EXPECT_EQ(reply(R"({"type":"listCredentials","host":"example.com","credentialId":null,"kind":null})"),
              (Json{{"ok", true}, {"credentials", Json::array()}}));

    tool.answer(
        CLICommand::autofillMatchesJSON("example.com", std::nullopt, NativeHostCredentialKind::password),
        "[" + matchJSON("password", uuidA(), "Example", R"("username":"ada","isExact":true)") + "]");
    tool.answer(CLICommand::getChromePasswordJSON(uuidA(), {"example.com", std::nullopt}),
                R"({"id":"x","name":"Example","username":"ada","password":"pw"})");
    // The identifier is sent in lower case and still finds the listed match, so identifiers are
    // compared by value. The reply writes it in upper case, and the match has no website key
    // because the tool gave none.
    const auto fetched = reply(R"({"type":"getCredentials","host":"example.com",)"
                               R"("credentialId":"6f1c1a3e-0b7d-4d3b-9f8e-2a4b5c6d7e8f","kind":"password"})");
    EXPECT_EQ(fetched, (Json{{"ok", true},
                             {"credential", {{"username", "ada"}, {"password", "pw"}}},
                             {"match",
                              {{"kind", "password"},
                               {"id", "6F1C1A3E-0B7D-4D3B-9F8E-2A4B5C6D7E8F"},
                               {"name", "Example"},
                               {"username", "ada"}}}}));
    // Decoding a reply and encoding it again must lose nothing and add nothing.
    const auto decoded = NativeHostResponse::fromJson(fetched);
    EXPECT_EQ(Json::parse(NativeHostHandler::encode(decoded)), fetched);
}

TEST_F(NativeHostHandlerTest, AReplyTheBrowserWouldDropBecomesADecodeFailure) {
    // The names alone take 20,000 × 60 = 1,200,000 bytes, before any keys or identifiers, which
    // puts the reply over the maximum.
    std::vector<NativeHostMatch> many(20000,
                                      NativeHostMatch{NativeHostCredentialKind::password, uuidA(),
                                                      std::string(60, 'n'), std::nullopt, std::nullopt});
    const auto text = NativeHostHandler::encode(NativeHostResponse::success(std::move(many)));
    // The failure sent in its place has to fit the limit itself.
    EXPECT_LE(text.size(), NativeMessaging::maximumReplySize);
    EXPECT_EQ(Json::parse(text).at("error"), "decodeFailure");
    EXPECT_EQ(Json::parse(handler().oversizedRequestReply(2000000)).at("error"), "invalidRequest");
}

// The reply is written without building the document, byte for byte as the
// JSON library writes it: key order, escapes, non-ASCII text and numbers.
TEST(NativeHostReplyText, IsTheLibrarysOwnDumpOfTheReply) {
    // Mixes quotes, a backslash, control characters with and without a short escape, and
    // characters of one to four UTF-8 bytes, so that each way of writing a character is compared.
    const std::string awkward = "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91";
    const NativeHostMatch plain{NativeHostCredentialKind::password, uuidA(), "Example", std::nullopt,
                                std::nullopt};
    const NativeHostMatch full{NativeHostCredentialKind::otp, uuidA(), awkward, awkward,
                               "https://x.example/?a=1&b=2"};
    // The list with plain, full, plain puts absent fields before and after present ones, where a
    // misplaced comma would show. Zero and a negative number, an empty code, and an empty detail
    // beside none at all cover the remaining edges.
    const NativeHostResponse replies[] = {
        NativeHostResponse::opened(),
        NativeHostResponse::success({}),
        NativeHostResponse::success({plain, full, plain}),
        NativeHostResponse::success(NativeHostCredential::passwordForm(awkward, SecretText(awkward)), full),
        NativeHostResponse::success(NativeHostCredential::oneTimePasswordForm(SecretText("123456"), 0),
                                    plain),
        NativeHostResponse::success(NativeHostCredential::oneTimePasswordForm(SecretText(""), -42), plain),
        NativeHostResponse::failure(NativeHostError::invalidHost),
        NativeHostResponse::failure(NativeHostError::cliFailure, awkward),
        NativeHostResponse::failure(NativeHostError::accessDenied, ""),
    };
    for (const auto& each : replies) {
        // A field added to one writer only, or in another order, fails here: both must change
        // together.
        EXPECT_EQ(each.toText(), HostJson::dump(each.toJson()));
    }
    // Text that is not UTF-8 is refused as the library refuses it.
    for (const std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        // The four texts are a byte that never occurs in UTF-8, a character cut short, an encoded
        // surrogate and an overlong form. Making the reply accepts them; the error comes only when
        // it is written.
        const auto failing = NativeHostResponse::failure(NativeHostError::cliFailure, bad);
        EXPECT_THROW((void)HostJson::dump(failing.toJson()), HostJsonError);
        EXPECT_THROW((void)failing.toText(), HostJsonError);
    }
}

} // namespace
} // namespace quorvel
