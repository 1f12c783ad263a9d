#pragma once
// A small FAT32, exFAT or NTFS disk for one test: an image made with the filesystem's
// own mkfs and mounted through its FUSE driver (this kernel may have no driver of its
// own for them), unmounted and removed afterwards, and ended by a watchdog if the test
// has not ended it in time.
//
// Or a disk already mounted by a kernel's own driver (as in tests/vm/): the folder that
// NAMECOPY_TEST_DISK names, on a disk whose cases are those of NAMECOPY_TEST_DISK_KIND
// (Fat32, ExFat or Ntfs). Each test then gets a fresh folder there, removed afterwards,
// and the cases of the other kinds skip.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "fuse_watchdog.h"
#include "temp_folder.h"

namespace namecopy::testing_support {

enum class DiskKind { Fat32, ExFat, Ntfs };

inline const char* NameOf(DiskKind kind) {
    switch (kind) {
        case DiskKind::Fat32: return "Fat32";
        case DiskKind::ExFat: return "ExFat";
        case DiskKind::Ntfs: return "Ntfs";
    }
    return "?";
}

inline void PrintTo(DiskKind kind, std::ostream* out) { *out << NameOf(kind); }

class FuseDisk {
public:
    // How long a disk may stay mounted before its watchdog ends it: well past what the
    // longest test on one takes on a busy machine, well short of the test runner's
    // timeout (120 s), so that a driver that hangs fails its test instead of holding it.
    static constexpr std::chrono::seconds kWatchdogDeadline{60};

    // Mounted at `mountPoint` (an empty folder) if one is given, else in a folder of its own.
    FuseDisk(DiskKind kind, int megabytes, const std::string& mountPoint = {})
        : kind_(kind), mountPoint_(mountPoint) {
        if (const char* given = std::getenv("NAMECOPY_TEST_DISK")) {
            whyNot_ = TakeGiven(kind, given);
            mounted_ = whyNot_.empty();
            return;
        }
        whyNot_ = Mount(kind, megabytes);
        mounted_ = whyNot_.empty();
        if (!mounted_) return;
        watchdog_.emplace(DriverOf(mountPoint_), mountPoint_, loop_, kWatchdogDeadline);
        if (!watchdog_->watching()) {
            Unmount();
            mounted_ = false;
            whyNot_ = Missing("setsid (util-linux) and bash, for the mount's watchdog");
        }
    }
    ~FuseDisk() {
        if (given_) {
            std::error_code error;
            if (mounted_) std::filesystem::remove_all(mountPoint_, error);
            return;
        }
        const bool unmounted = !mounted_ || Unmount();
        const bool fired = watchdog_ && watchdog_->End();
        if (fired)
            ADD_FAILURE() << "the FUSE driver of " << mountPoint_ << " still held the disk "
                          << kWatchdogDeadline.count()
                          << " s after it was mounted: the watchdog killed it and unmounted "
                             "the disk (a hung driver, or a test that waited on it)";
        else if (!unmounted)
            std::fprintf(stderr, "could not unmount %s\n", mountPoint_.c_str());
        if (!fired && !loop_.empty() &&
            std::system(("losetup -d '" + loop_ + "' 2>/dev/null").c_str()) != 0)
            std::fprintf(stderr, "could not detach %s\n", loop_.c_str());
    }
    FuseDisk(const FuseDisk&) = delete;
    FuseDisk& operator=(const FuseDisk&) = delete;

    bool mounted() const { return mounted_; }
    // False for a disk given by NAMECOPY_TEST_DISK, mounted by the kernel's own driver.
    bool ThroughFuse() const { return !given_; }
    // Whether copies here are written under their own names: FAT and exFAT through FUSE
    // can neither link nor rename without replacing; the kernel's drivers can.
    bool WritesCopiesUnderTheirNames() const { return ThroughFuse() && kind_ != DiskKind::Ntfs; }
    // Whether the disk is an SMB share (given by NAMECOPY_TEST_DISK), whose client tells
    // nothing of another machine's writers.
    bool OnAShare() const {
        struct statfs filesystem {};
        if (!given_ || ::statfs(mountPoint_.c_str(), &filesystem) != 0) return false;
        const long type = static_cast<long>(filesystem.f_type);
        return type == 0xFE534D42 || type == 0xFF534D42;
    }
    const std::string& whyNot() const { return whyNot_; }
    // The mounted disk's root, with its trailing separator.
    std::string Text() const { return mountPoint_ + "/"; }

private:
    // A driver may still be busy just after the last file is closed: tried for a while.
    bool Unmount() const {
        const std::string quoted = "'" + mountPoint_ + "'";
        const std::string command = "timeout 30 fusermount3 -u " + quoted +
                                    " 2>/dev/null || timeout 30 fusermount -u " + quoted +
                                    " 2>/dev/null || umount " + quoted + " 2>/dev/null";
        for (int attempt = 0; attempt < 50 && StillMounted(); ++attempt) {
            if (std::system(command.c_str()) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::system(("umount -l " + quoted + " 2>/dev/null").c_str()) == 0;
    }

    // Read from the mount table, never from the disk, whose driver may not answer.
    bool StillMounted() const {
        std::ifstream mounts("/proc/self/mounts");
        for (std::string device, point, rest;
             mounts >> device >> point && std::getline(mounts, rest);)
            if (point == mountPoint_) return true;
        return false;
    }

    static std::string Missing(const std::string& what) {
        return "needs " + what + " (scripts/packages.sh lists the packages)";
    }

    // A fresh folder on the disk mounted at `given`, if its cases are those of `kind`.
    std::string TakeGiven(DiskKind kind, const std::string& given) {
        given_ = true;
        const char* const givenKind = std::getenv("NAMECOPY_TEST_DISK_KIND");
        if (!givenKind || givenKind != std::string(NameOf(kind)))
            return "the disk given in " + given + " is not one of these";
        if (!mountPoint_.empty()) return "a given disk cannot be mounted elsewhere";
        static int taken = 0;
        mountPoint_ = given + "/disk-" + std::to_string(::getpid()) + "-" + std::to_string(++taken);
        std::error_code error;
        if (!std::filesystem::create_directory(mountPoint_, error))
            return "no folder could be made in " + given + ": " + error.message();
        return {};
    }

    // Why the disk could not be had here, or "" once it is mounted.
    std::string Mount(DiskKind kind, int megabytes) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened here";
        const std::string image = folder_ / "disk.img";
        if (mountPoint_.empty()) mountPoint_ = folder_.MakeFolder("disk");
        const std::string size = std::to_string(megabytes) + "M";
        const auto run = [](const std::string& command) {
            return std::system(("timeout 60 " + command + " >/dev/null 2>&1").c_str()) == 0;
        };
        if (!run("truncate -s " + size + " '" + image + "'")) return "no image could be made";
        std::string device = image;
        switch (kind) {
            case DiskKind::Fat32:
                if (!run("mkfs.vfat -F 32 '" + image + "'"))
                    return Missing("mkfs.vfat (dosfstools)");
                if (!run("fusefat -o rw+ '" + image + "' '" + mountPoint_ + "'"))
                    return Missing("fusefat, or its mount");
                break;
            case DiskKind::ExFat: {
                if (!run("mkfs.exfat '" + image + "'")) return Missing("mkfs.exfat (exfatprogs)");
                // exfat-fuse run by root asks for a block device.
                if (::geteuid() == 0) {
                    std::FILE* const losetup =
                        ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
                    char line[64] = "";
                    if (losetup && std::fgets(line, sizeof line, losetup)) loop_ = line;
                    if (losetup) ::pclose(losetup);
                    while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
                    if (loop_.empty()) return Missing("a free loop device");
                    device = loop_;
                }
                if (!run("mount.exfat-fuse '" + device + "' '" + mountPoint_ + "'"))
                    return Missing("exfat-fuse, or its mount");
                break;
            }
            case DiskKind::Ntfs:
                if (!run("mkfs.ntfs -F -f -q '" + image + "'"))
                    return Missing("mkfs.ntfs (ntfs-3g)");
                if (!run("ntfs-3g '" + image + "' '" + mountPoint_ + "'"))
                    return Missing("ntfs-3g, or its mount");
                break;
        }
        return {};
    }

    DiskKind kind_;
    TempFolder folder_;
    std::optional<FuseWatchdog> watchdog_;
    std::string mountPoint_;
    std::string loop_;
    std::string whyNot_;
    bool mounted_ = false;
    bool given_ = false;
};

}  // namespace namecopy::testing_support
