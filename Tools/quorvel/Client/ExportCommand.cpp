#include "QuorvelCLI/ExportCommand.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWire/Records/AccountExportPayloads.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/SecretBytes/SecretBytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cli {

namespace {

using platform::SecretBytes;
using Call = BridgeClientCall<BridgeRequestType::exportAccounts>;

// What was read up to its first line break: a password piped in is one
// line, as it is typed into the app's field on import; anything after it (a
// second copy for a confirmation no pipe is asked for) is no part of it.
SecretBytes firstLine(const SecretBytes& secret) {
    const auto bytes = secret.span();
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t('\n'));
    auto line = bytes.first(static_cast<std::size_t>(end - bytes.begin()));
    if (!line.empty() && line.back() == '\r') {
        line = line.first(line.size() - 1);
    }
    return SecretBytes(line);
}

// The password to seal the export with, or none after saying why.
std::optional<SecretBytes> exportPassword(const SecretSource& secrets, bool typedAtTerminal,
                                          std::ostream& err) {
    const auto first = secrets("Export password: ");
    if (!first) {
        err << "quorvel: No password was given for the encrypted export.\n";
        return std::nullopt;
    }
    auto password = firstLine(*first);
    if (password.empty()) {
        err << "quorvel: The export password is empty.\n";
        return std::nullopt;
    }
    if (typedAtTerminal) {
        const auto again = secrets("Repeat the password: ");
        if (!again || firstLine(*again) != password) {
            err << "quorvel: The two passwords differ; nothing was exported.\n";
            return std::nullopt;
        }
    }
    return password;
}

// Writes `bytes` to a new file at `path`, readable by the user alone; a
// file that exists is left as it is, and a failed write leaves nothing.
// The reason when it cannot.
std::optional<std::string> writeNewFile(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            return path.string() + " exists already; choose another file with --output.";
        }
        return "Cannot create " + path.string() + ": " + std::strerror(error) + ".";
    }
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(path.c_str());
        return "Cannot write " + path.string() + ": " + std::strerror(error) + ".";
    }
    return std::nullopt;
}

} // namespace

int runExport(const ExportArguments& arguments, OutputFormat format, BridgeClient& bridge,
              const ClientFacts& facts, const SecretSource& secrets, bool typedAtTerminal,
              SessionTools& session, std::ostream& out, std::ostream& err) {
    ExportAccountsRequestPayload body;
    if (arguments.encrypt) {
        body.password = exportPassword(secrets, typedAtTerminal, err);
        if (!body.password) {
            return ExitStatus::failure;
        }
    }
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    draft.context = makeContext(facts, verbName(Verb::exportAccounts));
    auto request = Call::request(std::move(draft), body);
    int status = ExitStatus::success;
    const auto reply =
        sendPairingWhenAsked<Call::type>(bridge, request, approvalTimeout, session, err, status);
    if (!reply) {
        return status;
    }
    const auto& payload = *reply->response.payload;
    auto decoded = platform::base64::decode(payload.data.view());
    if (!decoded) {
        err << "quorvel: The bridge's export could not be read.\n";
        return ExitStatus::failure;
    }
    // The clear export holds every account's secret.
    const SecretBytes file(std::move(*decoded));
    const std::filesystem::path suggested(payload.suggestedFilename);
    if (!arguments.output &&
        (suggested.empty() || suggested != suggested.filename() || suggested == "." || suggested == "..")) {
        err << "quorvel: The bridge suggested no usable file name; choose one with --output.\n";
        return ExitStatus::failure;
    }
    std::filesystem::path target =
        arguments.output ? std::filesystem::path(*arguments.output)
                         : std::filesystem::path(facts.workingDirectory.value_or(".")) / suggested;
    // A sealed export ends in .quorvel, as the help says, which is the name
    // the app's import offers.
    if (arguments.output && arguments.encrypt && target.extension() != ".quorvel") {
        target += ".quorvel";
    }
    if (const auto failure = writeNewFile(target, file.span())) {
        err << "quorvel: " << *failure << "\n";
        return ExitStatus::failure;
    }
    if (format == OutputFormat::json) {
        std::string text = platform::json::dump(
            platform::json::Json{{"file", target.string()}, {"encrypted", payload.encrypted}});
        writeAndWipe(text, out);
    } else {
        printTable({{"File", target.string()}, {"Encrypted", payload.encrypted ? "yes" : "no"}}, out);
    }
    return ExitStatus::success;
}

} // namespace quorvel::cli
