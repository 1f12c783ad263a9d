#include "app/common/progress_view.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "batch/file_layer.h"

namespace namecopy {

std::string SizeText(std::uint64_t bytes) {
    static constexpr std::string_view kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024) return std::to_string(bytes) + " байт";
    double size = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Shown to one decimal: a size that would round to 1024 of a unit is one of the next.
    while (size >= 1024 - 0.05 && unit + 1 < std::size(kUnits)) {
        size /= 1024;
        ++unit;
    }
    // Whatever the locale: the Russian decimal comma, no group separator.
    char text[32];
    const auto written =
        std::to_chars(std::begin(text), std::end(text), size, std::chars_format::fixed, 1);
    std::string shown(std::begin(text), written.ptr);
    std::replace(shown.begin(), shown.end(), '.', ',');
    return shown.append(" ").append(kUnits[unit]);
}

ProgressView ProgressViewOf(const BatchProgress& progress, bool stopping) {
    ProgressView view;
    view.count = "Обработано файлов: " + std::to_string(progress.filesDone) + " из " +
                 std::to_string(progress.filesTotal);
    view.filesDone = progress.filesDone;
    view.filesTotal = progress.filesTotal;
    view.stopping = stopping;
    if (progress.syncing)
        view.file = "Записываю на диск… Не извлекайте его.";
    else if (stopping)
        view.file = kStoppingText;
    else
        view.file = file_layer::FileNameOf(progress.source);
    // The file's bar stays empty and wordless until its size is known.
    const std::uint64_t total = progress.bytesTotal;
    const std::uint64_t done = std::min(progress.bytesDone, total);
    if (total == 0) return view;
    view.bytes = SizeText(done) + " из " + SizeText(total);
    view.bytesFraction = static_cast<double>(done) / static_cast<double>(total);
    view.bytesStep = static_cast<int>(view.bytesFraction * kBytesBarSteps);
    return view;
}

}  // namespace namecopy
