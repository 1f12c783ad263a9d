// The Windows program's batch against the system's copy, side by side, on many small
// files: `cmd /c copy` of the whole folder (what a user would run), and CopyFileW called
// file by file in this process (the system's copy without a command processor). Then,
// with --calls, what each call a copy of ours makes beyond the system's copy costs, each
// timed alone over the same number of files.
//
//   namecopy_bench_win32 [--dir FOLDER] [--files N] [--size BYTES] [--pairs N]
//                        [--copies-at-once N] [--calls] [--only ours|cmd|copyfile]
//
// Made for Wine as much as for Windows: under Wine, opening, closing and renaming are
// round trips to the Wine server, which is what the call profile shows. --only copies
// the files once with one side, untimed, for a trace of it (bench/wine_requests.sh).

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/copy_batch.h"
#include "bench/median.h"

namespace {

using Clock = std::chrono::steady_clock;
using namecopy::bench::Median;

// Widens each char on its own, with no code page involved, so a path comes through unchanged as
// long as it is plain ASCII, as the file and folder names made here are.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The error number is read at the moment of printing, so call this straight after the call that
// failed, before another Windows call can replace it. It ends the process with status 2 and does
// not return, so callers need no path for going on.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "namecopy_bench_win32: %s: error %lu\n", what.c_str(), ::GetLastError());
    std::exit(2);
}

// Uses the steady clock, so a change of the system time cannot bend a result. Everything inside
// the callable counts; preparation that must not count has to be done before the call.
double SecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes a folder of plain files (the copies) and the folder.
void RemoveFolder(const std::string& folder) {
    // The folder must end with a backslash, because the search pattern and the file paths are made
    // by plain appending. A folder that does not exist gives no search handle and the final
    // removal does nothing, so calling this beforehand does no harm.
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Wide(folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // In a do-while loop, continue jumps to the condition, so FindNextFileW still moves
            // the search on.
            if (name == L"." || name == L"..") continue;
            // The attributes are reset before deleting because DeleteFileW refuses a read-only
            // file.
            const std::wstring path = Wide(folder) + name;
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(Wide(folder).c_str());
}

// Returns the path with its trailing backslash, which callers rely on when they append names.
// CreateDirectoryW fails on an existing folder, so a normal return means the folder is new and
// empty; leftovers that could not be removed end the program instead of mixing with the new
// copies.
std::string FreshFolder(const std::string& base, const std::string& name) {
    const std::string folder = base + name + "\\";
    RemoveFolder(folder);
    if (!::CreateDirectoryW(Wide(folder).c_str(), nullptr)) Fail("making " + folder);
    return folder;
}

// Returns the full paths in the order of creation. The folder must exist and end with a backslash.
std::vector<std::string> MakeSources(const std::string& folder, std::size_t files,
                                     std::size_t size) {
    std::vector<std::string> sources;
    std::string content(size, '\0');
    // Only the low byte is kept: index 0 gives 7, index 1 gives 138, index 2 gives 269 - 256 = 13.
    // As 131 is odd, each run of 256 bytes holds every byte value once.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t i = 0; i < files; ++i) {
        char name[64];
        // File 12 becomes 000012!2Order_12.tif. The index makes each name unique, and the ending
        // matches the *.tif pattern that CopyWithCmd uses.
        std::snprintf(name, sizeof name, "%06zu!2Order_%zu.tif", i, i);
        sources.push_back(folder + name);
        const HANDLE file = ::CreateFileW(Wide(sources.back()).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) Fail("writing " + sources.back());
        DWORD written = 0;
        ::WriteFile(file, content.data(), static_cast<DWORD>(size), &written, nullptr);
        ::CloseHandle(file);
    }
    return sources;
}

// `cmd /c copy` of the whole source folder, as a user would copy it.
void CopyWithCmd(const std::string& from, const std::string& to) {
    std::wstring command =
        L"cmd.exe /c copy /b \"" + Wide(from) + L"*.tif\" \"" + Wide(to) + L"\" >nul";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. The wait for the process makes the measured time cover its start, the copies and
    // its end.
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &process))
        Fail("starting cmd");
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

// The target folder must not hold the names yet: the TRUE makes CopyFileW fail on an existing
// file, and one failure ends the program.
void CopyWithCopyFile(const std::vector<std::string>& sources, const std::string& to) {
    for (const std::string& source : sources) {
        const std::string name = source.substr(source.find_last_of('\\') + 1);
        if (!::CopyFileW(Wide(source).c_str(), Wide(to + name).c_str(), TRUE)) Fail("CopyFileW");
    }
}

void CopyWithOurBatch(const std::vector<std::string>& sources, const std::string& to,
                      std::size_t copiesAtOnce) {
    // Failures are counted through the reference the second callback holds and reported once the
    // batch returns. Unlike a failed CopyFileW, they do not end the program, so look at stderr
    // before believing a time.
    std::size_t failed = 0;
    namecopy::BatchEvents events{
        [](const std::string&) {}, [&failed](const namecopy::CopyFailure&) { ++failed; }, {}, {}};
    namecopy::CopyBatch(sources, "K5", to, events, copiesAtOnce);
    if (failed) std::fprintf(stderr, "namecopy_bench_win32: %zu copies not made\n", failed);
}

// The calls a copy of ours makes beyond the system's copy, each timed alone over every
// file, in microseconds a file.
void ProfileCalls(const std::vector<std::string>& sources, const std::string& base) {
    const double files = static_cast<double>(sources.size());
    // Seconds to microseconds a file: 0.5 s over 2000 files is 250 us.
    const auto perFile = [files](double seconds) { return seconds * 1e6 / files; };
    const auto report = [&](const char* what, double seconds) {
        std::printf("  %-58s %8.1f us\n", what, perFile(seconds));
    };
    std::printf("calls, each over %zu files, a file:\n", sources.size());

    std::string to = FreshFolder(base, "calls-copyfile");
    report("CopyFileW (the system's copy, whole)",
           SecondsOf([&] { CopyWithCopyFile(sources, to); }));

    // Filled in the order of the sources, so opened[i] belongs to sources[i]. The measures down to
    // the closing loop share these handles and their file positions, so their order matters.
    std::vector<HANDLE> opened;
    report("CreateFileW of the source (read, share read)", SecondsOf([&] {
               for (const std::string& source : sources)
                   opened.push_back(::CreateFileW(Wide(source).c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
           }));
    report("GetFileType", SecondsOf([&] {
               for (const HANDLE file : opened) ::GetFileType(file);
           }));
    report("GetFileSizeEx", SecondsOf([&] {
               LARGE_INTEGER size{};
               for (const HANDLE file : opened) ::GetFileSizeEx(file, &size);
           }));
    report("GetFileInformationByHandle", SecondsOf([&] {
               BY_HANDLE_FILE_INFORMATION about{};
               for (const HANDLE file : opened) ::GetFileInformationByHandle(file, &about);
           }));
    report("GetFileInformationByHandleEx, basic", SecondsOf([&] {
               FILE_BASIC_INFO basic{};
               for (const HANDLE file : opened)
                   ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
           }));
    report("SetFilePointerEx to the start", SecondsOf([&] {
               LARGE_INTEGER start{};
               for (const HANDLE file : opened)
                   ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
           }));
    // The handles still stand at the start here, so each read fetches the file's first 1 MiB, or
    // all of a smaller file. The figure holds the allocation, the read and the freeing together;
    // compare it with the next one.
    report("a buffer of 1 MiB, allocated and freed", SecondsOf([&] {
               for (std::size_t i = 0; i < sources.size(); ++i) {
                   const std::unique_ptr<char[]> buffer(new char[1 << 20]);
                   buffer[0] = static_cast<char>(i);
                   DWORD read = 0;
                   ::ReadFile(opened[i], buffer.get(), 1 << 20, &read, nullptr);
               }
           }));
    report("a buffer of 1 MiB kept for the thread", SecondsOf([&] {
               // Static, so it is allocated once, inside the timed part, and its cost is spread
               // over all the files.
               static const std::unique_ptr<char[]> buffer(new char[1 << 20]);
               // The measure before left each handle behind the bytes it read, so each file is
               // rewound first. This figure therefore includes one SetFilePointerEx a file.
               LARGE_INTEGER start{};
               for (const HANDLE file : opened) {
                   ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
                   DWORD read = 0;
                   ::ReadFile(file, buffer.get(), 1 << 20, &read, nullptr);
               }
           }));
    // Relies on the reads just before: with files of up to 1 MiB, such as the default 4096 bytes,
    // each handle already stands at the end and ReadFile returns no bytes.
    report("ReadFile at the end (the read that finds it)", SecondsOf([&] {
               char byte = 0;
               DWORD read = 0;
               for (const HANDLE file : opened) ::ReadFile(file, &byte, 1, &read, nullptr);
           }));
    // Closed outside any measure; the CloseHandle figure below is for the written files only.
    for (const HANDLE file : opened) ::CloseHandle(file);

    to = FreshFolder(base, "calls-temporaries");
    // Kept open through the measures that follow, as they work on the handles. DELETE access is
    // asked for at creation because renaming through a handle needs it.
    std::vector<HANDLE> created;
    report("CreateFileW of a hidden temporary (CREATE_NEW)", SecondsOf([&] {
               for (std::size_t i = 0; i < sources.size(); ++i)
                   created.push_back(
                       ::CreateFileW(Wide(to + ".namecopy-" + std::to_string(i) + ".tmp").c_str(),
                                     GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
           }));
    // Fields left at zero are not changed, so this sets two times and leaves the creation time and
    // the attributes alone.
    report("SetFileInformationByHandle, basic: the times", SecondsOf([&] {
               FILE_BASIC_INFO info{};
               info.LastWriteTime.QuadPart = 132342588300000000ll;
               info.LastAccessTime.QuadPart = 132342588300000000ll;
               for (const HANDLE file : created)
                   ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
           }));
    // FILE_ATTRIBUTE_NORMAL takes away the hidden attribute given at creation; zero would have
    // meant no change. The zero times keep what the measure before has set.
    report("SetFileInformationByHandle, basic: the attributes", SecondsOf([&] {
               FILE_BASIC_INFO info{};
               info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
               for (const HANDLE file : created)
                   ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
           }));
    // Measured alone because the rename below also contains this call; take this figure off to see
    // the rename itself. It works on the text of the path, so the target need not exist.
    report("GetFullPathNameW of the target", SecondsOf([&] {
               wchar_t full[MAX_PATH];
               for (std::size_t i = 0; i < sources.size(); ++i)
                   ::GetFullPathNameW(Wide(to + std::to_string(i) + ".jpg").c_str(), MAX_PATH, full,
                                      nullptr);
           }));
    report("SetFileInformationByHandle, rename without replacing", SecondsOf([&] {
               for (std::size_t i = 0; i < created.size(); ++i) {
                   wchar_t full[MAX_PATH];
                   ::GetFullPathNameW(Wide(to + std::to_string(i) + ".jpg").c_str(), MAX_PATH, full,
                                      nullptr);
                   const std::wstring name = L"\\??\\" + std::wstring(full);
                   // FILE_RENAME_INFO already has room for one character of the name, so the added
                   // bytes leave space for a terminating zero, which the zero-filled vector
                   // supplies.
                   std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) +
                                                     name.size() * sizeof(wchar_t));
                   auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
                   info->ReplaceIfExists = FALSE;
                   info->RootDirectory = nullptr;
                   // Counted in bytes and without the terminating zero: a name of 30 characters
                   // gives 60.
                   info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
                   std::memcpy(info->FileName, name.data(), info->FileNameLength);
                   ::SetFileInformationByHandle(created[i], FileRenameInfo, info,
                                                static_cast<DWORD>(buffer.size()));
               }
           }));
    // Has to come before the folders are removed: the files were opened without sharing, so
    // DeleteFileW would fail on them while the handles are open.
    report("CloseHandle of the copy", SecondsOf([&] {
               for (const HANDLE file : created) ::CloseHandle(file);
           }));
    RemoveFolder(base + "calls-copyfile\\");
    RemoveFolder(base + "calls-temporaries\\");
}

}  // namespace

int main(int argc, char** argv) {
    std::string base;
    std::size_t files = 2000, size = 4096, pairs = 5, copiesAtOnce = 0;
    bool calls = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and moves it on, so the loop does not take the value for another
        // argument.
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) Fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--dir")
            base = next();
        else if (arg == "--files")
            files = std::stoul(next());
        else if (arg == "--size")
            size = std::stoul(next());
        else if (arg == "--pairs")
            pairs = std::stoul(next());
        else if (arg == "--copies-at-once")
            copiesAtOnce = std::stoul(next());
        else if (arg == "--calls")
            calls = true;
        else if (arg == "--only")
            only = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // The process id keeps runs at the same time in separate folders.
    if (base.empty()) {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        const std::wstring wide = temp;
        base = std::string(wide.begin(), wide.end()) + "namecopy-bench-" +
               std::to_string(::GetCurrentProcessId());
    }
    // FreshFolder and RemoveFolder append to the base as it stands, so the backslash is added when
    // missing. The folder may exist already, which is why the result of making it is not checked;
    // if it cannot be used, FreshFolder ends the program.
    if (base.back() != '\\') base += '\\';
    ::CreateDirectoryW(Wide(base).c_str(), nullptr);
    const std::string in = FreshFolder(base, "in");
    const std::vector<std::string> sources = MakeSources(in, files, size);
    std::printf("%zu files of %zu bytes in %s, %zu pairs\n", files, size, base.c_str(), pairs);

    // In all three runners the target folder is emptied and made before SecondsOf starts, so only
    // the copying is timed.
    const auto runOurs = [&] {
        const std::string to = FreshFolder(base, "ours");
        return SecondsOf([&] { CopyWithOurBatch(sources, to, copiesAtOnce); });
    };
    const auto runCmd = [&] {
        const std::string to = FreshFolder(base, "cmd");
        return SecondsOf([&] { CopyWithCmd(in, to); });
    };
    const auto runCopyFile = [&] {
        const std::string to = FreshFolder(base, "copyfile");
        return SecondsOf([&] { CopyWithCopyFile(sources, to); });
    };
    // Deletes only the files in these four subfolders. The base goes last and only if empty, since
    // RemoveDirectoryW refuses a folder with content, so other things in a folder given with --dir
    // keep it in place.
    const auto removeAll = [&] {
        for (const char* folder : {"ours", "cmd", "copyfile", "in"})
            RemoveFolder(base + folder + "\\");
        ::RemoveDirectoryW(Wide(base).c_str());
    };
    if (!only.empty()) {
        // A named event before and after the copies marks them in a trace of the server.
        const auto mark = [] {
            ::CloseHandle(::CreateEventW(nullptr, FALSE, FALSE, L"namecopy-bench-mark"));
        };
        // The runner makes its target folder after this mark, so a trace between the marks also
        // holds those calls, while writing the sources stays outside.
        mark();
        if (only == "ours")
            runOurs();
        else if (only == "cmd")
            runCmd();
        else if (only == "copyfile")
            runCopyFile();
        else
            Fail("--only takes ours, cmd or copyfile");
        mark();
        removeAll();
        return 0;
    }

    std::vector<double> ours, cmd, copyFile;
    // Runs one round more than asked for: --pairs 5 makes six and keeps five.
    for (std::size_t pair = 0; pair <= pairs; ++pair) {  // pair 0 warms up
        double o = 0, c = 0, f = 0;
        // Odd rounds run the sides in the reverse order of even ones, so neither ours nor cmd
        // always gains from what the run before left in the caches.
        if (pair % 2) {
            c = runCmd();
            f = runCopyFile();
            o = runOurs();
        } else {
            o = runOurs();
            f = runCopyFile();
            c = runCmd();
        }
        if (pair == 0) continue;
        ours.push_back(o);
        cmd.push_back(c);
        copyFile.push_back(f);
        std::printf("pair %zu: ours %.3f s, cmd /c copy %.3f s, CopyFileW %.3f s\n", pair, o, c, f);
    }
    std::printf("medians: ours %.3f s, cmd /c copy %.3f s, CopyFileW %.3f s\n", Median(ours),
                Median(cmd), Median(copyFile));
    // Ratios of the medians, not medians of each pair's ratio. Below 1 means ours was faster: 1.5
    // s against 2.0 s gives 0.75.
    std::printf("ours / cmd /c copy %.2f, ours / CopyFileW %.2f\n", Median(ours) / Median(cmd),
                Median(ours) / Median(copyFile));
    // Must come before removeAll, as it opens and copies the sources again.
    if (calls) ProfileCalls(sources, base);
    removeAll();
    return 0;
}
