/*
 * Turns the words typed after the tool's name into one Invocation, or into a UsageError that says
 * what to write instead, and holds the help texts. parseCommandLine walks the words until it meets
 * a command; a command with words of its own then gets all that follow, through parseOwnWords,
 * parseWorkspace or parseRequestWords. The parsers behind parseOwnWords write --help and --format
 * straight into the Invocation passed to them and give back their own arguments struct, which is
 * stored in it. Where a command needs certain words, a request for help is answered before a
 * missing word is complained about.
 */
#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/WorkspaceCommands.hpp"

#include "KeysteadTerms/Vault/VaultItemKind.hpp"
#include "KeysteadWire/Envelope/BridgeRequestTypeNames.hpp"
#include "QuorvelCLI/ChromeAutofillCommand.hpp"
#include "QuorvelCLI/RequestCommand.hpp"

#include "Platform/Files/Uuid.hpp"
#include "Platform/URL/URL.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvel::cli {

namespace {

// Starts with a space because commandLineUsage puts it straight after a message that has ended its
// own sentence.
constexpr std::string_view helpHint = " Run \"quorvel --help\" to see the commands.";

// Knows the commands that are a single word. "audit" and "workspace" are not among them: each is
// followed by a command of its own, so parseCommandLine deals with them before it asks here. A new
// one-word command needs an entry here and one in verbName, which goes the other way.
std::optional<Verb> verbNamed(std::string_view name) {
    if (name == "ping") {
        return Verb::ping;
    }
    if (name == "status") {
        return Verb::status;
    }
    if (name == "unlock") {
        return Verb::unlock;
    }
    if (name == "lock") {
        return Verb::lock;
    }
    if (name == "access") {
        return Verb::access;
    }
    if (name == "add") {
        return Verb::add;
    }
    if (name == "edit") {
        return Verb::edit;
    }
    if (name == "convert") {
        return Verb::convert;
    }
    if (name == "delete") {
        return Verb::deleteItem;
    }
    if (name == "get") {
        return Verb::get;
    }
    if (name == "load") {
        return Verb::load;
    }
    if (name == "list") {
        return Verb::list;
    }
    if (name == "request") {
        return Verb::request;
    }
    if (name == "exec") {
        return Verb::exec;
    }
    if (name == "chrome-autofill") {
        return Verb::chromeAutofill;
    }
    if (name == "export") {
        return Verb::exportAccounts;
    }
    return std::nullopt;
}

// The match is exact, lower case included. None leaves the wording of the error to the callers,
// formatValue and parseRequestWords.
std::optional<OutputFormat> formatNamed(std::string_view name) {
    if (name == "table") {
        return OutputFormat::table;
    }
    if (name == "json") {
        return OutputFormat::json;
    }
    return std::nullopt;
}

UsageError commandLineUsage(std::string message) {
    return {std::move(message) + std::string(helpHint)};
}

// The value after --format, none when the words ended before one: a missing
// value and one of no known format are told apart.
std::variant<OutputFormat, UsageError> formatValue(std::optional<std::string_view> value) {
    // An empty value counts as missing, so --format "" and "--format=" both get this message,
    // while "--format xml" gets the one below that quotes the word.
    if (!value || value->empty()) {
        return commandLineUsage("--format needs a value: table or json.");
    }
    if (const auto format = formatNamed(*value)) {
        return *format;
    }
    return commandLineUsage("Unknown output format \"" + std::string(*value) + "\": use table or json.");
}

// The options the item commands share: --help, --format and --folder, whose
// value goes to `folder`. Answers whether words[index] was one of them
// (moving `index` past its value), or why it cannot be read.
// --help and --format among a verb's words, as sharedOption reads them.
std::variant<bool, UsageError> helpOrFormatOption(const std::vector<std::string>& words, std::size_t& index,
                                                  Invocation& invocation) {
    const std::string& word = words[index];
    if (word == "--help" || word == "-h") {
        invocation.help = true;
    } else if (word == "--format") {
        // index steps onto the value only when there is one. With "--format json" at 0 and 1 it
        // ends at 1, and the caller's loop goes on at 2. With nothing after --format it stays
        // where it is and formatValue reports the missing value.
        auto format = formatValue(index + 1 < words.size() ? std::optional<std::string_view>(words[++index])
                                                           : std::nullopt);
        if (auto* error = std::get_if<UsageError>(&format)) {
            return std::move(*error);
        }
        invocation.format = std::get<OutputFormat>(format);
    } else {
        // False also means that index has not moved, so the caller can go on to read the same word
        // as one of its own options.
        return false;
    }
    return true;
}

// Tries help and format first and hands an error or a true straight on; only a false goes on to
// --folder. What a folder means is left to the callback: parseAccess collects each one given,
// while parseRead and parseList overwrite, so there the last --folder wins.
std::variant<bool, UsageError> sharedOption(const std::vector<std::string>& words, std::size_t& index,
                                            Invocation& invocation,
                                            const std::function<void(const std::string&)>& folder) {
    auto common = helpOrFormatOption(words, index, invocation);
    if (std::holds_alternative<UsageError>(common) || std::get<bool>(common)) {
        return common;
    }
    const std::string& word = words[index];
    if (word == "--folder") {
        // As the last word, --folder has no value, and the read below would run past the end of
        // words.
        if (index + 1 == words.size()) {
            return commandLineUsage("--folder needs a vault folder path.");
        }
        folder(words[++index]);
    } else {
        return false;
    }
    return true;
}

// The words after "access"; `format` and `help` are the invocation's.
std::variant<AccessArguments, UsageError> parseAccess(const std::vector<std::string>& words,
                                                      Invocation& invocation) {
    // The loop only collects. The action is the first word that is no option, so options may stand
    // before or after it, and what each action needs is checked once all the words have been read.
    AccessArguments access;
    std::optional<std::string> action;
    std::vector<std::string> positional;
    bool allowGiven = false;
    for (std::size_t index = 0; index < words.size(); ++index) {
        // A reference to the element, not to the position: word still names the option after
        // value() has moved index on, and the messages and the choice between --ttl and --max-uses
        // below rely on that.
        const std::string& word = words[index];
        // Takes the next word whatever it looks like, even one that starts with "-". So "--ttl -5"
        // reaches the number check and is refused there, rather than having -5 read as an unknown
        // option. At the end of the words it gives none and leaves index alone.
        const auto value = [&]() -> std::optional<std::string> {
            if (index + 1 == words.size()) {
                return std::nullopt;
            }
            return words[++index];
        };
        auto shared = sharedOption(words, index, invocation,
                                   [&](const std::string& folder) { access.folders.push_back(folder); });
        if (auto* error = std::get_if<UsageError>(&shared)) {
            return std::move(*error);
        }
        if (std::get<bool>(shared)) {
            continue;
        }
        if (word == "--allow") {
            const auto text = value();
            if (!text) {
                return commandLineUsage("--allow needs commands, such as read,list.");
            }
            // Cuts one name off the front at a time. "read,list" first gives read and leaves
            // "list"; then no comma is found, substr takes the whole remainder, and rest becomes
            // empty, which ends the loop.
            std::string_view rest = *text;
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                const auto name = rest.substr(0, comma);
                const auto command = capabilityCommandFromRawValue(name);
                if (!command) {
                    return commandLineUsage(
                        "Unknown command \"" + std::string(name) +
                        "\" for --allow: use exec, load, read, get, inject, ssh or list.");
                }
                // Names from several --allow options go into the same list, so this check reaches
                // across them: "--allow read --allow read" is refused just as "--allow read,read"
                // is.
                if (std::ranges::find(access.allowedCommands, *command) != access.allowedCommands.end()) {
                    return commandLineUsage("--allow names \"" + std::string(name) + "\" twice.");
                }
                access.allowedCommands.push_back(*command);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
            allowGiven = true;
        } else if (word == "--ttl" || word == "--max-uses") {
            const auto text = value();
            std::int64_t number = 0;
            // Without a value there is no text to point from_chars at, so a failed result is made
            // up in its place and the check below can treat both cases alike.
            const auto parsed = text ? std::from_chars(text->data(), text->data() + text->size(), number)
                                     : std::from_chars_result{nullptr, std::errc::invalid_argument};
            // from_chars stops at the first character it cannot use, so the end pointer has to be
            // checked as well: "90s" parses as 90 but leaves the "s" and is refused. A number too
            // large for 64 bits sets ec, and zero and negative numbers fail the last test.
            if (!text || parsed.ec != std::errc() || parsed.ptr != text->data() + text->size() ||
                number <= 0) {
                return commandLineUsage(word + " needs a positive whole number.");
            }
            (word == "--ttl" ? access.ttlSeconds : access.maximumUses.emplace()) = number;
        } else if (word == "--environment") {
            const auto text = value();
            if (!text) {
                return commandLineUsage("--environment needs an environment name.");
            }
            // Sets the same field as --default-only below, so of the two the later one on the
            // command line decides.
            access.environmentScope = EnvironmentAccessScope::named(*text);
        } else if (word == "--default-only") {
            access.environmentScope = EnvironmentAccessScope::defaultOnly();
        } else if (word == "--all") {
            access.includeAll = true;
        } else if (word == "--command") {
            const auto text = value();
            // A missing value and an unknown name both end as none here and share one message.
            const auto command = text ? capabilityCommandFromRawValue(*text) : std::nullopt;
            if (!command) {
                return commandLineUsage("--command needs one of exec, load, read, get, inject, ssh or list.");
            }
            access.command = *command;
        } else if (word.starts_with("-")) {
            return commandLineUsage("Unknown option \"" + word + "\".");
        } else if (!action) {
            // Only the first plain word is the action; later ones are its arguments and are
            // counted after the loop.
            action = word;
        } else {
            positional.push_back(word);
        }
    }
    // Stands before the checks for missing words, so "access --help" needs no action. It also
    // stands after the loop, so an option that cannot be read is reported even when --help is
    // given.
    if (invocation.help) {
        return access;
    }
    if (!action) {
        return commandLineUsage("\"access\" needs create, list, revoke or validate.");
    }
    // An unknown action counts as one that takes nothing. "access foo" therefore passes here and
    // reaches the message that lists the four actions, while "access foo bar" is told that it
    // takes no argument.
    const std::size_t expected = *action == "create" || *action == "revoke" ? 1 : 0;
    if (positional.size() != expected) {
        return commandLineUsage("\"access " + *action + "\" takes " +
                                (expected ? "one argument." : "no argument."));
    }
    if (*action == "create") {
        access.action = AccessAction::create;
        access.name = positional[0];
        // --allow has no default: a credential is refused rather than given commands nobody named.
        if (!allowGiven) {
            return commandLineUsage(
                "\"access create\" needs --allow with the commands the credential may run.");
        }
    } else if (*action == "list") {
        access.action = AccessAction::list;
    } else if (*action == "revoke") {
        access.action = AccessAction::revoke;
        // Only the form is checked here, so a mistyped ID is refused before anything is sent.
        // Whether a credential with that ID exists is not known at this point.
        access.credentialID = platform::Uuid::parse(positional[0]);
        if (!access.credentialID) {
            return commandLineUsage("\"" + positional[0] + "\" is not a credential ID.");
        }
    } else if (*action == "validate") {
        access.action = AccessAction::validate;
    } else {
        return commandLineUsage("Unknown access command \"" + *action +
                                "\": use create, list, revoke or validate.");
    }
    return access;
}

// A vault item's kind, in any spelling `list` takes; none for OTP accounts
// and other words.
std::optional<ItemKind> kindNamed(std::string_view name) {
    // Two steps, because listKindNamed also knows "otp". That kind has no vault item type, so the
    // second step turns it into none, the same answer as for an unknown word.
    const auto named = listKindNamed(name);
    return named ? vaultItemTypeOf(*named) : std::nullopt;
}

// The words after add, edit, convert or delete.
std::variant<WriteArguments, UsageError> parseWrite(Verb verb, const std::vector<std::string>& words,
                                                    Invocation& invocation) {
    const std::string verbText(verbName(verb));
    WriteArguments write;
    std::vector<std::string> positional;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word == "--help" || word == "-h") {
            invocation.help = true;
        } else if (word == "--format" || word == "--folder") {
            if (word == "--folder") {
                if (index + 1 == words.size()) {
                    return commandLineUsage("--folder needs a vault folder path.");
                }
                write.folder = words[++index];
            } else {
                auto format =
                    formatValue(index + 1 < words.size() ? std::optional<std::string_view>(words[++index])
                                                         : std::nullopt);
                if (auto* error = std::get_if<UsageError>(&format)) {
                    return std::move(*error);
                }
                invocation.format = std::get<OutputFormat>(format);
            }
        } else if (word.starts_with("-")) {
            return commandLineUsage("Unknown option \"" + word + "\".");
        } else {
            positional.push_back(word);
        }
    }
    if (invocation.help) {
        return write;
    }
    // "delete --folder Work" is the one form with neither a kind nor a name, so it returns without
    // setting either. It has to come before the count below, which would refuse it.
    if (verb == Verb::deleteItem && positional.empty() && write.folder) {
        return write;
    }
    if (verb == Verb::convert && write.folder) {
        return commandLineUsage("\"convert\" takes no --folder.");
    }
    // Exactly two, so a name with spaces must be quoted in the shell: "add password Build Server"
    // arrives as three words and is refused.
    if (positional.size() != 2) {
        return commandLineUsage("\"" + verbText + "\" needs a kind and a name, such as \"quorvel " +
                                verbText + " password db\".");
    }
    write.kind = kindNamed(positional[0]);
    // These two words get their own message because OTP accounts can be read and listed. Calling
    // the kind unknown would contradict what get and list accept.
    if (!write.kind && (positional[0] == "otp" || positional[0] == "totp")) {
        return commandLineUsage(
            "OTP accounts are not written with quorvel: add one in the Quorvel app (Codes, then "
            "New Account), which reads its QR code or otpauth:// link. quorvel get otp <name> reads "
            "its code.");
    }
    if (!write.kind) {
        return commandLineUsage("Unknown kind \"" + positional[0] +
                                "\": use password, api-key, certificate, note or ssh-key.");
    }
    if (verb == Verb::convert && write.kind != ItemKind::password) {
        return commandLineUsage(
            "Only a password converts, into an API key: \"quorvel convert password <name>\".");
    }
    // The form with a folder alone has returned above, so a folder that is still set here came
    // with a kind and a name.
    if (verb == Verb::deleteItem && write.folder) {
        return commandLineUsage("\"delete\" deletes an item or, with --folder alone, a folder: not both.");
    }
    write.name = positional[1];
    return write;
}

// The words after "get" or "load"; `format` and `help` are the
// invocation's.
std::variant<ReadArguments, UsageError>
parseRead(std::string_view verb, const std::vector<std::string>& words, Invocation& invocation) {
    ReadArguments read;
    std::vector<std::string> positional;
    for (std::size_t index = 0; index < words.size(); ++index) {
        auto shared =
            sharedOption(words, index, invocation, [&](const std::string& folder) { read.folder = folder; });
        if (auto* error = std::get_if<UsageError>(&shared)) {
            return std::move(*error);
        }
        if (std::get<bool>(shared)) {
            continue;
        }
        // sharedOption answered false and so did not move index: this is the word it looked at.
        const std::string& word = words[index];
        if (word == "--copy") {
            read.copy = true;
        } else if (word == "--all-machines") {
            read.allMachines = true;
        } else if (word == "--chrome-native-host") {
            read.chromeNativeHost = true;
        } else if (word == "--site" || word == "--extension-origin") {
            // Both options take the next word as it is. word goes on naming the option while index
            // moves to the value, so the right field is picked below.
            if (index + 1 >= words.size()) {
                return commandLineUsage("\"" + word + "\" needs a value.");
            }
            (word == "--site" ? read.browserSite : read.browserExtensionOrigin) = words[++index];
        } else if (word == "--") {
            // Everything after it is a name, even when it starts with "-".
            positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                              words.end());
            // The rest has been taken in one go. Going on with the loop would add the same words
            // again or read them as options, whereas "get password -- --copy" is meant to ask for
            // an item called --copy.
            break;
        } else if (word.starts_with("-")) {
            return commandLineUsage("Unknown option \"" + word + "\".");
        } else {
            positional.push_back(word);
        }
    }
    if (invocation.help) {
        return read;
    }
    const std::string command(verb);
    // load of a folder: every item of the kind there, with no name.
    const bool folderLoad = verb == "load" && positional.size() == 1 && read.folder;
    // "load password --folder Work" has one plain word and passes as a folder load; the same words
    // after get are refused. "load password db --folder Work" has two and is an ordinary read of
    // db in that folder.
    if (positional.size() != 2 && !folderLoad) {
        return commandLineUsage("\"" + command + "\" needs a kind and a name, such as: quorvel " + command +
                                " password GitHub" +
                                (verb == "load" ? ", or a kind and --folder with the folder to load." : "."));
    }
    const auto type = readTypeOfKind(positional[0]);
    if (!type) {
        return commandLineUsage("Unknown kind \"" + positional[0] +
                                "\": use otp, password, api-key, certificate, note or ssh-key.");
    }
    read.type = *type;
    if (folderLoad) {
        // Asked only in the folder form: by name, load still reads an OTP code or an SSH key.
        if (read.type == BridgeRequestType::getOTP || read.type == BridgeRequestType::getSSH) {
            return commandLineUsage("load --folder reads passwords, API keys, certificates and notes.");
        }
        if (read.copy || read.chromeNativeHost) {
            return commandLineUsage("load --folder prints its items' lines: it takes no --copy.");
        }
        return read;
    }
    read.name = positional[1];
    const bool forBrowser = read.browserSite || read.browserExtensionOrigin;
    // Using any one of the three browser options brings in all the conditions: the
    // --chrome-native-host flag itself, get, JSON output, no --copy, and a password or an OTP
    // account. So --site without the flag fails, and so does the flag with table output. The
    // format comes from the invocation, so a --format json written before "get" counts as well.
    if ((read.chromeNativeHost || forBrowser) &&
        (!read.chromeNativeHost || verb != "get" || invocation.format != OutputFormat::json || read.copy ||
         (read.type != BridgeRequestType::getPassword && read.type != BridgeRequestType::getOTP))) {
        return commandLineUsage(
            "--chrome-native-host is for the browser's native host: quorvel get password|otp <id> "
            "--format json [--site <host>] [--extension-origin <origin>] --chrome-native-host.");
    }
    return read;
}

// The words after "list"; `format` and `help` are the invocation's.
std::variant<ListArguments, UsageError> parseList(const std::vector<std::string>& words,
                                                  Invocation& invocation) {
    // Nothing is required here, so unlike the other parsers this one needs no early return for
    // help. Without a kind, list.kind stays unset, which stands for all kinds.
    ListArguments list;
    for (std::size_t index = 0; index < words.size(); ++index) {
        auto shared =
            sharedOption(words, index, invocation, [&](const std::string& folder) { list.folder = folder; });
        if (auto* error = std::get_if<UsageError>(&shared)) {
            return std::move(*error);
        }
        if (std::get<bool>(shared)) {
            continue;
        }
        const std::string& word = words[index];
        if (word == "--all-machines") {
            list.allMachines = true;
        } else if (word.starts_with("-")) {
            return commandLineUsage("Unknown option \"" + word + "\".");
        } else if (list.kind) {
            // The kind is already set, so this is a second plain word. It is refused rather than
            // allowed to replace the first.
            return commandLineUsage("\"list\" takes one kind, not \"" + word + "\" too.");
        } else {
            list.kind = listKindNamed(word);
            if (!list.kind) {
                return commandLineUsage("Unknown kind \"" + word +
                                        "\": use otp, passwords, api-keys, certificates, notes or ssh-keys.");
            }
        }
    }
    return list;
}

// The words after "export"; `format` and `help` are the invocation's.
std::variant<ExportArguments, UsageError> parseExport(const std::vector<std::string>& words,
                                                      Invocation& invocation) {
    ExportArguments exported;
    std::optional<std::string> kind;
    for (std::size_t index = 0; index < words.size(); ++index) {
        // Not sharedOption, because export takes no --folder: that word falls through to the
        // unknown-option error below.
        auto common = helpOrFormatOption(words, index, invocation);
        if (auto* error = std::get_if<UsageError>(&common)) {
            return std::move(*error);
        }
        if (std::get<bool>(common)) {
            continue;
        }
        const std::string& word = words[index];
        if (word == "--output" || word == "-o") {
            // An empty path is refused like a missing one, so --output "$FILE" with FILE unset
            // does not pass for a path.
            if (index + 1 == words.size() || words[index + 1].empty()) {
                return commandLineUsage("--output needs the path of the file to write.");
            }
            exported.output = words[++index];
        } else if (word == "--encrypt") {
            exported.encrypt = true;
        } else if (word.starts_with("-")) {
            return commandLineUsage("Unknown option \"" + word + "\".");
        } else if (kind) {
            return commandLineUsage("\"export\" takes one kind, not \"" + word + "\" too.");
        } else {
            kind = word;
        }
    }
    if (invocation.help) {
        return exported;
    }
    // Comparing the optional itself covers two cases, since an empty optional is unequal to "otp"
    // just as another word is. The message below then tells the two apart.
    if (kind != "otp") {
        return commandLineUsage(
            kind ? "Unknown kind \"" + *kind + "\" for export: only otp accounts are exported."
                 : "\"export\" needs a kind: quorvel export otp [--output <file>] [--encrypt].");
    }
    return exported;
}

} // namespace

// Goes from the word to a list kind, from there to a vault item type, and then to the request that
// reads it. parseRead takes its read type from here.
std::optional<BridgeRequestType> readTypeOfKind(std::string_view kind) {
    const auto named = listKindNamed(kind);
    if (!named) {
        return std::nullopt;
    }
    const auto type = vaultItemTypeOf(*named);
    // The word was known, so having no vault item type does not mean failure: it means OTP
    // accounts, which are read by a request of their own.
    if (!type) {
        return BridgeRequestType::getOTP;
    }
    // The kind's row holds its read request by name, so the name still has to be turned into the
    // request type.
    return bridgeRequestTypeNamed(vaultItemKind(*type).readRequest);
}

// "otp" is tested by hand because OTP accounts are not a vault item type. The other words come
// from vaultItemKinds, which the exec references are read from too, so a kind's spellings are kept
// in one place.
std::optional<ListKind> listKindNamed(std::string_view word) {
    if (word == "otp") {
        return ListKind::otp;
    }
    for (const auto& kind : vaultItemKinds) {
        if (kind.isCommandWord(word)) {
            return listKindOf(kind.type);
        }
    }
    return std::nullopt;
}

// Goes the other way from verbNamed, and also knows the two-word names under "audit" and
// "workspace". The views point at string literals, so they stay valid for the whole run. The
// switch has no default, which lets a compiler warn when a new Verb has no name here.
std::string_view verbName(Verb verb) noexcept {
    switch (verb) {
    case Verb::ping:
        return "ping";
    case Verb::status:
        return "status";
    case Verb::unlock:
        return "unlock";
    case Verb::lock:
        return "lock";
    case Verb::auditVerify:
        return "audit verify";
    case Verb::access:
        return "access";
    case Verb::add:
        return "add";
    case Verb::edit:
        return "edit";
    case Verb::convert:
        return "convert";
    case Verb::deleteItem:
        return "delete";
    case Verb::get:
        return "get";
    case Verb::load:
        return "load";
    case Verb::list:
        return "list";
    case Verb::request:
        return "request";
    case Verb::exec:
        return "exec";
    case Verb::chromeAutofill:
        return "chrome-autofill";
    case Verb::workspaceGuard:
        return "workspace guard";
    case Verb::workspace:
        return "workspace";
    case Verb::exportAccounts:
        return "export";
    }
    // Reached only by a value that is none of the enumerators; the function still has to return
    // something.
    return "ping";
}

namespace {

// SSH keys sign through the agent: their secret never goes into an
// environment.
constexpr VaultItemType notReadIntoEnvironment = VaultItemType::sshKey;

// The kind a bare word names, as the app's generated commands write it
// before an item's name ("password 'Build Server'") or before --folder; SSH
// keys are no kind exec reads.
const VaultItemKind* bareKindNamed(std::string_view word) {
    // The loop has to bind by reference. The address returned is that of the row in the table,
    // which parseExec keeps across turns of its loop; the address of a copy would dangle once this
    // function returns.
    for (const auto& kind : vaultItemKinds) {
        if (kind.type != notReadIntoEnvironment &&
            (std::ranges::find(kind.commandWords, word) != kind.commandWords.end() ||
             std::ranges::find(kind.commandPluralWords, word) != kind.commandPluralWords.end())) {
            return &kind;
        }
    }
    return nullptr;
}

// The words after "exec": options and references, then "--" and the
// command, whose own words are never read as the tool's.
std::variant<ExecArguments, UsageError> parseExec(const std::vector<std::string>& words,
                                                  Invocation& invocation) {
    ExecArguments exec;
    std::optional<std::string> folder;
    // A kind word whose item's name may follow.
    const VaultItemKind* bareKind = nullptr;
    // Declared outside the loop because its last value is needed. After "--" it is the place of
    // the command's first word; without any "--" it equals words.size(), so the command comes out
    // empty and is refused at the end.
    std::size_t index = 0;
    for (; index < words.size(); ++index) {
        const std::string_view word = words[index];
        if (word == "--") {
            ++index;
            break;
        }
        if (word == "--help" || word == "-h") {
            invocation.help = true;
        } else if (word == "--all-machines") {
            exec.allMachines = true;
        } else if (word == "--folder") {
            if (index + 1 == words.size()) {
                return commandLineUsage("--folder needs a vault folder path.");
            }
            // Only remembered for now. It is applied after the loop, so --folder may stand before
            // or after the references it belongs to.
            folder = words[++index];
        } else if (word == "--environment" || word.starts_with("--environment=")) {
            std::string value;
            if (word == "--environment") {
                if (index + 1 == words.size()) {
                    return commandLineUsage("--environment needs a name.");
                }
                value = words[++index];
            } else {
                // Cuts off the option's name and its "=", so "--environment=staging" gives
                // staging.
                value = std::string(word.substr(std::string_view("--environment=").size()));
            }
            // One check for both spellings: --environment "" and "--environment=" end here alike.
            if (value.empty()) {
                return commandLineUsage("--environment needs a name.");
            }
            exec.environment = std::move(value);
        } else if (word.starts_with("-")) {
            return commandLineUsage("Unknown option \"" + std::string(word) + "\" for exec.");
        } else if (bareKind != nullptr) {
            // A pending kind takes the next plain word as its item's name without looking at what
            // it says, so this branch must stand before the ones below. In "exec password note"
            // the item is called note, though note is a kind word too. Options in between do not
            // disturb it: "exec password --folder Work db" also names db.
            exec.references.push_back(
                {std::string(bareKind->typeWord), std::string(word), std::nullopt, false});
            bareKind = nullptr;
        } else if (const auto* kind = bareKindNamed(word)) {
            // Adds no reference yet. Whether this means one item or a whole folder shows only with
            // the next plain word, or with the end of the references.
            bareKind = kind;
        } else {
            auto reference = parseExecReference(word);
            if (auto* message = std::get_if<std::string>(&reference)) {
                return commandLineUsage(std::move(*message));
            }
            auto& parsed = std::get<ParsedExecReference>(reference);
            if (parsed.variable) {
                exec.variables[exec.references.size()] = std::move(*parsed.variable);
            }
            exec.references.push_back(std::move(parsed.reference));
        }
    }
    exec.command.assign(words.begin() + static_cast<std::ptrdiff_t>(index), words.end());
    // Ends the parse before anything is found missing, so "exec --help" works without a reference
    // or a command.
    if (invocation.help) {
        return exec;
    }
    // A kind word was left without a name. With a folder it stands for every item of the kind
    // there, as in "exec password --folder Work -- make", so the reference gets an empty query. It
    // is marked folder-scoped from the start, which keeps the loop below from changing it.
    if (bareKind != nullptr) {
        if (!folder) {
            return commandLineUsage("exec " + std::string(bareKind->commandWords.front()) +
                                    " needs an item's name, or --folder with the folder whose items to use.");
        }
        exec.references.push_back({std::string(bareKind->typeWord), "", folder, true});
    }
    if (folder) {
        // The folder picks the item among those of its name; an ID names
        // one wherever it lies.
        for (auto& reference : exec.references) {
            if (!reference.isFolderScoped && !reference.folderPath &&
                !platform::Uuid::parse(reference.query)) {
                reference.folderPath = folder;
                reference.isFolderScoped = true;
            }
        }
    }
    if (exec.references.empty()) {
        return commandLineUsage("exec needs at least one reference, as in password:db.");
    }
    if (exec.command.empty()) {
        return commandLineUsage("exec needs a command after \"--\".");
    }
    return exec;
}

} // namespace

bool isVariableName(std::string_view name) {
    // Plain ASCII ranges, so the answer does not change with the locale and a byte of a non-ASCII
    // letter is never taken for a letter.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    // The first character is tested apart because digits are allowed only after it: "DB_1" passes,
    // "1DB" does not. The test for an empty name has to come first, since front() on an empty view
    // is undefined.
    return !name.empty() && letter(name.front()) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

namespace {

// The kind a quorvel:// reference names: one of the kind's own spellings,
// or "apikey", as the bridge's agent grants also read it.
const VaultItemKind* uriKindNamed(std::string_view word) {
    if (word == "apikey") {
        return &vaultItemKind(VaultItemType::apiKey);
    }
    for (const auto& kind : vaultItemKinds) {
        if (kind.type != notReadIntoEnvironment &&
            std::ranges::find(kind.commandWords, word) != kind.commandWords.end()) {
            return &kind;
        }
    }
    return nullptr;
}

// The field beside the secret a reference can name: a login's username.
std::string_view uriUsernameField(const VaultItemKind& kind) {
    // The empty view says that the kind has no such field. parseURIReference tests for it before
    // it compares.
    return kind.type == VaultItemType::password ? std::string_view("username") : std::string_view();
}

constexpr std::string_view uriScheme = "quorvel://";

// Needs text to start with uriScheme, which parseExecReference has tested. It cuts the path at
// "/", reads kind, item and field from the pieces, and then looks for a folder in the query. A
// string in the answer is the text of an error. The variable, if one was written, has already been
// taken off the front and is passed in.
std::variant<ParsedExecReference, std::string> parseURIReference(std::string_view text,
                                                                 std::optional<std::string> variable) {
    // Keeps the whole reference for the error messages, while the views below each hold just a
    // piece of it.
    const std::string shown(text);
    std::string_view rest = text.substr(uriScheme.size());
    // The path ends at the query or the fragment. With neither, find_first_of gives npos and
    // substr keeps everything.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::vector<std::string_view> parts;
    // The bound is <= so that even an empty path gives one empty part, which keeps parts.front()
    // below valid. "api-key/Stripe/key" is 18 characters long: start runs through 0, 8 and 15, and
    // then 19 ends the loop. A trailing "/" adds an empty last part.
    for (std::size_t start = 0; start <= rest.size();) {
        const auto end = std::min(rest.find('/', start), rest.size());
        parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    const auto* kind = uriKindNamed(parts.front());
    if (kind == nullptr) {
        return "\"" + shown +
               "\" names no item kind quorvel exec reads: use quorvel://password/, quorvel://api-key/, "
               "quorvel://cert/ or quorvel://note/.";
    }
    // Kind and item are required and the field is optional, so there are two or three parts.
    if (parts.size() < 2 || parts.size() > 3 || parts[1].empty()) {
        return "\"" + shown +
               "\" is no reference: a quorvel:// reference names its item by name or ID, as in "
               "quorvel://api-key/<name>/key?folder=<folder>.";
    }
    // An ID is kept as written; a name is decoded. That happens only now, after the cut at "/", so
    // a "%2F" in a name becomes a slash of the name instead of splitting it.
    const bool byID = platform::Uuid::parse(parts[1]).has_value();
    const auto name =
        byID ? std::optional<std::string>(std::string(parts[1])) : platform::percentDecode(parts[1]);
    if (!name || name->empty()) {
        return "\"" + shown + "\" is no reference: its item's name is not percent-encoded text.";
    }
    // The folder an item of that name is found in; an ID needs none.
    std::optional<std::string> folder;
    if (const auto question = text.find('?'); question != std::string_view::npos && !byID) {
        std::string_view query = text.substr(question + 1);
        query = query.substr(0, query.find('#'));
        // Walks the query's pairs as the loop above walks the path, with "&" between them. Pairs
        // other than the folder are passed over without an error.
        for (std::size_t start = 0; start <= query.size();) {
            const auto end = std::min(query.find('&', start), query.size());
            const auto pair = query.substr(start, end - start);
            if (pair.starts_with("folder=")) {
                // "folder=" is seven characters, so "folder=Workspaces%2Fshop" gives
                // Workspaces/shop. The search stops at the first folder, and a second one is not
                // looked at.
                folder = platform::percentDecode(pair.substr(7));
                if (!folder) {
                    return "\"" + shown + "\" is no reference: its folder is not percent-encoded text.";
                }
                break;
            }
            start = end + 1;
        }
    }
    bool username = false;
    const auto secretField = kind->secretKey;
    const auto usernameField = uriUsernameField(*kind);
    // Leaving out the field and naming the kind's secret field mean the same thing, so only
    // another third part needs a closer look.
    if (parts.size() == 3 && parts[2] != secretField) {
        // The test for an empty username field has to be there: for a kind without one, a
        // reference that ends in "/" has an empty third part, which would otherwise equal it and
        // be taken for a username.
        if (usernameField.empty() || parts[2] != usernameField) {
            return "\"" + shown + "\" names a field quorvel exec does not read: use /" +
                   std::string(secretField) +
                   (usernameField.empty() ? std::string() : " or /" + std::string(usernameField)) + ".";
        }
        username = true;
    }
    // A secret can go on without a variable, which is left unset in the answer. A username cannot,
    // so the person has to name one.
    if (username && !variable) {
        return "Name the variable the username goes into, as in DB_USER=" + shown + ".";
    }
    // "?folder=" with nothing after it counts as no folder. The reference then stays open to the
    // --folder option, which parseExec applies at the end.
    const bool inFolder = folder && !folder->empty();
    ParsedExecReference parsed{
        {std::string(kind->typeWord), *name, inFolder ? folder : std::nullopt, inFolder}, std::nullopt};
    // A username without a variable has been refused above, so whenever this runs the variable is
    // set. For a plain secret without one, parsed.variable stays empty and parseExec stores no
    // entry for it.
    if (variable || username) {
        parsed.variable = ExecVariable{std::move(variable), username};
    }
    return parsed;
}

} // namespace

std::variant<ParsedExecReference, std::string> parseExecReference(std::string_view text) {
    std::optional<std::string> variable;
    // An "=" belongs to a variable only when what stands before it is a variable name and no ":"
    // comes earlier. "DB=password:db" splits into DB and password:db. "password:a=b" stays whole,
    // because "password:a" is no variable name, and its "=" is part of the item's name.
    if (const auto equals = text.find('=');
        equals != std::string_view::npos && isVariableName(text.substr(0, equals)) &&
        text.substr(0, text.find(':')).find('=') != std::string_view::npos) {
        variable = std::string(text.substr(0, equals));
        text.remove_prefix(equals + 1);
    }
    // Has to come before the cut at the colon, which would otherwise take "quorvel" for the kind
    // and "//..." for the item.
    if (text.starts_with(uriScheme)) {
        return parseURIReference(text, std::move(variable));
    }
    const auto colon = text.find(':');
    const auto hint = "\"" + std::string(text) +
                      "\" is no reference: use <kind>:<name or ID> or <kinds>:<folder>, as in password:db or "
                      "api-keys:Work.";
    // The cut is at the first colon, so a name may hold more of them: "note:a:b" is the note
    // called a:b. Nothing after that colon, as in "password:", is no reference.
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        return hint;
    }
    const auto word = text.substr(0, colon);
    const auto value = std::string(text.substr(colon + 1));
    const auto named = [&]() -> std::optional<ExecVariable> {
        return variable ? std::optional(ExecVariable{variable, false}) : std::nullopt;
    };
    for (const auto& kind : vaultItemKinds) {
        // SSH keys are skipped, so their words match nothing here and end in the same hint as an
        // unknown kind.
        if (kind.type == notReadIntoEnvironment) {
            continue;
        }
        const auto spelled = [&](std::span<const std::string_view> words) {
            return std::ranges::find(words, word) != words.end();
        };
        // "cert" is read as the bridge reads it: as the kind's type word.
        if (spelled(kind.commandWords)) {
            return ParsedExecReference{{std::string(kind.typeWord), value, std::nullopt, false}, named()};
        }
        // A plural word makes the value a folder instead of a name: "api-keys:Work" has an empty
        // query and Work as its folder. It can stand for several items, so a single variable in
        // front of it is refused.
        if (spelled(kind.commandPluralWords)) {
            if (variable) {
                return "A folder's items each go into their own variable: drop \"" + *variable + "=\".";
            }
            return ParsedExecReference{{std::string(kind.typeWord), "", value, true}, std::nullopt};
        }
    }
    return hint;
}

namespace {

// The words after "workspace": of its commands, the tool runs the guard's.
std::variant<Invocation, UsageError> parseWorkspace(const std::vector<std::string>& words,
                                                    Invocation invocation) {
    // An option where the command should be is treated like no command at all. The test for empty
    // words comes first, because front() needs at least one.
    if (words.empty() || words.front().starts_with("-")) {
        // Help may have been asked for before the word "workspace", in which case the invocation
        // already says so, or right after it.
        if (invocation.help || (!words.empty() && (words.front() == "--help" || words.front() == "-h"))) {
            // The group's help names every workspace command, the guard's included.
            invocation.verb = Verb::workspace;
            invocation.help = true;
            return invocation;
        }
        return commandLineUsage(
            "\"workspace\" needs a command: init, update, status, run, sync, reset, env or guard.");
    }
    if (words.front() != "guard") {
        invocation.verb = Verb::workspace;
        // Help on any workspace command, env's included; the words after
        // "--" are the run's command and its own options.
        if (std::any_of(words.begin(), std::find(words.begin(), words.end(), "--"),
                        [](const std::string& word) { return word == "--help" || word == "-h"; })) {
            invocation.help = true;
            return invocation;
        }
        // Parsed for its error alone: what it read is dropped, and the words are stored below as
        // they were typed.
        auto command = parseWorkspaceCommand(words);
        if (auto* error = std::get_if<UsageError>(&command)) {
            return std::move(*error);
        }
        invocation.workspaceWords = words;
        return invocation;
    }
    invocation.verb = Verb::workspaceGuard;
    // Starts at 1 because words[0] is "guard" itself.
    for (std::size_t index = 1; index < words.size(); ++index) {
        if (words[index] == "--print-env") {
            invocation.printGuardEnvironment = true;
        } else if (words[index] == "--help" || words[index] == "-h") {
            invocation.help = true;
        } else {
            return commandLineUsage("Unknown option \"" + words[index] + "\" for workspace guard.");
        }
    }
    // "workspace guard" on its own does nothing by default, so without --print-env and without a
    // request for help it is an error.
    if (!invocation.printGuardEnvironment && !invocation.help) {
        return commandLineUsage("workspace guard needs --print-env.");
    }
    return invocation;
}

// "--format" and its value, or "--format=" with it, from `index` on.
std::optional<UsageError> parseFormatOption(const std::vector<std::string>& arguments, std::size_t& index,
                                            Invocation& invocation) {
    // The caller has matched one of the two spellings. Whatever is not exactly "--format"
    // therefore starts with "--format=" and can be cut by that length; "--format=json" gives json.
    const std::string_view argument = arguments[index];
    std::optional<std::string_view> value;
    if (argument != "--format") {
        value = argument.substr(std::string_view("--format=").size());
    } else if (index + 1 < arguments.size()) {
        // Moves index onto the value, so the caller's loop does not read it as the command.
        value = arguments[++index];
    }
    auto format = formatValue(value);
    if (auto* error = std::get_if<UsageError>(&format)) {
        return std::move(*error);
    }
    invocation.format = std::get<OutputFormat>(format);
    return std::nullopt;
}

// The words after "request": checked here, and the help given for them
// when they ask for it.
std::variant<Invocation, UsageError> parseRequestWords(const std::vector<std::string>& arguments,
                                                       std::size_t index, Invocation invocation) {
    std::error_code error;
    // Does not throw. When the working folder cannot be told, parseRequest gets an empty string
    // for it.
    const auto here = std::filesystem::current_path(error);
    // index is the place of "request", so the words handed over start one later.
    auto request = parseRequest({arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments.end()},
                                error ? std::string() : here.string());
    // Words that cannot be read are forgiven when --help or -h stands anywhere on the command
    // line: the answer is then the help and not the error.
    if (auto* failed = std::get_if<UsageError>(&request)) {
        if (std::find(arguments.begin(), arguments.end(), "--help") == arguments.end() &&
            std::find(arguments.begin(), arguments.end(), "-h") == arguments.end()) {
            return std::move(*failed);
        }
        invocation.help = true;
        return invocation;
    }
    // Its arguments are read again where it runs
    // (requestArguments); the tool's options among them count.
    for (std::size_t later = index + 1; later < arguments.size(); ++later) {
        // Looks only for the format and passes over the other words. Both spellings are read, and
        // of several formats the last one is kept.
        std::string_view value = arguments[later];
        if (value == "--format" && later + 1 < arguments.size()) {
            // Steps over the value too, so that it is not looked at again as a word of its own.
            value = arguments[++later];
        } else if (value.starts_with("--format=")) {
            value.remove_prefix(std::string_view("--format=").size());
        } else {
            continue;
        }
        const auto format = formatNamed(value);
        if (!format) {
            return commandLineUsage("Unknown output format \"" + std::string(value) +
                                    "\": use table or json.");
        }
        invocation.format = *format;
    }
    return invocation;
}

// The words after a command that reads its own; none for a command that
// does not.
std::optional<std::variant<Invocation, UsageError>>
parseOwnWords(std::string_view argument, const std::vector<std::string>& words, Invocation& invocation) {
    // Called only once the verb is set, which the dereference relies on. Each parser writes help
    // and format into the same invocation, then its arguments are stored there, and the answer is
    // a copy of the whole. So an option given before the command, as in "--format json list", is
    // still in what comes back.
    if (*invocation.verb == Verb::access) {
        auto access = parseAccess(words, invocation);
        if (auto* error = std::get_if<UsageError>(&access)) {
            return std::move(*error);
        }
        invocation.access = std::get<AccessArguments>(std::move(access));
        return invocation;
    }
    if (*invocation.verb == Verb::exec) {
        auto exec = parseExec(words, invocation);
        if (auto* error = std::get_if<UsageError>(&exec)) {
            return std::move(*error);
        }
        invocation.exec = std::get<ExecArguments>(std::move(exec));
        return invocation;
    }
    if (*invocation.verb == Verb::chromeAutofill) {
        auto autofill = parseChromeAutofill(words, invocation);
        if (auto* error = std::get_if<UsageError>(&autofill)) {
            return std::move(*error);
        }
        invocation.chromeAutofill = std::get<ChromeAutofillArguments>(std::move(autofill));
        return invocation;
    }
    if (*invocation.verb == Verb::exportAccounts) {
        auto exported = parseExport(words, invocation);
        if (auto* error = std::get_if<UsageError>(&exported)) {
            return std::move(*error);
        }
        invocation.exportAccounts = std::get<ExportArguments>(std::move(exported));
        return invocation;
    }
    if (*invocation.verb == Verb::list) {
        auto list = parseList(words, invocation);
        if (auto* error = std::get_if<UsageError>(&list)) {
            return std::move(*error);
        }
        invocation.list = std::get<ListArguments>(std::move(list));
        return invocation;
    }
    if (*invocation.verb == Verb::get || *invocation.verb == Verb::load) {
        // Passes the word that was typed, because get and load share this parser and it allows the
        // folder form for load alone.
        auto read = parseRead(argument, words, invocation);
        if (auto* error = std::get_if<UsageError>(&read)) {
            return std::move(*error);
        }
        invocation.read = std::get<ReadArguments>(std::move(read));
        return invocation;
    }
    if (*invocation.verb == Verb::add || *invocation.verb == Verb::edit ||
        *invocation.verb == Verb::convert || *invocation.verb == Verb::deleteItem) {
        // The four commands share one arguments struct. The verb goes along because the rules
        // differ: convert takes no folder, and delete can do with nothing else.
        auto write = parseWrite(*invocation.verb, words, invocation);
        if (auto* error = std::get_if<UsageError>(&write)) {
            return std::move(*error);
        }
        invocation.write = std::get<WriteArguments>(std::move(write));
        return invocation;
    }
    // Left over are ping, status, unlock and lock. None sends parseCommandLine on with its own
    // loop, which still takes the general options after them and refuses any further plain word.
    return std::nullopt;
}

} // namespace

// Goes through the words once. The order of the branches matters: options are read first, then the
// word that must follow "audit", then a command, and what is left is a word too many. Options
// given before the command stay in the invocation that is handed on to the command's parser.
std::variant<Invocation, UsageError> parseCommandLine(const std::vector<std::string>& arguments) {
    Invocation invocation;
    // "audit" names a group; its command follows.
    bool auditGroup = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        if (argument == "--help" || argument == "-h") {
            invocation.help = true;
        } else if (argument == "--version") {
            invocation.version = true;
        } else if (argument == "--format" || argument.starts_with("--format=")) {
            if (auto error = parseFormatOption(arguments, index, invocation)) {
                return std::move(*error);
            }
        } else if (argument.starts_with("-")) {
            return commandLineUsage("Unknown option \"" + std::string(argument) + "\".");
        } else if (auditGroup) {
            if (argument != "verify") {
                return commandLineUsage("Unknown audit command \"" + std::string(argument) +
                                        "\": use verify.");
            }
            // The group is complete. Left set, it would make the next word be read as an audit
            // command and the check after the loop fail.
            auditGroup = false;
            invocation.verb = Verb::auditVerify;
        } else if (!invocation.verb && argument == "audit") {
            // No verb is set yet: the next plain word decides, or the check after the loop when
            // none comes.
            auditGroup = true;
        } else if (!invocation.verb && argument == "workspace") {
            // Works on a copy of the invocation and gives it back changed, so a --format or --help
            // read earlier is kept.
            auto guard = parseWorkspace(
                {arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments.end()}, invocation);
            if (auto* error = std::get_if<UsageError>(&guard)) {
                return std::move(*error);
            }
            return std::get<Invocation>(std::move(guard));
        } else if (!invocation.verb) {
            invocation.verb = verbNamed(argument);
            // verbNamed's answer went straight into the invocation, so an unknown word leaves the
            // verb empty again.
            if (!invocation.verb) {
                return commandLineUsage("Unknown command \"" + std::string(argument) + "\".");
            }
            // Handled apart from parseOwnWords because it needs the full list of arguments, where
            // it looks for --help, and the place of "request" in it. The function returns here, so
            // the invocation can be moved.
            if (*invocation.verb == Verb::request) {
                return parseRequestWords(arguments, index, std::move(invocation));
            }
            if (auto parsed = parseOwnWords(
                    argument, {arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1, arguments.end()},
                    invocation)) {
                return std::move(*parsed);
            }
        } else {
            // Reached after a command that takes no words of its own, such as ping or audit
            // verify: "ping now" ends here.
            return commandLineUsage("\"" + std::string(verbName(*invocation.verb)) +
                                    "\" takes no argument \"" + std::string(argument) + "\".");
        }
    }
    // "audit --help" passes although no audit command was given. Its verb stays unset, for which
    // helpText has the overview.
    if (auditGroup && !invocation.help) {
        return commandLineUsage("\"audit\" needs a command: verify.");
    }
    // --help and --version can each stand alone; anything else needs a command.
    if (!invocation.verb && !invocation.help && !invocation.version) {
        return commandLineUsage("No command given.");
    }
    return invocation;
}

namespace {

// The tool's own help: every command in a line.
std::string overviewHelp() {
    // The list is written by hand. A command added to verbNamed shows up here only when it is
    // given its line.
    return "Usage: quorvel <command> [--format table|json]\n"
           "\n"
           "Commands:\n"
           "  ping          Check that the Quorvel bridge answers, and what it is\n"
           "  status        The bridge as it sees this terminal: its CLI session and pairing\n"
           "  unlock        Open a CLI session for this terminal, once you approve it\n"
           "  lock          End this terminal's CLI session and pairing\n"
           "  audit verify  Check that the audit log's hash chain is intact\n"
           "  export otp    Write every OTP account with its secret to an export file, once you approve\n"
           "  access        Create, list, revoke and validate automation access credentials\n"
           "  add           Add a vault item, its secret read from standard input or typed unseen\n"
           "  edit          Change a vault item: move it with --folder, or pipe in a new secret\n"
           "  convert       Turn a password into an API key\n"
           "  delete        Delete a vault item, or a vault folder with everything in it\n"
           "  get           Print a secret, or copy it to the clipboard, once you approve it\n"
           "  load          The same for scripts that load a secret\n"
           "  list          The OTP accounts and vault items, without their secrets\n"
           "  exec          Run a command with approved secrets in its environment\n"
           "  request       For coding agents: ask the person for secrets the vault lacks\n"
           "  chrome-autofill  For the browser's native host: the saved credentials that fit a page\n"
           "  workspace     A project's secrets: init, update, status, run -- <command>, env\n"
           "                list|use|clear|validate|add|remove, sync, reset, guard --print-env\n"
           "  mcp wrap      Route AI clients' MCP servers through the Quorvel stdio proxy\n"
           "  mcp start     Start Quorvel MCP Manager in the app (also mcp stop, status, restart)\n"
           "  init          The shell set-up a start-up file evaluates: quorvel init bash|zsh\n"
           "  completion    Tab completion for the shell: quorvel completion bash|zsh\n"
           "  agent init    Quorvel's block in a coding agent's own rule file (also agent remove)\n"
           "\n"
           "Options:\n"
           "  --format table|json   Aligned columns for people (the default), or one JSON document\n"
           "  --version             The version of this tool\n"
           "  --help                This help, or a command's with \"quorvel <command> --help\"\n"
           "\n"
           "The tool tells the bridge that a person sees it when its standard error is a\n"
           "terminal, so a secret piped into it at your terminal is still yours; when its\n"
           "errors go elsewhere, it is taken for a program such as a coding agent. The bridge\n"
           "also checks the programs that run it: a terminal application of this system, or a\n"
           "terminal paired with the Quorvel app.\n";
}

// The commands that ask the bridge about itself and this terminal.
std::string bridgeHelp(Verb verb) {
    // helpText sends the five verbs named below here. Any other gets an empty text from the
    // default.
    switch (verb) {
    case Verb::ping:
        return "Usage: quorvel ping [--format table|json]\n"
               "\n"
               "Asks the Quorvel bridge who it is: its security protocol version, the app version, where\n"
               "its command-line tool is installed, whether any CLI session is open, and whether CLI access\n"
               "is enabled.\n";
    case Verb::status:
        return "Usage: quorvel status [--format table|json]\n"
               "\n"
               "Asks the Quorvel bridge about this terminal: whether its CLI session is open and until "
               "when,\n"
               "and its terminal pairing, besides what ping reports.\n";
    case Verb::unlock:
        return "Usage: quorvel unlock [--format table|json]\n"
               "\n"
               "Asks you to approve a CLI session for this terminal; while it lasts, commands from this\n"
               "terminal need no further approval. Only a person's terminal can open one: a terminal\n"
               "application of this system, or a terminal paired with the Quorvel app. When the bridge\n"
               "asks for pairing, type the code the app shows.\n";
    case Verb::lock:
        return "Usage: quorvel lock [--format table|json]\n"
               "\n"
               "Ends this terminal's CLI session and its terminal pairing, and forgets the session's "
               "token.\n";
    case Verb::auditVerify:
        return "Usage: quorvel audit verify [--format table|json]\n"
               "\n"
               "Asks the Quorvel bridge whether its audit log is intact: every entry linked to the one\n"
               "before it and signed with the audit key. Exits with 1 when it is not.\n";
    default:
        return {};
    }
}

// The automation access credentials' commands.
std::string accessHelp() {
    // The commands listed for --allow are the ones parseAccess names in its own messages, so the
    // two texts have to be changed together.
    return "Usage: quorvel access create <name> --allow <commands> [--folder <path>]... [--ttl "
           "<seconds>]\n"
           "                             [--environment <name> | --default-only] [--max-uses <count>]\n"
           "       quorvel access list [--all]\n"
           "       quorvel access revoke <id>\n"
           "       quorvel access validate [--command <command>]\n"
           "\n"
           "Automation access credentials let an unattended job read secrets without asking you: give "
           "it\n"
           "the token as QUORVEL_ACCESS_CREDENTIAL. Creating and revoking ask for your approval in the "
           "app.\n"
           "\n"
           "  create     Issue a credential for this computer. --allow lists the commands it may run\n"
           "             (exec, load, read, get, inject, ssh, list; ssh only alone), --folder the vault\n"
           "             folders it may read (default: all), --ttl its lifetime (default 3600 seconds).\n"
           "             The token is printed once and stored nowhere: keep it now.\n"
           "  list       The active credentials; --all shows expired, revoked and used-up ones too.\n"
           "  revoke     End a credential at once.\n"
           "  validate   Check the token in QUORVEL_ACCESS_CREDENTIAL for a command (default read);\n"
           "             this counts one use.\n";
}

// The OTP accounts' export.
std::string exportHelp() {
    // otp stands fixed in the usage line because it is the one kind parseExport accepts.
    return "Usage: quorvel export otp [--output <file>] [--encrypt] [--format table|json]\n"
           "\n"
           "Writes every OTP account with its secret to one export file, which the Quorvel app\n"
           "imports (Settings > Data > Import). Asks for your approval in a panel on this computer's\n"
           "display, unless this terminal's CLI session is open. The file is made readable by you\n"
           "alone and never replaces one that exists; without --output it is the suggested name\n"
           "(keystead-backup-<date>.json) in the working folder.\n"
           "\n"
           "  --encrypt   Seal the file with a password, read from standard input or typed unseen\n"
           "              (twice) at the terminal; never give it as an argument. The file then ends\n"
           "              in .quorvel and the app asks for the password as it imports it.\n";
}

// The commands that change the vault.
std::string vaultChangeHelp(Verb verb) {
    // Like bridgeHelp, it holds several commands' texts and answers an empty one for a verb that
    // is not among them.
    switch (verb) {
    case Verb::add:
        return "Usage: quorvel add <kind> <name> [--folder <path>]\n"
               "\n"
               "Adds a password, api-key, certificate or note. Its secret (the certificate's PEM text, the\n"
               "note's content) is read from standard input, or typed at a prompt that does not show it;\n"
               "never give it as an argument. Asks for your approval in a panel on this computer's display.\n"
               "OTP accounts and SSH keys are added in the Quorvel app, not here.\n"
               "\n"
               "  printf %s \"$SECRET\" | quorvel add password db --folder Work\n"
               "\n"
               "Typed at your terminal, that is your request: the tool's standard error is the terminal.\n";
    case Verb::edit:
        return "Usage: quorvel edit <kind> <name> [--folder <path>]\n"
               "\n"
               "Changes the vault item the name picks: --folder moves it, and a secret piped into standard\n"
               "input replaces its secret. Asks for your approval in a panel on this computer's display.\n";
    case Verb::convert:
        return "Usage: quorvel convert password <name>\n"
               "\n"
               "Turns the password the name picks into an API key. Asks for your approval in a panel on\n"
               "this computer's display.\n";
    case Verb::deleteItem:
        return "Usage: quorvel delete <kind> <name>\n"
               "       quorvel delete --folder <path>\n"
               "\n"
               "Deletes the vault item the name picks, or a vault folder with every item in it and below "
               "it.\n"
               "Asks for your approval in a panel on this computer's display.\n";
    default:
        return {};
    }
}

// The commands that read one secret, or a folder's for a script.
std::string readHelp(Verb verb) {
    // get and load share this text, with the verb's own name in the usage line. Only load gets the
    // second usage line and the closing paragraph, since parseRead refuses a folder without a name
    // for get. The verb's name is made a std::string first, because a literal and a string_view
    // cannot be joined with "+".
    return "Usage: quorvel " + std::string(verbName(verb)) +
           " <kind> <name> [--folder <path>] [--copy] [--format table|json]\n" +
           (verb == Verb::load
                ? "       quorvel load <kind> --folder <path> [--all-machines] [--format table|json]\n"
                : "") +
           "\n"
           "Prints one secret: an OTP account's current code, or a password, API key, certificate,\n"
           "secure note or SSH private key. <kind> is otp, password, api-key, certificate (cert), note\n"
           "or ssh-key (ssh); <name> is the item's name or ID, or another text it is found by. The\n"
           "first read of a terminal asks for your approval in a panel on this computer's display,\n"
           "which opens a CLI session.\n"
           "\n"
           "  --copy     Put the secret on the clipboard, marked as a secret for clipboard managers,\n"
           "             instead of printing it\n"
           "  --folder   The vault folder the item is in, which picks it among items of one name\n"
           "  --format   table prints the secret alone; json prints the whole record\n" +
           (verb == Verb::load
                ? std::string(
                      "\n"
                      "With --folder and no name, load prints one export line per CLI-enabled item of\n"
                      "the kind in that folder and below it (export NAME='secret', named as exec names\n"
                      "them), for eval \"$(quorvel load password --folder Work)\"; json prints one\n"
                      "object by variable name. --all-machines adds items collected on other "
                      "computers.\n")
                : std::string());
}

// A command run with secrets in its environment.
std::string execHelp() {
    // The forms shown here are the ones parseExec and parseExecReference read, so a change to
    // either belongs in this text too.
    return "Usage: quorvel exec [--environment <name>] [<VARIABLE>=]<reference>... -- <command>...\n"
           "       quorvel exec <kind> <name> [--folder <path>] -- <command>...\n"
           "       quorvel exec <kind> --folder <path> [--all-machines] -- <command>...\n"
           "\n"
           "Runs the command with the secrets the references name in its environment: never on its\n"
           "command line, never written to disk. A reference is one of\n"
           "\n"
           "  <kind>:<name or ID>   one item; <kind> is password, api-key, certificate (cert) or note\n"
           "  <kinds>:<folder>      every CLI-enabled item of the kind in the vault folder and below\n"
           "                        it (\"/\" for the top level); <kinds> is passwords, api-keys,\n"
           "                        certificates (certs) or notes\n"
           "  quorvel://<kind>/<name or ID>[/<field>][?folder=<folder>]\n"
           "                        one item as quorvel request, workspace files and the app's copied\n"
           "                        paths write it; a login's /username field gives its username\n"
           "\n"
           "--folder picks, among the items of one name, the one in that folder (or below it); with a\n"
           "kind and no name, every item of the kind there, those collected on other computers too\n"
           "with --all-machines. A name that is several items is refused with their folders.\n"
           "Each secret goes into the variable written before \"=\", or else into one named after its\n"
           "item: upper-case letters, digits and \"_\" (password:db gives DB); of two items with the\n"
           "same variable the first is used.\n"
           "Typed at your terminal, the whole command is approved once in a panel on this computer's\n"
           "display and opens a CLI session. A coding agent is asked for once, in that panel, for what\n"
           "its grants do not cover yet; the grant then lasts the CLI session time. --environment\n"
           "limits the items to one environment.\n"
           "While the command runs, your other programs can read its environment, secrets included\n"
           "(as any process's of the same user): run only commands you trust with them. In a\n"
           "workspace, quorvel workspace run resolves the workspace's references for you.\n"
           "\n"
           "  quorvel exec password:db api-keys:Work -- ./deploy.sh\n"
           "  quorvel exec api-key 'Stripe' --folder 'Workspaces/shop' -- npm test\n"
           "  quorvel exec STRIPE_API_KEY='quorvel://api-key/Stripe/key?folder=Workspaces%2Fshop' -- npm "
           "test\n";
}

// A guarded shell's set-up.
std::string workspaceGuardHelp() {
    // --print-env is shown as required, because parseWorkspace refuses the guard without it.
    return "Usage: quorvel workspace guard --print-env\n"
           "\n"
           "Prints the export lines a guarded shell of the workspace in this folder evaluates, as a\n"
           "guarded terminal of the workspace does:\n"
           "\n"
           "  eval \"$(quorvel workspace guard --print-env)\"\n"
           "\n"
           "They mark the shell guarded, put the guard's shim folder in front of PATH, and give each\n"
           "variable that .quorvel/workspace.json binds its quorvel:// reference, never a secret;\n"
           "quorvel exec then reads the secrets a command needs, as in\n"
           "\n"
           "  quorvel exec DATABASE_URL=\"$DATABASE_URL\" -- ./migrate.sh\n";
}

// What the vault holds, without its secrets.
std::string listHelp() {
    // The default of all kinds is what parseList leaves when no kind is given.
    return "Usage: quorvel list [<kind>] [--folder <path>] [--all-machines] [--format table|json]\n"
           "\n"
           "Lists what the vault holds, never a secret: OTP accounts and passwords, API keys,\n"
           "certificates, notes and SSH keys, with whether each password and API key has its secret\n"
           "stored. The first list asks for your approval in a panel on this computer's display; a\n"
           "terminal's CLI session then lists without asking again.\n"
           "\n"
           "  <kind>          otp, passwords, api-keys, certificates, notes or ssh-keys (default: all)\n"
           "  --folder        Only items in this vault folder or below it\n"
           "  --all-machines  Also items collected on other computers\n";
}

} // namespace

// Without a verb the answer is the tool's overview. Commands that share one function pass their
// verb on, so that it can pick the text. As in verbName, the switch has no default, and a compiler
// can point out a Verb that has no help.
std::string helpText(std::optional<Verb> verb) {
    if (!verb) {
        return overviewHelp();
    }
    switch (*verb) {
    case Verb::ping:
    case Verb::status:
    case Verb::unlock:
    case Verb::lock:
    case Verb::auditVerify:
        return bridgeHelp(*verb);
    case Verb::exportAccounts:
        return exportHelp();
    case Verb::access:
        return accessHelp();
    case Verb::add:
    case Verb::edit:
    case Verb::convert:
    case Verb::deleteItem:
        return vaultChangeHelp(*verb);
    case Verb::get:
    case Verb::load:
        return readHelp(*verb);
    case Verb::request:
        return requestHelpText();
    case Verb::chromeAutofill:
        return chromeAutofillHelpText();
    case Verb::exec:
        return execHelp();
    case Verb::workspace:
        return workspaceCommandHelp();
    case Verb::workspaceGuard:
        return workspaceGuardHelp();
    case Verb::list:
        return listHelp();
    }
    // As at the end of verbName, only a value outside the enumerators gets here, and its help is
    // empty.
    return {};
}

} // namespace quorvel::cli
