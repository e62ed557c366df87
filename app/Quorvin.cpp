#include <cstdio>
#include <string>

#include "context/opengl/Vexaris.Context.Linux.h"
#include "context/Vexaris.Context.h"
#include "gfx/Context3D.h"
#include "gfx/Texture.h"
#include "rtl/Exceptions.h"
#include "rtl/Threads.h"
#include "ui/Bitmap.h"

using namespace Vexaris;

namespace {

constexpr int Width = 640;
constexpr int Height = 480;

// Clears an offscreen frame through the render context and copies it into a bitmap.
void RenderFrame(TBitmap& ABitmap) {
  TTexture target;
  target.SetSize(Width, Height);
  target.SetPixelFormat(TPixelFormat::BGRA);
  target.SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  auto context = TContextManager::CreateFromTexture(&target, TMultisample::None, true);
  if (!context || !context->BeginScene()) throw Exception("cannot begin a scene");
  context->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, 0xFF203040, 1.0f, 0);
  context->EndScene();
  ABitmap.SetSize(Width, Height);
  context->CopyToBitmap(&ABitmap, TRect::Create(0, 0, Width, Height));
}

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  const std::string output = argc > 1 ? argv[1] : "quorvin.png";

  bool handedOver = false;
  TAnonymousThread worker([&] { TThread::Synchronize(nullptr, [&] { handedOver = true; }); });
  worker.Start();
  worker.WaitFor();
  if (!handedOver) {
    std::fprintf(stderr, "Quorvin: the main-thread hand-over failed\n");
    return 1;
  }

  int result = 0;
  RegisterContextOpenGLLinux();
  try {
    TBitmap frame;
    RenderFrame(frame);
    frame.SaveToFile(output);
    std::printf("Quorvin: rendered a %dx%d frame to %s\n", Width, Height, output.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quorvin: %s\n", e.what());
    result = 1;
  }
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return result;
}
