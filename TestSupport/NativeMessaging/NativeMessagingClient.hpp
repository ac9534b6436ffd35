#pragma once

#include "Platform/Process/Process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The browser's side of native messaging, played by a Python client
// (native-messaging-client.py beside this header): what a test sends the
// host, in writes of frames, and what came back.
namespace quorvel::testing {

using HostJsonValue = nlohmann::json;

struct HostExchange {
    int status = -1;
    std::vector<HostJsonValue> replies;
    // Each reply's length prefix, and the bytes its payload had.
    std::vector<std::size_t> prefixes;
    std::vector<std::size_t> sizes;
    // Bytes after the last whole frame, in hexadecimal.
    std::string trailing;
    std::string standardError;
};

inline std::filesystem::path python() {
    // Debian's own, which the dependency script installs.
    if (std::filesystem::exists("/usr/bin/python3")) {
        return "/usr/bin/python3";
    }
    return platform::findExecutable("python3").value_or("python3");
}

// Runs the client for `host` with its `arguments`, sending `plan` (see the
// client), through `launcher` when given (a program that runs what follows
// it, such as setpriv) with the environment `environment`.
inline HostExchange exchange(const HostJsonValue& plan, const std::filesystem::path& host,
                             const std::vector<std::string>& arguments = {},
                             std::optional<std::vector<std::string>> environment = std::nullopt,
                             std::vector<std::string> launcher = {}) {
    std::vector<std::string> words = std::move(launcher);
    words.push_back(python().string());
    words.push_back(QUORVEL_NATIVE_MESSAGING_CLIENT);
    words.push_back(plan.dump());
    words.push_back(host.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    const std::filesystem::path program = words.front();
    words.erase(words.begin());
    std::error_code error;
    const auto result = platform::runProcess(
        {.executable = program, .arguments = std::move(words), .environment = std::move(environment)},
        {.timeout = std::chrono::seconds(60)}, error);
    HostExchange seen;
    if (!result || !result->termination.succeeded()) {
        ADD_FAILURE() << "the client did not run: " << (result ? result->standardError : error.message());
        return seen;
    }
    const auto document = HostJsonValue::parse(result->standardOutput, nullptr, false);
    if (!document.is_object()) {
        ADD_FAILURE() << "the client said: " << result->standardOutput << result->standardError;
        return seen;
    }
    seen.status = document.at("status").get<int>();
    seen.replies = document.at("replies").get<std::vector<HostJsonValue>>();
    seen.prefixes = document.at("prefixes").get<std::vector<std::size_t>>();
    seen.sizes = document.at("sizes").get<std::vector<std::size_t>>();
    seen.trailing = document.at("trailing").get<std::string>();
    seen.standardError = document.at("stderr").get<std::string>();
    return seen;
}

// The parts of a write: a frame of a JSON value, of a text, or of `count`
// times `character`.
inline HostJsonValue jsonFrame(HostJsonValue value) {
    HostJsonValue part = HostJsonValue::object();
    part["json"] = std::move(value);
    return part;
}
inline HostJsonValue textFrame(const std::string& text) {
    HostJsonValue part = HostJsonValue::object();
    part["text"] = text;
    return part;
}
inline HostJsonValue repeatedFrame(const std::string& character, std::size_t count) {
    HostJsonValue part = HostJsonValue::object();
    part["repeat"] = character;
    part["count"] = count;
    return part;
}
// A length prefix of `length`, then `bytes` (hexadecimal), whatever their count.
inline HostJsonValue rawFrame(std::uint32_t length, const std::string& hex) {
    HostJsonValue part = HostJsonValue::object();
    part["length"] = length;
    part["hex"] = hex;
    return part;
}

// The bytes `hex` alone, as they are.
inline HostJsonValue rawBytes(const std::string& hex) {
    HostJsonValue part = HostJsonValue::object();
    part["bytes"] = hex;
    return part;
}

// One write of these parts.
inline HostJsonValue write(std::vector<HostJsonValue> parts) {
    HostJsonValue value = HostJsonValue::array();
    for (auto& part : parts) {
        value.push_back(std::move(part));
    }
    return value;
}

// The writes of a plan, in order.
inline HostJsonValue plan(std::vector<HostJsonValue> writes) {
    return write(std::move(writes));
}

// A request of `type` with these other keys.
inline HostJsonValue request(const std::string& type,
                             std::vector<std::pair<std::string, std::string>> keys = {}) {
    HostJsonValue value = HostJsonValue::object();
    value["type"] = type;
    for (auto& [key, text] : keys) {
        value[key] = text;
    }
    return value;
}

} // namespace quorvel::testing
