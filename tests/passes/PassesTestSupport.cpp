/*
 * Moves float RGBA pixels between memory and level 0 of GL textures, and builds two small objects
 * the pass tests need: a render-target texture and a render context that draws nothing.
 */
#include "passes/PassesTestSupport.h"

#include "gfx/opengl/GLDispatch.h"

using namespace Vexaris;

namespace VexarisTest {

void UploadRGBA(TTexture* ATexture, int AWidth, int AHeight, const std::vector<TRGBA>& APixels) {
  // glTexSubImage2D only fills storage that already exists, so a texture without a GL name is
  // initialized first.
  if (ATexture->Handle() == 0) ATexture->Initialize();
  gl.glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->Handle()));
  gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, AWidth, AHeight, GL_RGBA, GL_FLOAT, APixels.data());
  gl.glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<TRGBA> ReadRGBA(TTexture* ATexture) {
  // glGetTexImage writes the whole level, so the buffer takes the texture's own size: 8 x 4 gives
  // 32 pixels.
  std::vector<TRGBA> Out(std::size_t(ATexture->Width()) * ATexture->Height());
  gl.glBindTexture(GL_TEXTURE_2D, GLuint(ATexture->Handle()));
  gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, Out.data());
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return Out;
}

std::unique_ptr<TVexarisTexture> MakeRGBA8(int AWidth, int AHeight) {
  auto T = TVexarisTexture::Create();
  T->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  T->SetComponents(TPixelFormatEx::RGBA8);
  T->SetFormat(TPixelFormatEx::BGRA);
  T->SetPixelFormat(TPixelFormat::BGRA);
  T->SetDataType(dtUnsignedByte);
  T->SetSize(AWidth, AHeight);
  T->Initialize();
  return T;
}

TRenderContext EmptyRenderContext() {
  return TRenderContext::Create(nullptr, nullptr, [](PRenderContext) {}, [](PRenderContext) {});
}

}  // namespace VexarisTest
