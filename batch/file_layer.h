#pragma once
// What the batch needs of the operating system's files: one implementation per platform.

#include <memory>
#include <string>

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

    struct Handle;  // the platform's handle and what it learned at the open
    Handle& handle() noexcept { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// Thrown by CopyWithoutOverwrite: the copy did not happen, nothing was left behind.
struct CopyRefused {
    int code;
    CopyFailureReason reason;
};

// Copies the whole source to `destination` if nothing stands there, never overwriting,
// and never leaving a partial file under that name. Throws CopyRefused.
void CopyWithoutOverwrite(SourceFile& source, const std::string& destination);

}  // namespace namecopy::file_layer
