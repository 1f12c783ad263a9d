// The words the windows show: the application title, the error box's message
// and the lists of copies not made and folders refused.

#include "app/common/box_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/common/application_title.h"

namespace namecopy {
namespace {

// Checks the text functions against whole expected strings, so a changed word, space or line break
// fails a test. The simpler functions run through tables of input and expected result, and each
// loop adds the row's input to the failure message to tell which row broke. The failure-list tests
// build their records with one helper and look at both parts of the result: the text for the box
// and the details, which stay empty while the box can hold the whole list. Paths here are plain
// strings, and no test creates a file.
TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDotWithTheLettersAfterTheFirstLowerCased) {
    // Both slash kinds end a folder on every platform. NAMECOPY.EXE is cut to NAMECOPY, then keeps
    // its N and lowers the rest; a small first letter is not raised. A name that starts with its
    // dot leaves an empty title.
    const std::pair<std::string, std::string> table[] = {
        {"/usr/bin/namecopy", "namecopy"},
        {"C:/Program Files/NameCopy/NAMECOPY.EXE", "Namecopy"},
        {"C:\\Program Files\\NameCopy\\NameCopy.exe", "Namecopy"},
        {"/opt/tools.d/My.Tool.v2", "My"},  // a dot in a folder does not count
        {"/opt/ÄRGER", "Ärger"},
        {"C:\\Программы\\КОПИЯ.EXE", "Копия"},
        {"/opt/ŁÓDŹ-ΑΒΓ", "Łódź-αβγ"},
        {"/opt/.hidden", ""},
        {"/opt/x", "x"},
        {"/opt/A\xC4", "A\xC4"},  // a byte that is not UTF-8 stays as it is
    };
    for (const auto& [path, title] : table) EXPECT_EQ(ApplicationTitleFor(path), title) << path;
}

TEST(WithFinalPeriod, AddsAPeriodWhenTheLastCharacterSortsAfterIt) {
    // The period is 0x2E. A slash, 0x2F, sorts just after it and gets one, while the hyphen, 0x2D,
    // and the comma, 0x2C, do not. The Russian word ends in a UTF-8 byte above 0x7F, which a
    // comparison as signed char would take for negative and leave without its period.
    const std::pair<std::string, std::string> table[] = {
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
        EXPECT_EQ(WithFinalPeriod(message), shown) << message;
}

TEST(FilesWord, FollowsHowRussianCountsFiles) {
    // The last digit picks the form, except that 11 to 14 in the last two digits take the plural:
    // 21 goes with 1, but 111 ends in 11 and goes with 5.
    const std::pair<std::size_t, std::string> table[] = {
        {1, "файл"},    {2, "файла"},    {4, "файла"},  {5, "файлов"}, {11, "файлов"},
        {12, "файлов"}, {14, "файлов"},  {21, "файл"},  {22, "файла"}, {25, "файлов"},
        {101, "файл"},  {111, "файлов"}, {0, "файлов"},
    };
    for (const auto& [count, word] : table) EXPECT_EQ(FilesWord(count), word) << count;
}

CopyFailure Failure(const std::string& source, const std::string& destination,
                    CopyFailureReason reason, int code = 0) {
    // The code comes before the reason in the record, but last among the parameters so that
    // callers can omit it.
    return {source, destination, code, reason};
}

TEST(FailedCopiesText, SaysHowManyAndGroupsTheFilesByWhyInTheOrderTheyCame) {
    // The first and third failures share a reason and must end up under one heading, placed where
    // that reason first came. The two Other failures stay apart because their codes, 5 and 7, are
    // part of the heading. The percent signs in e%2.tif and e%1.jpg must come through literally,
    // not be taken for placeholders.
    const std::vector<CopyFailure> failures = {
        Failure("/in/a!xSmith_1.tif", "/out/Smith_K5_1.jpg", CopyFailureReason::TargetExists),
        Failure("/in/b!xJones_1.tif", "/none/Jones_K5_1.jpg", CopyFailureReason::FolderNotFound),
        Failure("/in/c.tif", "/out/c.jpg", CopyFailureReason::TargetExists),
        Failure("/in/e%2.tif", "/x/e%1.jpg", CopyFailureReason::Other, 5),
        Failure("/in/f.tif", "/ro/f.jpg", CopyFailureReason::AccessDenied),
        Failure("/in/g.tif", "/full/g.jpg", CopyFailureReason::DiskFull),
        Failure("/in/h.tif", "/x/h.jpg", CopyFailureReason::Other, 7),
    };
    const BoxText text = FailedCopiesText(failures);
    EXPECT_EQ(text.text,
              "Не скопировано 7 файлов:\n"
              "\n"
              "Там уже есть файл с таким именем:\n"
              "• a!xSmith_1.tif → /out/Smith_K5_1.jpg\n"
              "• c.tif → /out/c.jpg\n"
              "\n"
              "Папка не найдена:\n"
              "• b!xJones_1.tif → /none/Jones_K5_1.jpg\n"
              "\n"
              "Другая ошибка (код 5):\n"
              "• e%2.tif → /x/e%1.jpg\n"
              "\n"
              "Нет доступа:\n"
              "• f.tif → /ro/f.jpg\n"
              "\n"
              "Диск переполнен:\n"
              "• g.tif → /full/g.jpg\n"
              "\n"
              "Другая ошибка (код 7):\n"
              "• h.tif → /x/h.jpg");
    EXPECT_EQ(text.details, "");
}

TEST(ReasonText, GivesTheCommonCausesWordsOfTheirOwn) {
    using R = CopyFailureReason;
    // The reason, not the code, chooses the words: 24 appears under two reasons. Only
    // ReadWriteError and Other show their code; the others get one here to prove that it is left
    // out.
    const std::tuple<R, int, std::string> table[] = {
        {R::UnfinishedEarlierCopy, 17, "Там лежит недописанная копия от прерванного копирования"},
        {R::NameNotAllowed, 1, "Такое имя файла на этом диске недопустимо"},
        {R::NameTooLong, 36, "Имя файла слишком длинное для этого диска"},
        {R::FileTooLarge, 27, "Файл слишком велик для файловой системы этого диска"},
        {R::SourceChanged, 0, "Файл изменился, пока его копировали"},
        {R::ReadWriteError, 5, "Ошибка чтения или записи диска (код 5)"},
        {R::TooManyOpenFiles, 24, "Слишком много открытых файлов"},
        {R::DiskDisconnected, 107, "Диск отключён"},
        {R::Other, 24, "Другая ошибка (код 24)"},
    };
    for (const auto& [reason, code, text] : table)
        EXPECT_EQ(ReasonText(Failure("/in/a.tif", "/out/a.jpg", reason, code)), text) << code;
}

TEST(FailedCopiesText, CountsInRussian) {
    // The verb changes with the count as well as the noun, so each of the three forms has a row.
    const std::pair<std::size_t, std::string> table[] = {
        {1, "Не скопирован 1 файл:"},
        {3, "Не скопированы 3 файла:"},
        {5, "Не скопировано 5 файлов:"},
    };
    for (const auto& [count, heading] : table) {
        // Identical failures are counted one by one, not merged.
        const std::vector<CopyFailure> failures(
            count, Failure("/in/a.tif", "/out/a.jpg", CopyFailureReason::TargetExists));
        const std::string text = FailedCopiesText(failures).text;
        EXPECT_EQ(text.substr(0, text.find('\n')), heading);
    }
}

TEST(FailedCopiesText, AListTooLongForTheBoxShowsItsStartAndKeepsAllInTheDetails) {
    std::vector<CopyFailure> failures;
    // The details start at the reason's heading, without the line that gives the count.
    std::string all = "Там уже есть файл с таким именем:";
    for (int i = 0; i < 25; ++i) {
        const std::string name = "f" + std::to_string(i) + ".tif";
        failures.push_back(Failure("/in/" + name, "/out/x.jpg", CopyFailureReason::TargetExists));
        all += "\n• " + name + " → /out/x.jpg";
    }
    const BoxText text = FailedCopiesText(failures);
    std::string shown = "Не скопировано 25 файлов:\n\nТам уже есть файл с таким именем:";
    for (int i = 0; i < 10; ++i) shown += "\n• f" + std::to_string(i) + ".tif → /out/x.jpg";
    // Ten of the 25 lines are shown, so 15 remain.
    EXPECT_EQ(text.text, shown + "\n\n… и ещё 15 (весь список — в подробностях)");
    EXPECT_EQ(text.details, all);
}

TEST(FoldersRefusedText, NamesEveryFolder) {
    const BoxText text = FoldersRefusedText({"/in/photos", "/in/more"});
    EXPECT_EQ(text.text,
              "Папки не копируются, ничего не скопировано. Перетащите "
              "сами файлы, без папок:\n"
              "/in/photos\n/in/more");
    EXPECT_EQ(text.details, "");
}

}  // namespace
}  // namespace namecopy
