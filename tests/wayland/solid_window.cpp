// A window of one colour and a fixed size (tiling desktops float such a
// window), to be found in recorded frames: solid_window TITLE COLOUR W H.
#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) return 2;
    QWidget w;
    w.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    QPalette p = w.palette();
    p.setColor(QPalette::Window, QColor(QString::fromLocal8Bit(argv[2])));
    w.setPalette(p);
    w.setAutoFillBackground(true);
    w.setFixedSize(std::atoi(argv[3]), std::atoi(argv[4]));
    w.show();
    return app.exec();
}
