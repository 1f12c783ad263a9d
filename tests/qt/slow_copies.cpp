// Preloaded into the program by its end-to-end test: every in-kernel copy waits
// NAMECOPY_SLOW_COPY_MS milliseconds first, and every read of a large copy's piece its
// share of that time for 8 MiB, so that a batch lasts long enough to be worked with by
// hand, as one onto a slow stick does.

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

long WaitForEightMebibytes() {
    static const long wait = [] {
        const char* text = std::getenv("NAMECOPY_SLOW_COPY_MS");
        return text ? std::atol(text) : 0L;
    }();
    return wait;
}

// The pieces of a large copy are read on several threads at once: they wait one after
// the other, so that the copy takes as long however many threads it has.
void WaitForPiece(size_t length) {
    constexpr size_t kPiecesFrom = 1 << 20, kEightMebibytes = 8 << 20;
    if (length < kPiecesFrom || WaitForEightMebibytes() == 0) return;
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> lock(oneAtATime);
    std::this_thread::sleep_for(std::chrono::microseconds(
        static_cast<long long>(WaitForEightMebibytes()) * 1000 * static_cast<long long>(length) /
        static_cast<long long>(kEightMebibytes)));
}

template <typename Real>
Real Next(const char* name) {
    return reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset,
                                   size_t length, unsigned int flags) {
    using Real = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int);
    static const Real real = Next<Real>("copy_file_range");
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitForEightMebibytes()));
    return real(in, inOffset, out, outOffset, length, flags);
}

extern "C" ssize_t pread(int fd, void* bytes, size_t length, off_t offset) {
    using Real = ssize_t (*)(int, void*, size_t, off_t);
    static const Real real = Next<Real>("pread");
    WaitForPiece(length);
    return real(fd, bytes, length, offset);
}

extern "C" ssize_t pread64(int fd, void* bytes, size_t length, off_t offset) {
    using Real = ssize_t (*)(int, void*, size_t, off_t);
    static const Real real = Next<Real>("pread64");
    WaitForPiece(length);
    return real(fd, bytes, length, offset);
}
