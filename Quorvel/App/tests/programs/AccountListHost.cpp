// The account list in a window of its own over the real account repository
// of the home it runs in, for the walk on a real X server: it seeds the vault
// it is given, shows the list, and answers the walk's questions on standard
// input (where a row is, what the title reads, which folder an account is
// in); every menu it opens is printed as it opens.
//
//   quorvel-test-account-list [--seed FILE]
//
// A seed line: issuer|label|folder|base32 secret|sha1, sha256 or sha512|digits|period

#include "Quorvel/App/AccountListRepositoryAdapter.hpp"

#include "KeysteadUI/Accounts/Widgets/AccountListView.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/OTP/Base32.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QSocketNotifier>
#include <QToolBar>

#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

// Fontconfig and libdbus keep caches of theirs for the life of the process;
// the list's own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker calls this by its fixed name and ignores leaks whose call stack matches one
    // of these patterns, one to a line.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

// Empty pieces between separators are kept, so "a||b" gives three pieces. A separator at the very
// end adds none, so "a|b|" gives two, and an empty line gives none at all.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> pieces;
    std::stringstream stream(line);
    for (std::string piece; std::getline(stream, piece, separator);) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::vector<Account> seedAccounts(const std::string& file) {
    std::vector<Account> accounts;
    std::ifstream input(file);
    for (std::string line; std::getline(input, line);) {
        const auto fields = split(line, '|');
        // Blank and short lines are passed over without a message; fields after the seventh are
        // ignored.
        if (fields.size() < 7) {
            continue;
        }
        // A secret that does not decode costs only its own line: it is reported and the reading
        // goes on.
        auto secret = Base32::decode(fields[3]);
        if (!secret) {
            std::cerr << "not Base32: " << fields[3] << "\n";
            continue;
        }
        const auto now = platform::systemClock().now();
        // An empty folder field means no folder, and an algorithm name that is not known falls
        // back to SHA-1. Digits or a period that do not start with a number throw, which main
        // reports before it ends with code 1.
        accounts.emplace_back(platform::Uuid::random(), fields[0], fields[1],
                              fields[2].empty() ? std::nullopt : std::optional<std::string>(fields[2]),
                              platform::SecretBytes(std::move(secret).value()),
                              otpAlgorithmFromRawValue(fields[4]).value_or(OTPAlgorithm::sha1),
                              std::stoll(fields[5]), OTPType::totp, std::stod(fields[6]), 0, now, now, false,
                              false, false, std::nullopt, std::nullopt, false);
    }
    return accounts;
}

// Prints every menu as it opens: "menu: A|B|—|C".
class MenuReporter final : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees the events of all its widgets. It returns false
    // throughout, so each event still reaches its receiver and the menu opens as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* menu = qobject_cast<QMenu*>(watched)) {
                std::string line = "menu:";
                bool first = true;
                for (auto* action : menu->actions()) {
                    line += first ? " " : "|";
                    first = false;
                    line += action->isSeparator() ? "\u2014" : action->text().toStdString();
                }
                // std::endl flushes, so the line can be read from a pipe while the menu is still
                // open.
                std::cout << line << std::endl;
            }
        }
        return false;
    }
};

// The first account with exactly this issuer, or null when there is none. The callers use the
// pointer at once and do not keep it past the question.
const Account* namedAccount(AccountListView& view, const std::string& issuer) {
    for (const auto& account : view.model().allAccounts()) {
        if (account.issuer == issuer) {
            return &account;
        }
    }
    return nullptr;
}

// The rectangle is in the widget's own coordinates; the printed centre is in screen coordinates,
// where a pointer can be sent. Without a rectangle the answer is "none", so each question still
// gets its line.
void printRect(const std::string& what, QWidget* widget, const std::optional<QRect>& rect) {
    if (!rect) {
        std::cout << what << ": none" << std::endl;
        return;
    }
    const auto centre = widget->mapToGlobal(rect->center());
    std::cout << what << ": " << centre.x() << " " << centre.y() << std::endl;
}

void answer(AccountListView& view, QWidget& window, const std::string& line) {
    // Only the first space separates, so "row My Bank" asks "row" about "My Bank". Without a space
    // the whole line is the command and the argument is empty.
    const auto space = line.find(' ');
    const auto command = line.substr(0, space);
    const auto argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    auto* viewport = view.list()->viewport();
    // Comes before any question is looked at, so all the answers below are taken after the flush.
    view.flush();
    if (command == "row" || command == "code") {
        const auto* account = namedAccount(view, argument);
        // An unknown issuer gives no rectangle and is answered with "none", the same as an account
        // for which the list has no rectangle.
        const auto rect = account == nullptr ? std::nullopt
                          : command == "row" ? view.list()->accountRowRect(account->id())
                                             : view.list()->codeButtonRect(account->id());
        printRect(command + " " + argument, viewport, rect);
    } else if (command == "folder-row") {
        printRect(line, viewport, view.list()->folderRowRect(argument));
    } else if (command == "folder-of") {
        const auto* account = namedAccount(view, argument);
        // Tells an account outside any folder, "(none)", from an issuer that no account has, "(no
        // account)".
        std::cout << line << ": " << (account ? account->folderPath.value_or("(none)") : "(no account)")
                  << std::endl;
    } else if (command == "title") {
        std::cout << "title: " << view.screen().listTitle() << std::endl;
    } else if (command == "detail") {
        const auto selected = view.screen().state().selectedDetailAccountID;
        // The selected account may not be among those shown; that reads as "(none)", like no
        // selection.
        const Account* account = selected ? view.screen().shownAccount(*selected) : nullptr;
        std::cout << "detail: " << (account ? account->issuer : "(none)") << std::endl;
    } else if (command == "code-of") {
        const auto* account = namedAccount(view, argument);
        std::cout << line << ": " << (account ? view.screen().code(*account) : "(no account)") << std::endl;
    } else if (command == "shot") {
        // The file name's ending chooses the picture format. The path comes back only when the
        // save succeeded.
        std::cout << "shot: "
                  << (window.grab().save(QString::fromStdString(argument)) ? argument : "(failed)")
                  << std::endl;
    } else if (command == "empty") {
        // A point near the bottom left, worked out from the height alone: at a height of 600 the
        // centre is 24 across and 574 down. The rows must end above it for it to be empty.
        printRect(line, viewport, QRect(20, viewport->height() - 30, 10, 10));
    } else {
        std::cout << "unknown: " << line << std::endl;
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Declared first and so destroyed last, after the services, the driver and the view that
        // are given it.
        platform::MainExecutor executor;
        QApplication application(argc, argv);
        std::string seed;
        // Stops one short of the end so that the value after "--seed" exists; a final "--seed"
        // without a file is ignored, and of several the last counts.
        for (int index = 1; index + 1 < argc; ++index) {
            if (std::string(argv[index]) == "--seed") {
                seed = argv[index + 1];
            }
        }
        const auto folder = platform::paths::applicationSupportDirectory();
        std::filesystem::create_directories(folder);
        platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(folder),
                                    platform::systemClock());
        platform::NotificationCenter notifications;
        platform::DistributedNotificationCenter distributed(
            platform::DistributedNotificationCenter::defaultFolder());
        platform::UserDefaults defaults{std::string(platform::UserDefaults::kSharedSuiteName)};
        std::ostringstream log;
        CoreLogger logger(log, platform::systemClock());
        DataServices services(keychain, executor, notifications, distributed, defaults,
                              platform::systemClock(), logger);
        QtMainExecutorDriver driver(executor);
        KitTheme::current().setAppearance(KitTheme::systemAppearance());
        InterfaceTextSizeSetting textSize(defaults, &notifications);
        KitTheme::current().setTextSizeSource([&textSize] { return textSize.current(); });
        KitTheme::current().apply(application);
        installAccessibleValues();

        auto& repository = services.accountRepository();
        repository.load();
        // Seeds only an empty repository, so a second start in the same home keeps the accounts
        // and does not add them twice.
        if (!seed.empty() && repository.accounts().empty()) {
            repository.addAccounts(seedAccounts(seed));
        }
        AccountListRepositoryAdapter adapter(repository);
        ClipboardManager clipboard;
        // Declared after the adapter and the clipboard that the view uses, so the window and the
        // view it owns are destroyed before them.
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Quorvel Codes"));
        auto* view = new AccountListView(
            {adapter, notifications, executor, defaults, platform::systemClock(), clipboard}, false);
        auto* toolbar = window.addToolBar(QStringLiteral("Codes"));
        toolbar->setMovable(false);
        toolbar->addWidget(view->searchField());
        // Takes up the free width, which pushes the create control to the far end of the toolbar.
        auto* spacer = new QWidget();
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(spacer);
        toolbar->addWidget(view->createControl());
        window.setCentralWidget(view);
        window.resize(1180, 720);
        window.move(0, 0);
        MenuReporter reporter;
        application.installEventFilter(&reporter);
        window.show();

        // Questions arrive through the event loop, so they are answered on the main thread, where
        // widgets may be used.
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        std::string pending;
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[512];
            const auto read = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // Zero means the other end closed the pipe and a negative value means the read failed;
            // both end the program.
            if (read <= 0) {
                application.quit();
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(read));
            // A read may bring half a line or several. After "title\nro" the title is answered and
            // "ro" waits in pending for the rest.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const auto line = pending.substr(0, end);
                pending.erase(0, end + 1);
                answer(*view, window, line);
            }
        });
        // Printed once the window is shown and the input is connected, so questions may follow
        // from here on.
        std::cout << "ready" << std::endl;
        return application.exec();
    } catch (const std::exception& error) {
        std::cerr << "quorvel-test-account-list: " << error.what() << "\n";
        return 1;
    }
}
