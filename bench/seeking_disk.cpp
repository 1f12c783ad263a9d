// A disk image that costs what a rotating disk costs: one request at a time, each that
// does not start where the last ended paying a seek (the arm's move and half a turn),
// and every byte its transfer time.
//
//   seeking_disk IMAGE MOUNTPOINT [SEEK_MS] [MB_PER_S]
//
// Serves IMAGE as MOUNTPOINT/disk through FUSE, in the foreground, until unmounted; a
// loop device over MOUNTPOINT/disk is then a disk that seeks (bench/seeking_disk.sh).
// The mount is named after the image, so that namecopy takes the disk behind the image
// for the one behind the loop device (a fixed disk, not a stick).

#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

int image = -1;
off_t imageSize = 0;
std::chrono::microseconds seek{8000};
double bytesPerSecond = 150e6;
std::mutex head;
off_t headAt = 0;

// The time a request takes on the disk, one at a time.
void Cost(off_t offset, size_t size) {
    const std::lock_guard<std::mutex> lock(head);
    auto cost = std::chrono::microseconds(
        static_cast<long>(1e6 * static_cast<double>(size) / bytesPerSecond));
    if (offset != headAt) cost += seek;
    headAt = offset + static_cast<off_t>(size);
    std::this_thread::sleep_for(cost);
}

int GetAttr(const char* path, struct stat* status, fuse_file_info*) {
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, "/disk") != 0) return -ENOENT;
    status->st_mode = S_IFREG | 0600;
    status->st_nlink = 1;
    status->st_size = imageSize;
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "disk", nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int Open(const char* path, fuse_file_info* file) {
    if (std::strcmp(path, "/disk") != 0) return -ENOENT;
    file->direct_io = 1;  // every request reaches the disk: no cache of its own between
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    Cost(offset, size);
    const ssize_t n = ::pread(image, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    Cost(offset, size);
    const ssize_t n = ::pwrite(image, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Flush(const char*, fuse_file_info*) { return 0; }
int Fsync(const char*, int, fuse_file_info*) { return ::fdatasync(image) == 0 ? 0 : -errno; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: seeking_disk IMAGE MOUNTPOINT [SEEK_MS] [MB_PER_S]\n");
        return 2;
    }
    image = ::open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat status {};
    if (image < 0 || ::fstat(image, &status) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    imageSize = status.st_size;
    if (argc > 3) seek = std::chrono::microseconds(static_cast<long>(1000 * std::atof(argv[3])));
    if (argc > 4) bytesPerSecond = 1e6 * std::atof(argv[4]);
    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.flush = Flush;
    operations.fsync = Fsync;
    std::string fsnameOption = std::string("fsname=") + argv[1];
    char* fsname = fsnameOption.data();
    char* fuseArgs[] = {
        argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"), const_cast<char*>("-o"), fsname,
        argv[2]};
    return fuse_main(6, fuseArgs, &operations, nullptr);
}
