// A user's program as the README has one built: it links the libraries, names none of their
// classes and reads, as its first call, a form holding one object of each class named on its
// command line. The classes must be found though no code of the program refers to them. Exits
// non-zero naming what failed.
#include <cstdio>
#include <memory>
#include <string>

#include "rtl/Exceptions.h"
#include "ui/FormStreaming.h"
#ifdef VEXARIS_USER_PROGRAM_GL
#include "context/opengl/Vexaris.Context.Linux.h"
#endif

int main(int argc, char** argv) {
  using namespace Vexaris;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLASS...\n", argv[0]);
    return 2;
  }
  std::string LText = "object Root: TDummy\n";
  for (int I = 1; I < argc; ++I) LText += "  object Item" + std::to_string(I) + ": " + argv[I] + "\n  end\n";
  LText += "end\n";
  int LFailures = 0;
  try {
#ifdef VEXARIS_USER_PROGRAM_GL
    // What a program that draws does at its start: it registers no form class.
    RegisterContextOpenGLLinux();
#endif
    const std::unique_ptr<TComponent> LRoot(CreateComponentFromText(LText, nullptr));
    for (int I = 1; I < argc; ++I) {
      const TComponent* LItem = LRoot->FindComponent("Item" + std::to_string(I));
      if (!LItem || LItem->ClassName() != argv[I]) {
        std::fprintf(stderr, "failed: Item%d is not a %s\n", I, argv[I]);
        ++LFailures;
      }
    }
  } catch (const Exception& E) {
    std::fprintf(stderr, "failed: %s\n", E.Message().c_str());
    return 1;
  }
  if (LFailures == 0) std::printf("read %d classes as the first call\n", argc - 1);
  return LFailures == 0 ? 0 : 1;
}
