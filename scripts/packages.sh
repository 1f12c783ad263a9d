# The packages each task needs, shared by the scripts.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev)
RUN_PACKAGES=(qt6-translations-l10n)  # Qt's dialogs and buttons in the user's language
TEST_PACKAGES=(libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
               desktop-file-utils qt6-base-private-dev qt6-translations-l10n
               dpkg-dev file lintian appstream  # build and check the .deb
               # The file layer's faults: FAT32, exFAT and NTFS disks through FUSE, and
               # sandboxes made with seccomp filters.
               fuse3 fusefat exfat-fuse exfatprogs dosfstools ntfs-3g libseccomp-dev
               # Disks that rotate or clone on loop devices, for the batch's choice of
               # copies at once; the bench's xfs and btrfs images and its disk that seeks.
               e2fsprogs xfsprogs btrfs-progs libfuse3-dev
               # The same disks on the kernel's own drivers, in a virtual machine that
               # boots Debian's kernel (fetched by the test) and serves an SMB share.
               qemu-system-x86 busybox-static xz-utils samba cifs-utils
               # The format check, and the run as another user (pgrep).
               clang-format-14 git procps
               # The Linux window end to end: a virtual display, a window manager,
               # clicks and keys, and what the window manager shows.
               xvfb xauth openbox xdotool x11-utils
               qt6-gtk-platformtheme)  # the open dialog under GNOME's platform theme
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick)
# The core for Windows: the cross compiler, and Wine's 64-bit loader to run its tests
# (GoogleTest is built from the sources that the googletest package installs), with its
# preloader, which keeps the addresses Windows programs need free before anything else
# is mapped: without it, now and then a program ends as it starts ("failed to map the
# shared user data", hidden by WINEDEBUG=-all), a test failing in no time with no output.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 wine64-preloader googletest
                  # The Windows program driven under Wine on a virtual display: the bitmap
                  # fonts, localedef's sources for a Russian locale, typing and pasting.
                  fonts-wine locales xvfb x11-xkb-utils xdotool xclip)
