#include "Quorvel/App/AppVaultImport.hpp"

#include "Quorvel/MCPManager/MCPHTTPBridgeClient.hpp"

#include "KeysteadBridgeIPC/Client/BridgeClientCall.hpp"
#include "KeysteadWire/Coding/BridgeCoder.hpp"

#include "Platform/ProtectionBoundary/ProtectionBoundary.hpp"
#include "Platform/XPC/XPCConnection.hpp"
#include "Platform/XPC/XPCRuntime.hpp"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace {

// The login shell names the shell file a scrape starts from.
std::string loginShell() {
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') {
        return shell;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_shell != nullptr) {
        return entry->pw_shell;
    }
    return {};
}

// Behind the protection boundary the bridge cannot read this process's
// executable, so it could not tell the app as the import helper's parent.
// While the wizard is open the app keeps a connection of its own, whose
// group vouches for the identifier it states, and asks once on it, which
// makes the bridge keep that identity for as long as the connection lives.
void keepKnownToTheBridge(QObject* owner) {
    if (!platform::ProtectionBoundary::current()) {
        return;
    }
    auto connection = MCPHTTPBridgeClient::connectToBridge(platform::XPCRuntime::shared());
    connection->resume();
    using Call = BridgeClientCall<BridgeRequestType::status>;
    BridgeRequest draft;
    draft.id = platform::Uuid::random();
    connection->call(std::string(BridgeXPCProtocol::describe(Call::method).selector),
                     platform::SecretBytes(BridgeCoder::encodeData(Call::request(std::move(draft)))),
                     [](platform::XPCResult) {});
    QObject::connect(owner, &QObject::destroyed, [connection] { connection->invalidate(); });
}

} // namespace

std::filesystem::path importHelperPath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return self.parent_path() / "quorvel";
}

VaultImportSheet* makeVaultImportWizard(VaultImportWizardRequest request, QWidget* window,
                                        platform::MainExecutor& mainExecutor) {
    auto model = std::make_unique<VaultImportWizardModel>(
        request.mode, std::move(request.existingItems), std::move(request.folderPaths), request.initialFolder,
        std::move(request.helper), VaultImportShellFile::forLoginShell(loginShell()), mainExecutor);
    model->onFinish = std::move(request.onFinish);
    auto* sheet = new VaultImportSheet(std::move(model), chooseImportSource, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    keepKnownToTheBridge(sheet);
    return sheet;
}

} // namespace quorvel
