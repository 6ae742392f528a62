// Another program's window for the end-to-end tests on a compositor: a small native client that
// takes the keyboard focus when it opens, as the window a user works in while a login request
// arrives.
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Other program"));
    window.setFixedSize(200, 150);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLineEdit(&window));
    window.show();
    return QApplication::exec();
}
