#pragma once

#include "KeysteadBridge/MCP/Clients/MCPLocalMCPClientUnwrap.hpp"

#include <filesystem>
#include <ostream>
#include <vector>

// What a workspace reset does to AI clients' entries that `quorvel mcp wrap`
// routed through the stdio proxy: once the workspace's file is gone the
// proxy finds no declaration of their server and the client's server fails,
// so the reset puts each back to starting its server directly.
namespace quorvel::cli {

// The wrapped entries of the workspace at `root`'s servers, each with the
// change that restores it; none when the workspace declares no server.
// `tool` is the installed command-line tool a wrapped entry starts.
std::vector<MCPLocalMCPClientUnwrap::Plan> wrappedClientEntries(const std::filesystem::path& root,
                                                                const std::filesystem::path& home,
                                                                const std::filesystem::path& tool);

// The preview's lines about them, before the reset's own; nothing when
// there are none.
void previewClientRestores(const std::vector<MCPLocalMCPClientUnwrap::Plan>& plans, std::ostream& out);

// Restores each entry; false after saying, on `err`, which could not be and
// what to run, the entries before it restored.
bool restoreClientEntries(const std::vector<MCPLocalMCPClientUnwrap::Plan>& plans, std::ostream& out,
                          std::ostream& err);

} // namespace quorvel::cli
