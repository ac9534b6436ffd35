// quorvel-bench-stdio-proxy upstream
// quorvel-bench-stdio-proxy load QUORVEL CLIENTS SECONDS WORKSPACE
//
// The two ends of bench/mcp-stdio-proxy.sh. "upstream" is a stdio MCP server
// with one tool, echo, that answers at once, so what a run times is the
// proxy and what it reports. "load" starts CLIENTS of `QUORVEL mcp proxy`
// for the workspace's server "bench", each driven by a thread of its own as
// an AI client drives it (initialize, the tool list, then one tools/call
// after another for SECONDS), samples each proxy's resident memory every
// second, ends the proxies as a client does (its input closed) and prints
// one JSON document: the calls answered, their p50 and p99 in microseconds,
// and the proxies' summed memory after the first 5 s and at the end.
// Built only with the benchmarks and never installed.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sys/wait.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The value of "id" in a JSON-RPC line this program's client wrote: a
// number, or none.
std::optional<std::string> idOf(const std::string& line) {
    const auto at = line.find("\"id\":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t start = at + 5;
    while (start < line.size() && line[start] == ' ') {
        ++start;
    }
    std::size_t end = start;
    while (end < line.size() && line[end] != ',' && line[end] != '}') {
        ++end;
    }
    return line.substr(start, end - start);
}

int runUpstream() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto id = idOf(line);
        if (!id || line.find("\"method\"") == std::string::npos) {
            continue;
        }
        if (line.find("\"initialize\"") != std::string::npos) {
            std::cout << R"({"jsonrpc":"2.0","id":)" << *id
                      << R"(,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
                         R"("serverInfo":{"name":"bench","version":"1.0"}}})"
                      << '\n';
        } else if (line.find("\"tools/list\"") != std::string::npos) {
            std::cout << R"({"jsonrpc":"2.0","id":)" << *id
                      << R"(,"result":{"tools":[{"name":"echo","inputSchema":{"type":"object"}}]}})" << '\n';
        } else {
            std::cout << R"({"jsonrpc":"2.0","id":)" << *id
                      << R"(,"result":{"content":[{"type":"text","text":"ok"}]}})" << '\n';
        }
        std::cout.flush();
    }
    return 0;
}

struct Proxy {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffer;

    bool writeLine(const std::string& line) const {
        const std::string framed = line + "\n";
        std::size_t done = 0;
        while (done < framed.size()) {
            const ssize_t wrote = ::write(input, framed.data() + done, framed.size() - done);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    std::optional<std::string> readLine() {
        while (true) {
            if (const auto end = buffer.find('\n'); end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t got = ::read(output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return std::nullopt;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // The answer to request `id`, passing over the rest.
    bool answered(const std::string& id) {
        while (const auto line = readLine()) {
            if (line->find("\"method\"") == std::string::npos && idOf(*line) == id) {
                return true;
            }
        }
        return false;
    }
};

std::optional<Proxy> startProxy(const std::string& quorvel, const std::string& workspace) {
    int toProxy[2];
    int fromProxy[2];
    if (::pipe2(toProxy, O_CLOEXEC) != 0 || ::pipe2(fromProxy, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("QUORVEL_MCP_UPSTREAM=") && !text.starts_with("WORKSPACE_FOLDER_PATHS=")) {
            environment.push_back(text);
        }
    }
    environment.push_back("QUORVEL_MCP_UPSTREAM=bench");
    environment.push_back("WORKSPACE_FOLDER_PATHS=" + workspace);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = quorvel;
    std::string mcp = "mcp";
    std::string proxy = "proxy";
    char* argv[] = {program.data(), mcp.data(), proxy.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toProxy[0], STDIN_FILENO);
        ::dup2(fromProxy[1], STDOUT_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(toProxy[0]);
    ::close(fromProxy[1]);
    if (pid < 0) {
        return std::nullopt;
    }
    return Proxy{pid, toProxy[1], fromProxy[0], {}};
}

// Resident memory of a process in KiB; 0 when it cannot be read.
std::uint64_t residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::strtoull(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

int runLoad(const std::string& quorvel, std::size_t clients, int seconds, const std::string& workspace) {
    std::vector<Proxy> proxies;
    for (std::size_t index = 0; index < clients; ++index) {
        auto proxy = startProxy(quorvel, workspace);
        if (!proxy) {
            std::cerr << "quorvel-bench-stdio-proxy: cannot start a proxy\n";
            return 1;
        }
        proxies.push_back(std::move(*proxy));
    }
    // The handshake of each, before any call is timed: the first proxy's
    // admission is the one the others reuse.
    for (auto& proxy : proxies) {
        if (!proxy.writeLine(
                R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})") ||
            !proxy.answered("0") ||
            !proxy.writeLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") ||
            !proxy.writeLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})") || !proxy.answered("1")) {
            std::cerr << "quorvel-bench-stdio-proxy: a proxy did not answer its handshake\n";
            return 1;
        }
    }

    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::int64_t> latencies;
    std::atomic<std::uint64_t> answered{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (auto& proxy : proxies) {
        threads.emplace_back([&, &proxy = proxy] {
            std::vector<std::int64_t> mine;
            mine.reserve(1 << 20);
            for (std::uint64_t id = 2; !stop; ++id) {
                const std::string text = std::to_string(id);
                const auto started = Clock::now();
                if (!proxy.writeLine(R"({"jsonrpc":"2.0","id":)" + text +
                                     R"(,"method":"tools/call","params":{"name":"echo","arguments":{}}})") ||
                    !proxy.answered(text)) {
                    ++failed;
                    return;
                }
                mine.push_back(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
                ++answered;
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    const auto memory = [&] {
        std::uint64_t sum = 0;
        for (const auto& proxy : proxies) {
            sum += residentKiB(proxy.pid);
        }
        return sum;
    };
    std::uint64_t warm = 0;
    std::uint64_t peak = 0;
    std::uint64_t last = 0;
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        last = memory();
        if (second == std::min(5, seconds)) {
            warm = last;
        }
        if (second >= std::min(5, seconds)) {
            peak = std::max(peak, last);
        }
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // As a client leaves: its proxy's input ends, and the proxy sends what
    // it still holds before it exits.
    const auto ending = Clock::now();
    for (auto& proxy : proxies) {
        ::close(proxy.input);
    }
    int unclean = 0;
    for (auto& proxy : proxies) {
        int status = 0;
        while (::waitpid(proxy.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++unclean;
        }
        ::close(proxy.output);
    }
    const double flush =
        std::chrono::duration_cast<std::chrono::duration<double>>(Clock::now() - ending).count();
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double fraction) -> std::int64_t {
        if (latencies.empty()) {
            return 0;
        }
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(fraction * latencies.size()))];
    };
    std::cout << "{\"answered\":" << answered << ",\"failed\":" << failed << ",\"unclean\":" << unclean
              << ",\"p50us\":" << at(0.5) << ",\"p99us\":" << at(0.99) << ",\"warmKiB\":" << warm
              << ",\"peakKiB\":" << peak << ",\"lastKiB\":" << last << ",\"flushSeconds\":" << flush << "}\n";
    return failed == 0 && unclean == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "upstream") {
        return runUpstream();
    }
    if (arguments.size() == 5 && arguments[0] == "load") {
        return runLoad(arguments[1], std::stoul(arguments[2]), std::stoi(arguments[3]), arguments[4]);
    }
    std::cerr << "usage: quorvel-bench-stdio-proxy upstream\n"
                 "       quorvel-bench-stdio-proxy load QUORVEL CLIENTS SECONDS WORKSPACE\n";
    return 2;
}
