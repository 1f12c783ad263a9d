#pragma once
// The I/O error that stops a batch: a source that cannot be opened or closed.

#include <stdexcept>
#include <string>

namespace namecopy {

class EInOutError : public std::runtime_error {  // what() is the user-facing message
public:
    // The code of too many open files, the same on every platform.
    static constexpr int kTooManyOpenFiles = 4;

    // The message that goes with a code: the fixed texts, or OtherMessage(code).
    static std::string MessageFor(int code);
    // "I/O error <code>": the text of a code the box has no words for.
    static std::string OtherMessage(int code);

    explicit EInOutError(int code) : EInOutError(code, MessageFor(code)) {}
    EInOutError(int code, const std::string& message, int systemCode)
        : std::runtime_error(message), code_(code), systemCode_(systemCode) {}
    EInOutError(int code, const std::string& message) : EInOutError(code, message, code) {}

    // The code the error box shows. On Windows it is the system's error code itself. On
    // POSIX a missing file, a missing folder on the path, too many open files and a
    // refused access take the Windows codes whose texts say so (2, 3, 4, 5); any other
    // cause keeps its errno, with the "I/O error" text even where that number is one of
    // the four.
    int code() const noexcept { return code_; }
    // The operating system's own code for the failure, for logs and tests: errno on
    // POSIX, the Windows error code on Windows.
    int systemCode() const noexcept { return systemCode_; }

private:
    int code_;
    int systemCode_;
};

}  // namespace namecopy
