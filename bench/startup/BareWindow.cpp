// The yardstick for the game's start-up: a bare Qt program whose one 504 x 384 window holds
// 30 push buttons with text, so it loads fonts and lays out text as the game's window does.
// It is shown, then the program leaves from the event loop.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(504, 384);
    for (int i = 0; i < 30; ++i) {
        auto *button = new QPushButton(QStringLiteral("Button %1").arg(i + 1), &window);
        button->move(8 + (i % 5) * 98, 8 + (i / 5) * 60);
        button->adjustSize();  // sized by its text, as a laid-out window is
    }
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
