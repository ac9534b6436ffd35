#pragma once

#include "TestSupport/BridgeHost/SessionTestSupport.hpp"
#include "TestSupport/Vault/StubVaultRepository.hpp"

#include "QuorvelBridgeHost/Context/BridgeHandlerContext.hpp"

#include "KeysteadBridge/Agent/AgentJITGrantStoring.hpp"

#include "Platform/Files/Date.hpp"
#include "Platform/MainExecutor/MainExecutor.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace quorvel::testing {

// Caller checks a test scripts: each says no, and refuses nothing, unless
// the test sets it.
class ScriptedCallers final : public BridgeCallerChecking {
public:
    using RequestCheck = std::function<bool(const BridgeRequest&, const Caller&)>;

    RequestCheck agent;
    std::function<bool(const Caller&)> humanTerminal;
    RequestCheck pairedTerminal;
    RequestCheck nativeHost;
    std::function<std::optional<BridgeErrorPayload>(const BridgeRequest&, const Caller&)> commandDenial;

    bool isAgentCaller(const BridgeRequest& request, const Caller& caller) override {
        return agent && agent(request, caller);
    }
    bool isHumanTerminalCaller(const Caller& caller) override {
        return humanTerminal && humanTerminal(caller);
    }
    bool isPairedTerminalCaller(const BridgeRequest& request, const Caller& caller) override {
        return pairedTerminal && pairedTerminal(request, caller);
    }
    bool isNativeHostRequest(const BridgeRequest& request, const Caller& caller) override {
        return nativeHost && nativeHost(request, caller);
    }
    std::optional<BridgeErrorPayload> agentCommandDenial(const BridgeRequest& request,
                                                         const Caller& caller) override {
        return commandDenial ? commandDenial(request, caller) : std::nullopt;
    }
};

// The collaborators a family's test gives its context; what it leaves
// unset is a stand-in of HandlerContextStandIns.
struct HandlerContextChoices {
    const platform::Clock* clock = nullptr;
    platform::UserDefaults* sharedDefaults = nullptr;
    // None: the records are dropped.
    BridgeAuditSink audit = {};
    std::ostream* auditFailureOutput = nullptr;
    BridgeCallerChecking* callers = nullptr;
    BridgeSessionManager* sessions = nullptr;
    VaultRepositoryProviding* repository = nullptr;
    platform::MainExecutor* mainExecutor = nullptr;
    AgentJITGrantStoring* grants = nullptr;
    std::function<std::optional<std::string>()> machineID = {};
    BridgeApproving* approver = nullptr;
};

// Stand-ins for what a family's test does not care about, built when first
// needed: the system clock, settings, sessions and an empty vault in the
// test's own folders, callers that are nothing in particular, no grants,
// and the audit failures kept in `auditFailures`. Outlives the families
// whose context it built.
class HandlerContextStandIns {
public:
    std::ostringstream auditFailures;
    ScriptedCallers callers;

    BridgeHandlerContext context(HandlerContextChoices choices) {
        return BridgeHandlerContext{
            .clock = choices.clock ? *choices.clock : platform::systemClock(),
            .sharedDefaults = choices.sharedDefaults ? *choices.sharedDefaults : defaults(),
            .audit = choices.audit ? std::move(choices.audit)
                                   : BridgeAuditSink([](const BridgeAuditRecord&, bool) {}),
            .auditFailureOutput = choices.auditFailureOutput ? *choices.auditFailureOutput : auditFailures,
            .callers = choices.callers ? *choices.callers : callers,
            .sessions = choices.sessions ? *choices.sessions : sessions(),
            .repository = choices.repository ? *choices.repository : repository_,
            .mainExecutor = choices.mainExecutor ? *choices.mainExecutor : mainExecutor(),
            .grants = choices.grants ? *choices.grants : grants_,
            .machineID = std::move(choices.machineID),
            .approver = choices.approver,
        };
    }

private:
    struct Sessions {
        explicit Sessions(platform::Date start) : parts(start) {}
        SessionManagerParts parts;
        BridgeSessionManager manager = parts.makeManager();
    };

    // The settings are those of the sessions' folder.
    platform::UserDefaults& defaults() {
        sessions();
        return sessions_->parts.defaults;
    }
    BridgeSessionManager& sessions() {
        if (!sessions_) {
            sessions_ = std::make_unique<Sessions>(platform::systemClock().now());
        }
        return sessions_->manager;
    }
    platform::MainExecutor& mainExecutor() {
        if (!mainExecutor_) {
            mainExecutor_ = std::make_unique<platform::MainExecutor>();
        }
        return *mainExecutor_;
    }

    std::unique_ptr<Sessions> sessions_;
    std::unique_ptr<platform::MainExecutor> mainExecutor_;
    testing_support::StubVaultRepository repository_;
    NoAgentJITGrants grants_;
};

} // namespace quorvel::testing
