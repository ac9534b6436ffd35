// libFuzzer entry point for the management portal's router: the input is
// one request as text (method line, target line, header lines, a blank
// line, the body). The router answers every request with one of its known
// statuses and never throws; the page's policy and the cookie reader take
// any text.
#include "QuorvelBridgeHost/MCPManagement/MCPPortalRouter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quorvel;

// Reads the text front to back: "GET\n/a\nX: 1\n\nhi" gives method "GET", uri "/a", one header and
// body "hi". Input that ends early leaves the remaining fields empty, so any bytes make a request.
MCPPortalRequest requestOf(std::string_view text) {
    // Each call cuts one line off the front of the captured text, so the order of the calls
    // decides which field gets which line. With no newline left, it returns the whole rest and
    // empties the text.
    const auto line = [&text]() {
        const std::size_t end = text.find('\n');
        const std::string_view out = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return out;
    };
    MCPPortalRequest request;
    request.method = std::string(line());
    request.uri = std::string(line());
    while (!text.empty()) {
        const std::string_view header = line();
        if (header.empty()) {
            break;
        }
        // "X: 1" becomes name "X" and value " 1", with the space kept. A line without a colon
        // becomes a name with an empty value.
        const std::size_t colon = header.find(':');
        request.headers.emplace_back(std::string(header.substr(0, colon)),
                                     colon == std::string_view::npos ? std::string()
                                                                     : std::string(header.substr(colon + 1)));
    }
    request.body = std::string(text);
    return request;
}

// Built on the first call and reused for later inputs, together with its session store. The
// callbacks return fixed values, so they reach no real registry, grants or activity.
MCPPortalRouter& router() {
    static const auto sessions = std::make_shared<MCPPortalSessionStore>();
    static MCPPortalRouter shared = [] {
        MCPManagerRuntimeDependencies dependencies;
        dependencies.registrySnapshot = [] { return MCPRegistrySnapshot{}; };
        dependencies.portalDocument = [] { return std::string("<script>x()</script>"); };
        dependencies.mcpAccessEnabled = [] { return true; };
        // The prepared change carries an empty action, so running it alters nothing.
        dependencies.prepareOperation = [](const MCPManagementOperationRequest&) {
            return MCPPreparedManagementChange{"preview", [] {}, [] { return std::string("done"); }};
        };
        dependencies.confirmOperation = [](const MCPManagementOperationView&) { return false; };
        dependencies.credentialOptions = [] { return std::vector<MCPCredentialOption>{}; };
        dependencies.listGrants = [] { return std::vector<MCPManagerGrantView>{}; };
        dependencies.loadHTTPActivity = [](const MCPActivityQuery&) { return MCPActivityPage{}; };
        dependencies.openAccessCenter = [] { return false; };
        return MCPPortalRouter(std::move(dependencies), sessions);
    }();
    return shared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MCPPortalRequest request = requestOf(text);
    (void)MCPPortalRouter::cookieValue("quorvel_mcp_session", request.headers);
    (void)MCPPortalRouter::contentSecurityPolicy(text);
    // No try block surrounds this call: an exception that escapes the router ends the run as a
    // crash.
    const MCPPortalResponse response = router().handle(request);
    switch (response.status.code) {
    case 200:
    case 400:
    case 401:
    case 403:
    case 404:
    case 500:
    case 503:
        break;
    // A status outside the list, such as 405, counts as a failure.
    default:
        std::abort();
    }
    return 0;
}
