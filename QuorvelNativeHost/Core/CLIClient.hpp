#pragma once

#include "QuorvelNativeHostCore/CLIErrors.hpp"
#include "QuorvelNativeHostCore/CLIRecords.hpp"
#include "QuorvelNativeHostCore/CodeIdentity.hpp"
#include "QuorvelNativeHostCore/NativeHostMessages.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The host's only road to the vault: the command-line tool, run with a
// fixed argument vector per question, its JSON read into the records the
// credential resolver works with.
namespace quorvel {

// Who a read is for, as the approval panel names it: the page's host the
// credential was matched for, and the extension the browser says connected.
// Shown to the person only; the bridge decides nothing on it.
struct BrowserAsker {
    std::optional<std::string> site;
    std::optional<std::string> extensionOrigin;

    friend bool operator==(const BrowserAsker&, const BrowserAsker&) = default;
};

// One call of the tool: its name, then one argument each, with no shell
// and no quoting.
struct CLICommand {
    std::vector<std::string> arguments;

    // quorvel chrome-autofill matches --host H [--url U] [--kind K] --chrome-native-host
    static CLICommand autofillMatchesJSON(const std::string& host,
                                          const std::optional<std::string>& currentURL,
                                          std::optional<NativeHostCredentialKind> kind);
    // quorvel get password ID --format json [--site S] [--extension-origin O] --chrome-native-host
    static CLICommand getChromePasswordJSON(const Uuid& id, const BrowserAsker& asker = {});
    // quorvel get otp ID --format json [--site S] [--extension-origin O] --chrome-native-host
    static CLICommand getChromeOTPJSON(const Uuid& id, const BrowserAsker& asker = {});

    friend bool operator==(const CLICommand&, const CLICommand&) = default;
};

class CLIClient {
public:
    // The tool's standard output for a command; throws CLIClientError or
    // CLIToolFailure.
    using Runner = std::function<SecretText(const CLICommand&)>;

    // Over processRunner.
    CLIClient();
    // `extensionOrigin`: the origin the browser named when it started the
    // host, passed on with every read for the approval panel.
    explicit CLIClient(Runner runner, std::optional<std::string> extensionOrigin = std::nullopt);

    // Each throws CLIClientError (emptyOutput among them) or CLIToolFailure
    // (an answer that is not the record expected).
    std::vector<CLIAutofillMatch> autofillMatches(const std::string& host,
                                                  const std::optional<std::string>& currentURL,
                                                  std::optional<NativeHostCredentialKind> kind) const;
    // `site`: the page's host the credential was matched for.
    CLIGetPasswordResult getPassword(const Uuid& id, const std::optional<std::string>& site = {}) const;
    CLIGetOTPResult getOTP(const Uuid& id, const std::optional<std::string>& site = {}) const;

    // Runs the trusted tool of the running host's install, looked up afresh
    // for every command.
    static SecretText processRunner(const CLICommand& command);
    // The same for the host of `installation` with the home folder `home`.
    // Test hook: a test runs the tool of an install it made.
    static Runner processRunnerFor(HostInstallation installation, std::optional<std::filesystem::path> home);

private:
    // The runner's output, held to be non-empty; then as parsed JSON.
    SecretText answerText(const CLICommand& command) const;
    Json answer(const CLICommand& command) const;

    Runner runner_;
    std::optional<std::string> extensionOrigin_;
};

} // namespace quorvel
