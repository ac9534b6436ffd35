/*
 * Gives the portal tests a small HTTP client side: portalRequest writes a request, RawClient
 * carries it, and readAnswer cuts one answer out of the bytes that return, with parseAnswer
 * splitting its head. exchangeCapability and portalStatus chain these into the two steps of a
 * session, the first yielding the cookie and proof that the second sends. runCurl feeds curl's
 * output through the same parser, so both routes end in a PortalAnswer. The port helpers tell
 * whether a loopback port is served or can be bound.
 */
#pragma once

#include "LoopbackPortHolder.hpp"
#include "Platform/Net/HTTPMessage.hpp"
#include "Platform/Process/Process.hpp"
#include "QuorvelBridgeHost/MCPManagement/MCPManagerRuntimeDependencies.hpp"
#include "TestSupport/RawTCPClient.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// What the portal tests share: answers as a client reads them, curl runs,
// the portal's own request shapes and ports held by another process.
namespace quorvel::testing {

// portalRequest sends this Host whatever port the client connects to, so a portal on another port
// still sees 8787 here and in the Origin.
inline constexpr std::string_view portalHost = "127.0.0.1:8787";
inline constexpr std::string_view portalOrigin = "http://127.0.0.1:8787";

struct PortalAnswer {
    int status = 0;
    platform::net::HTTPHeaders headers;
    std::string body;

    // Returns the values of all headers with this name, ignoring case and in order of arrival, so
    // a repeated header such as Set-Cookie stays visible. An absent header gives an empty list.
    std::vector<std::string> values(std::string_view name) const {
        std::vector<std::string> found;
        for (const auto& [key, value] : headers) {
            if (platform::net::equalsIgnoringCase(key, name)) {
                found.push_back(value);
            }
        }
        return found;
    }
};

// One answer's head (interim 100 answers skipped) and what follows it.
inline PortalAnswer parseAnswer(std::string_view text) {
    while (text.starts_with("HTTP/1.1 100")) {
        const std::size_t end = text.find("\r\n\r\n");
        // An interim answer without its blank line leaves nothing to parse, and the result keeps
        // status 0.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 4);
    }
    PortalAnswer answer;
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (!text.starts_with("HTTP/1.1 ") || headEnd == std::string_view::npos) {
        // Status 0 marks text that is no complete HTTP/1.1 answer.
        return answer;
    }
    // "HTTP/1.1 " takes nine characters, so "HTTP/1.1 204 No Content" has its code at positions 9
    // to 11.
    answer.status = std::stoi(std::string(text.substr(9, 3)));
    std::size_t line = text.find("\r\n") + 2;
    // The last header's own line break starts at headEnd, so line reaches headEnd + 2 once that
    // header is read. An answer without headers starts there and skips the loop.
    while (line < headEnd + 2) {
        const std::size_t next = text.find("\r\n", line);
        const std::string_view field = text.substr(line, next - line);
        const std::size_t colon = field.find(':');
        std::string_view value = field.substr(colon + 1);
        while (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        answer.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
        line = next + 2;
    }
    answer.body = std::string(text.substr(headEnd + 4));
    return answer;
}

// Reads one whole answer, framed by its Content-Length, and leaves the
// connection as the server left it. `pending` holds what arrived beyond
// the answer, for the next one.
inline PortalAnswer readAnswer(RawClient& client, std::string& pending) {
    // If the blank line never arrives, the caller gets an answer with status 0.
    if (!client.readUntil(pending, "\r\n\r\n")) {
        return {};
    }
    PortalAnswer answer = parseAnswer(pending);
    const auto length = answer.values("Content-Length");
    // Without a Content-Length the body counts as empty, and bytes after the head stay in pending.
    const std::size_t size = length.empty() ? 0 : std::stoul(length.front());
    const std::size_t headSize = pending.find("\r\n\r\n") + 4;
    client.readAtLeast(pending, headSize + size);
    // Takes the body by its announced size rather than all that arrived. With a head of 80 bytes,
    // a body of 20 and 130 bytes pending, it is bytes 80 to 99, and the last 30 remain for the
    // next answer.
    answer.body = pending.substr(headSize, size);
    pending.erase(0, std::min(pending.size(), headSize + size));
    return answer;
}

// For a connection that is asked once: bytes beyond the first answer are dropped with the local
// buffer.
inline PortalAnswer readAnswer(RawClient& client) {
    std::string pending;
    return readAnswer(client, pending);
}

inline std::string portalRequest(std::string_view method, std::string_view target,
                                 const std::vector<std::string>& headers = {}, std::string_view body = {},
                                 std::string_view version = "HTTP/1.1") {
    std::string text = std::string(method) + " " + std::string(target) + " " + std::string(version) +
                       "\r\nHost: " + std::string(portalHost) + "\r\n";
    for (const std::string& header : headers) {
        text += header + "\r\n";
    }
    // A POST states its length even when the body is empty, as "Content-Length: 0"; other methods
    // do so just when they carry a body.
    if (!body.empty() || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + std::string(body);
}

// The exchange of a capability on a fresh connection: the answer, and the
// session cookie and proof it gave.
struct PortalSession {
    PortalAnswer answer;
    std::string cookie;
    std::string proof;
};

inline PortalSession exchangeCapability(std::uint16_t port, std::string_view capability) {
    RawClient client(port);
    // The capability goes into the JSON text unescaped, so it must contain no quotes or
    // backslashes.
    client.send(portalRequest("POST", "/api/v1/session/exchange",
                              {"Origin: " + std::string(portalOrigin), "Content-Type: application/json"},
                              R"({"capability":")" + std::string(capability) + R"("})"));
    PortalSession session{readAnswer(client), {}, {}};
    const auto cookies = session.answer.values("Set-Cookie");
    // After a refusal, cookie and proof stay empty, and the caller can still examine the answer.
    if (session.answer.status == 200 && !cookies.empty()) {
        // Keeps the name=value pair and drops the attributes: "a=b; Path=/" becomes "a=b".
        session.cookie = cookies.front().substr(0, cookies.front().find(';'));
        const std::string marker = R"({"proof":")";
        // Relies on the body being exactly this one field without spaces. For {"proof":"abc"} that
        // is 15 characters, less 10 for the marker and 2 for the closing quote and brace, leaving
        // 3.
        session.proof =
            session.answer.body.substr(marker.size(), session.answer.body.size() - marker.size() - 2);
    }
    return session;
}

// GET /api/v1/status with the session's cookie and proof.
inline PortalAnswer portalStatus(std::uint16_t port, const PortalSession& session) {
    RawClient client(port);
    client.send(portalRequest("GET", "/api/v1/status",
                              {"Cookie: " + session.cookie, "X-Quorvel-Proof: " + session.proof}));
    return readAnswer(client);
}

struct CurlRun {
    PortalAnswer answer;
    std::string trace;
};

// curl with its answer's head and body kept apart; `arguments` end with
// the URL or URLs.
inline CurlRun runCurl(const std::filesystem::path& curl, std::vector<std::string> arguments,
                       std::string input = {}) {
    const std::filesystem::path folder = ::testing::TempDir();
    const std::filesystem::path head = folder / "curl-head";
    const std::filesystem::path body = folder / "curl-body";
    // Removes the previous run's files, since a curl that fails early would otherwise leave old
    // output to be read as its own. The names are fixed, so runs sharing this folder must not
    // overlap.
    std::filesystem::remove(head);
    std::filesystem::remove(body);
    platform::ProcessLaunch launch;
    launch.executable = curl;
    // HTTP/1.1 is forced because parseAnswer accepts no other version, and proxies are bypassed so
    // that proxy settings in the environment cannot divert a loopback request.
    launch.arguments = {"--silent",      "--http1.1",   "--noproxy", "*",
                        "--dump-header", head.string(), "--output",  body.string()};
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    platform::ProcessRunOptions run;
    run.input = std::move(input);
    run.timeout = std::chrono::seconds(60);
    std::error_code error;
    const auto result = platform::runProcess(launch, run, error);
    EXPECT_TRUE(result) << error.message();
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The dumped head holds no body, so the body is filled in from its own file afterwards. If
    // curl could not be run, the trace is empty.
    CurlRun outcome{parseAnswer(read(head)), result ? result->standardError : ""};
    outcome.answer.body = read(body);
    return outcome;
}

// Whether something listens on the loopback port.
inline bool listening(std::uint16_t port) {
    return RawClient(port).connected();
}

// Waits, for up to a minute, until nothing else binds the port: other
// portal tests that bind the real ports may just be letting them go.
inline bool waitUntilFree(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the probe bind while old connections on the port are still in TIME_WAIT; a socket
        // listening there still makes the bind fail.
        const int yes = 1;
        ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding without listening is enough to test the port. The probe is closed before the
        // result is used, so the caller can bind next, though another process could still get
        // there first.
        const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (bound) {
            return true;
        }
        // Checked after the attempt, so the port is tried at least once and again after the final
        // wait.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace quorvel::testing
