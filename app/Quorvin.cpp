#include <cstdio>

#include "rtl/Threads.h"

using namespace Vexaris;

int main() {
  TThread::SetMainThread();
  bool handedOver = false;
  TAnonymousThread worker([&] { TThread::Synchronize(nullptr, [&] { handedOver = true; }); });
  worker.Start();
  worker.WaitFor();
  std::printf("Quorvin: Vexaris platform layer %s\n", handedOver ? "ready" : "FAILED");
  return handedOver ? 0 : 1;
}
