#pragma once
// The content of a copy and the source's time, written into a file of ours.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "batch/file_layer.h"

namespace namecopy::file_layer::posix {

// From this size on a copy reserves its blocks before it is written.
constexpr off_t kPreallocateFrom = 64 << 10;

// What a copy written under its own name holds at its start, in place of its own first
// bytes, until it is whole: a copy ended midway (a kill, a pulled stick) is told by it, and
// nobody else's file begins so. A time would be no mark there: the drivers of FAT and
// exFAT through FUSE date every write, so that a time set first is gone at the next one.
inline constexpr std::string_view kUnfinishedMark = "\x89namecopy: unfinished copy\r\n\x1a\n";

class TargetFolder;

// Writes all of `bytes` into `out` at `position`; a write that fails refuses the copy.
void WriteAt(int out, const char* bytes, std::size_t size, off_t position);

// Copies the whole source into `out`, a new file in `folder`, and gives it the source's
// times; refuses a source that was truncated or written meanwhile. `underItsName`: the
// copy is written under its final name, where a copy ended midway (a kill, a pulled
// stick) must be told from a whole one: it then bears kUnfinishedMark until every other
// byte is written, its size grows only as its bytes are written, and it has the source's
// times only once it is whole.
void FinishContent(const SourceFile::Handle& source, int out, TargetFolder& folder,
                   const CopyControl& control, bool underItsName = false);

}  // namespace namecopy::file_layer::posix
