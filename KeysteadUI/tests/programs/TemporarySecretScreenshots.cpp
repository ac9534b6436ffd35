// quorvel-temporary-secret-screenshots FOLDER: shows the temporary-secret
// key panel as an agent's request opens it, and the sheet with one value
// typed and one item picked, on the X server at DISPLAY, and saves what the
// server shows of each as PNG files in FOLDER (run under Xvfb). Built only
// with the tests.

#include "KeysteadUI/ApprovalPanels/Widgets/TemporarySecretSheet.hpp"
#include "KeysteadUI/Kit/Widgets/KitFormControls.hpp"

#include "KeysteadUI/tests/programs/ScreenshotFromServer.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <iostream>

// Opens the temporary-secret panel three times over one made-up request and saves a PNG of it
// untouched, filled in, and with a long list of items to pick from. Each scene has its own
// presenter in its own block, so nothing typed or picked carries over into the next. Scenes drive
// the real widgets by setting text and clicking buttons, and the outcome callbacks ignore what
// they are given. The hook on this line makes LeakSanitizer skip leaks that come from fontconfig
// and libdbus.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

bool saveFromServer(QWidget* widget, const std::filesystem::path& file) {
    return screenshots::saveFromServer("quorvel-temporary-secret-screenshots", widget, file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvel-temporary-secret-screenshots FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    // The error is not examined here: without a usable folder each picture fails to save, which
    // gives exit status 1.
    std::filesystem::create_directories(folder, error);
    // Must precede QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);

    TemporarySecretPromptRequest request;
    request.agentName = "claude via Code";
    request.kind = TemporarySecretKind::apiKey;
    // One row without candidates and one with two, of which the second lies in no folder.
    request.rows = {{"STRIPE_API_KEY", std::nullopt, {}},
                    {"SENDGRID_API_KEY",
                     std::nullopt,
                     {{platform::Uuid::random(), "SendGrid", "Work/Mail"},
                      {platform::Uuid::random(), "Mailer", std::nullopt}}}};
    request.purpose = "Run the checkout integration tests against the Stripe test account";
    request.repoRoot = "/home/dev/shop";
    request.vaultFolder = "Workspaces/Temporary/shop-3f9c2a1b";

    bool saved = true;
    {
        TemporarySecretPanelPresenter presenter;
        presenter.present(request, [](TemporarySecretSheetOutcome) {});
        saved = saveFromServer(presenter.panel(), folder / "temporary-secret-key-panel.png") && saved;
    }
    {
        TemporarySecretPanelPresenter presenter;
        presenter.present(request, [](TemporarySecretSheetOutcome) {});
        auto* sheet = presenter.sheet();
        sheet->row("STRIPE_API_KEY")->value()->setText("sk_test_51Hq2exampleexample");
        // button(1) looks up the id 1, not a position. The source is switched before the picker
        // below is used.
        sheet->row("SENDGRID_API_KEY")->source()->group()->button(1)->click();
        auto* picker = sheet->row("SENDGRID_API_KEY")->picker();
        // front() needs at least one item button; the request gives this row two.
        picker->select(picker->itemButtons().front()->itemID());
        saved = saveFromServer(presenter.panel(), folder / "temporary-secret-sheet.png") && saved;
    }
    {
        // A row with more candidates than a page, in several folders.
        auto many = request;
        many.rows.resize(1);
        many.rows[0] = {"SENDGRID_API_KEY", std::nullopt, {}};
        // Items 1, 4 and 7 go to "Work/Mail", 2, 5 and 8 to "Team 9", and 3 and 6 to no folder.
        for (int i = 1; i <= 8; ++i) {
            many.rows[0].existingItems.push_back(
                {platform::Uuid::random(), "Mail key " + std::to_string(i),
                 i % 3 == 0 ? std::nullopt
                            : std::optional<std::string>(i % 3 == 1 ? "Work/Mail" : "Team 9")});
        }
        TemporarySecretPanelPresenter presenter;
        presenter.present(many, [](TemporarySecretSheetOutcome) {});
        presenter.sheet()->row("SENDGRID_API_KEY")->source()->group()->button(1)->click();
        saved = saveFromServer(presenter.panel(), folder / "temporary-secret-picker.png") && saved;
    }
    return saved ? 0 : 1;
}
