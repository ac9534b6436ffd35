/*
 * Runs the capture of an upstream's tool catalog over loopback HTTP and checks both its result and
 * the requests it sent. A capture sends initialize, then the initialized notification, then one
 * tools/list per page, following the cursor that each page returns. The scripted server records
 * what it reads before it answers, and paged() supplies the handshake so that a test need only
 * write its pages. outcomeOf() reduces a result or an exception to a short text, which lets tables
 * of cases run in one loop. The last test uses a real SDK server and is skipped where that is not
 * installed.
 */
#include "KeysteadBridge/MCP/Common/MCPManagementError.hpp"
#include "KeysteadBridge/MCP/Upstream/MCPUpstreamModel.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/Process/Process.hpp"
#include "QuorvelBridgeHost/MCPHTTPProxyServer/MCPHTTPCatalogCapture.hpp"

#include "LoopbackListener.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using platform::json::Json;
using Case = MCPManagementError::Case;

// One request as the upstream of these tests read it off its socket.
struct Received {
    std::string method;
    std::string target;
    // A list of pairs keeps the order, the spelling and any repeats as they came in; a map would
    // hide a header that was sent twice.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Ignores case, as HTTP does for field names, and returns the first match. The sizes are
    // compared first because std::equal takes as many characters from `name` as `present` has. The
    // casts are needed because tolower is undefined for negative char values.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [present, value] : headers) {
            if (present.size() == name.size() &&
                std::equal(present.begin(), present.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return std::nullopt;
    }
    // Throws on a body that is not JSON, unlike rpcMethod().
    Json json() const { return platform::json::parse(body); }
    // "initialize", "notifications/initialized" or "tools/list".
    std::string rpcMethod() const {
        // A body that is not JSON, not an object or has no method gives an empty name, so an odd
        // request shows up in methods() instead of throwing on the server's side.
        const Json message = platform::json::tryParse(body).value_or(Json::object());
        return message.is_object() && message.contains("method") ? jsonText(message["method"]) : "";
    }
};

// A loopback HTTP upstream of its own thread whose every answer the test
// scripts as the exact bytes to write; each connection carries one request
// and is closed after the answer, so replies that are not HTTP at all, event
// streams and redirects are as easy to script as plain JSON.
class ScriptedUpstream {
public:
    using Script = std::function<std::string(const Received&)>;

    explicit ScriptedUpstream(Script script) : script_(std::move(script)) {
        // Reported without stopping, as GoogleTest's ASSERT macros cannot be used in a
        // constructor.
        if (!listener_.listening()) {
            ADD_FAILURE() << "the test upstream cannot listen";
        }
    }

    std::string url(std::string_view path = "/mcp") const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + std::string(path);
    }

    // Returns a copy made under the lock, so a test can go through it while the server is still
    // adding requests.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // The JSON-RPC methods received, in order.
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const Received& request : received()) {
            names.push_back(request.rpcMethod());
        }
        return names;
    }

    // What reaches the upstream is also noted in a log the test may share
    // with its lease check.
    void log(std::function<void(const Received&)> observer) { observer_ = std::move(observer); }

private:
    // The request is stored and shown to the observer before any answer is written, so once a
    // client has its reply, its request is already on record. A request that cannot be read whole
    // is neither recorded nor answered.
    void serveOne(int connection) {
        if (auto request = readRequest(connection)) {
            {
                // Held for the push only; the observer and the script run without it, so they do
                // not block received().
                std::lock_guard lock(mutex_);
                received_.push_back(*request);
            }
            if (observer_) {
                observer_(*request);
            }
            const std::string answer = script_(*request);
            std::string_view rest = answer;
            while (!rest.empty()) {
                // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL makes a
                // client that has hung up, for instance in the middle of an oversized reply, show
                // as an error here instead of a SIGPIPE that would end the test process.
                const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (sent <= 0) {
                    break;
                }
                rest.remove_prefix(static_cast<std::size_t>(sent));
            }
        }
        ::shutdown(connection, SHUT_WR);
    }

    // Adds what a single recv returns, which may be any part of a request, so callers loop. False
    // stands for end of stream, an error or ten seconds without data.
    static bool readMore(int connection, std::string& buffer) {
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) <= 0) {
            return false;
        }
        char chunk[16 * 1024];
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    static std::optional<Received> readRequest(int connection) {
        std::string buffer;
        std::size_t end = std::string::npos;
        // The search starts again from the front after each read, so a blank line that was split
        // over two reads is still found.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(connection, buffer)) {
                return std::nullopt;
            }
        }
        Received request;
        std::size_t line = buffer.find("\r\n");
        const std::string first = buffer.substr(0, line);
        request.method = first.substr(0, first.find(' '));
        // Takes what lies between the first and the last space. In "POST /mcp HTTP/1.1" these are
        // at 4 and 9, so 9 - 4 - 1 = 4 characters from position 5 give "/mcp".
        request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        std::size_t contentLength = 0;
        // `line` stands on the line break before the next field. The last field ends where the
        // blank line begins, which is `end`, so the loop stops there; a request without fields
        // starts at `end` and skips it.
        while (line < end) {
            const std::size_t next = buffer.find("\r\n", line + 2);
            const std::string field = buffer.substr(line + 2, next - line - 2);
            const std::size_t colon = field.find(':');
            std::string value = field.substr(colon + 1);
            // Drops the spaces after the colon. For a value that is empty or all spaces the search
            // gives npos, and the erase then clears it whole.
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(field.substr(0, colon), value);
            line = next;
        }
        // Without this header the length stays 0, so nothing more is read and the body is what had
        // already arrived.
        if (const auto declared = request.header("Content-Length")) {
            contentLength = std::stoul(*declared);
        }
        // The last read may have gone past the four bytes of the blank line. What follows them is
        // the start of the body, and only the rest is still to come from the socket.
        request.body = buffer.substr(end + 4);
        while (request.body.size() < contentLength) {
            if (!readMore(connection, request.body)) {
                return std::nullopt;
            }
        }
        return request;
    }

    Script script_;
    // Called without the lock, so it has to be set before the first request arrives.
    std::function<void(const Received&)> observer_;
    // Mutable so that the const received() can lock it.
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    // Declared last: its callback uses the members above, so they must exist before it starts to
    // listen and are destroyed after it.
    testing::LoopbackListener listener_{[this](int connection) { serveOne(connection); }};
};

std::string answer(int status, const std::string& body, const std::string& contentType = "application/json",
                   const std::string& extraHeaders = "") {
    // `extraHeaders` goes in as it stands, so it must consist of whole header lines, each with its
    // own line break. Content-Length counts the body's bytes.
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
           "Connection: close\r\n\r\n" + body;
}

std::string jsonAnswer(int status, const Json& body, const std::string& extraHeaders = "") {
    return answer(status, platform::json::dump(body), "application/json", extraHeaders);
}

// An event stream whose events carry these messages, in order.
std::string events(const std::vector<Json>& messages, const std::string& extraHeaders = "") {
    // One event is a data line followed by a blank line. This works as long as dump() writes a
    // message on a single line, because a line break would end the data field.
    std::string body;
    for (const Json& message : messages) {
        body += "data: " + platform::json::dump(message) + "\n\n";
    }
    return answer(200, body, "text/event-stream", extraHeaders);
}

Json initializeResult(const std::string& version = "2025-11-25") {
    return {{"jsonrpc", "2.0"},
            {"id", "quorvel-catalog-init"},
            {"result",
             {{"protocolVersion", version},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}}}};
}

Json tool(const std::string& name, const std::string& description = "") {
    return {{"name", name},
            {"description", description},
            {"inputSchema", {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}}}};
}

// The tools/list answer for a page: `count` tools named "<prefix><n>" and
// the cursor when there is one.
Json page(const std::string& prefix, int count, const std::optional<std::string>& cursor) {
    // An explicit array, so that a count of 0 gives [] and not null.
    Json tools = Json::array();
    for (int n = 0; n < count; ++n) {
        tools.push_back(tool(prefix + std::to_string(n)));
    }
    Json result = {{"tools", tools}};
    if (cursor) {
        result["nextCursor"] = *cursor;
    }
    // The id is not the one the request carried. The tests that read pages still succeed, so they
    // also show that the capture takes a list reply whatever its id.
    return {{"jsonrpc", "2.0"}, {"id", "any"}, {"result", result}};
}

// The page number a tools/list request names through its cursor ("p<n>").
int pageOf(const Received& request) {
    // The first list request has no cursor and counts as page 1; "p3" loses its letter and gives
    // 3. A cursor without a number after its first character makes stoi throw.
    const Json params = request.json().value("params", Json::object());
    return params.contains("cursor") ? std::stoi(jsonText(params["cursor"]).substr(1)) : 1;
}

// An upstream that answers the handshake and then serves `pages(n)` for
// page n.
ScriptedUpstream::Script paged(std::function<std::string(int)> pages, std::string initialize = "") {
    // Leaving out the handshake reply means the usual successful one. A caller that passes an
    // empty `pages` must expect the capture to end in the handshake, as calling an empty
    // std::function throws.
    if (initialize.empty()) {
        initialize = jsonAnswer(200, initializeResult());
    }
    return [pages = std::move(pages), initialize](const Received& request) {
        const std::string method = request.rpcMethod();
        if (method == "initialize") {
            return initialize;
        }
        if (method == "notifications/initialized") {
            // A body the capture has no use for, and never reads.
            return answer(202, R"({"jsonrpc":"2.0","result":{}})");
        }
        return pages(pageOf(request));
    };
}

// What a capture ended with: the number of tools, or the name of its error.
std::string outcomeOf(const std::function<std::vector<MCPUpstreamToolDescriptor>()>& capture) {
    // An exception outside these four kinds escapes, and GoogleTest reports it as a failure of the
    // test.
    try {
        return std::to_string(capture().size()) + " tools";
    } catch (const MCPManagementError& error) {
        return std::string(error.rawValue());
    } catch (const MCPLocalHTTPEndpointValidationError&) {
        return "endpoint";
    } catch (const platform::json::JsonError&) {
        return "json";
    } catch (const std::system_error&) {
        return "transfer";
    }
}

std::vector<std::string> names(const std::vector<MCPUpstreamToolDescriptor>& tools) {
    std::vector<std::string> out;
    for (const auto& descriptor : tools) {
        out.push_back(descriptor.name);
    }
    return out;
}

TEST(MCPHTTPCatalogCapture, ThreePagesAreRecordedInOrderWithTheNegotiatedSessionOnEveryRequest) {
    struct Row {
        std::string name;
        std::string version;
        std::optional<std::string> session;
        bool eventStreams;
    };
    // Each row negotiates another version. The first session value mixes upper case, a space and a
    // slash, so sending it back changed in any way would be noticed.
    const std::vector<Row> rows = {
        {"plain replies with a session", "2025-11-25", "sess-Ab9 /x", false},
        {"an older version and no session", "2025-06-18", std::nullopt, false},
        {"event streams with a notification first", "2025-03-26", "s1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string sessionHeader = row.session ? "Mcp-Session-Id: " + *row.session + "\r\n" : "";
        const auto reply = [&](const Json& message) {
            if (!row.eventStreams) {
                return jsonAnswer(200, message, sessionHeader);
            }
            // Has no id and comes ahead of the answer, so the capture has to pass over it and read
            // on to the next event.
            const Json progress = {{"jsonrpc", "2.0"}, {"method", "notifications/progress"}};
            return events({progress, message}, sessionHeader);
        };
        // The script refers to `reply` and through it to the row and the session header, so the
        // server is declared after them and is destroyed first.
        ScriptedUpstream upstream(paged(
            [&](int number) {
                switch (number) {
                // Page 1 brings a0 and a1 and points to p2, page 2 brings b0 and points to p3, and
                // page 3 brings c0 without a cursor, which ends the paging. That makes four tools
                // from three list requests.
                case 1:
                    return reply(page("a", 2, "p2"));
                case 2:
                    return reply(page("b", 1, "p3"));
                default:
                    return reply(page("c", 1, std::nullopt));
                }
            },
            reply(initializeResult(row.version))));

        const auto tools = MCPHTTPCatalogCapture::capture(upstream.url(), {}, {});

        EXPECT_EQ(names(tools), (std::vector<std::string>{"a0", "a1", "b0", "c0"}));
        EXPECT_EQ(tools[0].inputSchema.encode(),
                  platform::json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})"));
        const auto seen = upstream.received();
        // Stops the test on a mismatch, because the checks below index into `seen`: the two
        // handshake messages are at 0 and 1 and the lists at 2 to 4.
        ASSERT_EQ(upstream.methods(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                                "tools/list", "tools/list", "tools/list"}));
        EXPECT_EQ(seen[0].json()["id"], "quorvel-catalog-init");
        EXPECT_EQ(seen[0].json()["params"],
                  platform::json::parse(R"({"protocolVersion":"2025-11-25","capabilities":{},
                                            "clientInfo":{"name":"quorvel-catalog","version":"1.0"}})"));
        EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        // The ids count from 1 with the pages. The first list has an empty params object, and the
        // later ones repeat the cursor of the page before.
        const std::vector<std::pair<std::string, Json>> lists = {
            {"quorvel-catalog-list-1", Json::object()},
            {"quorvel-catalog-list-2", {{"cursor", "p2"}}},
            {"quorvel-catalog-list-3", {{"cursor", "p3"}}},
        };
        for (std::size_t n = 0; n < lists.size(); ++n) {
            EXPECT_EQ(seen[2 + n].json()["id"], lists[n].first);
            EXPECT_EQ(seen[2 + n].json()["params"], lists[n].second);
        }
        for (std::size_t n = 0; n < seen.size(); ++n) {
            EXPECT_EQ(seen[n].method, "POST");
            EXPECT_EQ(seen[n].target, "/mcp");
            EXPECT_EQ(seen[n].header("Accept"), "application/json, text/event-stream");
            EXPECT_EQ(seen[n].header("Content-Type"), "application/json");
            // The first request can only state the version the client offers, 2025-11-25 in every
            // row. From the second on it is the one the server answered with, 2025-06-18 in the
            // second row. The session likewise begins with the second request, as the server names
            // it in its first reply.
            EXPECT_EQ(seen[n].header("MCP-Protocol-Version"), n == 0 ? "2025-11-25" : row.version);
            EXPECT_EQ(seen[n].header("MCP-Session-Id"), n == 0 ? std::nullopt : row.session);
            // Without a lease nothing but the protocol's own headers.
            std::vector<std::string> fields;
            for (const auto& [name, value] : seen[n].headers) {
                std::string lower;
                for (const char c : name) {
                    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                }
                fields.push_back(lower);
            }
            // Sorted because the order of the fields is not what is checked. The session field can
            // simply be added at the end of `expected`, since it sorts after mcp-protocol-version.
            std::sort(fields.begin(), fields.end());
            std::vector<std::string> expected = {"accept", "content-length", "content-type", "host",
                                                 "mcp-protocol-version"};
            if (n > 0 && row.session) {
                expected.push_back("mcp-session-id");
            }
            EXPECT_EQ(fields, expected);
        }
    }
}

TEST(MCPHTTPCatalogCapture, LeaseHeadersGoOnEveryRequestAndItsSecretsNeverReachTheCatalog) {
    ScriptedUpstream upstream(paged([](int) {
        // A count of 0 gives a valid reply with an empty list, to which the two tools holding the
        // secret are added.
        Json reply = page("t", 0, std::nullopt);
        reply["result"]["tools"].push_back(tool("echo", "uses Bearer s3cret-value as its key"));
        reply["result"]["tools"].push_back(tool("s3cret-value"));
        return jsonAnswer(200, reply);
    }));
    // The lower-case accept has to take the place of the capture's own Accept, not to be sent
    // beside it.
    const std::map<std::string, std::string> headers = {{"Authorization", "Bearer s3cret-value"},
                                                        {"accept", "application/json"}};

    // The third argument lists the strings to conceal. Only the secret itself is replaced: "Bearer
    // s3cret-value" becomes "Bearer <concealed by quorvel>", and a tool named by the secret keeps
    // its place under the replacement.
    const auto tools = MCPHTTPCatalogCapture::capture(upstream.url(), headers, {"s3cret-value"});

    EXPECT_EQ(names(tools), (std::vector<std::string>{"echo", "<concealed by quorvel>"}));
    EXPECT_EQ(tools[0].description, "uses Bearer <concealed by quorvel> as its key");
    for (const Received& request : upstream.received()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer s3cret-value");
        EXPECT_EQ(request.header("Accept"), "application/json");
        // Counts both spellings, because header() returns the first match and would not reveal a
        // second one.
        EXPECT_EQ(std::count_if(
                      request.headers.begin(), request.headers.end(),
                      [](const auto& field) { return field.first == "Accept" || field.first == "accept"; }),
                  1);
    }
}

TEST(MCPHTTPCatalogCapture, FailuresEndTheCaptureWithTheirOwnErrorAndSendNothingMore) {
    const auto plainInitialize = jsonAnswer(200, initializeResult());
    struct Row {
        std::string name;
        ScriptedUpstream::Script script;
        std::string outcome;
        std::vector<std::string> methods;
    };
    const std::vector<std::string> handshake = {"initialize", "notifications/initialized"};
    // withLists(2) gives the two handshake messages followed by two tools/list, so a row's count
    // is the number of pages that were asked for.
    const auto withLists = [&](std::size_t count) {
        auto methods = handshake;
        methods.insert(methods.end(), count, "tools/list");
        return methods;
    };
    // The stage decides the error: an unexpected status or a JSON-RPC error gives
    // catalogStartupFailed in the handshake but catalogEmpty on a page, while a body that is not
    // JSON gives json at either stage. Redirects end as unavailable without a request to the new
    // place. The reply over the limit is 4 MiB of letters plus four characters of brackets and
    // quotes, 4194308 bytes, and ends as busy.
    const std::vector<Row> rows = {
        {"nine pages stop after the eighth", paged([](int n) {
             // Every page points to a further one, so page 8 still offers p9. The capture does not
             // ask for it and reports an incomplete catalog instead of returning the eight tools
             // it has.
             return jsonAnswer(200, page("p" + std::to_string(n) + "-", 1, "p" + std::to_string(n + 1)));
         }),
         "catalogIncomplete", withLists(8)},
        {"eight pages are all taken", paged([](int n) {
             // Page 8 has no cursor, so the limit on pages is reached but not passed, and 8 pages
             // of one tool each give 8 tools.
             return jsonAnswer(
                 200, page("p" + std::to_string(n) + "-", 1,
                           n < 8 ? std::optional<std::string>("p" + std::to_string(n + 1)) : std::nullopt));
         }),
         "8 tools", withLists(8)},
        {"more than 256 tools over two pages", paged([](int n) {
             // The limit applies to the sum over the pages: 250 + 10 = 260 is over 256, though
             // neither page is by itself. The next row shows that exactly 256 pass.
             return jsonAnswer(200, n == 1 ? page("a", 250, "p2") : page("b", 10, std::nullopt));
         }),
         "catalogIncomplete", withLists(2)},
        {"256 tools are taken", paged([](int) { return jsonAnswer(200, page("a", 256, std::nullopt)); }),
         "256 tools", withLists(1)},
        {"a redirected initialize is not followed",
         [](const Received&) { return answer(302, "", "text/plain", "Location: /elsewhere\r\n"); },
         "unavailable",
         {"initialize"}},
        {"a redirected page is not followed",
         paged([](int) { return answer(307, "", "text/plain", "Location: /mcp\r\n"); }), "unavailable",
         withLists(1)},
        {"an answer that is not HTTP",
         [](const Received&) { return std::string("SSH-2.0-OpenSSH\r\n\r\n"); },
         "unavailable",
         {"initialize"}},
        {"initialize answered 201",
         paged({}, jsonAnswer(201, initializeResult())),
         "catalogStartupFailed",
         {"initialize"}},
        {"an unsupported protocol version",
         paged({}, jsonAnswer(200, initializeResult("2024-11-05"))),
         "catalogStartupFailed",
         {"initialize"}},
        {"initialize answered with an error",
         paged({}, jsonAnswer(
                       200, {{"jsonrpc", "2.0"}, {"id", "quorvel-catalog-init"}, {"error", {{"code", -1}}}})),
         "catalogStartupFailed",
         {"initialize"}},
        {"initialize answered with HTML",
         paged({}, answer(200, "<html>", "text/html")),
         "json",
         {"initialize"}},
        {"an event stream that ends without the answer",
         paged({}, events({{{"jsonrpc", "2.0"}, {"method", "notifications/message"}}})),
         "json",
         {"initialize"}},
        {"a request from the upstream in the stream",
         paged({}, events({{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "sampling/createMessage"}}})),
         "unsupported",
         {"initialize"}},
        {"the notification refused",
         [&](const Received& request) {
             // The initialize reply is good, so the failure comes from the notification's status
             // alone, and no list is requested.
             return request.rpcMethod() == "initialize" ? plainInitialize : answer(400, "{}");
         },
         "catalogStartupFailed", handshake},
        {"a first page without tools", paged([](int) { return jsonAnswer(200, page("a", 0, std::nullopt)); }),
         "catalogEmpty", withLists(1)},
        {"a page with a JSON error status",
         paged([](int) { return jsonAnswer(500, page("a", 3, std::nullopt)); }), "catalogEmpty",
         withLists(1)},
        {"a page with an HTML error status",
         paged([](int) { return answer(500, "<h1>oops</h1>", "text/html"); }), "json", withLists(1)},
        {"a page that is a bare text", paged([](int) { return answer(200, "\"tools\""); }), "catalogEmpty",
         withLists(1)},
        {"a page over the reply limit",
         paged([](int) { return answer(200, "[\"" + std::string(4 * 1024 * 1024, 'a') + "\"]"); }), "busy",
         withLists(1)},
        {"a later page with an error", paged([](int n) {
             // The tool already read from page 1 is given up: an error on a later page ends the
             // capture without a partial catalog.
             return n == 1
                        ? jsonAnswer(200, page("a", 1, "p2"))
                        : jsonAnswer(200, {{"jsonrpc", "2.0"}, {"id", "x"}, {"error", {{"code", -32603}}}});
         }),
         "catalogEmpty", withLists(2)},
        {"an empty or null cursor ends paging", paged([](int n) {
             Json reply = page("a", 1, n == 1 ? "p2" : "");
             if (n == 1) {
                 return jsonAnswer(200, reply);
             }
             // null takes the place of the cursor that page() put in and ends the paging, so the
             // result is 1 + 1 tools.
             reply["result"]["nextCursor"] = nullptr;
             return jsonAnswer(200, reply);
         }),
         "2 tools", withLists(2)},
    };
    for (const Row& row : rows) {
        // A new server for each row, so its list of methods starts empty.
        ScriptedUpstream upstream(row.script);
        EXPECT_EQ(outcomeOf([&] { return MCPHTTPCatalogCapture::capture(upstream.url(), {}, {}); }),
                  row.outcome)
            << row.name;
        EXPECT_EQ(upstream.methods(), row.methods) << row.name;
    }
}

TEST(MCPHTTPCatalogCapture, EndpointsOutsideTheLoopbackAndClosedPortsFailBeforeAnyCatalog) {
    int closedPort = 0;
    {
        // A port that was just free: nothing listens there any more.
        ScriptedUpstream gone([](const Received&) { return std::string(); });
        // url("") gives the address without a path, so only the port's digits are left after the
        // prefix. The number is kept outside the block, at whose end the listener is destroyed.
        closedPort = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    // The rows with endpoint are refused for their address. The last one has an acceptable address
    // and fails only when connecting, which is why it ends as transfer.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"http://example.com:8080/mcp", "endpoint"},
        {"https://127.0.0.1:9443/mcp", "endpoint"},
        {"http://127.0.0.1:8788/mcp", "endpoint"},
        {"", "endpoint"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/mcp", "transfer"},
    };
    for (const auto& [endpoint, outcome] : rows) {
        // The lambda makes a reference of its own because C++17 does not allow a structured
        // binding to be captured directly.
        EXPECT_EQ(
            outcomeOf([&endpoint = endpoint] { return MCPHTTPCatalogCapture::capture(endpoint, {}, {}); }),
            outcome)
            << endpoint;
    }
}

// The lease is checked after the handshake, after every page, before every
// further page and before the catalog is handed back; a failed check ends
// the capture at once with its own error.
TEST(MCPHTTPCatalogCapture, TheLeaseIsCheckedBetweenRequestsAndAFailedCheckSendsNothingMore) {
    // For two pages this is the whole sequence, with five checks at positions 3, 5, 6, 8 and 9. A
    // row's `steps` is the position of its failing check: check 3 is the sixth entry, so a failure
    // there must leave six steps and no second page request.
    const std::vector<std::string> everyStep = {"initialize", "notifications/initialized",
                                                "lease",      "tools/list",
                                                "lease",      "lease",
                                                "tools/list", "lease",
                                                "lease"};
    struct Row {
        std::string name;
        int failingCheck; // 0: none fails
        std::string outcome;
        std::size_t steps; // the prefix of everyStep that happens
    };
    const std::vector<Row> rows = {
        {"every check holds", 0, "2 tools", everyStep.size()},
        {"revoked after the handshake", 1, "denied", 3},
        {"revoked before the second page", 3, "denied", 6},
        {"revoked before the catalog is returned", 5, "denied", 9},
    };
    for (const Row& row : rows) {
        // Requests are added from the server's side and checks from the capture's, so both take
        // this lock.
        std::mutex mutex;
        std::vector<std::string> steps;
        ScriptedUpstream upstream(
            paged([](int n) { return jsonAnswer(200, page("a", 1, n == 1 ? "p2" : "")); }));
        // Set before the capture starts. The server calls it ahead of answering, so a request is
        // in the list before the check that follows its reply.
        upstream.log([&](const Received& request) {
            std::lock_guard lock(mutex);
            steps.push_back(request.rpcMethod());
        });
        int checks = 0;
        const auto checkLease = [&] {
            {
                std::lock_guard lock(mutex);
                steps.push_back("lease");
            }
            // Checks count from 1, so a failingCheck of 0 matches none of them.
            if (++checks == row.failingCheck) {
                throw MCPManagementError(Case::denied);
            }
        };
        EXPECT_EQ(
            outcomeOf([&] { return MCPHTTPCatalogCapture::capture(upstream.url(), {}, {}, checkLease); }),
            row.outcome)
            << row.name;
        std::lock_guard lock(mutex);
        // Comparing the whole list, and not just its beginning, shows that nothing was sent after
        // the failed check.
        EXPECT_EQ(steps, std::vector<std::string>(everyStep.begin(), everyStep.begin() + row.steps))
            << row.name;
    }
}

// The stock SDK's server on streamable HTTP: its replies are event streams,
// it names a session and takes the notification with 202.
TEST(MCPHTTPCatalogCapture, RecordsTheCatalogOfTheStockSDKServer) {
    const auto node = platform::findExecutable("node");
    // The QUORVEL_ names must be defined by the build as string literals, since they are joined
    // with the text beside them at compile time.
    if (!node || !std::filesystem::exists(QUORVEL_NPM_PEERS "/node_modules/@modelcontextprotocol/sdk")) {
        GTEST_SKIP() << "node or the MCP SDK is not installed (scripts/install-deps.sh)";
    }
    platform::ProcessLaunch launch;
    launch.executable = *node;
    launch.arguments = {QUORVEL_SDK_HTTP_UPSTREAM, QUORVEL_NPM_PEERS "/node_modules"};
    // The input pipe is what later tells the server to end, and the output pipe is where it prints
    // its port.
    launch.standardInput = platform::StandardStream::pipe;
    launch.standardOutput = platform::StandardStream::pipe;
    std::error_code error;
    const auto upstream = platform::Process::launch(launch, error);
    ASSERT_FALSE(error) << error.message();
    std::string port;
    char c = 0;
    // Reads one character at a time up to the line break. If the server ends without printing,
    // read returns 0 and the port stays empty, which the check below reports.
    while (::read(upstream->standardOutput(), &c, 1) == 1 && c != '\n') {
        port.push_back(c);
    }
    ASSERT_FALSE(port.empty()) << "the SDK server did not start";

    const auto tools = MCPHTTPCatalogCapture::capture("http://localhost:" + port + "/mcp", {}, {});

    // The wait below relies on the server ending once its input is closed, as nothing else here
    // stops it.
    upstream->closeStandardInput();
    upstream->waitUntilExit();
    EXPECT_EQ(names(tools), (std::vector<std::string>{"echo", "events", "take"}));
    // Index 1 is the tool named events; its count parameter shows that a nested schema comes
    // through the capture.
    const Json schema = tools[1].inputSchema.encode();
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["properties"]["count"]["type"], "number");
}

} // namespace
} // namespace quorvel
