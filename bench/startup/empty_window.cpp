// The yardstick: an empty Qt window of the program's size with one label.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Empty"));
    window.setFixedSize(320, 480);
    QLabel label(QStringLiteral("Hello"), &window);
    label.move(20, 20);
    window.show();
    return QApplication::exec();
}
