#pragma once
// Process-wide state of the image library: the option array and the registered codecs. Built
// on first use; the codecs go before the option array at process exit.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Vexaris.Imaging.h"

namespace Vexaris {

struct TImagingLibrary {
  TImagingLibrary();
  ~TImagingLibrary();
  // Guards Options and Registrations: every codec object registers its options when it is made
  // and drops them when it goes, on whatever thread loads or saves with it.
  std::mutex OptionsLock;
  std::vector<std::int32_t*> Options;
  // Every live registration per option id, latest last: an option whose variable goes away
  // falls back to the one registered before it.
  std::map<std::int32_t, std::vector<std::int32_t*>> Registrations;
  std::vector<std::unique_ptr<TImageFileFormat>> FileFormats;
};

TImagingLibrary& ImagingLibrary();

}  // namespace Vexaris
