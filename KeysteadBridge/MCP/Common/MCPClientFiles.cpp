/*
 * Parses client JSON through the platform's JSON library, prints it with a writer of its own, and
 * swaps finished bytes in for a client's file. The writer recurses through objects and arrays and
 * hands keys and scalars to the library's dump, so only layout and slashes are decided here. The
 * printed text ends without a newline, and the replacing function writes whatever bytes it is
 * given without checking that they are JSON.
 */
#include "KeysteadBridge/MCP/Common/MCPClientFiles.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace quorvel {

namespace json = platform::json;

namespace {

void writeScalar(std::string& out, const json::Json& value, ClientJSONSlashes slashes) {
    // With the library's default error handler, invalid UTF-8 would make dump throw.
    const json::JsonString text = value.dump(-1, ' ', false, json::Json::error_handler_t::replace);
    if (slashes == ClientJSONSlashes::plain || !value.is_string()) {
        out.append(text.data(), text.size());
        return;
    }
    for (const char c : text) {
        // dump leaves slashes bare, so each one found here needs its backslash: "a/b" becomes
        // "a\/b", which parses back to the same string.
        if (c == '/') {
            out += "\\/";
        } else {
            out.push_back(c);
        }
    }
}

void writeValue(std::string& out, const json::Json& value, ClientJSONSlashes slashes, std::size_t depth) {
    const auto newline = [&](std::size_t level) {
        out.push_back('\n');
        out.append(level * 2, ' ');
    };
    if (value.is_object()) {
        // Without this case an empty object would print its braces on two lines.
        if (value.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        // The object keeps its members sorted by key.
        for (const auto& member : value.items()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            newline(depth + 1);
            writeScalar(out, json::Json(member.key()), slashes);
            out += " : ";
            writeValue(out, member.value(), slashes, depth + 1);
        }
        newline(depth);
        out.push_back('}');
        return;
    }
    if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const json::Json& element : value) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            // For {"a":[1]} the key is indented by two spaces and the 1 by four.
            newline(depth + 1);
            writeValue(out, element, slashes, depth + 1);
        }
        newline(depth);
        out.push_back(']');
        return;
    }
    writeScalar(out, value, slashes);
}

} // namespace

std::optional<json::Json> parseClientJSON(std::string_view bytes) {
    return json::tryParse(bytes);
}

json::Json parseClientJSONOrThrow(std::string_view bytes) {
    return json::parse(bytes);
}

std::string clientJSONText(const json::Json& value, ClientJSONSlashes slashes) {
    std::string out;
    writeValue(out, value, slashes, 0);
    return out;
}

void replaceClientFile(const std::filesystem::path& path, std::string_view bytes) {
    struct ::stat info {};
    // lstat looks at the link itself, where stat would follow it. If lstat fails, as for a file
    // that does not exist yet, the replacement goes ahead.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        throw std::filesystem::filesystem_error(
            "replace file", path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    platform::files::replaceAtomically(
        path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
        platform::files::ReplaceOptions{.mode = 0600, .keepExistingMode = true});
}

} // namespace quorvel
