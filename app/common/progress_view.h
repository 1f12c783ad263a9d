#pragma once
// What the progress of a batch shows, the same words in every front end. UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "batch/copy_batch.h"

namespace namecopy {

inline constexpr std::string_view kCancelText = "Отмена";
// The file's line once a stop is asked for, until the batch has stopped.
inline constexpr std::string_view kStoppingText = "Останавливаю…";

struct ProgressView {
    std::string count;         // "Обработано файлов: 1 из 4"
    std::string file;          // the name of the file under way, or what the batch does instead
    std::string bytes;         // "1,5 ГБ из 3,0 ГБ"; empty until the file's size is known
    double bytesFraction = 0;  // of the file under way, from 0 to 1
};

ProgressView ProgressViewOf(const BatchProgress& progress);

// A size as the progress shows it: "512 байт", "1,5 КБ", "3,0 ГБ".
std::string SizeText(std::uint64_t bytes);

}  // namespace namecopy
