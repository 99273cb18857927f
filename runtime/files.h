// Sequential text files: reading the first lines of a file, and replacing a
// file whole, so that a reader never sees it half written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/platform_files.h"
#include "runtime/status.h"

namespace edcalc {

// Reads the file at path up to the end of its maxLines-th line (or to its
// end) into text. Fails with kNoInput when the file cannot be opened or is a
// directory, kIoError when reading fails part way, and kDataError when more
// than maxBytes come before that line end (an endless device, say).
// Messages carry no name: the caller adds it.
Status readLeadingLines(const std::string& path, std::size_t maxLines, std::size_t maxBytes, std::string* text,
                        const FileCalls& calls = systemFileCalls());

// Replaces the file at path by contents the way a plain create-and-write
// would, but whole: written to a new file beside it, given what the old
// file had, flushed to disk, renamed over it, and its folder flushed. On
// Linux the links are followed (by the kernel, with its rules) to the file
// at their end, and a name that leads to a descriptor of this process
// (/dev/stdout) is written through that descriptor; on Windows a link is
// replaced as any file. Anything that is not a regular file (a fifo, a
// device) is written directly. What each step meets is settled by the
// table of runtime/replacement_rules.h: an old file a plain write may not
// open for writing is refused, and where something stands in the way of
// the new file the old file is written in place, with a warning, its room
// made sure of first. On failure the new file is removed and any old file
// is left exactly as it was, except after a failure part way in place,
// which says so. Fails with kCannotCreate when the old file may not be
// written or the new file cannot be made or put in place, kIoError when
// writing or flushing fails. A name the messages give in their text is
// shown after shownFrom, where the current folder is shown (the run's
// folder as the command line named it, with its separator), unless it is
// named from a root.
Status replaceFile(const std::string& path, std::string_view contents, const FileCalls& calls,
                   std::string_view shownFrom = {});

}  // namespace edcalc
