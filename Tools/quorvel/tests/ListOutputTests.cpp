/*
 * Checks the `list` command from the bridge's reply text to the printed output, with the
 * value-tree decoder as the reference. The helpers build one payload that covers each kind of
 * item, and small JSON documents around a single password. The first test gives such documents to
 * both decoders and requires the same value or the same error text. The second sends one decoded
 * payload through narrowing and printing for several sets of flags, and the third fixes the table
 * byte for byte. A change to the shared payload can therefore shift the column widths that the
 * last test spells out.
 */
#include "QuorvelCLI/ListCommand.hpp"

#include "KeysteadWire/Contract/BridgeRequestContract.hpp"
#include "KeysteadWire/Envelope/BridgeResponseBuilder.hpp"
#include "KeysteadWire/Records/ListReplyReader.hpp"

#include "Platform/Files/Json.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::cli {
namespace {

using ListReply = BridgeResponse<BridgeListPayload>;
using ListContract = BridgeRequestContract<BridgeRequestType::list>;

// The digit fills the last place of the first group, so 3 gives
// 00000003-1111-4111-8111-111111111111. `n` must stay within 0 to 9: 10 would make that group nine
// digits long, and the parse result is dereferenced directly.
platform::Uuid listedID(int n) {
    return *platform::Uuid::parse("0000000" + std::to_string(n) + "-1111-4111-8111-111111111111");
}

// `text` must be a date the parser accepts, since the optional it returns is dereferenced
// directly; the callers here pass literals.
platform::Date listedDate(std::string_view text) {
    return *platform::parseISO8601(text);
}

// Every kind, with the texts a peer may send: escapes, controls, text beyond
// ASCII (whose bytes, not its glyphs, set the table's widths), empty texts,
// and optional fields both present and missing.
BridgeListPayload variedList() {
    // Has a folder and no machine. With eight bytes, `Work/Ops` is the widest entry of the table's
    // FOLDER column.
    const BridgeItemCommon work{.folderPath = "Work/Ops",
                                .isFavorite = true,
                                .createdAt = listedDate("2025-01-02T03:04:05Z"),
                                .updatedAt = listedDate("2025-02-03T04:05:06Z"),
                                .environments = {"prod", "dev"}};
    // The counterpart of `work`: no folder, CLI access off, and a machine id other than the
    // `this-mac` the flag test lists for. The table test still expects these rows, so an item
    // without CLI access is not hidden from the listing.
    BridgeItemCommon elsewhere{.isCliEnabled = false, .isScraped = true};
    elsewhere.scrapeMachineName = "other laptop";
    elsewhere.scrapeMachineId = "other-mac";
    BridgeListPayload list;
    // Filled by position, so the values have to follow the member order of the account type. The
    // text after the id ends up under DETAIL and the next one under NAME. The second account
    // leaves DETAIL empty and has a name of eight bytes but five characters.
    list.accounts = {{listedID(1), "GitHub", "ada", std::nullopt, false, true, false, {}, {}},
                     {listedID(2),
                      "",
                      "Zo\xc3\xab \xe2\x9c\x93",
                      std::vector<std::string>{},
                      true,
                      false,
                      true,
                      listedDate("2024-12-31T23:59:59Z"),
                      {}}};
    // The four passwords cover `hasSecret` as true, false and unset, which the table prints as
    // stored, missing and unknown. The third has no name, and the length 5 given with its username
    // keeps the bytes 01, 09, `t`, `a`, `b` and drops the line feed, so its table row stays on one
    // line. The fourth has the separator U+2028 in its name and the DEL character as its username.
    list.passwords = {
        {.id = listedID(3),
         .name = "say \"hi\" \\ C:\\path",
         .username = "ada",
         .website = "https://example.com/a/b",
         .expiresAt = listedDate("2026-01-01T00:00:00Z"),
         .hasSecret = true,
         .common = work},
        {.id = listedID(4), .name = "caf\xc3\xa9 \xf0\x9f\x94\x91", .hasSecret = false, .common = elsewhere},
        {.id = listedID(5), .username = std::string("\x01\ttab\n", 5)},
        {.id = listedID(6), .name = "line\xe2\x80\xa8sep", .username = "\x7f", .common = work}};
    // This website has 18 bytes and is the widest text under DETAIL, so it sets that column's
    // width.
    list.apiKeys = {
        {.id = listedID(7), .name = "Stripe", .website = "https://stripe.com", .common = elsewhere}};
    // The subject of the first becomes its DETAIL; the second leaves issuer and subject out, which
    // gives an empty cell.
    list.certificates = {{.id = listedID(8), .name = "TLS", .issuer = "CA", .subject = "CN=example/\"x\""},
                         {.id = listedID(9), .name = "bare"}};
    // Ids 1 and 2 come up a second time here and for the SSH key, as listedID covers one digit.
    // The repeats lie in different kinds, so the ids within one list stay distinct.
    list.notes = {{.id = listedID(1), .title = "readme", .common = work}};
    // Of these texts the table shows the fingerprint as DETAIL, not the comment or the public key.
    list.sshKeys = {{.id = listedID(2),
                     .name = "deploy",
                     .comment = "deploy@ci",
                     .fingerprint = "SHA256:abc/def+",
                     .publicKey = "ssh-ed25519 AAAA deploy@ci",
                     .keyType = SSHKeyType::rsa4096,
                     .approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt,
                     .boundHosts = {"github.com", "*.example.com"},
                     .common = elsewhere}};
    return list;
}

// Copies the bytes out, because callers pass the temporary that encodeListReply returns; a view
// into it would dangle once the statement ends.
std::string textOfBytes(const platform::SecretBytes& bytes) {
    return std::string(bytes.view());
}

// The same identifier as listedID(1), as text for the documents written by hand.
const std::string listedRequestID = "00000001-1111-4111-8111-111111111111";

// A reply document around a payload's text.
std::string replyAround(std::string_view payload) {
    // `payload` goes in as it is, without escaping, so it has to be a complete JSON value of its
    // own.
    return "{\"id\":\"" + listedRequestID + "\",\"payload\":" + std::string(payload) + "}";
}

// One summary of each kind as a peer may also write them, with `password`
// as the passwords' only summary.
std::string listAround(std::string_view password) {
    // The passwords come last so that the two closing marks `]}` can follow the caller's text
    // directly.
    return replyAround(
        R"({"accounts":[],"apiKeys":[],"certificates":[],"notes":[],"sshKeys":[],"passwords":[)" +
        std::string(password) + "]}");
}

// Has no closing brace: passwordWith and the reordered document put more text behind it and close
// the object themselves.
const std::string plainPassword =
    R"({"createdAt":"2025-01-02T03:04:05Z","id":"00000003-1111-4111-8111-111111111111","isCliEnabled":true,)"
    R"("isFavorite":false,"isScraped":false,"name":"db","updatedAt":"2025-01-02T03:04:05Z","username":"ada")";

// The password above with `extra` added to its keys.
std::string passwordWith(std::string_view extra) {
    // The comma is added in any case, so `extra` needs at least one key. A key that is already
    // there, such as `name`, then stands in the object twice, which one of the cases relies on.
    return plainPassword + "," + std::string(extra) + "}";
}

// A decoded reply lands at index 0 and the message of a JsonError at index 1, so two outcomes can
// be compared by index before their contents. An exception of another type is not caught and fails
// the test.
std::variant<ListReply, std::string> genericallyDecoded(std::string_view document) {
    try {
        return BridgeCoder::decode<ListReply>(document);
    } catch (const JsonError& error) {
        return std::string(error.what());
    }
}

// Brings the contract's result, which reports an error as a value instead of throwing, into the
// same variant as genericallyDecoded.
std::variant<ListReply, std::string> decodedAsTheToolDoes(std::string_view document) {
    auto reply = ListContract::decodeReply(document);
    if (!reply) {
        return std::string(reply.error().what());
    }
    return std::move(reply).value();
}

std::string listPrinted(const BridgeListPayload& payload, OutputFormat format) {
    std::ostringstream out;
    printList(payload, format, out);
    return out.str();
}

TEST(ListOutputTests, TheDirectReaderDecodesAndRefusesAsTheValueTreeDoes) {
    const auto full = BridgeResponseBuilder::success(listedID(1), variedList());
    // The token holds a slash, a quote and a backslash, so this reply needs escaping outside the
    // payload too.
    const auto withSession = BridgeResponseBuilder::success(
        listedID(1), variedList(), platform::SecretBytes(std::string_view("tok/en\"\\")),
        listedDate("2025-03-04T05:06:07Z"));
    // Leaves a success reply without a payload, unlike the empty list among the cases, whose
    // payload is there but has no items.
    auto noPayload = BridgeResponseBuilder::success(listedID(1), BridgeListPayload{});
    noPayload.payload.reset();
    const auto refusal = BridgeResponseBuilder::failure<BridgeListPayload>(
        listedID(1), BridgeErrorCode::policyDenied, "No / list");
    struct Case {
        const char* name;
        std::string document;
        // Whether the direct reader takes it, rather than leaving it to the
        // value tree.
        bool direct;
    };
    const std::vector<Case> cases = {
        {"the bridge's reply of every kind", textOfBytes(encodeListReply(full)), true},
        {"an empty list",
         textOfBytes(encodeListReply(BridgeResponseBuilder::success(listedID(1), BridgeListPayload{}))),
         true},
        {"a new session", textOfBytes(encodeListReply(withSession)), true},
        {"no payload", textOfBytes(encodeListReply(noPayload)), true},
        {"the value encoder's text", BridgeCoder::encode(full), true},
        {"keys in another order, spaced out",
         " {\n\t\"payload\" : { \"sshKeys\" : [ ] , \"passwords\" : [ " + plainPassword +
             " } ] , \"notes\":[],\"certificates\":[],\"apiKeys\":[],\"accounts\":[]} ,\r\n \"id\" : \"" +
             listedRequestID + "\" }\n",
         true},
        {"keys nobody reads",
         listAround(passwordWith(R"("later":{"a":[true,false,null,"x",{}]},"more":"\u00e9")")), true},
        {"escapes of every form",
         listAround(passwordWith(R"("website":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\udd11")")), true},
        {"a key written with an escape", listAround(passwordWith(R"("websit\u0065":"x")")), true},
        {"upper- and lower-case identifiers",
         listAround(R"({"createdAt":"2025-01-02T03:04:05Z","id":"abcdef00-1111-4111-8111-ABCDEF111111",)"
                    R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"db",)"
                    R"("updatedAt":"2025-01-02T03:04:05Z","username":"ada"})"),
         true},
        {"a date with an offset", listAround(passwordWith(R"("expiresAt":"2026-01-01T02:00:00+02:00")")),
         true},
        {"an older bridge without API keys",
         replyAround(R"({"accounts":[],"certificates":[],"notes":[],"sshKeys":[],"passwords":[]})"), true},
        {"a null optional", listAround(passwordWith(R"("website":null)")), false},
        {"null environments", listAround(passwordWith(R"("environments":null)")), false},
        {"a number nobody reads", listAround(passwordWith(R"("rank":3)")), false},
        {"a key given twice", listAround(passwordWith(R"("name":"again")")), false},
        {"a byte order mark", "\xEF\xBB\xBF" + listAround(passwordWith(R"("website":"x")")), false},
        {"a refusal", BridgeCoder::encode(refusal), false},
        {"a missing identifier",
         R"({"payload":{"accounts":[],"passwords":[],"certificates":[],"notes":[],"sshKeys":[]}})", false},
        {"a missing required list",
         replyAround(R"({"accounts":[],"apiKeys":[],"certificates":[],"notes":[],"sshKeys":[]})"), false},
        {"a missing required key",
         listAround(R"({"createdAt":"2025-01-02T03:04:05Z","id":"00000003-1111-4111-8111-111111111111",)"
                    R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"name":"db",)"
                    R"("updatedAt":"2025-01-02T03:04:05Z"})"),
         false},
        {"a bad identifier", listAround(R"({"id":"00000003-1111-4111-8111-11111111111G"})"), false},
        {"a fractional date", listAround(passwordWith(R"("expiresAt":"2026-01-01T00:00:00.5Z")")), false},
        {"a leap second", listAround(passwordWith(R"("expiresAt":"2026-01-01T00:00:60Z")")), false},
        {"a text for a flag", listAround(passwordWith(R"("hasSecret":"true")")), false},
        {"an unknown key type",
         replyAround(
             R"({"accounts":[],"passwords":[],"certificates":[],"notes":[],"sshKeys":[{"approvalPolicy":)"
             R"("alwaysPrompt","boundHosts":[],"comment":"","createdAt":"2025-01-02T03:04:05Z",)"
             R"("fingerprint":"","id":"00000003-1111-4111-8111-111111111111","isCliEnabled":true,)"
             R"("isFavorite":false,"isScraped":false,"keyType":"dsa","name":"k","publicKey":"",)"
             R"("updatedAt":"2025-01-02T03:04:05Z"}]})"),
         false},
        {"invalid UTF-8", listAround(passwordWith("\"website\":\"a\xff\"")), false},
        {"an overlong slash", listAround(passwordWith("\"website\":\"\xc0\xaf\"")), false},
        {"an encoded surrogate", listAround(passwordWith("\"website\":\"\xed\xa0\x80\"")), false},
        {"a lone surrogate escape", listAround(passwordWith(R"("website":"\ud83d")")), false},
        {"a control character", listAround(passwordWith("\"website\":\"a\tb\"")), false},
        {"an unknown escape", listAround(passwordWith(R"("website":"\q")")), false},
        {"text after the document", listAround(passwordWith(R"("website":"x")")) + " {}", false},
        {"a cut-off document", listAround(passwordWith(R"("website":"x")")).substr(0, 200), false},
        {"no document", "", false},
        {"not an object", "[]", false},
    };
    for (const auto& [name, document, direct] : cases) {
        SCOPED_TRACE(name);
        // Checked apart from the decoded value, so a document that moves from one reader to the
        // other fails here even when both results still agree.
        EXPECT_EQ(readPlainListReply(document).has_value(), direct);
        const auto expected = genericallyDecoded(document);
        const auto decoded = decodedAsTheToolDoes(document);
        // Stops the test on a mismatch, because the std::get calls below would throw on the wrong
        // alternative. The message is built only then, when exactly one side holds an error text:
        // the tool's if its index is 1, otherwise the reference's.
        ASSERT_EQ(decoded.index(), expected.index())
            << (decoded.index() == 1 ? std::get<1>(decoded) : std::get<1>(expected));
        if (expected.index() == 1) {
            EXPECT_EQ(std::get<1>(decoded), std::get<1>(expected));
            continue;
        }
        EXPECT_EQ(std::get<0>(decoded), std::get<0>(expected));
    }
}

TEST(ListOutputTests, EveryFlagAndFormatPrintsWhatTheValueTreesListPrints) {
    const std::string document =
        textOfBytes(encodeListReply(BridgeResponseBuilder::success(listedID(1), variedList())));
    // std::get throws if a decoder returned an error, so the comparisons below start from two
    // decoded lists.
    const auto expected = std::get<ListReply>(genericallyDecoded(document));
    const auto decoded = std::get<ListReply>(decodedAsTheToolDoes(document));
    // The values are kind, folder and the all-machines flag. One folder is written with blanks and
    // a trailing slash, and `Nowhere` matches no item, so an empty listing is compared as well.
    const std::vector<ListArguments> flags = {
        {},
        {ListKind::passwords, std::nullopt, false},
        {ListKind::otp, std::nullopt, false},
        {ListKind::sshKeys, std::nullopt, true},
        {std::nullopt, "Work", false},
        {ListKind::notes, " Work/Ops/ ", true},
        {std::nullopt, std::nullopt, true},
        {ListKind::certificates, "Nowhere", false},
    };
    // No item of variedList carries this id; those built from `elsewhere` carry `other-mac`.
    const std::optional<std::string> machine = "this-mac";
    for (const auto& arguments : flags) {
        SCOPED_TRACE(testing::PrintToString(arguments.kind.has_value()) + " " +
                     arguments.folder.value_or("-") + (arguments.allMachines ? " all machines" : ""));
        const auto ours = narrowedForListing(*decoded.payload, arguments, machine);
        const auto theirs = narrowedForListing(*expected.payload, arguments, machine);
        // One printer runs on both lists, so this shows that the decoded values print alike, not
        // that the layout is right; the next test covers the layout.
        EXPECT_EQ(listPrinted(ours, OutputFormat::table), listPrinted(theirs, OutputFormat::table));
        // The JSON is the value encoder's text of the same list.
        EXPECT_EQ(listPrinted(ours, OutputFormat::json), BridgeCoder::encodeValue(theirs.toJson()) + "\n");
    }
}

TEST(ListOutputTests, TheTableAlignsEveryKindByItsTextsBytes) {
    // Asks for all machines, so the rows with `other-mac` appear although no machine is given.
    const auto table = listPrinted(narrowedForListing(variedList(), {.allMachines = true}, std::nullopt),
                                   OutputFormat::table);
    // Each column is as wide as its longest entry or heading in bytes, plus two blanks. NAME takes
    // 20, as the first password's name has 18 bytes. The second password's name has 10 bytes but
    // six characters, so 10 blanks fill its cell and the row looks shifted on a terminal. Rows are
    // grouped by kind and keep the payload's order within a kind.
    EXPECT_EQ(table, "KIND         NAME                FOLDER    DETAIL              SECRET   ID\n"
                     "otp          ada                           GitHub              -        "
                     "00000001-1111-4111-8111-111111111111\n"
                     "otp          Zo\xc3\xab \xe2\x9c\x93                                          -        "
                     "00000002-1111-4111-8111-111111111111\n"
                     "password     say \"hi\" \\ C:\\path  Work/Ops  ada                 stored   "
                     "00000003-1111-4111-8111-111111111111\n"
                     "password     caf\xc3\xa9 \xf0\x9f\x94\x91                                        "
                     "missing  00000004-1111-4111-8111-111111111111\n"
                     "password                                   \x01\x09tab               unknown  "
                     "00000005-1111-4111-8111-111111111111\n"
                     "password     line\xe2\x80\xa8sep          Work/Ops  \x7f                   unknown  "
                     "00000006-1111-4111-8111-111111111111\n"
                     "api-key      Stripe                        https://stripe.com  unknown  "
                     "00000007-1111-4111-8111-111111111111\n"
                     "certificate  TLS                           CN=example/\"x\"      -        "
                     "00000008-1111-4111-8111-111111111111\n"
                     "certificate  bare                                              -        "
                     "00000009-1111-4111-8111-111111111111\n"
                     "note         readme              Work/Ops                      -        "
                     "00000001-1111-4111-8111-111111111111\n"
                     "ssh-key      deploy                        SHA256:abc/def+     -        "
                     "00000002-1111-4111-8111-111111111111\n");
}

} // namespace
} // namespace quorvel::cli
