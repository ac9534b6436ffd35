// A vault item's detail pane, offscreen, over a real vault repository of
// 5,000 items: from the selection (the pane made and shown) until it shows
// the item's content, for each kind. Beside it, decoding a certificate made
// by OpenSSL in this process against `openssl x509 -noout -text` parsing the
// same file.

#include "Quorvel/App/VaultDetailSourceAdapter.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/VaultDetail/Models/CertificateDecoder.hpp"
#include "KeysteadUI/VaultDetail/Widgets/VaultItemDetailPane.hpp"

#include "BenchMain.hpp"
#include "ScratchFolder.hpp"
#include "VaultStack.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <map>

namespace {

using namespace quorvel;

constexpr std::int64_t detailItemCount = 5'000;

QApplication& detailBenchApplication() {
    static QApplication* made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "VaultDetailBenchmarks";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *made;
}

std::string certificatePEM(const std::filesystem::path& folder) {
    const auto command =
        "cd '" + folder.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 "
        "-subj '/C=DE/O=Example/CN=intranet.example.com' "
        "-addext 'subjectAltName=DNS:intranet.example.com' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream in(folder / "cert.pem");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 5,000 items, a thousand of each kind's records, and one item of each kind
// with its secret.
struct DetailVault {
    DetailVault() : stack(folder.path()), source(stack.repository, stack.local) {
        pem = certificatePEM(folder.path());
        const auto now = platform::floorToWholeSeconds(platform::systemClock().now());
        const VaultItemCommon common{.createdAt = now, .modifiedAt = now};
        std::vector<PasswordMetadata> passwords;
        std::vector<APIKeyMetadata> apiKeys;
        std::vector<CertificateMetadata> certificates;
        std::vector<SecureNoteMetadata> notes;
        std::vector<SSHKeyMetadata> sshKeys;
        for (std::int64_t n = 0; n < detailItemCount / 5; ++n) {
            const auto number = std::to_string(n);
            passwords.emplace_back(platform::Uuid::random(),
                                   PasswordMetadataFields{.name = "Password " + number, .common = common});
            apiKeys.emplace_back(platform::Uuid::random(),
                                 APIKeyMetadataFields{.name = "API key " + number, .common = common});
            certificates.emplace_back(platform::Uuid::random(),
                                      CertificateMetadataFields{.name = "cert" + number, .common = common});
            notes.emplace_back(platform::Uuid::random(),
                               SecureNoteMetadataFields{.title = "Note " + number, .common = common});
            sshKeys.emplace_back(platform::Uuid::random(),
                                 SSHKeyMetadataFields{.name = "key" + number, .common = common});
        }
        stack.repository.reload();
        (void)stack.repository.saveAllMetadata(std::move(passwords), std::move(apiKeys),
                                               std::move(certificates), std::move(notes), std::move(sshKeys),
                                               {});
        const auto secret = [](std::string_view text) { return platform::SecretBytes(text); };
        for (const auto type : allVaultItemTypes) {
            ids[type] = platform::Uuid::random();
        }
        stack.repository.addPassword(
            PasswordItem(ids[VaultItemType::password], {.name = "GitHub",
                                                        .username = "octocat",
                                                        .password = secret("correct horse battery staple"),
                                                        .website = "https://github.com",
                                                        .common = common}));
        stack.repository.addAPIKey(APIKeyItem(
            ids[VaultItemType::apiKey], {.name = "Stripe", .key = secret("sk_live_x"), .common = common}));
        stack.repository.addCertificate(
            CertificateItem(ids[VaultItemType::certificate], {.name = "intranet",
                                                              .certificateData = platform::SecretBytes(pem),
                                                              .issuer = "CA",
                                                              .common = common}));
        stack.repository.addNote(
            SecureNoteItem(ids[VaultItemType::secureNote],
                           {.title = "Recovery", .content = secret("1234"), .common = common}));
        const std::string publicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI deploy";
        stack.repository.addSSHKey(SSHKeyItem(ids[VaultItemType::sshKey],
                                              {.name = "deploy",
                                               .publicKey = {publicKey.begin(), publicKey.end()},
                                               .privateKey = secret("-----BEGIN OPENSSH PRIVATE KEY-----"),
                                               .comment = "ci",
                                               .fingerprint = "SHA256:x",
                                               .common = common}));
        driver = std::make_unique<QtMainExecutorDriver>(stack.executor);
        window.resize(720, 900);
        window.show();
    }

    VaultItemDetailDependencies dependencies() {
        return VaultItemDetailDependencies{
            .source = source,
            .clipboard = clipboard,
            .scheduler = scheduler,
            .now = [] { return platform::systemClock().now(); },
            .machine = {},
            .usage = [](const platform::Uuid&, const std::atomic<bool>&) -> VaultItemUsageStats::LoadResult {
                return VaultItemUsageStats{};
            },
            .postToMain = [](std::function<void()> work) { QTimer::singleShot(0, qApp, std::move(work)); },
            .editing = std::nullopt,
            .crossScreenActions = std::nullopt,
            .openAuditLog = {},
        };
    }

    // The application before any widget.
    QApplication& application = detailBenchApplication();
    quorvel::bench::ScratchFolder folder;
    quorvel::bench::VaultStack stack;
    VaultDetailSourceAdapter source;
    ClipboardManager clipboard;
    QtScheduler scheduler;
    std::unique_ptr<QtMainExecutorDriver> driver;
    QWidget window;
    std::string pem;
    std::map<VaultItemType, platform::Uuid> ids;
};

DetailVault& detailVault() {
    return quorvel::bench::SharedFixtures::get<DetailVault>("5000",
                                                            [] { return std::make_unique<DetailVault>(); });
}

// From the selection until the pane has drawn its loaded content: the
// pane's first turn (its load) and the rebuild after it.
void VaultDetailPaneOpen(benchmark::State& state) {
    auto& vault = detailVault();
    const auto type = allVaultItemTypes[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        std::unique_ptr<VaultItemDetailPane> pane(VaultItemDetailPane::forItem(
            vault.dependencies(), vault.ids.at(type), type, true, [] {}, &vault.window));
        pane->resize(720, 900);
        pane->show();
        while (!pane->part("VaultItemAccessCards")) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        pane->repaint();
        state.PauseTiming();
        pane.reset();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(vaultItemKind(type).rawValue));
}
BENCHMARK(VaultDetailPaneOpen)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(30);

// What every load starts with: the repository's reload of the 5,000
// records, the floor under the pane's figure.
void VaultDetailRepositoryReload(benchmark::State& state) {
    auto& vault = detailVault();
    for (auto _ : state) {
        vault.stack.repository.reload();
    }
}
BENCHMARK(VaultDetailRepositoryReload)->Unit(benchmark::kMillisecond)->Iterations(30);

const bool openCompared =
    quorvel::bench::besideBaseline("VaultDetailPaneOpen", "VaultDetailRepositoryReload");

void CertificateDecode(benchmark::State& state) {
    auto& vault = detailVault();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(vault.pem.data()), vault.pem.size());
    for (auto _ : state) {
        auto decoded = DecodedCertificate::decode(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(CertificateDecode)->Unit(benchmark::kMicrosecond);

// The tool reading and parsing the same certificate, its process included.
void OpenSSLToolParse(benchmark::State& state) {
    auto& vault = detailVault();
    const auto command =
        "openssl x509 -noout -text -in '" + (vault.folder.path() / "cert.pem").string() + "' >/dev/null";
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::system(command.c_str()));
    }
}
BENCHMARK(OpenSSLToolParse)->Unit(benchmark::kMicrosecond)->Iterations(30);

const bool decodeCompared = quorvel::bench::besideBaseline("CertificateDecode", "OpenSSLToolParse");

} // namespace
