#pragma once
// A file descriptor with one owner, closed when it goes.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace namecopy::file_layer::posix {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;  // one descriptor, one owner, one place
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes now, so that a failure to close (a deferred write error) can be seen.
    int Close() noexcept {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    }
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace namecopy::file_layer::posix
