#pragma once

#include <filesystem>
#include <string_view>

namespace quorvel {

// Test hook: the test suite drives headless Chromium over its DevTools pipe
// as the person's browser, started by the app's own opener, and such a
// browser is otherwise refused a portal session. A marker file in the
// install lets it through to the sign-in question, and only where no
// program of the user can have made it: the suite's installer writes it,
// as root, into the suite's own install alone.
class MCPPortalTestHook {
public:
    static constexpr std::string_view markerPath = "share/quorvel/test-hooks/portal-trusts-browsers-it-opens";

    // Whether the install at `prefix` (an absolute path) carries the
    // marker, honoured only when the file and every folder above it are
    // root's and writable by no group or other user; a root folder with
    // the sticky bit (/tmp) may be writable by all, as none but root can
    // then move a root-owned entry in it. No symbolic link is followed.
    static bool honoured(const std::filesystem::path& prefix);
};

} // namespace quorvel
