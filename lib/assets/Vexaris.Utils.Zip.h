#pragma once
// In-place removal of one entry from an open ZIP archive: the bytes behind the entry move down,
// later local header offsets are lowered, and the central directory is written on Close. The
// bytes move once when the archive closes, however many entries were removed.
#include <string>

#include "rtl/Zip.h"

namespace Vexaris {

// Removes the entry named AName (letters A-Z compared without regard to case) from AArchive,
// which must be open read-write; nothing when there is no such entry. Every offset used is
// checked against the file data first: a damaged directory raises EZipException and leaves the
// archive untouched.
void ZipDeleteEntry(TZipFile& AArchive, const std::string& AName);

}  // namespace Vexaris
