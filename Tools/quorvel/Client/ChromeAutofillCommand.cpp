/*
 * Asks the bridge for the saved entries that fit a page's host and prints them as one JSON list.
 * parseChromeAutofill turns the words into arguments, chromeAutofillQuery turns those into the
 * request's JSON, and runChromeAutofill sends it and checks the shape of the reply. The list goes
 * to `out` and messages to `err`, so a program reading the output gets nothing but JSON.
 */
#include "QuorvelCLI/ChromeAutofillCommand.hpp"

#include "QuorvelCLI/Commands.hpp"
#include "QuorvelCLI/ListCommand.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Envelope/BridgeContext.hpp"

#include "Platform/Files/Json.hpp"

#include <ostream>

namespace quorvel::cli {

namespace {

constexpr std::string_view hint = " Run \"quorvel chrome-autofill --help\" to see its options.";

UsageError usage(std::string message) {
    return {std::move(message) + std::string(hint)};
}

} // namespace

std::variant<ChromeAutofillArguments, UsageError> parseChromeAutofill(const std::vector<std::string>& words,
                                                                      Invocation& invocation) {
    ChromeAutofillArguments arguments;
    bool matches = false;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        // Steps `index` onto the value, so the loop does not read it again as an option. The next
        // word is taken whatever it looks like, and none is returned at the end of the words.
        const auto value = [&]() -> std::optional<std::string> {
            if (index + 1 == words.size()) {
                return std::nullopt;
            }
            return words[++index];
        };
        if (word == "--help" || word == "-h") {
            invocation.help = true;
        } else if (word == "--host" || word == "--url" || word == "--kind") {
            auto text = value();
            if (!text) {
                return usage(word + " needs a value.");
            }
            // A repeated option overwrites the earlier value, so the last one counts. The kind is
            // checked here against its two accepted words, while host and URL are passed on as
            // given.
            if (word == "--host") {
                arguments.host = std::move(*text);
            } else if (word == "--url") {
                arguments.currentURL = std::move(*text);
            } else if (*text == "password" || *text == "otp") {
                arguments.kind = std::move(*text);
            } else {
                return usage("Unknown kind \"" + *text + "\" for --kind: use password or otp.");
            }
        } else if (word == "--chrome-native-host") {
            arguments.nativeHost = true;
        } else if (word == "--format") {
            // One JSON list is all this command prints.
            if (index + 1 == words.size() || words[++index] != "json") {
                return usage("chrome-autofill prints JSON alone: --format json.");
            }
            invocation.format = OutputFormat::json;
        } else if (word.starts_with("-")) {
            // Comes after the known options, so what is left with a leading dash is unknown. A
            // second "matches" fails the next test and ends in the last branch.
            return usage("Unknown option \"" + word + "\".");
        } else if (!matches && word == "matches") {
            matches = true;
        } else {
            return usage("\"chrome-autofill\" takes one command, matches, not \"" + word + "\".");
        }
    }
    // Help is answered before the required parts are checked, so "--help" alone parses. The loop
    // has still read every word, so an unknown option beside it is an error.
    if (invocation.help) {
        return arguments;
    }
    if (!matches) {
        return usage("\"chrome-autofill\" needs a command: matches.");
    }
    // Covers a missing --host as well as an empty value given to it.
    if (arguments.host.empty()) {
        return usage("\"chrome-autofill matches\" needs --host.");
    }
    return arguments;
}

Json chromeAutofillQuery(const ChromeAutofillArguments& arguments) {
    Json query = Json::object();
    query[platform::json::JsonString("host")] = platform::json::JsonString(arguments.host);
    // An option that was not given leaves its key out of the query; it is not sent as null or as
    // an empty string.
    if (arguments.currentURL) {
        query[platform::json::JsonString("currentURL")] = platform::json::JsonString(*arguments.currentURL);
    }
    if (arguments.kind) {
        query[platform::json::JsonString("kind")] = platform::json::JsonString(*arguments.kind);
    }
    return query;
}

int runChromeAutofill(const ChromeAutofillArguments& arguments, BridgeClient& bridge,
                      const ClientFacts& facts, std::ostream& out, std::ostream& err) {
    using Call = BridgeClientCall<BridgeRequestType::chromeAutofillMatches>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    // The native-host flag changes the command named in the context; the query is the same either
    // way.
    draft.context = makeContext(facts, arguments.nativeHost ? BridgeContext::chromeNativeHostCommand
                                                            : std::string_view("chrome-autofill matches"));
    // Copied before the draft is moved into the call, because answerOf needs the ID afterwards.
    const auto requestID = draft.id;
    int status = ExitStatus::success;
    const auto reply = answerOf<Call::type>(Call::call(bridge, std::move(draft),
                                                       RawJSONRecord{chromeAutofillQuery(arguments)},
                                                       approvalRequestTimeout),
                                            requestID, err, status);
    // answerOf was given `err` and `status`, so no further message is added here and its status is
    // passed on.
    if (!reply) {
        return status;
    }
    const auto& payload = reply->response.payload->value;
    // A payload that is not an object is treated like one without the key. The test for end() has
    // to come before the iterator is dereferenced.
    const auto matches = payload.is_object() ? payload.find("matches") : payload.end();
    if (matches == payload.end() || !matches->is_array()) {
        err << "quorvel: The bridge's reply carries no matches.\n";
        return ExitStatus::failure;
    }
    // Dumps the list alone, without the object around it. An empty list is a valid answer: it
    // prints as [] and the command succeeds.
    auto text = platform::json::dump(*matches);
    writeAndWipe(text, out);
    out.flush();
    return ExitStatus::success;
}

std::string chromeAutofillHelpText() {
    return "Usage: quorvel chrome-autofill matches --host <host> [--url <page URL>] [--kind password|otp]\n"
           "                                       [--chrome-native-host]\n"
           "\n"
           "For the browser's native-messaging host: prints, as one JSON list, the saved passwords and\n"
           "OTP accounts that fit a page's host, without their secrets. The bridge answers it only when\n"
           "the native host itself runs the tool.\n";
}

} // namespace quorvel::cli
