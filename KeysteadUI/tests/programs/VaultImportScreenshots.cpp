// The pictures of the "Add secrets" chooser and of each step of the import
// wizard for docs/screenshots, on an X server, driven by a scripted helper
// that previews a few rows and saves nothing.
//
//   quorvel-vault-import-screenshots <folder>

#include "KeysteadUI/VaultImport/Widgets/VaultImportSheets.hpp"

#include "ScreenshotFromServer.hpp"

#include "KeysteadUI/Kit/Widgets/KitServices.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

// Fontconfig and libdbus keep caches of theirs for the life of the process;
// the wizard's own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr const char* kProgram = "quorvel-vault-import-screenshots";

// The pieces join into a single line, as the script below prints it with one printf. It is placed
// between single quotes in that script, so the text must not contain a single quote.
constexpr const char* kPreview =
    R"({"kind":"preview","items":[)"
    R"({"id":"1","name":"DATABASE_PASSWORD","source":"/home/dev/shop/.env","kind":"Password","change":"Back up .env and replace the value with a Quorvel lookup","category":"password","changesByCategory":["apiKey","Back up .env and replace the value with a Quorvel API key lookup"]},)"
    R"({"id":"2","name":"STRIPE_SECRET_KEY","source":"/home/dev/shop/.env","kind":"API key","change":"Back up .env and replace the value with a Quorvel lookup","category":"apiKey"},)"
    R"({"id":"3","name":"database_password","source":"/home/dev/shop/.env.production","kind":"Password","change":"Back up the file and replace the value with a Quorvel lookup","category":"password"},)"
    R"({"id":"4","name":"server.pem","source":"/home/dev/shop/certs/server.pem","kind":"Certificate","change":"Store as a certificate; the file stays as it is"}],"message":"Found 4 items in 3 files"})";

// Each round handles what is pending and then runs an event loop for 20 milliseconds, so timers
// and the helper's output are served too. The default 10 rounds take at least 200 milliseconds.
void settle(int rounds = 10) {
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

template <class Done>
void settleUntil(Done done) {
    // Tests first, so a condition that already holds costs nothing. It gives up after 400 rounds,
    // at least 8 seconds, without telling the caller, so a caller that depends on the result must
    // check it again.
    for (int round = 0; round < 400 && !done(); ++round) {
        settle(1);
    }
}

// Settles first, so that changes just made in the model can reach the widgets before the window is
// read back.
bool save(QWidget& widget, const fs::path& folder, const std::string& name) {
    settle();
    return screenshots::saveFromServer(kProgram, &widget, folder / (name + ".png"));
}

} // namespace

int main(int argc, char** argv) {
    platform::MainExecutor executor;
    QApplication app(argc, argv);
    // Needs both the executor and the application, and is declared after them so that it is
    // destroyed before either.
    QtMainExecutorDriver driver(executor);
    if (argc < 2) {
        std::cerr << "usage: " << kProgram << " <folder>\n";
        return 2;
    }
    KitTheme::current().apply(app);
    const fs::path folder = fs::absolute(argv[1]);
    // The process id keeps two runs at the same time from sharing a helper or deleting each
    // other's folder.
    const fs::path work = fs::temp_directory_path() / ("quorvel-import-shots-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path helper = work / "quorvel";
    // The stream is a temporary, so the script is written and closed by the end of this statement,
    // before it is made executable and run. The script prints the preview after half a second,
    // blocks in `read` until a line with the selection arrives, then waits 1.5 seconds and reports
    // completion.
    std::ofstream(helper)
        << "#!/bin/sh\nsleep 0.5\nprintf '%s\\n' '" << kPreview
        << "'\nread selection\nsleep 1.5\n"
           "printf '%s\\n' '{\"kind\":\"complete\",\"items\":[],\"message\":\"Saved 3 items; backed up "
           "2 files\"}'\n";
    ::chmod(helper.c_str(), 0700);
    // Combined with &=, which has no short circuit, so each picture is taken even after one has
    // failed.
    bool ok = true;

    {
        VaultAddSecretsSheet chooser(
            false, false, [] { return false; }, [](VaultAddSecretsSheet::Destination) {});
        chooser.show();
        ok &= save(chooser, folder, "vault-add-secrets-chooser");
    }

    // The two existing items carry the names of preview rows 1 and 2, so the review step has
    // clashes to show.
    auto model = std::make_unique<VaultImportWizardModel>(
        VaultImportMode::scrape,
        std::vector<VaultImportExistingItem>{
            {platform::Uuid::random(), "DATABASE_PASSWORD", VaultItemType::password, std::nullopt, true, {}},
            {platform::Uuid::random(), "STRIPE_SECRET_KEY", VaultItemType::apiKey, std::nullopt, false, {}}},
        std::vector<std::string>{"Shop", "Shop/Production"}, std::nullopt, helper,
        VaultImportShellFile::forLoginShell("/bin/bash"), executor);
    VaultImportSheet sheet(std::move(model),
                           [](QWidget*, const auto&) { return std::optional<std::string>(); });
    sheet.show();
    ok &= save(sheet, folder, "vault-import-source");
    sheet.model().setSource("/home/dev/shop");
    // The model and the visible field are set separately, so the picture shows the same path the
    // scan uses.
    sheet.sourceField()->setText("/home/dev/shop");
    sheet.model().setRecursive(true);
    sheet.model().startPreview();
    ok &= save(sheet, folder, "vault-import-scanning");
    // The cards used next come from the preview, so the helper's answer has to be in first.
    settleUntil([&] { return sheet.model().session().phase() == VaultImportViewModel::Phase::preview; });
    sheet.cards()[0]->overwrite()->click();
    ok &= save(sheet, folder, "vault-import-review");
    // The review is taller than its viewport may be, so a second picture is taken with the last
    // card in view.
    sheet.scrollArea()->ensureWidgetVisible(sheet.cards().back());
    ok &= save(sheet, folder, "vault-import-review-rows");
    sheet.model().requestSave();
    settleUntil([&] { return sheet.confirmation() != nullptr; });
    // settleUntil may have given up, so the pointer is checked again. Without a confirmation,
    // nothing is confirmed and the run goes on to the next picture.
    if (sheet.confirmation() != nullptr) {
        ok &= save(*sheet.confirmation(), folder, "vault-import-confirmation");
        sheet.model().confirmSave();
        sheet.confirmation()->close();
    }
    ok &= save(sheet, folder, "vault-import-saving");
    // Reached when the helper's "complete" message has come in, or when the wait runs out.
    settleUntil([&] { return sheet.model().session().phase() == VaultImportViewModel::Phase::finished; });
    ok &= save(sheet, folder, "vault-import-finished");

    sheet.close();

    // A preview that fails says why at the top of the source step.
    VaultImportSheet failing(std::make_unique<VaultImportWizardModel>(
                                 VaultImportMode::scrape, std::vector<VaultImportExistingItem>{},
                                 std::vector<std::string>{}, std::nullopt, work / "no-helper",
                                 VaultImportShellFile::forLoginShell("/bin/bash"), executor),
                             [](QWidget*, const auto&) { return std::optional<std::string>(); });
    failing.show();
    failing.model().startPreview();
    // The helper path names a file that was not created in the work folder, so the preview has
    // nothing to run.
    settleUntil([&] { return failing.model().session().phase() == VaultImportViewModel::Phase::failed; });
    ok &= save(failing, folder, "vault-import-failed");
    failing.close();

    std::error_code error;
    // With an error code, a folder that cannot be removed neither throws nor changes the exit
    // status.
    fs::remove_all(work, error);
    return ok ? 0 : 1;
}
