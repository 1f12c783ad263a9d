// The program: one window, run until it is closed. It reads no settings or
// saved state and saves nothing.

#include <QApplication>
#include <QLocale>

#include "app/qt/app_icon.h"
#include "app/qt/form1.h"
#include "app/qt/qt_translations.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    namecopy::InstallQtTranslations(QLocale::system());
    QApplication::setWindowIcon(namecopy::AppIcon());
    namecopy::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
