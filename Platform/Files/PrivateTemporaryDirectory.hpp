#pragma once

#include <filesystem>

namespace quorvel::platform::paths {

// The per-user temporary folder for files that carry a user's choices to
// another process: $XDG_RUNTIME_DIR/quorvel/tmp, else ~/.quorvel/run/tmp.
// Created 0700 when missing; throws std::system_error when it is not a
// folder of ours that no one else may write or read. The shared /tmp would
// let another user swap such a file between its writing and its reading.
std::filesystem::path privateTemporaryDirectory();

} // namespace quorvel::platform::paths
