#pragma once
// The I/O error that stops a batch: a source that cannot be opened or closed.

#include <stdexcept>
#include <string>

namespace namecopy {

class EInOutError : public std::runtime_error {  // what() is the user-facing message
public:
    // The message that goes with a code: the fixed texts, or "I/O error <code>".
    static std::string MessageFor(int code);

    explicit EInOutError(int code) : EInOutError(code, MessageFor(code)) {}
    EInOutError(int code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    int code() const noexcept { return code_; }  // the operating system's code

private:
    int code_;
};

}  // namespace namecopy
