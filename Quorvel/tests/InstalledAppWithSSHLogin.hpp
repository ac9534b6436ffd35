#pragma once

// The installed app beside the user's bridge and a local sshd, with the
// installed SSH agent serving a key the user's vault holds, and OpenSSH's
// client logging in through it from a coding agent's shell, outside or
// inside a terminal.

// Before any X11 header, whose Success macro the SSH agent's messages name.
#include "TestSupport/SSHAgent/SSHAgentTestSupport.hpp"
#include "TestSupport/SSHServer/LocalSSHServer.hpp"

#include "InstalledAppWithAgent.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

class InstalledAppWithSSHLogin : public InstalledAppWithAgent {
protected:
    static inline const std::filesystem::path sshdProgram = "/usr/sbin/sshd";

    // A local sshd that lets root in with `key`, which the user's vault
    // holds behind the boundary with `policy`, and the installed SSH agent
    // showing its panels on the test's X server.
    void serveSSH(SSHKeyApprovalPolicy policy) {
        keys_ = root_->path() / "keys";
        ASSERT_TRUE(fs::create_directory(keys_));
        key_ = testing::generateKey(keys_, "walk-login", "ed25519");
        const auto host = testing::generateKey(keys_, "walk-host", "ed25519");
        for (const auto& entry : fs::directory_iterator(keys_)) {
            ::chmod(entry.path().c_str(), entry.path().extension() == ".pub" ? 0644 : 0600);
        }
        std::ofstream(keys_ / "authorized_keys") << key_.publicKeyText;
        ASSERT_NO_FATAL_FAILURE(testing::startSSHServer(
            sshdProgram, keys_,
            "HostKey " + host.privateKey.string() + "\nAuthorizedKeysFile " +
                (keys_ / "authorized_keys").string() +
                "\nStrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n",
            port_, sshServer_));
        const auto hostLine = "[127.0.0.1]:" + std::to_string(port_) + " " + host.publicKeyText;
        std::ofstream(keys_ / "client_known_hosts") << hostLine;
        ::chmod((keys_ / "client_known_hosts").c_str(), 0644);
        // The agent trusts the server as the user's own ssh would.
        const auto ssh = root_->home() / ".ssh";
        fs::create_directories(ssh);
        std::ofstream(ssh / "known_hosts") << hostLine;
        for (const auto& path : {ssh, ssh / "known_hosts"}) {
            ASSERT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
        }
        const auto userFolder = install_->protectedFolder() / std::to_string(user_->uid());
        // The vault is written as root, in a folder root's for the while.
        const auto owned = [&](uid_t user, gid_t group) {
            ASSERT_EQ(::chown(userFolder.c_str(), user, group), 0);
            for (const auto& entry : fs::recursive_directory_iterator(userFolder)) {
                ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0) << entry.path();
            }
        };
        ASSERT_NO_FATAL_FAILURE(owned(0, 0));
        {
            testing::TestVault vault(userFolder);
            vault.add(key_, platform::floorToWholeSeconds(std::chrono::system_clock::now()), true, true,
                      policy);
        }
        ASSERT_NO_FATAL_FAILURE(owned(user_->uid(), user_->gid()));
        agentSocket_ =
            install_->socketFolder() / ("Quorvel.SSHAgent." + std::to_string(user_->uid()) + ".sock");
        ASSERT_TRUE(helpers_->start("ssh-agent", "The SSH agent serves " + agentSocket_.string(), {},
                                    {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}));
    }

    // OpenSSH's client, run by the user, logging in to the server as root
    // with the vault's key offered through the installed agent alone.
    std::vector<std::string> sshArguments() const {
        return testing::sshLoginArguments(agentSocket_, key_.publicKey, keys_ / "client_known_hosts", port_);
    }

    // The Access Center lists a coding agent's SSH requests and grants; a
    // person's show only among the direct command-line sessions.
    static std::vector<std::string> sshAgentsEnvironment() {
        std::vector<std::string> environment = {"SHELL=/bin/sh"};
        environment.insert(environment.end(), testing::agentsVariables.begin(),
                           testing::agentsVariables.end());
        return environment;
    }

    // A coding agent's shell, a program named as one (the SSH agent knows
    // its callers by the programs above them), that runs OpenSSH's client.
    fs::path agentsShell() {
        const auto folder = root_->home() / "agent-tools";
        const auto shell = folder / "codex";
        if (!fs::exists(shell)) {
            fs::create_directories(folder);
            fs::copy_file("/bin/sh", shell);
            ::chmod(shell.c_str(), 0755);
            for (const auto& path : {folder, shell}) {
                EXPECT_EQ(::chown(path.c_str(), user_->uid(), user_->gid()), 0);
            }
        }
        return shell;
    }
    // The agent stays on after a login that `staysOpen`, as an agent's
    // session does, so the grant its approval opened is still live.
    std::vector<std::string> agentsSSHArguments(bool staysOpen = false) {
        std::vector<std::string> arguments = {"-c",
                                              staysOpen ? "/usr/bin/ssh \"$@\" && echo signed in; sleep 120"
                                                        : "/usr/bin/ssh \"$@\"; exit $?",
                                              "codex"};
        const auto ssh = sshArguments();
        arguments.insert(arguments.end(), ssh.begin(), ssh.end());
        return arguments;
    }

    std::future<platform::ProcessResult> login() {
        auto launch = root_->asUser(agentsShell(), agentsSSHArguments(), sshAgentsEnvironment());
        return std::async(std::launch::async, [launch] { return testing::run(launch); });
    }

    // The same in a terminal (script's pseudo-terminal) that stays open
    // after it, as a person's does, so its approval may open a session.
    std::unique_ptr<testing::Watched> loginInTerminal() {
        std::string command = agentsShell().string();
        for (const auto& argument : agentsSSHArguments(true)) {
            command += " '" + argument + "'";
        }
        return std::make_unique<testing::Watched>(
            root_->asUser("/usr/bin/script", {"-qec", command, "/dev/null"}, sshAgentsEnvironment()),
            testing::Watched::Reading::dialogue);
    }

    // That login with every password dialog the bridge brings up answered,
    // until it says it signed in or the test's patience runs out.
    std::unique_ptr<testing::Watched> approvedLoginInTerminal() {
        auto terminal = loginInTerminal();
        for (const auto deadline = std::chrono::steady_clock::now() + testing::patience;
             terminal->output().find("signed in") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline;) {
            answerPasswordDialog();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return terminal;
    }

    void TearDown() override {
        InstalledAppWithAgent::TearDown();
        if (sshServer_) {
            sshServer_->terminate();
            if (!sshServer_->waitUntilExit(5s)) {
                sshServer_->kill();
            }
        }
    }

    fs::path keys_;
    fs::path agentSocket_;
    testing::GeneratedKey key_;
    int port_ = 0;
    std::unique_ptr<platform::Process> sshServer_;
};

} // namespace quorvel::testing
