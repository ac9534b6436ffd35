#include "KeysteadCore/OTP/Account.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace quorvel {
namespace {

using platform::json::Json;
using platform::json::JsonError;
using namespace std::chrono_literals;

platform::Date at(std::int64_t secondsSince1970) {
    return platform::Date(std::chrono::seconds(secondsSince1970));
}

Account sampleAccount() {
    return Account(*platform::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), "ACME Co",
                   "jo@example.com", "Work/Servers",
                   platform::SecretBytes(std::vector<std::uint8_t>{0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0xFF}),
                   OTPAlgorithm::sha256, 8, OTPType::hotp, 45.5, 12345678901234ULL, at(1700000000),
                   at(1700000100), true, false, true, "github",
                   std::vector<std::string>{"github.com", "gist.github.com"}, true);
}

TEST(OTPEnumerations, RawValuesAreExactLowerCaseTexts) {
    EXPECT_EQ(otpAlgorithmFromRawValue("sha1"), OTPAlgorithm::sha1);
    EXPECT_EQ(otpAlgorithmFromRawValue("sha512"), OTPAlgorithm::sha512);
    EXPECT_EQ(otpTypeFromRawValue("hotp"), OTPType::hotp);
    for (const auto* text : {"SHA1", " sha1", "sha-256", "", "TOTP", "totp "}) {
        EXPECT_EQ(otpAlgorithmFromRawValue(text), std::nullopt) << text;
        EXPECT_EQ(otpTypeFromRawValue(text), std::nullopt) << text;
    }
    for (const auto algorithm : allOTPAlgorithms) {
        EXPECT_EQ(otpAlgorithmFromRawValue(rawValue(algorithm)), algorithm);
    }
}

TEST(AccountJson, RoundTripsInEitherDateFormat) {
    auto withOptionals = sampleAccount();
    auto withoutOptionals = sampleAccount();
    withoutOptionals.folderPath.reset();
    withoutOptionals.icon.reset();
    withoutOptionals.hosts.reset();
    auto withEmptyHosts = withoutOptionals;
    withEmptyHosts.hosts.emplace();

    for (const auto format : {DateCoding::iso8601, DateCoding::secondsSinceReferenceDate}) {
        for (const auto& account : {withOptionals, withoutOptionals, withEmptyHosts}) {
            const auto json = account.toJson(format);
            EXPECT_EQ(json.contains("folderPath"), account.folderPath.has_value());
            EXPECT_EQ(json.contains("icon"), account.icon.has_value());
            EXPECT_EQ(json.contains("hosts"), account.hosts.has_value());
            EXPECT_EQ(Account::fromJson(json, format), account) << json.dump();
        }
    }
    EXPECT_TRUE(withEmptyHosts.toJson(DateCoding::iso8601)["hosts"].is_array());
    EXPECT_EQ(sampleAccount().toJson(DateCoding::iso8601)["createdAt"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(sampleAccount().toJson(DateCoding::secondsSinceReferenceDate)["createdAt"],
              1700000000.0 - 978307200.0);
}

TEST(AccountJson, IsoDatesLoseTheirFractionOfASecond) {
    auto account = sampleAccount();
    account.lastUsed = at(1700000100) + 750ms;
    const auto read = Account::fromJson(account.toJson(DateCoding::iso8601), DateCoding::iso8601);
    EXPECT_EQ(read.lastUsed, at(1700000100));
}

TEST(AccountJson, NonFinitePeriodIsRefusedRatherThanWrittenAsNull) {
    auto account = sampleAccount();
    for (const double period : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        account.period = period;
        EXPECT_THROW((void)account.toJson(DateCoding::iso8601), JsonError);
    }
}

struct ReadCase {
    const char* what;
    std::function<void(Json&)> edit;
    // Set when reading must fail on this key.
    std::optional<std::string> failingKey;
    std::function<void(Account&)> expected = [](Account&) {};
};

TEST(AccountJson, ReadingDefaultsAndFailures) {
    const ReadCase cases[] = {
        {"missing isCliEnabled", [](Json& j) { j.erase("isCliEnabled"); }, std::nullopt,
         [](Account& a) { a.isCliEnabled = true; }},
        {"null isCliEnabled", [](Json& j) { j["isCliEnabled"] = nullptr; }, std::nullopt,
         [](Account& a) { a.isCliEnabled = true; }},
        {"missing flags",
         [](Json& j) {
             j.erase("isFavorite");
             j.erase("isScraped");
             j.erase("isExcludedFromWatch");
         },
         std::nullopt,
         [](Account& a) {
             a.isFavorite = false;
             a.isScraped = false;
             a.isExcludedFromWatch = false;
         }},
        {"null optionals",
         [](Json& j) {
             j["folderPath"] = nullptr;
             j["icon"] = nullptr;
             j["hosts"] = nullptr;
         },
         std::nullopt,
         [](Account& a) {
             a.folderPath.reset();
             a.icon.reset();
             a.hosts.reset();
         }},
        {"unknown key ignored", [](Json& j) { j["colorHex"] = "#FF0000"; }, std::nullopt},
        {"lower-case id", [](Json& j) { j["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e"; }, std::nullopt},
        {"missing id", [](Json& j) { j.erase("id"); }, "id"},
        {"missing issuer", [](Json& j) { j.erase("issuer"); }, "issuer"},
        {"null label", [](Json& j) { j["label"] = nullptr; }, "label"},
        {"missing secret", [](Json& j) { j.erase("secret"); }, "secret"},
        {"missing digits", [](Json& j) { j.erase("digits"); }, "digits"},
        {"missing period", [](Json& j) { j.erase("period"); }, "period"},
        {"missing counter", [](Json& j) { j.erase("counter"); }, "counter"},
        {"missing lastUsed", [](Json& j) { j.erase("lastUsed"); }, "lastUsed"},
        {"id not a UUID", [](Json& j) { j["id"] = "0F8FAD5B"; }, "id"},
        {"secret not Base64", [](Json& j) { j["secret"] = "SGVsbG8"; }, "secret"},
        {"upper-case algorithm", [](Json& j) { j["algorithm"] = "SHA1"; }, "algorithm"},
        {"unknown type", [](Json& j) { j["type"] = "steam"; }, "type"},
        {"fractional digits", [](Json& j) { j["digits"] = 6.5; }, "digits"},
        {"digits as text", [](Json& j) { j["digits"] = "6"; }, "digits"},
        {"negative counter", [](Json& j) { j["counter"] = -1; }, "counter"},
        {"period as boolean", [](Json& j) { j["period"] = true; }, "period"},
        {"flag as number", [](Json& j) { j["isFavorite"] = 1; }, "isFavorite"},
        {"host not text",
         [](Json& j) {
             j["hosts"] = Json::array({"a.com", 7});
         },
         "hosts"},
        {"date in the other format", [](Json& j) { j["createdAt"] = 721692800.0; }, "createdAt"},
    };
    const auto original = sampleAccount();
    const auto format = DateCoding::iso8601;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto json = original.toJson(format);
        c.edit(json);
        if (c.failingKey) {
            try {
                (void)Account::fromJson(json, format);
                ADD_FAILURE() << "reading succeeded";
            } catch (const JsonError& error) {
                EXPECT_TRUE(error.path().starts_with(*c.failingKey)) << error.path();
            }
        } else {
            auto expected = original;
            c.expected(expected);
            EXPECT_EQ(Account::fromJson(json, format), expected);
        }
    }
    EXPECT_THROW((void)Account::fromJson(Json::array(), format), JsonError);
    auto isoDate = original.toJson(format);
    EXPECT_THROW((void)Account::fromJson(isoDate, DateCoding::secondsSinceReferenceDate), JsonError);
}

TEST(AccountEquality, EveryFieldCountsAndTextsCompareCanonically) {
    struct Case {
        const char* what;
        std::function<void(Account&)> edit;
    };
    const Case cases[] = {
        {"label", [](Account& a) { a.label += " "; }},
        {"lastUsed", [](Account& a) { a.lastUsed += 1s; }},
        {"hosts order",
         [](Account& a) {
             a.hosts = std::vector<std::string>{"gist.github.com", "github.com"};
         }},
        {"hosts empty instead of absent", [](Account& a) { a.hosts.emplace(); }},
        {"icon absent", [](Account& a) { a.icon.reset(); }},
        {"secret byte", [](Account& a) { a.secret.mutableSpan().back() ^= 1; }},
        {"counter", [](Account& a) { ++a.counter; }},
    };
    for (const auto& c : cases) {
        auto changed = sampleAccount();
        c.edit(changed);
        EXPECT_NE(changed, sampleAccount()) << c.what;
    }

    auto precomposed = sampleAccount();
    auto decomposed = sampleAccount();
    precomposed.issuer = "Caf\u00E9";
    decomposed.issuer = "Cafe\u0301";
    EXPECT_EQ(precomposed, decomposed);

    auto notANumber = sampleAccount();
    notANumber.period = std::nan("");
    const auto& same = notANumber;
    EXPECT_FALSE(notANumber == same);
}

} // namespace
} // namespace quorvel
