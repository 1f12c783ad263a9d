/*
 * Builds the Russian texts of the boxes from plain data, keeping no state between calls.
 * FailedCopiesText turns each failure into words through ReasonText, groups the failures by those
 * words and heads the list through FilesWord. It and FoldersRefusedText each build two strings
 * side by side, a shortened one for the box and a full one, and hand over the full one only when
 * something was cut.
 */
#include "app/common/box_texts.h"

#include <map>
#include <utility>

#include "batch/file_layer.h"

namespace namecopy {
namespace {

// A box taller than the screen cannot be read: past this many entries the text
// holds the start and the details hold them all.
constexpr std::size_t kEntriesInText = 10;

constexpr std::string_view kEntryMark = "• ";

}  // namespace

// An empty message, or one ending in ".", "!" or ")", comes back unchanged; back() is reached only
// when there is a last byte.
std::string WithFinalPeriod(std::string message) {
    // Compared as bytes: every byte of a multi-byte character sorts after ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

std::string_view FilesWord(std::size_t count) {
    // 11 to 14 are tested before the last digit, which would misplace them: 112 has lastTwo 12 and
    // gives "файлов", while 22 gives "файла" and 21 "файл".
    const std::size_t lastTwo = count % 100, last = count % 10;
    if (lastTwo >= 11 && lastTwo <= 14) return "файлов";
    if (last == 1) return "файл";
    if (last >= 2 && last <= 4) return "файла";
    return "файлов";
}

std::string ReasonText(const CopyFailure& failure) {
    switch (failure.reason) {
        case CopyFailureReason::TargetExists: return "Там уже есть файл с таким именем";
        case CopyFailureReason::UnfinishedEarlierCopy:
            return "Там лежит недописанная копия от прерванного копирования";
        case CopyFailureReason::FolderNotFound: return "Папка не найдена";
        case CopyFailureReason::AccessDenied: return "Нет доступа";
        case CopyFailureReason::DiskFull: return "Диск переполнен";
        case CopyFailureReason::NameNotAllowed: return "Такое имя файла на этом диске недопустимо";
        case CopyFailureReason::NameTooLong: return "Имя файла слишком длинное для этого диска";
        case CopyFailureReason::FileTooLarge:
            return "Файл слишком велик для файловой системы этого диска";
        case CopyFailureReason::SourceChanged: return "Файл изменился, пока его копировали";
        case CopyFailureReason::ReadWriteError:
            // The code is part of the text, and failures are grouped by text, so codes 5 and 23
            // make two groups.
            return "Ошибка чтения или записи диска (код " + std::to_string(failure.code) + ")";
        case CopyFailureReason::TooManyOpenFiles: return "Слишком много открытых файлов";
        case CopyFailureReason::DiskDisconnected: return "Диск отключён";
        case CopyFailureReason::Other: break;
    }
    return "Другая ошибка (код " + std::to_string(failure.code) + ")";
}

BoxText FailedCopiesText(const std::vector<CopyFailure>& failures) {
    // Groups in the order their first file came, entries in batch order.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    std::map<std::string, std::size_t> groupOf;
    for (const CopyFailure& failure : failures) {
        const std::string reason = ReasonText(failure);
        // Offers the index a new group would get; a reason already known keeps its own, so
        // at->second is the right group either way.
        auto [at, added] = groupOf.try_emplace(reason, groups.size());
        if (added) groups.emplace_back(reason, std::vector<std::string>{});
        groups[at->second].second.push_back(std::string(kEntryMark)
                                                .append(file_layer::FileNameOf(failure.source))
                                                .append(" → ")
                                                .append(failure.destination));
    }
    const std::size_t count = failures.size();
    // The verb agrees with the noun: 1 and 21 give "Не скопирован", 3 gives "Не скопированы", 5
    // gives "Не скопировано".
    const std::string_view verb = FilesWord(count) == "файл"    ? "Не скопирован"
                                  : FilesWord(count) == "файла" ? "Не скопированы"
                                                                : "Не скопировано";
    const std::string heading =
        std::string(verb) + " " + std::to_string(count) + " " + std::string(FilesWord(count)) + ":";

    std::string shown = heading, all;
    std::size_t entries = 0;
    for (const auto& [reason, lines] : groups) {
        const std::string groupHeading = "\n\n" + reason + ":";
        all += (all.empty() ? reason + ":" : groupHeading);
        // A group's heading goes into the box only while there is room for at least one of its
        // entries, so none stands bare.
        if (entries < kEntriesInText) shown += groupHeading;
        for (const std::string& line : lines) {
            all += "\n" + line;
            // The count goes on past the limit: with 12 failures the box holds 10 and the closing
            // line says 2 more.
            if (entries++ < kEntriesInText) shown += "\n" + line;
        }
    }
    if (entries <= kEntriesInText) return {shown, {}};
    shown += "\n\n… и ещё " + std::to_string(entries - kEntriesInText) +
             " (весь список — в подробностях)";
    return {shown, all};
}

BoxText FoldersRefusedText(const std::vector<std::string>& folders) {
    std::string text =
        "Папки не копируются, ничего не скопировано. Перетащите "
        "сами файлы, без папок:";
    std::string all;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i < kEntriesInText) text += "\n" + folders[i];
        // The break goes between entries, so the details start directly with the first folder.
        all += (i ? "\n" : "") + folders[i];
    }
    if (folders.size() <= kEntriesInText) return {text, {}};
    text += "\n… и ещё " + std::to_string(folders.size() - kEntriesInText) +
            " (весь список — в подробностях)";
    return {text, all};
}

}  // namespace namecopy
