/*
 * Ties an open handle to one scope, with copying deleted so that no copy closes it a second time.
 */
#pragma once
// A Windows handle closed when it goes.

#include <windows.h>

namespace namecopy::file_layer::win32 {

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    ~UniqueHandle() {
        if (*this) ::CloseHandle(handle_);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    // CreateFileW fails with INVALID_HANDLE_VALUE, not null; a null handle would count as held
    // here.
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

}  // namespace namecopy::file_layer::win32
