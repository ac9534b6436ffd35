#include "Quorvel/Runtime/BridgeHostRuntime.hpp"

#include "QuorvelBridgeHost/Caller/CurrentCaller.hpp"

namespace quorvel {

namespace {

platform::ProcessWide<BridgeHostRuntime> installed("BridgeHostRuntime::shared()");

// The one-time move of legacy items runs as the runtime is built; it logs
// its own failures and is retried on a later start.
InstalledLayout reconciledLayout(const BridgeHostRuntime::Collaborators& collaborators) {
    collaborators.legacyReconciliation.reconcileIfNeeded();
    return InstalledLayout::forExecutable(collaborators.executablePath);
}

} // namespace

BridgeHostRuntime& BridgeHostRuntime::shared() {
    return installed.get();
}

platform::ProcessWideInstallation BridgeHostRuntime::install(BridgeHostRuntime& runtime) {
    return installed.install(runtime);
}

BridgeHostRuntime::BridgeHostRuntime(Collaborators collaborators)
    : layout_(reconciledLayout(collaborators)), codeSigning_(layout_.codeIdentityManifest()),
      callerIdentities_(processes_, codeSigning_),
      handler_({[this] { return currentCallerIdentity(callerIdentities_); },
                sessions_,
                {},
                collaborators.sharedDefaults,
                auditLogger_,
                layout_.prefix.string(),
                collaborators.appVersion}),
      listener_(collaborators.xpcRuntime, handler_, codeSigning_, processes_,
                {layout_.commandLineTool().string(), layout_.appExecutable().string(), {}}) {}

} // namespace quorvel
