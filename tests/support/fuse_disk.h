#pragma once
// A small FAT32, exFAT or NTFS disk for one test: an image made with the filesystem's
// own mkfs and mounted through its FUSE driver (this kernel may have no driver of its
// own for them), unmounted and removed afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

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
    // Mounted at `mountPoint` (an empty folder) if one is given, else in a folder of its own.
    FuseDisk(DiskKind kind, int megabytes, const std::string& mountPoint = {})
        : mountPoint_(mountPoint), whyNot_(Mount(kind, megabytes)) {
        mounted_ = whyNot_.empty();
    }
    ~FuseDisk() {
        if (mounted_) {
            const std::string quoted = "'" + mountPoint_ + "'";
            if (std::system(("timeout 30 fusermount3 -u " + quoted + " 2>/dev/null || timeout 30 fusermount -u " +
                             quoted + " 2>/dev/null || umount -l " + quoted + " 2>/dev/null").c_str()) != 0)
                std::fprintf(stderr, "could not unmount %s\n", mountPoint_.c_str());
        }
        if (!loop_.empty() && std::system(("losetup -d '" + loop_ + "' 2>/dev/null").c_str()) != 0)
            std::fprintf(stderr, "could not detach %s\n", loop_.c_str());
    }
    FuseDisk(const FuseDisk&) = delete;
    FuseDisk& operator=(const FuseDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    // The mounted disk's root, with its trailing separator.
    std::string Text() const { return mountPoint_ + "/"; }

private:
    static std::string Missing(const std::string& what) {
        return "needs " + what + " (scripts/packages.sh lists the packages)";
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
                if (!run("mkfs.vfat -F 32 '" + image + "'")) return Missing("mkfs.vfat (dosfstools)");
                if (!run("fusefat -o rw+ '" + image + "' '" + mountPoint_ + "'"))
                    return Missing("fusefat, or its mount");
                break;
            case DiskKind::ExFat: {
                if (!run("mkfs.exfat '" + image + "'")) return Missing("mkfs.exfat (exfatprogs)");
                // exfat-fuse run by root asks for a block device.
                if (::geteuid() == 0) {
                    std::FILE* const losetup = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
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
                if (!run("mkfs.ntfs -F -f -q '" + image + "'")) return Missing("mkfs.ntfs (ntfs-3g)");
                if (!run("ntfs-3g '" + image + "' '" + mountPoint_ + "'"))
                    return Missing("ntfs-3g, or its mount");
                break;
        }
        return {};
    }

    TempFolder folder_;
    std::string mountPoint_;
    std::string loop_;
    std::string whyNot_;
    bool mounted_ = false;
};

}  // namespace namecopy::testing_support
