/*
 * Passes the entry name straight on to the archive's own Remove.
 */
#include "assets/Vexaris.Utils.Zip.h"

namespace Vexaris {

void ZipDeleteEntry(TZipFile& AArchive, const std::string& AName) { AArchive.Remove(AName); }

}  // namespace Vexaris
