#pragma once
// What the batch needs of the operating system's files: one implementation per platform.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_failure.h"

namespace namecopy::file_layer {

// A source held open for reading from before its name is derived until after its copy.
// Other programs may read it meanwhile; writers are kept out as far as the platform allows.
class SourceFile {
public:
    explicit SourceFile(const std::string& path);  // throws EInOutError
    ~SourceFile();                                 // closes quietly if Close() was not called
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    void Close();  // throws EInOutError

    std::uint64_t Size() const noexcept;  // as it was when opened

    struct Handle;  // the platform's handle and what it learned at the open
    Handle& handle() noexcept { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// The folders one batch copies into. Each is opened at its first copy and held until the
// batch ends, and every step of a copy is taken in the folder so held: a folder renamed or
// replaced by a link meanwhile sends no copy elsewhere. What the copies learn of the
// filesystem there (how a copy takes its name, what is refused) is kept with the open
// folder for the batch's later copies, so another disk that comes to the same place is
// never taken for the one that was there. Safe to use from several threads at once.
class TargetFolders {
public:
    TargetFolders();
    ~TargetFolders();
    TargetFolders(const TargetFolders&) = delete;
    TargetFolders& operator=(const TargetFolders&) = delete;

    struct Held;  // the platform's open folders and what was learned of each
    Held& held() noexcept { return *held_; }

private:
    std::unique_ptr<Held> held_;
};

// Thrown by CopyWithoutOverwrite: the copy did not happen, nothing was left behind.
struct CopyRefused {
    int code;  // the operating system's own code, as CopyFailure::code
    CopyFailureReason reason;
};

// What a copy under way asks of its caller between chunks, so that a stop is heard and
// progress is seen within a large file. Both may be empty; both are called on the thread
// that makes the copy. The stop is asked only after a chunk, never before the first, so
// a file that takes one chunk is always finished once begun.
struct CopyControl {
    std::function<bool()> stopRequested;               // true drops the unfinished copy
    std::function<void(std::uint64_t copied)> copied;  // bytes of this file so far
    // Called just before the copy takes its name: when its content is complete, or,
    // where the copy is written under its name, before it is written (it may be called
    // again if a first way of taking the name is not available). Copies made at once
    // take their names in batch order through it. Throwing CopyStopped from it drops
    // the copy whole.
    std::function<void()> publishing;
    // Called once the copy stands whole under its name, where what is left to do cannot
    // fail: closing the copy and its source never fails on their filesystems. The copy is
    // made then, and the source's Close() will not throw; copies made at once give the
    // next file its turn there instead of after the closes. Not called otherwise. Must
    // not throw.
    std::function<void()> published;
    // The cores this copy may keep busy, its own thread's included: a large file may be
    // copied in pieces on as many threads where that was measured faster.
    std::size_t coresFree = 1;
};

// Thrown by CopyWithoutOverwrite when a stop was asked for during the copy: the
// unfinished copy was dropped, nothing was left under its name or beside it.
struct CopyStopped {};

// Copies the whole source to `destination` if nothing stands there, never overwriting,
// and never leaving a partial file under that name (short of a crash during the copy
// onto a filesystem that can neither rename without replacing nor link, such as FAT
// through FUSE, where the copy is written under its name). Throws CopyRefused or
// CopyStopped. Safe to call from several threads at once. The folder of `destination`
// (all before its last separator) is the one `folders` holds, opened if it holds none.
// On POSIX the first use ignores SIGXFSZ if the program left it at its default, so
// that a file-size limit refuses a copy instead of ending the program.
void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          TargetFolders& folders, const CopyControl& control = {});

// Opens the folder of `destination` (all before its last separator) if `folders` holds
// none, as the first copy into it would: every later copy goes there, whatever the folder
// is called meanwhile. Quiet: a folder that cannot be opened is tried again at the copy.
// On Windows nothing is held.
void HoldFolderOf(const std::string& destination, TargetFolders& folders) noexcept;

// True when a refused copy ran out of something that other copies made at the same time
// share (open files, disk space), so that it might have been made alone.
bool RanOutOfSharedResource(const CopyRefused& refused) noexcept;

// True when the disk that holds the folder of `path` (all before its last separator)
// pays for each seek, as a rotating disk does: copies made at once there slow each
// other down. False when it cannot be told.
bool SeeksAreSlow(const std::string& path);

// True when a copy of the file at `source` into the folder of `path` is a clone that
// shares the source's blocks (xfs, btrfs): the filesystem makes such copies one after
// the other, so that copies made at once only wait for each other. Tried on an unnamed
// file that vanishes again; false when it cannot be told.
bool ClonesInto(const std::string& source, const std::string& path);

// True when the disk that holds the folder of `path` has less room left than the files
// at `sources` take there, each rounded up to the disk's unit of room and one unit more,
// and `extra` besides. False when the disk tells no room (fusefat), and on Windows.
bool RoomIsShortFor(const std::vector<std::string>& sources, const std::string& path,
                    std::uint64_t extra);

// Removes from the folder of `path` the hidden temporaries of copies that were ended
// midway by a kill or a crash (none that a copy under way holds, in any process), as far
// as the filesystem has locks to tell them. Quiet: what cannot be removed stays.
void RemoveStaleTemporaries(const std::string& path);

// True when the folder of `path` is on a disk that may be pulled out or lose its power
// unannounced (a USB stick, a card reader), or where that cannot be told: what was
// written there is then waited for until it is on the disk. On a fixed disk a copy is
// on the disk once the system writes it out, as its write-back settings say (half a
// minute by default), and a power cut before that may leave it empty or zeros.
bool OnRemovableDisk(const std::string& path);

// Returns once everything written to the filesystems of the folders `folders` holds is
// on their disks, whatever those folders are called now. Throws EInOutError when a disk
// could not write it.
void WaitUntilOnDisk(TargetFolders& folders);

// The name of a path's file without its folder, as this platform separates them.
std::string_view FileNameOf(std::string_view path) noexcept;

}  // namespace namecopy::file_layer
