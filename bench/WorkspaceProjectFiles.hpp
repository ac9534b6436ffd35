#pragma once

#include <map>
#include <string>

namespace quorvel::bench {

// A project's env files before any setup: `files` files (".env", then
// ".env.part1" …), each a comment, a port and `secretsPerFile` API keys of
// names unique across the project.
inline std::map<std::string, std::string> workspaceProjectFiles(int files, int secretsPerFile) {
    std::map<std::string, std::string> texts;
    for (int file = 0; file < files; ++file) {
        const std::string name = file == 0 ? ".env" : ".env.part" + std::to_string(file);
        std::string text =
            "# settings of part " + std::to_string(file) + "\nPORT=30" + std::to_string(file) + "\n";
        for (int key = 0; key < secretsPerFile; ++key) {
            text += "SERVICE_" + std::to_string(file) + "_" + std::to_string(key) + "_API_KEY=sk_live_" +
                    std::to_string(file * 1000 + key) + "abcdefghijklmnop\n";
        }
        texts[name] = text;
    }
    return texts;
}

} // namespace quorvel::bench
