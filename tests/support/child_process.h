#pragma once
// Runs part of a test in a child process, for what must not touch the test
// runner itself: other user ids, namespaces and mounts.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace namecopy::testing_support {

// The child's exit status: what `body` returns, or 128 + the signal that ended
// it.
inline int RunInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
            std::fprintf(stderr, "the child ended on an exception\n");
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace namecopy::testing_support
