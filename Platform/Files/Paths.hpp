#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace quorvel::platform::paths {

// No HOME (and, where it applies, no XDG variable) to derive a folder from.
class MissingHomeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $HOME.
std::filesystem::path homeDirectory();
// A path as a person types it, with a leading "~" or "~/" read as their own
// home ($HOME), and "~name" only when name is this user's own login name.
// Any other path is returned as it is. None for another user's "~name": no
// program of ours reaches into someone else's home on a typed path.
// MissingHomeError when the path needs a home and HOME is not set.
std::optional<std::filesystem::path> expandingOwnHome(std::string_view path);

// $XDG_DATA_HOME/Quorvel, default ~/.local/share/Quorvel (not created).
std::filesystem::path applicationSupportDirectory();
// $XDG_CONFIG_HOME, default ~/.config.
std::filesystem::path configDirectory();
// $XDG_DOCUMENTS_DIR, default ~/Documents.
std::filesystem::path documentsDirectory();
// `path` as people read it: "~/" and the rest when it lies in the home
// folder, else as it is.
std::string abbreviatingHome(const std::filesystem::path& path);
// Where a file dialog starts: the documents folder when it is a folder,
// else the home folder.
std::filesystem::path fileDialogDirectory();
// ~/.quorvel.
std::filesystem::path dotQuorvelDirectory();
// The per-user runtime folder for sockets: $XDG_RUNTIME_DIR/quorvel, else
// /run/user/<uid>/quorvel when that folder exists and is ours, else
// ~/.quorvel/run (not created).
std::filesystem::path runtimeDirectory();
// $TMPDIR, default /tmp.
std::filesystem::path temporaryDirectory();

// Whether this process runs under the test host (QUORVEL_TEST_HOST=1).
bool isTestHost();

} // namespace quorvel::platform::paths
