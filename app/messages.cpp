/*
 * Builds the texts of message boxes as plain values and opens no box itself. Each failure becomes
 * one line, with its cause worded by ReasonText, and both kinds of list then pass through Listed,
 * which decides whether the box needs details. The functions share no state, so they can be called
 * in any order.
 */
#include "app/messages.h"

#include <QFileInfo>

namespace namecopy {
namespace {

// A box taller than the screen cannot be read: past this many lines the text holds the
// start and the details hold them all.
constexpr qsizetype kLinesInText = 10;

// Exactly 10 lines still go whole into the text, with empty details. With 12 lines the text holds
// the first 10 and counts 2 more, while the details hold all 12.
BoxText Listed(const QString& heading, const QStringList& lines) {
    if (lines.size() <= kLinesInText) return {heading + u'\n' + lines.join(u'\n'), {}};
    return {heading + u'\n' + lines.first(kLinesInText).join(u'\n') +
                QStringLiteral("\n… и ещё %1 (весь список — в подробностях)")
                    .arg(lines.size() - kLinesInText),
            lines.join(u'\n')};
}

}  // namespace

QString WithFinalPeriod(const QString& message) {
    // Compares UTF-16 codes: a final letter or digit gets the period, a final "." or "!" does not.
    // The empty check comes first because back() needs a character.
    if (!message.isEmpty() && message.back() > u'.') return message + u'.';
    return message;
}

QString ReasonText(const CopyFailure& failure) {
    switch (failure.reason) {
        case CopyFailureReason::TargetExists:
            return QStringLiteral("там уже есть файл с таким именем");
        case CopyFailureReason::FolderNotFound: return QStringLiteral("папка не найдена");
        case CopyFailureReason::AccessDenied: return QStringLiteral("нет доступа");
        case CopyFailureReason::DiskFull: return QStringLiteral("диск переполнен");
        case CopyFailureReason::NameNotAllowed:
            return QStringLiteral("такое имя файла на этом диске недопустимо");
        case CopyFailureReason::FileTooLarge:
            return QStringLiteral("файл слишком велик для файловой системы этого диска");
        case CopyFailureReason::SourceChanged:
            return QStringLiteral("исходный файл изменился во время копирования");
        case CopyFailureReason::ReadWriteError:
            return QStringLiteral("ошибка чтения или записи диска (код %1)").arg(failure.code);
        case CopyFailureReason::TooManyOpenFiles:
            return QStringLiteral("слишком много открытых файлов");
        // Leaves the switch for the general text below, which carries the code.
        case CopyFailureReason::Other: break;
    }
    return QStringLiteral("другая ошибка (код %1)").arg(failure.code);
}

BoxText FailedCopiesText(const std::vector<CopyFailure>& failures) {
    QStringList lines;
    // One arg() call fills all three places in a single pass, so a "%2" inside a file name stays
    // as it is.
    for (const CopyFailure& failure : failures)
        lines << QStringLiteral("%1 → %2: %3")
                     .arg(QFileInfo(QString::fromStdString(failure.source)).fileName(),
                          QString::fromStdString(failure.destination), ReasonText(failure));
    return Listed(QStringLiteral("Эти файлы не скопированы:"), lines);
}

BoxText FoldersRefusedText(const QStringList& folders) {
    return Listed(QStringLiteral("Папки не копируются, ничего не скопировано. "
                                 "Перетащите сами файлы, без папок:"),
                  folders);
}

}  // namespace namecopy
