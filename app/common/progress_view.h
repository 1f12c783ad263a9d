#pragma once
// What the progress of a batch shows, the same words in every front end. UTF-8.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/copy_batch.h"

namespace namecopy {

// A batch that ends sooner shows no progress at all.
inline constexpr std::chrono::milliseconds kProgressDelay{1000};
// The steps of the bar of the file's bytes: a bar's range is an int, a file's size may
// not fit.
inline constexpr int kBytesBarSteps = 1000;

inline constexpr std::string_view kCancelText = "Отмена";
// The file's line once a stop is asked for, until the batch has stopped.
inline constexpr std::string_view kStoppingText = "Останавливаю…";

struct ProgressView {
    std::string count;                          // "Обработано файлов: 1 из 4"
    std::size_t filesDone = 0, filesTotal = 0;  // the bar of the files
    std::string file;          // the name of the file under way, or what the batch does instead
    std::string bytes;         // "1,5 ГБ из 3,0 ГБ"; empty until the file's size is known
    double bytesFraction = 0;  // of the file under way, from 0 to 1
    int bytesStep = 0;         // the same, of kBytesBarSteps
    bool stopping = false;     // a stop was asked for: Cancel takes no more
};

// What the progress shows. Once a stop is asked for (by Cancel, or by a close of the
// window), the file's line says so until the batch has stopped, unless the batch is
// writing its copies out to the disk, which it then says instead.
ProgressView ProgressViewOf(const BatchProgress& progress, bool stopping = false);

// A size as the progress shows it: "512 байт", "1,5 КБ", "3,0 ГБ".
std::string SizeText(std::uint64_t bytes);

}  // namespace namecopy
