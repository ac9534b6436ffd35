// A Qt application that shows one empty main window titled as the app's and
// nothing else: the floor under the app's start and memory in
// bench/app-window-start.sh, what the toolkit alone takes to map a window.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Quorvel");
    window.resize(1180, 720);
    window.show();
    return QApplication::exec();
}
