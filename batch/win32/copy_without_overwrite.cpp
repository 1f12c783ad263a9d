// The copy without overwriting: the destination checked, the early look at its name,
// then the copy through a temporary.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "batch/early_look.h"
#include "batch/file_layer.h"
#include "batch/win32/file_layer_win32.h"
#include "batch/win32/filesystem_facts.h"
#include "batch/win32/paths.h"
#include "batch/win32/publication.h"
#include "batch/win32/refusal.h"

namespace namecopy::file_layer {

// Each copy names its folder by its path: the batch holds nothing open here.
struct TargetFolders::Held {};

TargetFolders::TargetFolders() : held_(std::make_unique<Held>()) {}
TargetFolders::~TargetFolders() = default;

void HoldFolderOf(const std::string&, TargetFolders&) noexcept {}

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination, TargetFolders&,
                          const CopyControl& control) {
    // A NUL cuts the folder text short: no name is refused there, the text is.
    if (destination.find('\0') != std::string::npos)
        throw CopyRefused{ERROR_INVALID_NAME, CopyFailureReason::Other};
    std::wstring target;
    if (const DWORD error = win32::ToWide(destination, target)) win32::Refuse(error);
    if (win32::ColonPastTheDrive(target)) win32::Refuse(ERROR_INVALID_NAME);
    const std::wstring folder = target.substr(0, win32::FolderLength(target));

    // A name longer than the disk takes is refused before anything is written: the
    // rename would refuse it at the end, with whatever code the filesystem gives (Wine:
    // "not found" or "not implemented"). No writable filesystem takes fewer than 255.
    if (const std::size_t name = target.size() - folder.size();
        name > 255 && name > win32::LongestNameIn(folder))
        win32::Refuse(ERROR_FILENAME_EXCED_RANGE);
    const std::wstring targetPath = win32::ForWideCalls(target);
    try {
        // The rename is what refuses a name that is taken.
        CopyAfterAnEarlyLook(
            source.Size(), ERROR_ALREADY_EXISTS, control,
            [&] { return ::GetFileAttributesW(targetPath.c_str()) != INVALID_FILE_ATTRIBUTES; },
            [&] { win32::CopyThroughTemporary(source, folder, target, control); });
    } catch (const CopyRefused& refused) {
        // A disk that counts its limit in bytes (a Linux disk under Wine) refuses a name
        // that fits in characters but not in bytes as "not found" or "invalid name"; a
        // name with a character Windows refuses is refused for that.
        constexpr std::size_t kLongestNameInBytes = 255;
        const std::string_view name = FileNameOf(destination);
        const bool byteLimit =
            refused.code == ERROR_FILE_NOT_FOUND || refused.code == ERROR_INVALID_NAME;
        if (byteLimit && name.size() > kLongestNameInBytes &&
            name.find_first_of("<>\"|?*") == std::string_view::npos)
            throw CopyRefused{refused.code, CopyFailureReason::NameTooLong};
        throw;
    }
}

}  // namespace namecopy::file_layer
