// Framebuffer objects (status messages, the framebuffer stack, resizing, shared depth buffers)
// and buffer objects.
#include <cstring>
#include <string>

#include "context/opengl/Vexaris.Context.Buffers.OpenGL.h"
#include "context/opengl/Vexaris.Context.GLES.h"
#include "gl/GLTestSupport.h"

using namespace Vexaris;
using namespace VexarisTest;

namespace {

using GLFramebuffer = GLTest;

// Makes an initialized render-target texture that the caller owns; framebuffers only get the raw
// pointer. The defaults give a colour image. For a depth image the callers pass Depth24, Depth and
// dtUnsignedInt, while the pixel format stays BGRA.
std::unique_ptr<TVexarisTexture> ColorTexture(int AW, int AH, TPixelFormatEx AComponents = TPixelFormatEx::RGBA8,
                                              TPixelFormatEx AFormat = TPixelFormatEx::BGRA,
                                              TVexarisTextureDataType AType = dtUnsignedByte) {
  auto t = TVexarisTexture::Create();
  t->SetComponents(AComponents);
  t->SetFormat(AFormat);
  t->SetDataType(AType);
  t->SetPixelFormat(TPixelFormat::BGRA);
  t->SetStyle(TTextureStyles{TTextureStyle::RenderTarget});
  t->SetSize(AW, AH);
  t->Initialize();
  return t;
}

// Builds the exact text expected from a failed status check. The status appears in decimal, so
// GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT (0x8CD6) reads "error #36054", and a CR LF pair precedes
// the reason.
std::string StatusText(GLenum AStatus, std::uint32_t AHandle, const std::string& AReason) {
  return "error #" + std::to_string(AStatus) + ": failed to use framebuffer-object #" + std::to_string(AHandle) +
         "\r\n" + AReason;
}

// Turns a throw into a comparable string. An action that returns normally yields "no error", so a
// missing exception shows up as a text mismatch. Anything not derived from std::exception passes
// through and fails the test.
template <class F>
std::string ErrorOf(F AAction) {
  try {
    AAction();
  } catch (const std::exception& E) {
    return E.what();
  }
  return "no error";
}

// Each block has its own framebuffer, so a broken attachment from one case cannot affect the next.
// The handle is part of the message and is therefore read from the framebuffer under test.
TEST_F(GLFramebuffer, EveryIncompleteStatusRaisesItsMessage) {
  TTextureContext c(4, 4);
  {
    // A depth image where colour belongs.
    auto fbo = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
    auto depth = ColorTexture(4, 4, TPixelFormatEx::Depth24, TPixelFormatEx::Depth, dtUnsignedInt);
    // AttachTexture checks the status itself, so the throw comes from the attaching call and no
    // separate VerifyStatus is needed.
    EXPECT_EQ(ErrorOf([&] { fbo->AttachTexture(c.Context, depth.get(), TRenderTarget::Color_0); }),
              StatusText(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, fbo->Handle(),
                         "Not all framebuffer attachment points are framebuffer attachment complete. This means that "
                         "at least one attachment point with a renderbuffer or texture attached has its attached "
                         "object no longer in existence or has an attached image with a width or height of zero, or "
                         "the color attachment point has a non-color-renderable image attached, or the depth "
                         "attachment point has a non-depth-renderable image attached, or the stencil attachment "
                         "point has a non-stencil-renderable image attached."));
    EXPECT_EQ(c->FBOStackDepth(), 0);  // unbound on the way out
  }
  {
    // The map knows a texture that was never attached: nothing is attached at all.
    auto fbo = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
    auto colour = ColorTexture(4, 4);
    // Writing to the map directly skips the GL attach call. The entry still matters: with an empty
    // map, VerifyStatus returns false instead of raising, as the next test shows.
    fbo->Textures()->AddTexture(colour.get(), TRenderTarget::Color_1);
    // VerifyStatus is called directly here, so the test has to bind first and unbind afterwards,
    // even though the check throws in between. AttachTexture does both by itself.
    fbo->Bind(c.Context);
    EXPECT_EQ(ErrorOf([&] { fbo->VerifyStatus(); }),
              StatusText(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, fbo->Handle(),
                         "Not all attached images have the same width and height."));
    fbo->Unbind(c.Context);
  }
  {
    // Depth from a texture, stencil from another buffer.
    auto fbo = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
    auto colour = ColorTexture(4, 4);
    fbo->AttachTexture(c.Context, colour.get(), TRenderTarget::Color_0);
    fbo->CreateDepthBuffer(4, 4);
    auto depth = ColorTexture(4, 4, TPixelFormatEx::Depth24, TPixelFormatEx::Depth, dtUnsignedInt);
    // OpenGL lets an implementation refuse separate depth and stencil images, so this expectation
    // depends on a driver that does refuse them.
    EXPECT_EQ(ErrorOf([&] { fbo->AttachTexture(c.Context, depth.get(), TRenderTarget::Depth); }),
              StatusText(GL_FRAMEBUFFER_UNSUPPORTED, fbo->Handle(),
                         "The combination of internal formats of the attached images violates an "
                         "implementation-dependent set of restrictions."));
  }
  {
    // A multisampled buffer beside a single-sampled texture.
    auto fbo = FrameBufferObjectClass->Create(c.Context, true, TMultisample::FourSamples, nullptr);
    // The enum value is translated to a plain sample count, FourSamples to 4.
    EXPECT_EQ(fbo->MSValue(), 4);
    fbo->CreateRenderBuffer(4, 4);
    auto colour = ColorTexture(4, 4);
    // The texture goes to Color_1, so the multisampled buffer stays attached beside it and the
    // sample counts differ. This status has no explanation of its own and gets the general text
    // "unexpected error".
    EXPECT_EQ(ErrorOf([&] { fbo->AttachTexture(c.Context, colour.get(), TRenderTarget::Color_1); }),
              StatusText(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, fbo->Handle(), "unexpected error"));
  }
}

TEST_F(GLFramebuffer, WithoutTexturesAnIncompleteFramebufferIsOnlyReportedAndPrepareAndClearDoNothing) {
  TTextureContext c(4, 4);
  auto fbo = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  fbo->Bind(c.Context);
  // No texture is registered, so the incomplete status comes back as false. The same check raises
  // once the map holds a texture.
  EXPECT_FALSE(fbo->VerifyStatus());
  TGLHooks::SetCounting(true);
  fbo->Prepare(TRenderTargets{TRenderTarget::Color_0});
  fbo->Clear(TRenderTarget::Color_0, TAlphaColorF::Create(1, 0, 0), 1.0f, 0, true);
  // The counts are unsigned, so a sum of 0 means that neither entry was called.
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glDrawBuffers) + TGLHooks::Calls(TGLFunc::glClearBufferfv), 0u);
  fbo->Unbind(c.Context);
}

// Bindings nest like a stack and must be undone in reverse order: binding a, then b, and unbinding
// b makes a current again. Unbinding a then leads back to framebuffer 0 with an empty stack.
TEST_F(GLFramebuffer, UnbindingRestoresThePreviousFramebuffer) {
  TTextureContext c(4, 4);
  auto a = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto b = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  a->Bind(c.Context);
  b->Bind(c.Context);
  EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(b->Handle()));
  b->Unbind(c.Context);
  EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(a->Handle()));
  a->Unbind(c.Context);
  EXPECT_EQ(GetInteger(GL_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(c->FBOStackDepth(), 0);
}

TEST_F(GLFramebuffer, AttachmentLimitsAndRepeatedAttachments) {
  TTextureContext c(4, 4);
  auto fbo = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto colour = ColorTexture(4, 4);
  // A faked limit makes the boundary independent of the driver. With 4 attachments the indices 0
  // to 3 are valid, so Color_3 passes and Color_4 is the first to be refused.
  TGLHooks::FakeInteger(GL_MAX_COLOR_ATTACHMENTS, 4);
  EXPECT_NO_THROW(fbo->CheckMaxAttachments(TRenderTarget::Color_3));
  EXPECT_EQ(ErrorOf([&] { fbo->CheckMaxAttachments(TRenderTarget::Color_4); }),
            "failed to attach texture to FBO - not enough attachments available");
  fbo->AttachTexture(c.Context, colour.get(), TRenderTarget::Color_0);
  // Counting starts after the first attach. A count of 0 therefore shows that attaching the same
  // texture to the same target again makes no GL attach call.
  TGLHooks::SetCounting(true);
  fbo->AttachTexture(c.Context, colour.get(), TRenderTarget::Color_0);
  EXPECT_EQ(TGLHooks::Calls(TGLFunc::glFramebufferTexture2DEXT), 0u);
}

TEST_F(GLFramebuffer, ClearOfOneColourTargetDrawsIntoThatTargetOnly) {
  TTextureContext c(4, 4);
  auto fbo = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto first = ColorTexture(4, 4), third = ColorTexture(4, 4);
  fbo->AttachTexture(c.Context, first.get(), TRenderTarget::Color_0);
  fbo->AttachTexture(c.Context, third.get(), TRenderTarget::Color_2);
  fbo->Bind(c.Context);
  // The two clears differ in blue and in alpha, so a clear that reached the wrong texture would
  // show in the pixels read below.
  fbo->Clear(TRenderTarget::Color_0, TAlphaColorF::Create(0, 0, 0, 0), 1.0f, 0, true);
  fbo->Clear(TRenderTarget::Color_2, TAlphaColorF::Create(0, 0, 1, 1), 1.0f, 0, true);
  // Draw buffer 0 is redirected to the attachment being cleared, here the one of the latest clear.
  // It does not stay tied to attachment 0.
  EXPECT_EQ(GetInteger(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT2);
  fbo->Unbind(c.Context);
  std::vector<std::uint8_t> pixels;
  std::int64_t size = 0;
  third->RequestTextureData(pixels, size, 0);
  EXPECT_EQ(pixels[0], 255);  // blue, in BGRA
  EXPECT_EQ(pixels[2], 0);
  first->RequestTextureData(pixels, size, 0);
  // The alpha of the first texture was cleared to 0. It would read 255 if the second clear, with
  // alpha 1, had reached this texture too.
  EXPECT_EQ(pixels[3], 0);
}

TEST_F(GLFramebuffer, AResolveCopiesOnlyWhenSomethingNewIsThereToCopy) {
  TTextureContext c(4, 4);
  auto target = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto other = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto colour = ColorTexture(4, 4), otherColour = ColorTexture(4, 4), replacement = ColorTexture(4, 4);
  target->AttachTexture(c.Context, colour.get(), TRenderTarget::Color_0);
  other->AttachTexture(c.Context, otherColour.get(), TRenderTarget::Color_0);
  auto samples = FrameBufferObjectClass->Create(c.Context, true, TMultisample::TwoSamples, nullptr);
  // The multisampled framebuffer gets its colour buffers from this call alone, modelled on the
  // target, so the target's texture is attached beforehand.
  samples->MatchColorTargets(target.get());
  TGLHookScope hooks;
  TGLHooks::SetCounting(true);
  // Resets the counters before each resolve, so the result is the number of blits made by that one
  // call.
  auto blitsOfResolveInto = [&](TFrameBufferObject* ATarget) {
    TGLHooks::ResetCalls();
    samples->ResolveInto(ATarget);
    return TGLHooks::Calls(TGLFunc::glBlitFramebuffer);
  };
  // Goes through the framebuffer's own Prepare and Clear, which is how the object learns that its
  // samples have changed and need copying again.
  auto clearSamples = [&](const TAlphaColorF& AColour) {
    samples->Bind(c.Context);
    samples->Prepare(TRenderTargets{TRenderTarget::Color_0});
    samples->Clear(TRenderTarget::Color_0, AColour, 1.0f, 0, false);
    samples->Unbind(c.Context);
  };
  auto blueOf = [](TVexarisTexture* ATexture) {
    std::vector<std::uint8_t> pixels;
    std::int64_t size = 0;
    ATexture->RequestTextureData(pixels, size, 0);
    return int(pixels[0]);  // BGRA
  };
  clearSamples(TAlphaColorF::Create(0, 0, 1, 1));
  EXPECT_EQ(blitsOfResolveInto(target.get()), 1u);
  EXPECT_EQ(blueOf(colour.get()), 255);
  EXPECT_EQ(blitsOfResolveInto(target.get()), 0u) << "nothing was drawn since the last resolve";
  // New samples, another target framebuffer, another texture at the target: each is copied.
  clearSamples(TAlphaColorF::Create(1, 0, 0, 1));
  EXPECT_EQ(blitsOfResolveInto(target.get()), 1u);
  // The second clear is red, so blue falling from 255 to 0 proves that the new samples arrived.
  EXPECT_EQ(blueOf(colour.get()), 0);
  // Nothing was cleared since the last resolve, yet this framebuffer has not received the samples.
  // Being up to date counts per target, not just per source.
  EXPECT_EQ(blitsOfResolveInto(other.get()), 1u);
  target->AttachTexture(c.Context, replacement.get(), TRenderTarget::Color_0);
  EXPECT_EQ(blitsOfResolveInto(target.get()), 1u);
  EXPECT_EQ(blitsOfResolveInto(target.get()), 0u);
}

TEST_F(GLFramebuffer, AResolveFillsEachTextureFromItsOwnColourTarget) {
  TTextureContext c(4, 4);
  auto target = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  const TRenderTarget targets[] = {TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2,
                                   TRenderTarget::Color_3};
  // Owns the textures while the framebuffer refers to them. When the vector grows it moves the
  // unique_ptrs, not the textures, so the pointers already attached stay valid.
  std::vector<std::unique_ptr<TVexarisTexture>> textures;
  TRenderTargets all;
  for (TRenderTarget t : targets) {
    textures.push_back(ColorTexture(4, 4));
    target->AttachTexture(c.Context, textures.back().get(), t);
    all.Include(t);
  }
  auto samples = FrameBufferObjectClass->Create(c.Context, true, TMultisample::TwoSamples, nullptr);
  samples->MatchColorTargets(target.get());
  samples->Bind(c.Context);
  samples->Prepare(all);
  // Each target gets its own green: 0.25, 0.5, 0.75 and 1. A resolve that read one source for all
  // targets, or swapped two, would give a wrong value somewhere.
  for (std::size_t i = 0; i < textures.size(); ++i)
    samples->Clear(targets[i], TAlphaColorF::Create(0, float(i + 1) / 4, 0, 1), 1.0f, 0, false);
  samples->Unbind(c.Context);
  samples->ResolveInto(target.get());
  for (std::size_t i = 0; i < textures.size(); ++i) {
    std::vector<std::uint8_t> pixels;
    std::int64_t size = 0;
    textures[i]->RequestTextureData(pixels, size, 0);
    // The expected bytes are 63.75, 127.5, 191.25 and 255. The tolerance of 1 allows for either
    // rounding direction.
    EXPECT_NEAR(pixels[1], 255.0 * double(i + 1) / 4, 1.0) << "colour target " << i;  // green, in BGRA
  }
}

TEST_F(GLFramebuffer, AResolveCopiesOnlyTheBuffersThatChanged) {
  TTextureContext c(4, 4);
  auto target = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto first = ColorTexture(4, 4), second = ColorTexture(4, 4);
  target->AttachTexture(c.Context, first.get(), TRenderTarget::Color_0);
  target->AttachTexture(c.Context, second.get(), TRenderTarget::Color_1);
  // Both framebuffers need a depth buffer, or the depth would have no source or no destination in
  // the resolve.
  target->CreateDepthBuffer(4, 4);
  auto samples = FrameBufferObjectClass->Create(c.Context, true, TMultisample::TwoSamples, nullptr);
  samples->CreateDepthBuffer(4, 4);
  samples->MatchColorTargets(target.get());
  const TRenderTargets both{TRenderTarget::Color_0, TRenderTarget::Color_1};
  TGLHookScope hooks;
  TGLHooks::SetCounting(true);
  // The rows run in order on the same two framebuffers, and each resolve leaves them up to date
  // for the next row. "Everything" costs 3 blits, two colours and one depth, and "nothing" gives 0
  // only because it follows that resolve.
  struct {
    const char* Name;
    TRenderTargets Cleared;
    std::uint64_t Blits;
  } const cases[] = {
      {"everything", both + TRenderTargets{TRenderTarget::Depth}, 3},
      {"nothing", {}, 0},
      {"the second colour", {TRenderTarget::Color_1}, 1},
      {"the depth", {TRenderTarget::Depth}, 1},
      {"both colours", both, 2},
  };
  for (const auto& test : cases) {
    samples->Bind(c.Context);
    // Prepare runs in every round, also in the one that clears nothing, so preparing targets must
    // not by itself mark them as changed.
    samples->Prepare(both);
    if (!test.Cleared.Empty()) samples->Clear(test.Cleared, TAlphaColorF::Create(0, 1, 0, 1), 0.5f, 0, false);
    samples->Unbind(c.Context);
    // Reset after the clear, so that only the blits of the resolve are counted.
    TGLHooks::ResetCalls();
    samples->ResolveInto(target.get());
    EXPECT_EQ(TGLHooks::Calls(TGLFunc::glBlitFramebuffer), test.Blits) << test.Name;
  }
  std::vector<std::uint8_t> pixels;
  std::int64_t size = 0;
  second->RequestTextureData(pixels, size, 0);
  EXPECT_EQ(pixels[1], 255);  // green, in BGRA
}

TEST_F(GLFramebuffer, ResizingKeepsAttachedTexturesAttachedAtTheNewSize) {
  TTextureContext c(4, 4);
  auto fbo = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto colour = ColorTexture(4, 4);
  fbo->AttachTexture(c.Context, colour.get(), TRenderTarget::Color_0);
  // Resizes the attached texture along with the framebuffer; the texture object belongs to the
  // test but changes its size here.
  fbo->Resize(16, 8);
  EXPECT_EQ(colour->Width(), 16);
  EXPECT_EQ(colour->Height(), 8);
  fbo->Bind(c.Context);
  GLint attached = 0;
  // The query reads the currently bound framebuffer, hence the Bind above. The name is compared
  // with the handle as it is after the resize, so the check also holds if the texture received a
  // new GL name.
  gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                           &attached);
  EXPECT_EQ(attached, static_cast<GLint>(colour->Handle()));
  EXPECT_TRUE(fbo->VerifyStatus());
  fbo->Unbind(c.Context);
}

TEST_F(GLFramebuffer, SharingADepthBufferKeepsItsContents) {
  TTextureContext c(4, 4);
  auto owner = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  auto colourA = ColorTexture(4, 4), colourB = ColorTexture(4, 4);
  owner->AttachTexture(c.Context, colourA.get(), TRenderTarget::Color_0);
  owner->CreateDepthBuffer(4, 4);
  owner->Bind(c.Context);
  // 0.25 differs from the usual clear depth of 1, so a buffer that was cleared again or newly
  // allocated would be noticed.
  owner->Clear(TRenderTarget::Depth, TAlphaColorF(), 0.25f, 0, false);
  owner->Unbind(c.Context);

  auto sharer = FrameBufferObjectClass->Create(c.Context, false, TMultisample::None, nullptr);
  sharer->AttachTexture(c.Context, colourB.get(), TRenderTarget::Color_0);
  TPoint size = TPoint::Create(4, 4);
  sharer->AttachDepthBuffer(owner->DepthBuf(), size);
  // The buffer still belongs to the owner, and the sharer must not free it.
  EXPECT_FALSE(sharer->OwnsDepthBuf());

  owner->Bind(c.Context);
  float depth = 0;
  // Reads one pixel through the owner, after the sharer has attached the buffer. Allocating new
  // storage during the attach would have lost the value.
  gl.glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  owner->Unbind(c.Context);
  // Depth is stored in limited precision; even a 16-bit step, about 0.000015, lies within this
  // tolerance.
  EXPECT_NEAR(depth, 0.25f, 1e-4);
}

TEST_F(GLFramebuffer, BufferObjectsBindOnceUnbindOnceAndUploadWhatIsPushed) {
  auto buffer = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
  const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(buffer->Bind(), 0);
  // Bindings of a buffer object do not nest: a second Bind raises, unlike the framebuffer stack
  // above.
  EXPECT_EQ(ErrorOf([&] { buffer->Bind(); }), "failed to bind - buffer object already bound");
  buffer->Push(data, sizeof data);
  std::uint8_t back[6] = {};
  // Reads back from whatever is bound to GL_ARRAY_BUFFER, so it has to come before the Unbind.
  gl.glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  EXPECT_EQ(GetInteger(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer->Handle()));
  buffer->Unbind();
  EXPECT_EQ(GetInteger(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(ErrorOf([&] { buffer->Unbind(); }), "failed to unbind - buffer object not bound");
  // Called while the buffer is unbound, so Clear cannot rely on a binding made by the caller.
  buffer->Clear();  // leaves no error behind
  EXPECT_EQ(buffer->Size(), 0);
}

}  // namespace
