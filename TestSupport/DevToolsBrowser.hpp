#pragma once

// Debian's headless Chromium driven over its DevTools pipe as a person
// drives a page: pointer clicks at an element's place, typed text, and
// reads of what the page shows. Commands go to the browser's fd 3, answers
// and events come from its fd 4, each message ended by a NUL.

#include "Platform/Files/Base64.hpp"
#include "Platform/Files/Json.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::testing {

class DevToolsBrowser {
public:
    using Json = platform::json::Json;

    static std::optional<std::filesystem::path> find() {
        for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
            if (::access(candidate, X_OK) == 0) {
                return std::filesystem::path(candidate);
            }
        }
        return std::nullopt;
    }

    // Chromium's sandbox needs no root, and as root it will not start
    // without being told to go without one.
    static std::vector<std::string> commandLine(const std::filesystem::path& browser,
                                                const std::filesystem::path& profile, bool asRoot,
                                                const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {browser.string(),
                                              "--headless",
                                              "--disable-gpu",
                                              "--no-first-run",
                                              "--remote-debugging-pipe",
                                              "--window-size=1100,900",
                                              "--user-data-dir=" + profile.string()};
        if (asRoot) {
            arguments.insert(arguments.begin() + 2, "--no-sandbox");
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // The shell line of an opener that starts the browser as the user it
    // runs as, on the page it is given ("$1"), its DevTools pipe on the
    // FIFOs in `folder` (made here, for `owner`), its process written
    // there: a browser the person's desktop starts, which this object then
    // drives once made with `folder`.
    static std::string openerLine(const std::filesystem::path& browser, const std::filesystem::path& profile,
                                  const std::filesystem::path& folder, uid_t owner, gid_t group) {
        std::filesystem::create_directories(folder);
        for (const char* name : {"commands", "answers"}) {
            const auto fifo = folder / name;
            ::unlink(fifo.c_str());
            if (::mkfifo(fifo.c_str(), 0600) != 0 || ::chown(fifo.c_str(), owner, group) != 0) {
                return {};
            }
        }
        std::string line = "echo $$ > '" + (folder / "process").string() + "'; exec";
        for (const std::string& argument : commandLine(browser, profile, owner == 0)) {
            line += " '" + argument + "'";
        }
        return line + " \"$1\" 3<'" + (folder / "commands").string() + "' 4>'" +
               (folder / "answers").string() + "' </dev/null >/dev/null 2>&1";
    }

    // The browser another program starts with openerLine(…, folder, …).
    // Both FIFOs are open here for reading and writing, so that neither
    // end waits for the other to come.
    explicit DevToolsBrowser(const std::filesystem::path& folder) : folder_(folder) {
        commands_ = ::open((folder / "commands").c_str(), O_RDWR | O_CLOEXEC);
        answers_ = ::open((folder / "answers").c_str(), O_RDWR | O_CLOEXEC);
        started_ = commands_ >= 0 && answers_ >= 0;
    }

    DevToolsBrowser(const std::filesystem::path& browser, const std::string& address,
                    const std::filesystem::path& profile, const std::vector<std::string>& extra = {},
                    bool asRoot = ::geteuid() == 0) {
        int toBrowser[2];
        int fromBrowser[2];
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> arguments = commandLine(browser, profile, asRoot, extra);
        arguments.push_back(address);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
        posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
        started_ = ::posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        commands_ = toBrowser[1];
        answers_ = fromBrowser[0];
    }
    ~DevToolsBrowser() {
        if (started_ && !folder_.empty()) {
            // Not this process's child: whoever started it reaps it.
            std::ifstream process(folder_ / "process");
            pid_t pid = 0;
            if (process >> pid && pid > 1) {
                ::kill(pid, SIGKILL);
            }
        } else if (started_) {
            (void)send("Browser.close");
            ::close(commands_);
            commands_ = -1;
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (commands_ >= 0) {
            ::close(commands_);
        }
        ::close(answers_);
    }
    DevToolsBrowser(const DevToolsBrowser&) = delete;
    DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

    bool started() const { return started_; }

    // The command's result, or none when it failed or the browser stopped
    // answering. Sent to the attached page when `toPage`.
    std::optional<Json> send(const std::string& method, const Json& parameters = Json::object(),
                             bool toPage = false) {
        const int id = ++lastID_;
        Json message = {{"id", id}, {"method", method}, {"params", parameters}};
        if (toPage) {
            message["sessionId"] = session_;
        }
        const std::string text = platform::json::dump(message);
        if (::write(commands_, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
            return std::nullopt;
        }
        for (;;) {
            std::size_t end;
            while ((end = buffer_.find('\0')) == std::string::npos) {
                pollfd ready{answers_, POLLIN, 0};
                char chunk[65536];
                if (::poll(&ready, 1, 30'000) <= 0) {
                    return std::nullopt;
                }
                const ssize_t got = ::read(answers_, chunk, sizeof chunk);
                if (got <= 0) {
                    return std::nullopt;
                }
                buffer_.append(chunk, static_cast<std::size_t>(got));
            }
            const auto answer = platform::json::tryParse(std::string_view(buffer_).substr(0, end));
            buffer_.erase(0, end + 1);
            if (answer && answer->is_object() && answer->contains("id") && answer->at("id") == id) {
                if (!answer->contains("result")) {
                    return std::nullopt;
                }
                return answer->at("result");
            }
        }
    }

    // Attaches to the page the browser opened, once it has loaded `prefix`.
    bool attachToPage(const std::string& prefix, std::chrono::seconds patience = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto targets = send("Target.getTargets");
            if (!targets) {
                return false;
            }
            for (const Json& target : targets->at("targetInfos")) {
                const std::string url = target.value("url", std::string());
                if (target.value("type", std::string()) == "page" && url.starts_with(prefix)) {
                    const auto attached = send("Target.attachToTarget",
                                               {{"targetId", target.at("targetId")}, {"flatten", true}});
                    if (!attached) {
                        return false;
                    }
                    session_ = attached->value("sessionId", std::string());
                    return !session_.empty();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The value of a script run in the page, or none when it threw.
    std::optional<Json> evaluate(const std::string& expression) {
        const auto result =
            send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
        if (!result || result->contains("exceptionDetails")) {
            return std::nullopt;
        }
        return result->at("result").value("value", Json());
    }

    // Waits until the script gives true.
    bool waitFor(const std::string& expression, std::chrono::seconds patience = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto value = evaluate(expression); value && value->is_boolean() && value->get<bool>()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The text the element shows, or none when there is no such element.
    std::optional<std::string> text(const std::string& selector) {
        const auto value = evaluate("(function(){var e=document.querySelector(" + quoted(selector) +
                                    ");return e===null?null:e.textContent;})()");
        if (!value || !value->is_string()) {
            return std::nullopt;
        }
        return value->get<std::string>();
    }

    // A press and release of the pointer's first button at the middle of
    // the first element the selector names, once it shows enabled.
    bool click(const std::string& selector, std::chrono::seconds patience = std::chrono::seconds(30)) {
        const std::string find = "document.querySelector(" + quoted(selector) + ")";
        if (!waitFor("(function(){var e=" + find + ";return e!==null&&!e.disabled;})()", patience)) {
            return false;
        }
        // The point is taken only once the element is what shows there: a
        // page still laying out (on a loaded machine) would take the press
        // somewhere else.
        const std::string at =
            "(function(){var e=" + find +
            ";if(e===null)return null;e.scrollIntoView({block:'center'});"
            "var r=e.getBoundingClientRect(),x=r.left+r.width/2,y=r.top+r.height/2,"
            "h=document.elementFromPoint(x,y);return h!==null&&(h===e||e.contains(h))?[x,y]:null;})()";
        std::optional<Json> box;
        for (const auto deadline = std::chrono::steady_clock::now() + patience;;) {
            box = evaluate(at);
            if ((box && box->is_array() && box->size() == 2) ||
                std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!box || !box->is_array() || box->size() != 2) {
            return false;
        }
        const double x = box->at(0).get<double>();
        const double y = box->at(1).get<double>();
        for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
            Json event = {{"type", type}, {"x", x}, {"y", y}};
            if (std::string_view(type) != "mouseMoved") {
                event["button"] = "left";
                event["clickCount"] = 1;
            }
            if (!send("Input.dispatchMouseEvent", event, true)) {
                return false;
            }
        }
        return true;
    }

    // Clicks into the field, empties it and types the text; true once the
    // field holds it. On a loaded machine the page can still be laying out
    // when the click lands, so the field is also given the focus the click
    // meant to give it: typed text never goes to another field unseen.
    bool type(const std::string& selector, const std::string& text) {
        if (!click(selector)) {
            return false;
        }
        const std::string find = "document.querySelector(" + quoted(selector) + ")";
        (void)evaluate("(function(){var e=" + find + ";e.focus();e.select&&e.select();})()");
        if (!send("Input.insertText", {{"text", text}}, true)) {
            return false;
        }
        return waitFor("(function(){var e=" + find + ";return e!==null&&e.value===" + quoted(text) + ";})()",
                       std::chrono::seconds(10));
    }

    // The page as it shows now, as a PNG file.
    bool screenshot(const std::filesystem::path& file) {
        const auto shot =
            send("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, true);
        if (!shot) {
            return false;
        }
        const auto bytes = platform::base64::decode(shot->value("data", std::string()));
        if (!bytes) {
            return false;
        }
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        return static_cast<bool>(out);
    }

    static std::string quoted(const std::string& text) { return platform::json::dump(Json(text)); }

private:
    pid_t child_ = -1;
    std::filesystem::path folder_;
    bool started_ = false;
    int commands_ = -1;
    int answers_ = -1;
    int lastID_ = 0;
    std::string buffer_;
    std::string session_;
};

} // namespace quorvel::testing
