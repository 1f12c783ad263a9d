// Preloaded into the program by its end-to-end test: every in-kernel copy waits
// NAMECOPY_SLOW_COPY_MS milliseconds first, so that a batch lasts long enough to be
// worked with by hand, as one onto a slow stick does.

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset,
                                   size_t length, unsigned int flags) {
    using Real = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "copy_file_range"));
    static const long wait = [] {
        const char* text = std::getenv("NAMECOPY_SLOW_COPY_MS");
        return text ? std::atol(text) : 0L;
    }();
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return real(in, inOffset, out, outOffset, length, flags);
}
