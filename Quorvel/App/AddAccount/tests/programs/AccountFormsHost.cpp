// The OTP codes screen with its add, detail and edit views, in a window of
// its own over the real account repository of the home it runs in, for the
// walk on a real X server. It answers the walk's questions on standard
// input: where a widget is on the screen, what the accounts hold, and
// pictures of a window or of the whole screen.
//
//   quorvel-test-account-forms
//   quorvel-test-account-forms --picture FILE X Y   (only shows FILE at X, Y, to
//                                                    be read or dragged off)

#include "Quorvel/App/AccountListRepositoryAdapter.hpp"
#include "Quorvel/App/AddAccountRepositoryAdapter.hpp"

#include "KeysteadUI/AccountDetail/Widgets/AccountDetailView.hpp"
#include "KeysteadUI/AccountDetail/Widgets/AccountDetailViews.hpp"
#include "KeysteadUI/AddAccount/Widgets/AccountFormViews.hpp"
#include "KeysteadUI/AddAccount/Widgets/AddAccountView.hpp"
#include "KeysteadUI/Kit/Models/AppInterfaceTextSize.hpp"
#include "KeysteadUI/Kit/Widgets/KitTheme.hpp"
#include "KeysteadUI/Kit/Widgets/KitViews.hpp"

#include "KeysteadData/Services/DataServices.hpp"

#include "KeysteadCore/Logging/CoreLogger.hpp"

#include "Platform/Files/Paths.hpp"
#include "Platform/Keychain/EmbeddedKeychainBackend.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QToolBar>
#include <QUrl>

#include <iostream>
#include <sstream>
#include <unistd.h>

// Fontconfig and libdbus keep caches of theirs for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its exact name and reads one suppression per line; a leak
    // is left out of its report when a frame of the allocation's stack matches the pattern. In a
    // build without the sanitizer nothing calls it.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace {

using namespace quorvel;

// All three comparisons are exact, so a button's title has to include a mnemonic ampersand if it
// has one. An empty name equals the object name of any widget that was never given one. The
// static_cast is reached only after the qobject_cast has shown that the widget is a button.
bool named(QWidget* widget, const QString& name) {
    return widget->objectName() == name || widget->accessibleName() == name ||
           (qobject_cast<QAbstractButton*>(widget) && static_cast<QAbstractButton*>(widget)->text() == name);
}

// The first visible widget of that object name, accessible name or button
// title in any window; "Outer/Inner" looks for Inner inside Outer.
QWidget* findWidget(const QString& path) {
    // Only the first slash splits: "A/B/C" looks for "A", then for a widget inside it named "B/C".
    // The part on the left has no slash left, so the recursion is one level deep. A slash at
    // position 0 does not split, and the whole text is then taken as one name.
    const auto slash = path.indexOf('/');
    if (slash > 0) {
        auto* outer = findWidget(path.left(slash));
        if (outer == nullptr) {
            return nullptr;
        }
        const QString name = path.mid(slash + 1);
        // findChildren goes through all levels below the outer widget, so the inner one need not
        // be its direct child.
        for (auto* child : outer->findChildren<QWidget*>()) {
            if (child->isVisible() && named(child, name)) {
                return child;
            }
        }
        return nullptr;
    }
    // A window's own object name or title is tried before the widgets in it, but windows are taken
    // one at a time: a matching child of an earlier window wins over a later window with that
    // title.
    for (auto* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        if (window->objectName() == path || window->windowTitle() == path) {
            return window;
        }
        for (auto* child : window->findChildren<QWidget*>()) {
            if (child->isVisible() && named(child, path)) {
                return child;
            }
        }
    }
    return nullptr;
}

// The issuer must match exactly and the first match wins, so a second account of the same issuer
// cannot be reached by these questions.
const Account* namedAccount(AccountListView& view, const std::string& issuer) {
    for (const auto& account : view.model().allAccounts()) {
        if (account.issuer == issuer) {
            return &account;
        }
    }
    return nullptr;
}

// Runs one question and prints its answer behind the command's own name. Each answer ends in
// std::endl because standard output into a pipe is buffered: without the flush the walk could wait
// for an answer that is still held here.
void answer(AccountListView& view, const std::string& line) {
    // Splits at the first space only, so an argument may have spaces: "text Add Code" gives "text"
    // and "Add Code". For "count" the search returns npos, substr takes the whole line as the
    // command, and the argument stays empty.
    const auto space = line.find(' ');
    const auto command = line.substr(0, space);
    const auto argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    view.flush();
    if (command == "where") {
        // The centre of a widget, and its rectangle, on the screen.
        auto* widget = findWidget(QString::fromStdString(argument));
        if (widget == nullptr) {
            std::cout << "where: none" << std::endl;
            return;
        }
        // For an 81 by 31 widget whose corner is at 100, 50 on the screen, rect().center() is 40,
        // 15 and the answer reads "where: 140 65 100 50 81 31".
        const auto topLeft = widget->mapToGlobal(QPoint(0, 0));
        const auto centre = widget->mapToGlobal(widget->rect().center());
        std::cout << "where: " << centre.x() << " " << centre.y() << " " << topLeft.x() << " " << topLeft.y()
                  << " " << widget->width() << " " << widget->height() << std::endl;
    } else if (command == "row") {
        const auto* account = namedAccount(view, argument);
        // An unknown issuer and an account for which the list gives no rectangle both end as "row:
        // none".
        const auto rect = account ? view.list()->accountRowRect(account->id()) : std::nullopt;
        if (!rect) {
            std::cout << "row: none" << std::endl;
            return;
        }
        // The row's rectangle is mapped from the viewport, not from the list widget, whose frame
        // or margins would otherwise shift the point.
        const auto centre = view.list()->viewport()->mapToGlobal(rect->center());
        std::cout << "row: " << centre.x() << " " << centre.y() << std::endl;
    } else if (command == "account") {
        // issuer|label|folder|hosts|cli
        const auto* account = namedAccount(view, argument);
        if (account == nullptr) {
            std::cout << "account: none" << std::endl;
            return;
        }
        std::string hosts;
        // Two hosts print as "a.example,b.example". An account with no host list prints the same
        // empty field as one whose list is empty.
        for (const auto& host : account->hosts.value_or(std::vector<std::string>{})) {
            hosts += (hosts.empty() ? "" : ",") + host;
        }
        // An account without folder, hosts or command line access still prints all its separators,
        // as in "account: Example|me|||-", so a reader can split by position.
        std::cout << "account: " << account->issuer << "|" << account->label << "|"
                  << account->folderPath.value_or("") << "|" << hosts << "|"
                  << (account->isCliEnabled ? "cli" : "-") << std::endl;
    } else if (command == "count") {
        std::cout << "count: " << view.model().allAccounts().size() << std::endl;
    } else if (command == "code-of") {
        const auto* account = namedAccount(view, argument);
        std::cout << "code-of: " << (account ? view.screen().code(*account) : "(no account)") << std::endl;
    } else if (command == "detail") {
        // The cast gives null both when there is no detail view and when the view there is of
        // another type; either way the answer is "(none)".
        auto* detail = dynamic_cast<AccountDetailView*>(view.detailView());
        std::cout << "detail: " << (detail ? detail->content().title : "(none)") << std::endl;
    } else if (command == "text") {
        // The first label with a text inside the widget.
        auto* widget = findWidget(QString::fromStdString(argument));
        std::string text = "(none)";
        // A widget that was not found is replaced by an empty list of labels, so it answers
        // "(none)" just like a widget whose labels are all empty.
        for (auto* label : widget ? widget->findChildren<QLabel*>() : QList<QLabel*>()) {
            if (!label->text().isEmpty()) {
                text = label->text().toStdString();
                break;
            }
        }
        std::cout << "text: " << text << std::endl;
    } else if (command == "shot") {
        // shot NAME FILE: that window's own picture.
        const auto split = argument.find(' ');
        // The name ends at the first space, so it cannot have one itself, while the file's path
        // may.
        auto* widget = findWidget(QString::fromStdString(argument.substr(0, split)));
        const auto file = QString::fromStdString(argument.substr(split + 1));
        // NAME may be any widget: window() climbs to the window that holds it. grab() renders that
        // window by itself, so other windows lying over it do not appear in the picture.
        std::cout << "shot: " << (widget && widget->window()->grab().save(file) ? "saved" : "(failed)")
                  << std::endl;
    } else if (command == "screen") {
        // The whole screen as the X server shows it.
        const auto saved =
            QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(argument));
        std::cout << "screen: " << (saved ? "saved" : "(failed)") << std::endl;
    } else {
        std::cout << "unknown: " << line << std::endl;
    }
}

// A picture that a press and a drag carry off as its file, as a file
// manager's would.
class DraggablePicture final : public QLabel {
public:
    explicit DraggablePicture(QString file) : file_(std::move(file)) {}

protected:
    // Keeps where the press began; the move handler measures the drag from this point.
    void mousePressEvent(QMouseEvent* event) override { pressedAt_ = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Small movements of a held button are no drag yet. With a start distance of 10, moving 6
        // right and 3 down gives 9 and is ignored, and 7 and 3 gives 10 and starts it.
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - pressedAt_).manhattanLength() <
                QApplication::startDragDistance()) {
            return;
        }
        // Neither object is deleted here: the drag takes over the mime data, and Qt disposes of
        // the drag itself after exec(). The data is the file's URL, not its pixels, and only a
        // copy is offered to the target.
        auto* drag = new QDrag(this);
        auto* data = new QMimeData();
        data->setUrls({QUrl::fromLocalFile(file_)});
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

private:
    QString file_;
    QPoint pressedAt_;
};

int showPicture(QApplication& application, const QString& file, int x, int y) {
    DraggablePicture picture(file);
    picture.setWindowTitle(QStringLiteral("QR Picture"));
    picture.setPixmap(QPixmap(file));
    picture.setStyleSheet(QStringLiteral("background: white;"));
    // The size is taken after the pixmap is set, so the window fits the picture.
    picture.adjustSize();
    picture.move(x, y);
    picture.show();
    // Printed once the window has been asked to show; from then on this mode only runs the event
    // loop and reads nothing from standard input.
    std::cout << "ready" << std::endl;
    return application.exec();
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Declared before everything that is handed a reference to it, and so destroyed after all
        // of them.
        platform::MainExecutor executor;
        QApplication application(argc, argv);
        // Any other set of arguments falls through to the account screen. A position that is not a
        // number makes std::stoi throw, which ends in the handler below with exit code 1.
        if (argc == 5 && std::string(argv[1]) == "--picture") {
            return showPicture(application, QString::fromLocal8Bit(argv[2]), std::stoi(argv[3]),
                               std::stoi(argv[4]));
        }
        const auto folder = platform::paths::applicationSupportDirectory();
        std::filesystem::create_directories(folder);
        platform::Keychain keychain(std::make_shared<platform::EmbeddedKeychainBackend>(folder),
                                    platform::systemClock());
        platform::NotificationCenter notifications;
        platform::DistributedNotificationCenter distributed(
            platform::DistributedNotificationCenter::defaultFolder());
        platform::UserDefaults defaults{std::string(platform::UserDefaults::kSharedSuiteName)};
        // The log goes into memory, which keeps standard output free for the answers.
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
        AccountListRepositoryAdapter listStore(repository);
        AddAccountRepositoryAdapter addStore(repository);
        ClipboardManager clipboard;
        // Declared after the stores, the clipboard and the services: locals go in reverse order,
        // so the window and the view it owns are destroyed while all of those still exist.
        QMainWindow window;
        window.setWindowTitle(QStringLiteral("Quorvel Codes"));
        // The detail views are added to the same set as the form views, which has to happen before
        // the set is moved into the list view.
        auto views = accountFormViews(addStore, executor);
        provideAccountDetailViews(views);
        auto* view = new AccountListView(
            {listStore, notifications, executor, defaults, platform::systemClock(), clipboard}, false,
            std::move(views));
        auto* toolbar = window.addToolBar(QStringLiteral("Codes"));
        toolbar->setMovable(false);
        toolbar->addWidget(view->searchField());
        // The empty expanding widget takes up the free width and so pushes the create control to
        // the toolbar's far end.
        auto* spacer = new QWidget();
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(spacer);
        toolbar->addWidget(view->createControl());
        // Gives the control a name that findWidget can match, as in "where CreateControl".
        view->createControl()->setObjectName(QStringLiteral("CreateControl"));
        window.setCentralWidget(view);
        window.resize(1180, 720);
        window.move(0, 0);
        window.show();

        // Input is watched by the event loop, so questions are answered on the main thread, where
        // widgets may be touched, and the screen goes on working between them.
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        std::string pending;
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[512];
            const auto read = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input or a read error quits the application, so the host ends when the walk
            // closes its side. A last line without a newline is dropped.
            if (read <= 0) {
                application.quit();
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(read));
            // A read may end in the middle of a line or bring several. After "count\nwhe" the
            // count is answered and "whe" stays in pending; a following "re X\n" completes "where
            // X".
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const auto line = pending.substr(0, end);
                pending.erase(0, end + 1);
                answer(*view, line);
            }
        });
        std::cout << "ready" << std::endl;
        return application.exec();
    } catch (const std::exception& error) {
        std::cerr << "quorvel-test-account-forms: " << error.what() << "\n";
        return 1;
    }
}
