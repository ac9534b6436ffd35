// A small program over the keychain layer, installed set-group-ID like the
// app and the background helper, for the protection boundary's tests.
//
//   quorvel-boundary-probe serve SERVICE ACCOUNT
//       stores the line read from standard input as the item's data, reads it
//       back, makes a folder, a file and a lock file in $HOME/made-by-probe,
//       starts `sleep` and reads its executable and code identity (a
//       program of the user, without the group), prints what it did, then
//       waits until its standard input ends.
//   quorvel-boundary-probe read SERVICE ACCOUNT
//       prints the item's data; exit status 3 when there is no such item.
//   quorvel-boundary-probe read-file PATH
//   quorvel-boundary-probe read-outside PATH
//       prints "read <contents>" or "refused <errno>" for the file read with
//       the program's own rights, or as a path another program named.
//
// Every line it prints is "<key> <value>".
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Files/Date.hpp"
#include "Platform/Files/FileIO.hpp"
#include "Platform/Files/FileLock.hpp"
#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"
#include "Platform/Keychain/Keychain.hpp"
#include "Platform/Process/Process.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"
#include "Platform/ProtectionBoundary/OutsideFiles.hpp"
#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <unistd.h>

// LeakSanitizer's exit check makes the process dumpable for a moment to
// trace its own threads, which the boundary forbids; a test build of a
// set-group-ID program goes without it.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

using namespace quorvel::platform;

KeychainQuery itemQuery(const char* service, const char* account) {
    KeychainQuery query;
    query.service = service;
    query.account = account;
    query.useDataProtectionKeychain = true;
    return query;
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int serve(Keychain& keychain, const KeychainQuery& query) {
    std::string canary;
    if (!std::getline(std::cin, canary)) {
        std::cerr << "no secret on standard input\n";
        return 2;
    }
    std::cout << "stored " << keychain.add(query, bytesOf(canary)) << std::endl;
    KeychainItem item;
    const OSStatus status = keychain.copyMatching(query, item);
    std::cout << "readBack "
              << (status != errSecSuccess      ? std::to_string(status)
                  : item.data.view() == canary ? "same"
                                               : "different")
              << std::endl;

    const auto outside = paths::homeDirectory() / "made-by-probe";
    std::error_code error = files::createDirectories(outside, 0700);
    if (!error) {
        const files::Descriptor file(files::createExclusive(outside / "file", 0600, error));
    }
    if (!error) {
        (void)FileLock::acquire(outside / "lock", FileLock::Mode::exclusive, error);
    }
    std::cout << "outside " << (error ? error.message() : outside.string()) << std::endl;

    const auto sleep = findExecutable("sleep");
    const auto child = sleep ? Process::launch({.executable = *sleep, .arguments = {"600"}}, error) : nullptr;
    if (!child) {
        std::cerr << "cannot start sleep: " << error.message() << "\n";
        return 1;
    }
    std::cout << "child " << child->processIdentifier() << std::endl;
    const auto childExecutable = ProcessInfo().executablePath(child->processIdentifier());
    std::cout << "childExecutable " << childExecutable.value_or("unreadable") << std::endl;
    const auto identity =
        CodeSigning(CodeSigning::installedManifestPath()).signingInformation(child->processIdentifier());
    std::cout << "childIdentity " << (identity ? identity->identifier.value_or("unsigned") : "unreadable")
              << std::endl;
    std::cout << "ready" << std::endl;

    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    child->kill();
    (void)child->waitUntilExit();
    return 0;
}

int read(Keychain& keychain, const KeychainQuery& query) {
    KeychainItem item;
    const OSStatus status = keychain.copyMatching(query, item);
    if (status == errSecItemNotFound) {
        std::cout << "missing" << std::endl;
        return 3;
    }
    if (status != errSecSuccess) {
        std::cout << "status " << status << std::endl;
        return 1;
    }
    std::cout << "data " << item.data.view() << std::endl;
    return 0;
}

} // namespace

int readFile(const std::string& command, const char* path) {
    std::error_code error;
    const auto contents = command == "read-outside" ? OutsideFiles::read(path, 1 << 20, error)
                                                    : files::readBoundedFile(path, 1 << 20, error);
    if (!contents) {
        std::cout << "refused " << error.value() << std::endl;
        return 10;
    }
    std::cout << "read " << contents->view() << std::endl;
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[1]) == "read-file" || std::string(argv[1]) == "read-outside")) {
        return readFile(argv[1], argv[2]);
    }
    if (argc != 4) {
        std::cerr << "usage: quorvel-boundary-probe serve|read SERVICE ACCOUNT\n";
        return 2;
    }
    if (const auto error = protectProcessSecrets()) {
        std::cerr << "cannot protect this process: " << error.message() << "\n";
        return 1;
    }
    try {
        const auto folder = protectedDataDirectory();
        std::cout << "folder " << folder.string() << std::endl;
        SystemClock clock;
        Keychain keychain(std::make_shared<EmbeddedKeychainBackend>(folder), clock);
        const auto query = itemQuery(argv[2], argv[3]);
        const std::string command = argv[1];
        if (command == "serve") {
            return serve(keychain, query);
        }
        if (command == "read") {
            return read(keychain, query);
        }
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
    std::cerr << "unknown command " << argv[1] << "\n";
    return 2;
}
