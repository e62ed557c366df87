#pragma once
// Saving a file so that a failed save never destroys the old one: the bytes go to a temporary file
// beside the target (a name unique across processes and threads), are flushed and synced, and the
// temporary file is renamed over the target. The temporary file is removed when anything fails.
#include <functional>
#include <string>

namespace Vexaris {

class TStream;

// Calls AWrite with a stream on the temporary file, then renames it over AFileName. An exception
// from AWrite propagates unchanged; a failure to create, sync or rename raises EFCreateError.
void SaveFileAtomically(const std::string& AFileName, const std::function<void(TStream&)>& AWrite);
void SaveFileAtomically(const std::string& AFileName, const std::string& ABytes);

// The same for a writer that opens the file by name through an I/O layer of its own: AWrite
// writes the file named ATempName and returns false to abandon the save (the old file stays and
// the temporary file is removed); the written file is then synced and renamed over AFileName.
bool SaveFileAtomicallyByName(const std::string& AFileName,
                              const std::function<bool(const std::string& ATempName)>& AWrite);

// The temporary name SaveFileAtomically uses: beside the target, unique per process and call.
std::string TempFileNameBeside(const std::string& AFileName);

}  // namespace Vexaris
