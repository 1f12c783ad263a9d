#pragma once
// Signals the file layer meets that would end the program at their default.

#include <signal.h>

namespace namecopy::file_layer::posix {

// Ignores `number` where the program left it at its default; a handler the program set
// for itself is left alone.
inline void IgnoreIfDefault(int number) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(number, SIG_IGN);
}

}  // namespace namecopy::file_layer::posix
