#pragma once

#include "QuorvelCLI/BridgeClient.hpp"
#include "QuorvelCLI/ClientContext.hpp"
#include "QuorvelCLI/CommandLine.hpp"

#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

// `quorvel chrome-autofill matches`: the browser's native host asks which
// saved passwords and OTP accounts fit a page. It prints the bridge's
// matches as one JSON list; the bridge answers only the native host.
namespace quorvel::cli {

// The words after "chrome-autofill"; `help` is the invocation's.
std::variant<ChromeAutofillArguments, UsageError> parseChromeAutofill(const std::vector<std::string>& words,
                                                                      Invocation& invocation);

// The request's body: the host, and the page and kind when given.
Json chromeAutofillQuery(const ChromeAutofillArguments& arguments);

int runChromeAutofill(const ChromeAutofillArguments& arguments, BridgeClient& bridge,
                      const ClientFacts& facts, std::ostream& out, std::ostream& err);

std::string chromeAutofillHelpText();

} // namespace quorvel::cli
