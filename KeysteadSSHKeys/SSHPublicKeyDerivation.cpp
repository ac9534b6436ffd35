/*
 * Turns a private key's text into its public line, fingerprint and comment by running ssh-keygen
 * on a private copy. The text is normalised first, then written to a scratch folder beside a small
 * askpass script, and a passphrase waits in a named pipe that a thread feeds. The script leaves a
 * marker file when it runs, and that marker together with the exit status tells an encrypted key
 * from an unreadable one. The pipe's thread must end before the folder goes, since releasing it
 * needs the pipe's path.
 */
#include "KeysteadSSHKeys/SSHPublicKeyDerivation.hpp"

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Files/Base64.hpp"
#include "Platform/Process/Process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

// A private folder that goes, with all it holds, when the reading ends.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-sshkey-XXXXXX").string();
        // mkdtemp creates the folder for its owner only and writes the chosen name over the X's in
        // place, so it needs a writable buffer. On failure path_ stays empty, which is what
        // valid() tests and what keeps the destructor from removing anything.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            // The error_code form keeps a failed removal from throwing out of a destructor.
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    // A copy would remove the same folder a second time, perhaps while the other was still using
    // it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// O_EXCL makes an existing file a failure, so nothing is ever overwritten. True means that the
// mode was set, every byte was written and the close succeeded; an empty text gives an empty file.
bool writePrivateFile(const fs::path& path, std::string_view text, mode_t mode) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor < 0) {
        return false;
    }
    // The mode given to open is cut down by the process's umask; fchmod sets it exactly, before
    // any of the text is written.
    bool ok = ::fchmod(descriptor, mode) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write may take only part of the text, so the loop goes on from `written`. A result of
        // 0 counts as failure, or the loop could spin for ever.
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first so that the descriptor is closed even when writing failed.
    return ::close(descriptor) == 0 && ok;
}

// Quotes a path as one word for sh. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Hands the passphrase to whoever opens the pipe for reading, once.
class PassphraseFeeder {
public:
    PassphraseFeeder(fs::path pipe, std::string passphrase)
        : pipe_(std::move(pipe)), worker_([this, secret = std::move(passphrase)]() mutable {
              // Blocks until some process opens the pipe for reading, which is why this runs on
              // its own thread and why the destructor has to be able to release it.
              const int descriptor = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
              if (descriptor >= 0) {
                  secret.push_back('\n');
                  const char* data = secret.data();
                  std::size_t left = secret.size();
                  while (left > 0) {
                      const ssize_t n = ::write(descriptor, data, left);
                      if (n <= 0) {
                          break;
                      }
                      data += n;
                      left -= static_cast<std::size_t>(n);
                  }
                  ::close(descriptor);
              }
              std::fill(secret.begin(), secret.end(), '\0');
          }) {}
    ~PassphraseFeeder() {
        // Nobody asked: opening the other end lets the writer through.
        const int reader = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The reader stays open until the thread has ended, so a writer that was just let through
        // still has a reader for its bytes.
        worker_.join();
        if (reader >= 0) {
            ::close(reader);
        }
        // An askpass helper still waiting for a second answer gets none.
        const int writer = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Opening without blocking succeeds only if a reader is there; closing it again gives that
        // reader an end of file.
        if (writer >= 0) {
            ::close(writer);
        }
    }
    PassphraseFeeder(const PassphraseFeeder&) = delete;
    PassphraseFeeder& operator=(const PassphraseFeeder&) = delete;

private:
    fs::path pipe_;
    // Declared after pipe_, because members are initialised in that order and the thread reads
    // pipe_ as soon as it starts.
    std::thread worker_;
};

// Splits at runs of blanks, so no field is ever empty: "a  b\n" gives "a" and "b", and a blank
// line gives none.
std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        out.emplace_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

} // namespace

std::string normalizedSSHPrivateKeyText(std::string_view privateKey) {
    std::string text;
    // Each character read adds at most one, and the final line end is the one extra.
    text.reserve(privateKey.size() + 1);
    for (std::size_t at = 0; at < privateKey.size(); ++at) {
        const char c = privateKey[at];
        if (c == '\r') {
            // CR LF, or a CR alone, ends a line.
            if (at + 1 < privateKey.size() && privateKey[at + 1] == '\n') {
                continue;
            }
            text.push_back('\n');
            continue;
        }
        // The CR of a CR LF was skipped above, so blanks before it are now at the end of `text`:
        // "a \r\n" becomes "a\n".
        if (c == '\n') {
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
                text.pop_back();
            }
        }
        text.push_back(c);
    }
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) {
        ++first;
    }
    text.erase(0, first);
    while (!text.empty() && isBlank(text.back())) {
        text.pop_back();
    }
    if (!text.empty()) {
        text.push_back('\n');
    }
    return text;
}

std::optional<std::filesystem::path> findSSHKeygen() {
    const fs::path fixed = "/usr/bin/ssh-keygen";
    if (::access(fixed.c_str(), X_OK) == 0) {
        return fixed;
    }
    return platform::findExecutable("ssh-keygen");
}

std::optional<std::string> sshPublicKeyFingerprint(std::string_view publicKeyText) {
    const auto parts = fields(publicKeyText);
    if (parts.size() < 2) {
        return std::nullopt;
    }
    // The size check comes before the four length bytes are read and keeps `size() - 4` below from
    // wrapping. Those bytes are big-endian: 0, 0, 0, 11 announce the 11 characters of
    // "ssh-ed25519".
    const auto blob = platform::base64::decode(parts[1]);
    if (!blob || blob->size() < 4) {
        return std::nullopt;
    }
    // The blob starts with its own algorithm name, which must be the line's.
    const std::size_t nameLength = (std::size_t{(*blob)[0]} << 24) | (std::size_t{(*blob)[1]} << 16) |
                                   (std::size_t{(*blob)[2]} << 8) | std::size_t{(*blob)[3]};
    if (nameLength > blob->size() - 4 ||
        std::string(blob->begin() + 4, blob->begin() + 4 + static_cast<std::ptrdiff_t>(nameLength)) !=
            parts[0]) {
        return std::nullopt;
    }
    // A SHA-256 has 32 bytes, which Base64 writes as 44 characters with one "=" at the end; 43
    // remain.
    std::string text = platform::base64::encode(platform::crypto::sha256(*blob));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return "SHA256:" + text;
}

// Every `return {}` here means Outcome::unreadable without a key, from the defaults of the result
// type.
SSHPublicKeyDerivation deriveSSHPublicKey(const std::optional<std::filesystem::path>& program,
                                          std::string_view privateKey,
                                          std::optional<std::string_view> passphrase) {
    using Outcome = SSHPublicKeyDerivation::Outcome;
    const std::string text = normalizedSSHPrivateKeyText(privateKey);
    if (!program || text.empty()) {
        return {};
    }
    ScratchFolder folder;
    if (!folder.valid()) {
        return {};
    }
    const fs::path keyFile = folder.path() / "key";
    const fs::path askpass = folder.path() / "askpass";
    const fs::path asked = folder.path() / "asked";
    const fs::path pipe = folder.path() / "passphrase";
    // The helper notes that a passphrase was wanted; without one to give it
    // answers nothing, which ssh-keygen takes as a refusal.
    std::string script = "#!/bin/sh\n: > " + quoted(asked) + "\n";
    script += passphrase ? "exec cat " + quoted(pipe) + "\n" : std::string("exit 1\n");
    if (!writePrivateFile(keyFile, text, 0600) || !writePrivateFile(askpass, script, 0700)) {
        return {};
    }
    // Declared after `folder`, so if something throws it is destroyed first, while the pipe still
    // exists. If the key turns out not to be encrypted, nobody reads the pipe and the feeder's
    // destructor frees its thread.
    std::optional<PassphraseFeeder> feeder;
    if (passphrase) {
        if (::mkfifo(pipe.c_str(), 0600) != 0) {
            return {};
        }
        feeder.emplace(pipe, std::string(*passphrase));
    }
    // SSH_ASKPASS_REQUIRE=force makes ssh-keygen ask through the script even when a terminal is at
    // hand.
    platform::ProcessLaunch launch{
        .executable = *program,
        .arguments = {"-y", "-f", keyFile.string()},
        .environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "SSH_ASKPASS=" + askpass.string(),
                                                "SSH_ASKPASS_REQUIRE=force", "LC_ALL=C"},
        .workingDirectory = folder.path(),
        .standardInput = platform::StandardStream::null,
    };
    std::error_code error;
    const auto result = platform::runProcess(
        std::move(launch), {.maximumOutputSize = 64 * 1024, .timeout = std::chrono::seconds(20)}, error);
    feeder.reset();
    const bool wasAsked = fs::exists(asked);
    if (!result || result->timedOut) {
        return {};
    }
    // A failure after the script ran is put down to the passphrase, wrong or absent; a failure
    // without it means the key could not be loaded. A timeout was already answered as unreadable,
    // asked or not.
    if (!result->termination.succeeded()) {
        if (wasAsked) {
            return {passphrase ? Outcome::wrongPassphrase : Outcome::needsPassphrase, std::nullopt};
        }
        return {};
    }
    const std::string line = result->standardOutput.substr(0, result->standardOutput.find('\n'));
    const auto parts = fields(line);
    const auto fingerprint = sshPublicKeyFingerprint(line);
    if (parts.size() < 2 || !fingerprint) {
        return {};
    }
    SSHDerivedPublicKey half{
        .publicKey = parts[0] + " " + parts[1],
        .fingerprint = *fingerprint,
        .comment = {},
    };
    // The comment is cut from the line rather than taken from `parts`, which would split it at its
    // spaces: after "ssh-ed25519 AAAA my key" the search starts at 16 and finds "my key" at 17.
    const std::size_t commentStart = line.find_first_not_of(' ', line.find(parts[1]) + parts[1].size());
    if (commentStart != std::string::npos) {
        half.comment = line.substr(commentStart);
    }
    if (!half.comment.empty()) {
        half.publicKey += " " + half.comment;
    }
    return {Outcome::read, std::move(half)};
}

} // namespace quorvel
