/*
 * Keeps one process-wide pixel limit for image reading, atomic so that threads can get and set it
 * without a lock, and words the refusal for a total above it.
 */
#include "ui/ImageReadLimits.h"

#include <atomic>

namespace Vexaris {

namespace {
std::atomic<std::uint64_t> GPixels{TImageReadLimits().Pixels};
}  // namespace

TImageReadLimits ImageReadLimits() {
  TImageReadLimits L;
  L.Pixels = GPixels.load();
  return L;
}

void SetImageReadLimits(const TImageReadLimits& ALimits) { GPixels = ALimits.Pixels; }

std::string ImageReadLimitRefusal(std::uint64_t AWidth, std::uint64_t AHeight, std::uint64_t AMade,
                                  std::uint64_t ACount, const TImageReadLimits& ALimits) {
  // An empty result means accepted, and a total equal to the limit still passes. AMade is
  // compared, not width times height.
  if (AMade <= ALimits.Pixels) return {};
  std::string Text = "image too large: " + std::to_string(AWidth) + " x " + std::to_string(AHeight) + " pixels";
  if (ACount > 1) Text += ", " + std::to_string(AMade) + " in all its " + std::to_string(ACount) + " images,";
  return Text + " exceed the image read limit of " + std::to_string(ALimits.Pixels) + " pixels";
}

}  // namespace Vexaris
