#include "QuorvelBridgeHost/SSHAgent/SSHNestedAgent.hpp"

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Files/Uuid.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto socketWait = 10s;
constexpr auto sshAddWait = 10s;
constexpr auto exitWait = 1s;
// Between looks at the nested agent's socket: without a watch of its
// folder, and once the socket is bound but not yet listening.
constexpr auto retryPause = 2ms;
constexpr auto shortPause = 200us;
constexpr std::uint32_t maximumReplyLength = 0xFFFFF;

constexpr std::string_view openSSHBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view openSSHEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view openSSHMagic{"openssh-key-v1\0", 15};

const platform::Log& nestedAgentLog() {
    static const platform::Log log("SSHAgent");
    return log;
}

void logFailure(std::string_view what) {
    nestedAgentLog().error("sign failed: " + std::string(what));
}

std::string_view trimmed(std::string_view line) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!line.empty() && isSpace(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && isSpace(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

// The Base64 text between the armour lines of an OpenSSH private key.
std::string openSSHKeyBody(std::string_view text) {
    std::string body;
    bool inside = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        if (!inside) {
            inside = line == openSSHBegin;
            continue;
        }
        if (line == openSSHEnd) {
            break;
        }
        body += line;
    }
    return body;
}

std::optional<std::uint32_t> readLength(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return std::nullopt;
    }
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// The string at `offset`: a 4-byte big-endian length, then the bytes.
std::optional<Bytes> readSSHBytes(std::span<const std::uint8_t> bytes, std::size_t offset) {
    const auto length = readLength(bytes, offset);
    if (!length || bytes.size() - offset - 4 < *length) {
        return std::nullopt;
    }
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(*length));
}

std::optional<std::string> openSSHCipherName(std::span<const std::uint8_t> container) {
    if (container.size() < openSSHMagic.size() ||
        std::memcmp(container.data(), openSSHMagic.data(), openSSHMagic.size()) != 0) {
        return std::nullopt;
    }
    const auto name = readSSHBytes(container, openSSHMagic.size());
    if (!name) {
        return std::nullopt;
    }
    std::string text(name->begin(), name->end());
    if (!platform::text::isValidUTF8(text)) {
        return std::nullopt;
    }
    return text;
}

void appendLength(Bytes& out, std::size_t length) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
}

void appendString(Bytes& out, std::span<const std::uint8_t> bytes) {
    appendLength(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

bool readExactly(int fd, std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::recv(fd, bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(count);
    }
    return true;
}

int connectUnixSocket(const fs::path& path) {
    sockaddr_un address{};
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Until the nested agent takes connections on `path`, it ends, or `limit`
// passes. Woken by the folder's watch as the socket appears: looking again
// only every 20 ms cost nearly every login a whole pause, as the agent
// binds within a few milliseconds of its start. A socket bound but not yet
// listening refuses a connection for a moment, which a short pause covers.
bool waitForSocket(const fs::path& path, std::chrono::milliseconds limit, const platform::Process& agent) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const Descriptor watch{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
    const bool watching = watch.fd >= 0 && ::inotify_add_watch(watch.fd, path.parent_path().c_str(),
                                                               IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) >= 0;
    for (;;) {
        if (const int fd = connectUnixSocket(path); fd >= 0) {
            ::close(fd);
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || !agent.isRunning()) {
            return false;
        }
        std::error_code ignored;
        if (!watching || fs::exists(path, ignored)) {
            std::this_thread::sleep_for(watching ? shortPause : retryPause);
            continue;
        }
        // At most a tenth of a second at a time, so an agent that ended
        // without binding is noticed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd ready{watch.fd, POLLIN, 0};
        (void)::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 100)));
        alignas(inotify_event) char events[4096];
        while (::read(watch.fd, events, sizeof events) > 0) {
        }
    }
}

// The reply body of one frame, without its length.
std::optional<Bytes> nestedAgentRoundTrip(int fd, std::span<const std::uint8_t> frame) {
    if (!writeAll(fd, frame)) {
        return std::nullopt;
    }
    std::uint8_t header[4];
    if (!readExactly(fd, header)) {
        return std::nullopt;
    }
    const std::uint32_t length = *readLength(header, 0);
    if (length < 1 || length > maximumReplyLength) {
        return std::nullopt;
    }
    Bytes body(length);
    if (!readExactly(fd, body)) {
        return std::nullopt;
    }
    return body;
}

std::optional<Bytes> nestedAgentSign(const fs::path& socket, std::span<const std::uint8_t> keyBlob,
                                     std::span<const std::uint8_t> data, std::uint32_t flags,
                                     const std::vector<Bytes>& sessionBinds) {
    const Descriptor connection{connectUnixSocket(socket)};
    if (connection.fd < 0) {
        return std::nullopt;
    }
    for (const Bytes& bind : sessionBinds) {
        const auto reply = nestedAgentRoundTrip(connection.fd, bind);
        if (!reply || reply->empty() || reply->front() != 6) {
            logFailure("nested agent rejected session-bind");
            return std::nullopt;
        }
    }
    Bytes body = {13};
    appendString(body, keyBlob);
    appendString(body, data);
    appendLength(body, flags);
    Bytes frame;
    appendString(frame, body);
    const auto reply = nestedAgentRoundTrip(connection.fd, frame);
    if (!reply) {
        logFailure("nested agent sign request returned no payload");
        return std::nullopt;
    }
    if (reply->front() == 14) {
        return readSSHBytes(*reply, 1);
    }
    logFailure("nested agent sign response type " + std::to_string(reply->front()));
    return std::nullopt;
}

// Ends a child: a termination request, a second to go, then SIGKILL.
void stop(const std::unique_ptr<platform::Process>& child) {
    if (!child) {
        return;
    }
    child->terminate();
    if (!child->waitUntilExit(exitWait)) {
        child->kill();
        child->waitUntilExit();
    }
}

// The passphrase waits in a pipe's buffer for the askpass script, which
// reads it from the descriptor 3 it inherits through ssh-add. A path would
// not do behind the boundary: the shell that runs the script gives up the
// set-group-ID group, and with it the way into the signing folder, but it
// keeps the descriptors it was handed. Once read, the pipe is empty and
// closed, so a second prompt (after a wrong passphrase) reads its end at
// once and ssh-add gives up instead of waiting.
class PassphrasePipe {
public:
    // Nothing is held when the passphrase does not fit in the pipe, whose
    // buffer is written before anyone reads it.
    explicit PassphrasePipe(std::string_view passphrase) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        readEnd_.fd = ends[0];
        const Descriptor writeEnd{ends[1]};
        if (::fcntl(writeEnd.fd, F_SETFL, O_NONBLOCK) != 0) {
            return;
        }
        platform::SecretBytes line(passphrase);
        line.append(std::string_view("\n"));
        const auto bytes = line.span();
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(writeEnd.fd, bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 1) {
                return;
            }
            written += static_cast<std::size_t>(count);
        }
        filled_ = true;
    }

    // The end the askpass script reads, or none.
    std::optional<int> readEnd() const { return filled_ ? std::optional<int>(readEnd_.fd) : std::nullopt; }

private:
    Descriptor readEnd_;
    bool filled_ = false;
};

// What a program wrote to its error file, on one line for the log: its
// lines joined by "; ", control characters dropped, at most 1,000 bytes.
std::string errorText(const fs::path& file) {
    const Descriptor input{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (input.fd < 0) {
        return {};
    }
    std::string raw(1000, '\0');
    std::size_t filled = 0;
    while (filled < raw.size()) {
        const ssize_t count = ::read(input.fd, raw.data() + filled, raw.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 1) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    raw.resize(filled);
    std::string text;
    for (const char c : raw) {
        if (c == '\n') {
            text += "; ";
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            text += c;
        }
    }
    while (text.ends_with("; ") || text.ends_with(' ')) {
        text.pop_back();
    }
    if (!platform::text::isValidUTF8(text)) {
        // Cut inside a character, or not text at all.
        std::string printable;
        for (const char c : text) {
            if (static_cast<unsigned char>(c) < 0x80) {
                printable += c;
            }
        }
        return printable;
    }
    return text;
}

// Writes a new file that no one else can have made or linked beforehand.
bool writeExclusive(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    const Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (file.fd < 0 || ::fchmod(file.fd, mode) != 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 1) {
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& setting : settings) {
            replaced = replaced || setting.first == name;
        }
        if (!replaced) {
            environment.emplace_back(text);
        }
    }
    for (const auto& [name, value] : settings) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

std::optional<std::string> inheritedVariable(std::string_view name) {
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
            return std::string(text.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

// The folder of one signature, removed with everything in it when the
// signature is done.
class SigningFolder {
public:
    explicit SigningFolder(const SSHNestedAgentPlace& place) {
        const std::string random = platform::Uuid::random().uppercaseString().substr(0, 6);
        std::string pattern = (place.parent / (place.prefix + random + "XXXXXX")).string();
        // mkdtemp makes the folder 0700 and never reuses an existing one.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~SigningFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    SigningFolder(const SigningFolder&) = delete;
    SigningFolder& operator=(const SigningFolder&) = delete;

    bool made() const noexcept { return !path_.empty(); }
    const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

std::unique_ptr<platform::Process> launch(platform::ProcessLaunch launch) {
    std::error_code error;
    return platform::Process::launch(launch, error);
}

} // namespace

bool isEncryptedPrivateKey(std::span<const std::uint8_t> privateKey) {
    const std::string_view text(reinterpret_cast<const char*>(privateKey.data()), privateKey.size());
    if (!platform::text::isValidUTF8(text)) {
        return false;
    }
    if (text.find("ENCRYPTED") != std::string_view::npos) {
        return true;
    }
    if (text.find("BEGIN OPENSSH PRIVATE KEY") == std::string_view::npos) {
        return false;
    }
    const std::string body = openSSHKeyBody(text);
    if (body.empty()) {
        return false;
    }
    const auto container = platform::base64::decode(body);
    if (!container) {
        return false;
    }
    const auto cipher = openSSHCipherName(*container);
    return cipher && *cipher != "none";
}

std::string_view askpassScript() {
    // `read` and `printf` are the shell's own: the passphrase is never an
    // argument of a program. With nothing left to read, the prompt it was
    // given tells the log why ssh-add asked again (a refused passphrase),
    // which ssh-add itself never says.
    return "#!/bin/sh\n"
           "if IFS= read -r passphrase <&3; then\n"
           "    printf '%s\\n' \"$passphrase\"\n"
           "    exit 0\n"
           "fi\n"
           "printf 'askpass: no passphrase left for \"%s\"\\n' \"$1\" >&2\n"
           "exit 1\n";
}

SSHNestedAgentPlace SSHNestedAgentPlace::current() {
    SSHNestedAgentPlace place;
    if (platform::ProtectionBoundary::current()) {
        place.parent = platform::protectedDataDirectory();
        place.prefix = "ssh-sign-";
        place.keyOnPipe = true;
        place.keepsGroup = true;
    }
    return place;
}

namespace {

std::optional<Bytes> signInFolder(const SSHNestedAgentPlace& place, const platform::SecretBytes& privateKey,
                                  std::optional<std::string_view> passphrase,
                                  std::span<const std::uint8_t> keyBlob, std::span<const std::uint8_t> data,
                                  std::uint32_t flags, const std::vector<Bytes>& sessionBinds) {
    // Behind the boundary the user's folder is made ready (and checked to
    // be this user's) before anything goes into it.
    std::string problem;
    if (place.keepsGroup && !platform::prepareDataFolder(place.parent, &problem)) {
        logFailure("temp directory create failed");
        return std::nullopt;
    }
    const SigningFolder folder(place);
    if (!folder.made()) {
        logFailure("temp directory create failed");
        return std::nullopt;
    }
    const fs::path keyFile = folder.path() / "key";
    const fs::path socket = folder.path() / "agent.sock";
    if (!place.keyOnPipe && !writeExclusive(keyFile, privateKey.span(), 0600)) {
        logFailure("temp key write failed");
        return std::nullopt;
    }

    const std::unique_ptr<platform::Process> agent = launch({
        .executable = place.sshAgent,
        // Bound by a name relative to the folder it starts in: Debian's
        // ssh-agent is set-group-ID itself, so behind the boundary it no
        // longer holds the group that reaches the folder's parents.
        .arguments = {"-D", "-a", socket.filename().string()},
        .workingDirectory = folder.path(),
        .standardInput = platform::StandardStream::null,
        .standardOutput = platform::StandardStream::null,
        .standardError = platform::StandardStream::null,
        .keepsGroup = place.keepsGroup,
    });
    if (!agent) {
        logFailure("nested ssh-agent launch failed");
        return std::nullopt;
    }
    struct AgentStopper {
        const std::unique_ptr<platform::Process>& agent;
        ~AgentStopper() { stop(agent); }
    } stopper{agent};
    if (!waitForSocket(socket, socketWait, *agent)) {
        logFailure("nested ssh-agent socket timeout");
        return std::nullopt;
    }

    std::vector<std::pair<std::string, std::string>> settings = {{"SSH_AUTH_SOCK", socket.string()}};
    std::optional<PassphrasePipe> passphrasePipe;
    if (passphrase && !passphrase->empty()) {
        const fs::path script = folder.path() / "askpass.sh";
        passphrasePipe.emplace(*passphrase);
        if (!passphrasePipe->readEnd()) {
            logFailure("askpass passphrase pipe failed");
            return std::nullopt;
        }
        if (!writeExclusive(script, platform::SecretBytes(askpassScript()).span(), 0700)) {
            logFailure("askpass helper create failed");
            return std::nullopt;
        }
        settings.emplace_back("SSH_ASKPASS", script.string());
        settings.emplace_back("SSH_ASKPASS_REQUIRE", "force");
        settings.emplace_back("DISPLAY", inheritedVariable("DISPLAY").value_or(":0"));
    }

    // A process group of its own, so that the time-out also ends an askpass
    // helper it started. What it (and the helper) says on standard error
    // is kept for the log of a failure: never a secret, it tells a wrong
    // passphrase from a key OpenSSH cannot load or a helper that failed.
    const fs::path errors = folder.path() / "ssh-add.err";
    const std::unique_ptr<platform::Process> add = launch({
        .executable = place.sshAdd,
        .arguments = {place.keyOnPipe ? std::string("-") : keyFile.string()},
        .environment = environmentWith(settings),
        .standardInput = place.keyOnPipe ? platform::StandardStream::pipe : platform::StandardStream::null,
        .standardOutput = platform::StandardStream::null,
        .standardErrorFile = errors,
        .descriptorThree = passphrasePipe ? passphrasePipe->readEnd() : std::nullopt,
        .keepsGroup = place.keepsGroup,
        .ownProcessGroup = true,
    });
    // ssh-add holds the passphrase's pipe now; with this end gone, the pipe
    // ends with it.
    passphrasePipe.reset();
    if (!add) {
        logFailure("ssh-add launch failed");
        return std::nullopt;
    }
    if (place.keyOnPipe) {
        // A failed write (ssh-add gone) shows as its exit status below.
        (void)add->writeToStandardInput(privateKey.span());
        add->closeStandardInput();
    }
    const auto said = [&errors] {
        const std::string text = errorText(errors);
        return text.empty() ? std::string() : ": " + text;
    };
    const auto added = add->waitUntilExit(sshAddWait);
    if (!added) {
        add->kill();
        add->waitUntilExit();
        logFailure("ssh-add timeout" + said());
        return std::nullopt;
    }
    if (!added->succeeded()) {
        logFailure("ssh-add exited " + std::to_string(added->status) + said());
        return std::nullopt;
    }
    // The key is in the agent now; its file has served.
    if (!place.keyOnPipe) {
        std::error_code ignored;
        fs::remove(keyFile, ignored);
    }
    return nestedAgentSign(socket, keyBlob, data, flags, sessionBinds);
}

} // namespace

std::optional<Bytes> signWithNestedAgent(const SSHNestedAgentPlace& place,
                                         const platform::SecretBytes& privateKey,
                                         std::optional<std::string_view> passphrase,
                                         std::span<const std::uint8_t> keyBlob,
                                         std::span<const std::uint8_t> data, std::uint32_t flags,
                                         const std::vector<Bytes>& sessionBinds) {
    try {
        return signInFolder(place, privateKey, passphrase, keyBlob, data, flags, sessionBinds);
    } catch (const std::exception& error) {
        // Out of threads or memory: the client gets a failure, the agent
        // goes on. Everything made so far was undone on the way out.
        logFailure(std::string("unexpected error: ") + error.what());
        return std::nullopt;
    }
}

} // namespace quorvel
