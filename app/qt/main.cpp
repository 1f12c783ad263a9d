// The program: one window, run until it is closed. It reads no settings or
// saved state and saves nothing.

#include <QApplication>
#include <QIcon>

#include "app/qt/form1.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/namecopy.svg")));
    namecopy::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
