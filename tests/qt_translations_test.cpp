// Qt's own texts follow the user's language: the open dialog and the message boxes'
// buttons speak Russian in a Russian locale, and stay English where Qt has no
// translation.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <memory>

#include "app/qt/qt_translations.h"

namespace namecopy {
namespace {

// The texts a user meets beside the window's own Russian ones.
struct QtTexts {
    QString detailsButton;  // of a box with details
    QString cancelButton;   // a standard button
    QString fileDialogOpen;
};

QtTexts Shown() {
    QMessageBox box(QMessageBox::Warning, "t", "text", QMessageBox::Ok | QMessageBox::Cancel);
    box.setDetailedText("details");
    QString details;
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole) details = button->text();
    return {details, box.button(QMessageBox::Cancel)->text(),
            QCoreApplication::translate("QFileDialog", "Open")};
}

struct Uninstall {
    void operator()(QTranslator* translator) const {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
};

TEST(QtTranslations, ARussianLocaleGetsQtsRussianTexts) {
    const QtTexts english = Shown();
    ASSERT_EQ(english.detailsButton, "Show Details...");

    const std::unique_ptr<QTranslator, Uninstall> installed(
        InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia)));
    ASSERT_NE(installed, nullptr)
        << "no qtbase_ru.qm in " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
        << " (Debian: qt6-translations-l10n)";
    const QtTexts russian = Shown();
    EXPECT_EQ(russian.detailsButton, "Показать подробности...");
    EXPECT_EQ(russian.cancelButton, "Отмена");
    EXPECT_EQ(russian.fileDialogOpen, "Открыть");
}

TEST(QtTranslations, ALocaleQtHasNoTextsForKeepsEnglish) {
    EXPECT_EQ(InstallQtTranslations(QLocale(QLocale::C)), nullptr);
    EXPECT_EQ(Shown().detailsButton, "Show Details...");
}

}  // namespace
}  // namespace namecopy
