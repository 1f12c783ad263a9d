// The texts the window shows: the application title, the error box's message and the
// lists of copies not made and folders refused.

#include <gtest/gtest.h>

#include <QString>
#include <utility>

#include "app/application_title.h"
#include "app/messages.h"

namespace namecopy {
namespace {

// The title comes from the last path component only. NAMECOPY.EXE keeps its capital N, loses
// everything from the dot and has the rest lower-cased, giving Namecopy. A first letter that is
// already small stays small, and a name starting with a dot gives an empty title.
TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDotWithTheLettersAfterTheFirstLowerCased) {
    const std::pair<QString, QString> table[] = {
        {"/usr/bin/namecopy", "namecopy"},
        {"C:/Program Files/NameCopy/NAMECOPY.EXE", "Namecopy"},
        {"/opt/tools.d/My.Tool.v2", "My"},  // a dot in a folder does not count
        {"/opt/ÄRGER", "Ärger"},
        {"/opt/.hidden", ""},
        {"/opt/x", "x"},
    };
    // EXPECT_EQ does not stop the test, so one bad row still lets the others run; the streamed
    // path tells which row failed.
    for (const auto& [path, title] : table)
        EXPECT_EQ(ApplicationTitleFor(path), title) << path.toStdString();
}

// The rule compares character codes with the period, 0x2E. A slash is 0x2F, just above it, so
// "path/" gains a period, as do digits and letters. The characters ! ) , and - lie below it and
// the period itself is equal, so those endings stay as they are. An empty message stays empty.
TEST(WithFinalPeriod, AddsAPeriodWhenTheLastCharacterSortsAfterIt) {
    const std::pair<QString, QString> table[] = {
        {"File not found", "File not found."},
        {"I/O error 32", "I/O error 32."},
        {"Ошибка", "Ошибка."},
        {"path/", "path/."},
        {"Done.", "Done."},
        {"Oops!", "Oops!"},
        {"(code 5)", "(code 5)"},
        {"a-", "a-"},
        {"a,", "a,"},
        {"", ""},
    };
    for (const auto& [message, shown] : table)
        EXPECT_EQ(WithFinalPeriod(message), shown) << message.toStdString();
}

TEST(FailedCopiesText, ListsEachFileWithItsDestinationAndReasonInPlainWords) {
    // The source is shown by file name alone, the destination by its full path. Of these reasons,
    // only ReadWriteError and Other print the numeric code. The last row has %1 and %2 in its file
    // names: chained QString::arg calls would take them for placeholders and garble the line.
    const std::pair<CopyFailure, QString> table[] = {
        {{"/in/a!xSmith_1.tif", "/out/Smith_K5_1.jpg", 17, CopyFailureReason::TargetExists},
         "a!xSmith_1.tif → /out/Smith_K5_1.jpg: там уже есть файл с таким именем"},
        {{"/in/b!xJones_1.tif", "/none/Jones_K5_1.jpg", 2, CopyFailureReason::FolderNotFound},
         "b!xJones_1.tif → /none/Jones_K5_1.jpg: папка не найдена"},
        {{"/in/c.tif", "/ro/c.jpg", 13, CopyFailureReason::AccessDenied},
         "c.tif → /ro/c.jpg: нет доступа"},
        {{"/in/d.tif", "/full/d.jpg", 28, CopyFailureReason::DiskFull},
         "d.tif → /full/d.jpg: диск переполнен"},
        {{"/in/f.tif", "/fat/f:1.jpg", 1, CopyFailureReason::NameNotAllowed},
         "f.tif → /fat/f:1.jpg: такое имя файла на этом диске недопустимо"},
        {{"/in/g.tif", "/fat/g.jpg", 27, CopyFailureReason::FileTooLarge},
         "g.tif → /fat/g.jpg: файл слишком велик для файловой системы этого диска"},
        {{"/in/h.tif", "/out/h.jpg", 0, CopyFailureReason::SourceChanged},
         "h.tif → /out/h.jpg: исходный файл изменился во время копирования"},
        {{"/in/i.tif", "/usb/i.jpg", 5, CopyFailureReason::ReadWriteError},
         "i.tif → /usb/i.jpg: ошибка чтения или записи диска (код 5)"},
        {{"/in/j.tif", "/out/j.jpg", 24, CopyFailureReason::TooManyOpenFiles},
         "j.tif → /out/j.jpg: слишком много открытых файлов"},
        {{"/in/e%2.tif", "/x/e%1.jpg", 5, CopyFailureReason::Other},
         "e%2.tif → /x/e%1.jpg: другая ошибка (код 5)"},
    };
    std::vector<CopyFailure> failures;
    QString expected = "Эти файлы не скопированы:";
    for (const auto& [failure, line] : table) {
        failures.push_back(failure);
        // The line break goes before each entry, so the expected text has none at its end.
        expected += u'\n' + line;
    }
    const BoxText text = FailedCopiesText(failures);
    EXPECT_EQ(text.text, expected);
    // These ten rows all fit in the box, so the details stay empty.
    EXPECT_EQ(text.details, "");
}

TEST(FailedCopiesText, AListTooLongForTheBoxShowsItsStartAndKeepsAllInTheDetails) {
    std::vector<CopyFailure> failures;
    QStringList lines;
    for (int i = 0; i < 25; ++i) {
        // Numbered names make each line distinct, so a wrong order or a wrong cut shows up.
        const QString name = QString("f%1.tif").arg(i);
        failures.push_back(
            {("/in/" + name).toStdString(), "/out/x.jpg", 17, CopyFailureReason::TargetExists});
        lines << name + " → /out/x.jpg: там уже есть файл с таким именем";
    }
    const BoxText text = FailedCopiesText(failures);
    // Of 25 failures the box lists the first 10, f0.tif to f9.tif, and counts the other 25 - 10 =
    // 15.
    EXPECT_EQ(text.text, "Эти файлы не скопированы:\n" + lines.first(10).join(u'\n') +
                             "\n… и ещё 15 (весь список — в подробностях)");
    // The details repeat the ten lines already shown and carry no heading.
    EXPECT_EQ(text.details, lines.join(u'\n'));
}

// Folders appear with their full paths, one per line, in the order given.
TEST(FoldersRefusedText, NamesEveryFolder) {
    const BoxText text = FoldersRefusedText({"/in/photos", "/in/more"});
    EXPECT_EQ(text.text,
              "Папки не копируются, ничего не скопировано. Перетащите сами файлы, без папок:\n"
              "/in/photos\n/in/more");
}

}  // namespace
}  // namespace namecopy
