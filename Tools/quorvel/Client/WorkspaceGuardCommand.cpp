/*
 * Prints the shell export lines that put a workspace guard in place: the guard's own variables, a
 * PATH with the shim folder in front, and the project file's bindings as references. The project
 * file is read and checked first, then the shim folder is prepared, and only then are the lines
 * built from the caller's environment. They are collected in one string and written at the end, so
 * a failure before that leaves the output empty; messages go to the error stream. Running it again
 * in a guarded shell starts from the PATH saved earlier, so shim folders do not pile up.
 */
#include "QuorvelCLI/WorkspaceGuardCommand.hpp"

#include "QuorvelCLI/CommandLine.hpp"
#include "QuorvelCLI/Commands.hpp"

#include "KeysteadWorkspace/ProjectFile/WorkspaceConfigFile.hpp"

#include "Platform/Files/FileIO.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view guardVariable = "QUORVEL_WORKSPACE_GUARD";
constexpr std::string_view shimFolderVariable = "QUORVEL_WORKSPACE_GUARD_SHIM_DIR";
constexpr std::string_view originalPathVariable = "QUORVEL_WORKSPACE_GUARD_ORIGINAL_PATH";
constexpr std::string_view shimInvocationVariable = "QUORVEL_WORKSPACE_GUARD_SHIM_INVOCATION";
constexpr std::string_view shimFolderPrefix = "quorvel-guard-";

// An unset variable and an empty one both give an empty string, and the callers treat them alike.
std::string guardValueOf(const std::map<std::string, std::string>& environment, std::string_view name) {
    const auto found = environment.find(std::string(name));
    return found != environment.end() ? found->second : std::string();
}

// Nothing is special to the shell inside single quotes except the quote itself, which has to close
// the string, stand escaped and open it again: it's becomes 'it'\''s'.
std::string singleQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Judges by the last path component, after trailing slashes: /tmp/quorvel-guard-shims/ matches,
// /tmp/quorvel-guard-shims/bin does not. A lone "/" and an empty entry do not match.
bool isShimFolder(std::string_view entry) {
    while (entry.size() > 1 && entry.back() == '/') {
        entry.remove_suffix(1);
    }
    const auto slash = entry.rfind('/');
    return entry.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with(shimFolderPrefix);
}

// The PATH the shell had before any guard: in a shell guarded already, the
// one that guard kept, without its shim folders.
std::string pathBeforeTheGuard(const std::map<std::string, std::string>& environment) {
    const std::string saved = guardValueOf(environment, originalPathVariable);
    const std::string base = saved.empty() ? guardValueOf(environment, "PATH") : saved;
    const std::string shimFolder = guardValueOf(environment, shimFolderVariable);
    std::string kept;
    bool first = true;
    // The bound is <= so that an empty entry after a final colon is visited too. Empty entries are
    // kept because they mean the current directory in a PATH:
    // /x/quorvel-guard-shims:/usr/bin::/bin becomes /usr/bin::/bin.
    for (std::size_t start = 0; start <= base.size();) {
        const auto end = std::min(base.find(':', start), base.size());
        const std::string_view entry = std::string_view(base).substr(start, end - start);
        // Without the size check, an unset shim folder variable would equal each empty entry and
        // drop it.
        if (!(shimFolder.size() > 0 && entry == shimFolder) && !isShimFolder(entry)) {
            // Testing `kept` for emptiness instead would lose the leading colon of a PATH such as
            // :/bin.
            if (!first) {
                kept += ':';
            }
            kept += entry;
            first = false;
        }
        start = end + 1;
    }
    return kept;
}

// A reference the export line carries on one line as it stands.
bool isOneLineReference(std::string_view reference) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
    // count as control characters, so non-ASCII text would be refused.
    return reference.starts_with("quorvel://") &&
           std::none_of(reference.begin(), reference.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The user's own shim folder, private to them: made when missing, refused
// when something else stands in its place.
std::error_code prepareShimFolder(const fs::path& folder) {
    if (const auto error = platform::files::createDirectories(folder.parent_path(), 0700)) {
        return error;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {errno, std::generic_category()};
    }
    // An existing folder passed mkdir, so what stands there is checked now. O_NOFOLLOW and
    // O_DIRECTORY refuse a symbolic link or a file, and the owner and mode checks go through the
    // descriptor, so they concern the very folder that was opened.
    const platform::files::Descriptor held(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() < 0) {
        return {errno, std::generic_category()};
    }
    struct stat info {};
    if (::fstat(held.get(), &info) != 0) {
        return {errno, std::generic_category()};
    }
    if (info.st_uid != ::geteuid()) {
        return std::make_error_code(std::errc::permission_denied);
    }
    // Covers an older folder with other permissions and a new one narrowed by the umask. The mask
    // 07777 includes the setuid, setgid and sticky bits, so 01700 is reset as well.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(held.get(), 0700) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

} // namespace

int runWorkspaceGuard(const WorkspaceGuardFacts& facts, std::ostream& out, std::ostream& err) {
    const fs::path file = workspaceConfigPath(facts.workingDirectory);
    std::error_code error;
    const auto bytes = readWorkspaceConfigBytes(facts.workingDirectory, error);
    if (!bytes) {
        if (error == std::errc::no_such_file_or_directory) {
            err << "quorvel: " << facts.workingDirectory.string()
                << " is no workspace: it has no .quorvel/workspace.json.\n";
        } else {
            err << "quorvel: the project file " << file.string() << " cannot be read: " << error.message()
                << ".\n";
        }
        return ExitStatus::failure;
    }
    const auto config = WorkspaceConfigFile::decode(*bytes);
    if (!config || !config->isValid()) {
        err << "quorvel: the project file " << file.string() << " is not a workspace file this tool reads.\n";
        return ExitStatus::failure;
    }
    // The name has to begin with the prefix, since isShimFolder recognises the folder by it in a
    // later run.
    const fs::path shimFolder = facts.shimParent / (std::string(shimFolderPrefix) + "shims");
    if (const auto failed = prepareShimFolder(shimFolder)) {
        err << "quorvel: the shim folder " << shimFolder.string() << " cannot be used: " << failed.message()
            << ".\n";
        return ExitStatus::failure;
    }
    const std::string path = pathBeforeTheGuard(facts.environment);
    std::string lines;
    // Only the value is quoted; the name goes in as it is, so a binding's name must pass
    // isVariableName before it gets here.
    const auto exportLine = [&](std::string_view name, std::string_view value) {
        lines += "export ";
        lines += name;
        lines += '=';
        lines += singleQuoted(value);
        lines += '\n';
    };
    exportLine(guardVariable, "1");
    exportLine(originalPathVariable, path);
    exportLine(shimFolderVariable, shimFolder.string());
    // With an empty path, a colon after the shim folder would add an empty entry, which stands for
    // the current directory.
    exportLine("PATH", path.empty() ? shimFolder.string() : shimFolder.string() + ":" + path);
    // The shell's own and the guard's variables stay what the lines above
    // make them; of a name bound once per environment, the first binding
    // is the one the shell gets.
    const std::set<std::string_view> reserved = {"PATH", guardVariable, shimFolderVariable,
                                                 originalPathVariable, shimInvocationVariable};
    std::set<std::string> taken;
    // A project file without bindings still gives the four exports above. A binding left out below
    // does not change the exit status.
    for (const auto& binding : config->envBindings.value_or(std::vector<WorkspaceConfigFile::EnvBinding>{})) {
        if (!isVariableName(binding.name) || reserved.contains(binding.name)) {
            err << "quorvel: the binding \"" << binding.name
                << "\" is left out: it names no variable the guard may set.\n";
            continue;
        }
        if (!isOneLineReference(binding.reference)) {
            err << "quorvel: the binding " << binding.name
                << " is left out: it holds no quorvel:// reference on one line.\n";
            continue;
        }
        // A name is taken only after both checks, so a rejected binding does not block a later
        // one: of A with a malformed reference and then A with a good one, the second is exported.
        if (!taken.insert(binding.name).second) {
            continue;
        }
        exportLine(binding.name, binding.reference);
    }
    out << lines << std::flush;
    // The flush comes first so that a write that fails late shows in the stream state tested here.
    return out ? ExitStatus::success : ExitStatus::failure;
}

} // namespace quorvel::cli
