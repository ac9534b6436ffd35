#pragma once

#include "Platform/SecretBytes/SecretBytes.hpp"

#include <string>
#include <string_view>
#include <vector>

// How the arguments and command lines of what agents run are masked, the
// same wherever it happens: in the command-line tool before a command line
// leaves it, and in the bridge before anything records one. It needs no
// Unicode database: the words it looks for are ASCII, and no other
// character lower-cases to one but the Kelvin sign, which is looked at.
namespace quorvel {

namespace agent_arguments {

inline constexpr std::string_view redactedText = "[REDACTED]";

// Whether an option's or key's name holds one of the sensitive words
// (password, token, secret, api-key and their kin), "-", "_" and spaces at
// its ends aside, letter case aside, "_" read as "-".
bool isSensitiveName(std::string_view name);
// "Bearer" or "Basic", letter case aside.
bool isAuthorizationScheme(std::string_view word);
// The credential inside one word or argument hidden: what follows
// "Bearer " or "Basic ", and a URL's password.
void hideEmbeddedCredentials(std::string& value);

struct Redaction {
    std::vector<std::string> arguments; // as many as were given
    bool redactedAny = false;
};
// The arguments, cleaned as the caller cleans them, with what they carry
// hidden: the value after a sensitive "--flag" or after "Bearer"/"Basic",
// the value of a sensitive "key=value" pair, the password of a "-u
// user:password" pair and of a URL.
Redaction redactCleaned(std::vector<std::string> arguments);

} // namespace agent_arguments

// The values a process put into a command's environment: every occurrence
// of one in a text is masked, whatever option or key it follows, the
// longest values first, so a value inside another leaves no piece of the
// longer one. Not safe for two threads at once.
class InjectedValues {
public:
    // An empty value, or one already held, is ignored.
    void add(const platform::SecretBytes& value);
    // Every value `others` holds.
    void add(const InjectedValues& others);
    bool empty() const noexcept { return values_.empty(); }
    // Whether anything was masked; for any string of chars, the wiping ones
    // of a JSON document included.
    template <class Text>
    bool mask(Text& text) const {
        bool changed = false;
        for (const platform::SecretBytes& value : values_) {
            const std::string_view needle = value.view();
            for (auto at = text.find(needle.data(), 0, needle.size()); at != Text::npos;
                 at = text.find(needle.data(), at + agent_arguments::redactedText.size(), needle.size())) {
                text.replace(at, needle.size(), agent_arguments::redactedText.data(),
                             agent_arguments::redactedText.size());
                changed = true;
            }
        }
        return changed;
    }

private:
    std::vector<platform::SecretBytes> values_;
};

// The command line a tool reports it ran: each argument with the injected
// values masked, then redacted as the journals redact, joined with single
// spaces.
std::string maskedCommandLine(const std::vector<std::string>& arguments, const InjectedValues& injected);

} // namespace quorvel
