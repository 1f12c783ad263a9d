#pragma once
// What the batch needs of the operating system's files: one implementation per platform.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "batch/copy_failure.h"

namespace namecopy::file_layer {

// A source held open for reading from before its name is derived until after its copy.
// Other programs may read it meanwhile; writers are kept out as far as the platform allows.
class SourceFile {
public:
    explicit SourceFile(const std::string& path);  // throws EInOutError
    ~SourceFile();                                  // closes quietly if Close() was not called
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    void Close();  // throws EInOutError

    std::uint64_t Size() const noexcept;  // as it was when opened

    struct Handle;  // the platform's handle and what it learned at the open
    Handle& handle() noexcept { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// Thrown by CopyWithoutOverwrite: the copy did not happen, nothing was left behind.
struct CopyRefused {
    int code;  // the operating system's own code, as CopyFailure::code
    CopyFailureReason reason;
};

// What a copy under way asks of its caller between chunks, so that a stop is heard and
// progress is seen within a large file. Both may be empty; both are called on the thread
// that makes the copy. The stop is asked only after a chunk, never before the first, so
// a file that takes one chunk is always finished once begun.
struct CopyControl {
    std::function<bool()> stopRequested;              // true drops the unfinished copy
    std::function<void(std::uint64_t copied)> copied;  // bytes of this file so far
};

// Thrown by CopyWithoutOverwrite when a stop was asked for during the copy: the
// unfinished copy was dropped, nothing was left under its name or beside it.
struct CopyStopped {};

// Copies the whole source to `destination` if nothing stands there, never overwriting,
// and never leaving a partial file under that name (short of a crash during the copy
// onto a filesystem that can neither rename without replacing nor link, such as FAT
// through FUSE, where the copy is written under its name). Throws CopyRefused or
// CopyStopped. Safe to call from several threads at once.
// On POSIX the first use ignores SIGXFSZ if the program left it at its default, so
// that a file-size limit refuses a copy instead of ending the program.
void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          const CopyControl& control = {});

// The name of a path's file without its folder, as this platform separates them.
std::string_view FileNameOf(std::string_view path) noexcept;

}  // namespace namecopy::file_layer
