#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/Json.hpp"
#include "Platform/UTF8/UTF8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

// A project file of sizeLimit bytes, however it is shaped, parses within
// this much memory (many tiny values take about 45 times their text).
constexpr std::size_t parseBudget = 64 * 1024 * 1024;

WorkspaceConfigFile decodeObject(const json::Json& document) {
    const json::Json& object = json::requireObject(document);
    WorkspaceConfigFile config;
    config.schemaVersion = json::requireInt64(object, "schemaVersion");
    config.workspace = json::readObjectMember(object, "workspace", [](const json::Json& workspace) {
        return WorkspaceConfigFile::Workspace{json::requireString(workspace, "name"),
                                              json::requireString(workspace, "quorvelFolder")};
    });
    config.managedEnvFiles = json::requireStringArray(object, "managedEnvFiles");
    if (const json::Json* environments = json::optionalObjectMember(object, "envFileEnvironments")) {
        std::map<std::string, std::vector<std::string>> byFile;
        for (const auto& [key, value] : environments->items()) {
            const std::string file(key.begin(), key.end());
            byFile[file] = json::within("envFileEnvironments",
                                        [&] { return json::requireStringArray(*environments, file); });
        }
        config.envFileEnvironments = std::move(byFile);
    }
    config.envBindings = json::readOptionalArrayMember(object, "envBindings", [](const json::Json& binding) {
        json::requireObject(binding, "binding");
        return WorkspaceConfigFile::EnvBinding{json::requireString(binding, "name"),
                                               json::requireString(binding, "reference")};
    });
    config.guardSettings = json::readOptionalObjectMember(object, "guard", [](const json::Json& guard) {
        return WorkspaceConfigFile::GuardSettings{json::requireBool(guard, "autoTabs")};
    });
    config.agents = json::readOptionalObjectMember(object, "agents", [](const json::Json& agents) {
        return WorkspaceConfigFile::Agents{json::requireStringArray(agents, "rules")};
    });
    return config;
}

bool isWithin(const fs::path& file, const fs::path& root) {
    const std::string& rootText = root.native();
    const std::string& fileText = file.native();
    if (rootText == "/") {
        return true;
    }
    return fileText.size() > rootText.size() && fileText.starts_with(rootText) &&
           fileText[rootText.size()] == '/';
}

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::optional<WorkspaceConfigFile> WorkspaceConfigFile::decode(std::string_view bytes) {
    const auto document = json::tryParse(bytes, parseBudget);
    if (!document) {
        return std::nullopt;
    }
    try {
        return decodeObject(*document);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

bool WorkspaceConfigFile::isValid() const {
    // 3 is what a workspace that declares an HTTP MCP server is raised to;
    // its project keys are those of 2.
    return schemaVersion >= 1 && schemaVersion <= 3 && !platform::text::isBlank(workspace.name) &&
           !platform::text::isBlank(workspace.quorvelFolder);
}

bool WorkspaceConfigFile::isUsableManagedEnvFile(std::string_view relativePath) {
    return !relativePath.empty() && !relativePath.starts_with('/') &&
           relativePath.find("..") == std::string_view::npos;
}

bool isWorkspaceRootCandidate(const fs::path& root, const fs::path& home) {
    std::error_code error;
    const fs::path folder = fs::canonical(root, error);
    if (error) {
        return false;
    }
    return isResolvedWorkspaceRootCandidate(folder, fs::weakly_canonical(home, error));
}

bool isResolvedWorkspaceRootCandidate(const fs::path& folder, const fs::path& resolvedHome) {
    struct stat here {};
    return ::stat(folder.c_str(), &here) == 0 && isResolvedWorkspaceRootCandidate(folder, resolvedHome, here);
}

bool isResolvedWorkspaceRootCandidate(const fs::path& folder, const fs::path& resolvedHome,
                                      const struct stat& here) {
    if (folder == folder.root_path() || folder == resolvedHome) {
        return false;
    }
    struct stat parent {};
    return S_ISDIR(here.st_mode) && here.st_uid == ::geteuid() &&
           ::stat(folder.parent_path().c_str(), &parent) == 0 && here.st_dev == parent.st_dev;
}

fs::path workspaceConfigPath(const fs::path& projectRoot) {
    return projectRoot / ".quorvel" / "workspace.json";
}

std::optional<std::string> readProjectFile(const fs::path& projectRoot, const fs::path& file,
                                           std::size_t limit, std::error_code& error) {
    error.clear();
    const fs::path root = fs::canonical(projectRoot, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path resolved = fs::canonical(file, error);
    if (error) {
        return std::nullopt;
    }
    if (!isWithin(resolved, root)) {
        error = std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
    }
    return platform::files::readRegularFile(resolved, limit, error);
}

std::optional<std::string> readWorkspaceConfigBytes(const fs::path& projectRoot, std::error_code& error) {
    return readProjectFile(projectRoot, workspaceConfigPath(projectRoot), WorkspaceConfigFile::sizeLimit,
                           error);
}

void setWorkspaceAutoGuard(bool enabled, const fs::path& projectRoot) {
    const fs::path root = projectRoot.lexically_normal();
    const Descriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFolder.get() < 0) {
        throwErrno("open the project folder");
    }
    const Descriptor folder(
        ::openat(rootFolder.get(), ".quorvel", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        throwErrno("open .quorvel");
    }
    const Descriptor file(
        ::openat(folder.get(), "workspace.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        throwErrno("open the project file");
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        throwErrno("inspect the project file");
    }
    if (!S_ISREG(status.st_mode)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "the project file is no regular file");
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throwErrno("read the project file");
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (bytes.size() > WorkspaceConfigFile::sizeLimit) {
            throw std::system_error(std::make_error_code(std::errc::file_too_large), "read the project file");
        }
    }
    json::Json document;
    try {
        document = json::parse(bytes, parseBudget);
    } catch (const json::JsonError& failure) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                "the project file is not JSON: " + failure.reason());
    }
    if (!document.is_object()) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                "the project file is corrupt");
    }
    json::Json guard = json::Json::object();
    if (const auto existing = document.find("guard"); existing != document.end() && existing->is_object()) {
        guard = *existing;
    }
    guard["autoTabs"] = enabled;
    document["guard"] = std::move(guard);
    const std::string text = json::dump(document, json::Style::pretty);
    const auto contents = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (const auto failure = platform::files::replaceAtomicallyAt(folder.get(), "workspace.json", contents,
                                                                  status.st_mode & 0777)) {
        throw std::system_error(failure, "write the project file");
    }
}

} // namespace quorvel
