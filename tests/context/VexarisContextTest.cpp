/*
 * Drives rendering contexts on a fake platform that records its calls as text, so that the calls
 * and their order can be compared. A typical test makes a context, clears the calls its
 * construction left behind, acts, and compares what was recorded; Fake() also lets it plan errors
 * or an invalid platform. Opening a scene takes the canvas lock, binds the default framebuffer and
 * raises the scene counts, and closing it has to undo all of that, after a failure too. Some
 * values, such as the default near plane and the draw call counter, are global and outlive a
 * single test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numbers>
#include <thread>

#include "FakePlatform.h"
#include "rtl/Log.h"
#include "ui/CanvasLock.h"

namespace Vexaris::Testing {
namespace {

using ::testing::ElementsAre;

TEST_F(ContextTest, FrontsForwardToThePlatformUnchanged) {
  auto C = MakeTextureContext();
  // Passed by address and read only when the lambda runs in the loop below, so it needs a name and
  // a lifetime as long as the table's.
  const float Depth = 0.25f;
  struct TCase {
    // The lambdas capture by reference and run after the table is complete, once the calls of the
    // case before have been cleared.
    std::function<void()> Call;
    std::string Expected;
  } Cases[] = {
      {[&] { C->ClearEx({TRenderTarget::Color_0, TRenderTarget::Depth}, 0xFF102030, 0.5f, 7); },
       "DoClearEx 3 FF102030 0.5 7"},
      {[&] { C->ClearBufferFloat(2, &Depth); }, "DoClearBufferFloat 2 0.25"},
      {[&] {
         // The recorded text holds the first and the last of the six operations and then both
         // masks in decimal: 0xF0 is 240 and 0x0F is 15.
         C->SetTwoSidedRendering(TStencilOpEx::Invert, TStencilOpEx::Keep, TStencilOpEx::Keep, TStencilOpEx::Keep,
                                 TStencilOpEx::Keep, TStencilOpEx::DecreaseWrap, 0xF0, 0x0F);
       },
       "DoSetTwoSidedRendering 5 7 240 15"},
      {[&] { C->SetPolygonOffsetFill(pofOffsetFillOn, 1.5f, 2.0f); }, "DoSetPolygonOffsetFill 0 1.5 2"},
      {[&] { C->SetSmoothMode(TSmoothSetting::Create()); }, "DoSetSmoothMode 7"},
      {[&] { C->SetPointSprites(true); }, "DoSetPointSprites 1"},
      {[&] { C->SetPointSpriteTextureMode(); }, "DoSetPointSpriteTextureMode"},
      {[&] { C->SetShaderVariable("M", TMatrix3D::Identity(), true); }, "Matrix4 M m11=1 m44=1"},
      {[&] { C->SetShaderVariableInt("I", {4, 5}); }, "Int I = 4 5"},
      {[&] { C->DrawScreenRectangle(TAlphaColor(0xFFFFFFFF)); }, "DrawScreenRectangle"},
  };
  for (auto& Case : Cases) {
    ClearCalls();
    Case.Call();
    // An exact match of the whole list: a second platform call from the same front would fail the
    // case too.
    EXPECT_THAT(Calls(), ElementsAre(Case.Expected));
  }
  // The matrix path of the base sends the transposed matrix as four rows.
  ClearCalls();
  TMatrix3D M = TMatrix3D::Identity();
  // An element off the diagonal makes the transposition visible: m41 sits in row 4, column 1, and
  // so arrives as the last number of the first row, (1,0,0,5). An identity matrix would look the
  // same either way.
  M.m41 = 5;
  C->SetShaderVariable("MVP", M, false);
  EXPECT_THAT(Calls(), ElementsAre("Vector MVP = (1,0,0,5) (0,1,0,0) (0,0,1,0) (0,0,0,1)"));
}

TEST_F(ContextTest, SetContextStatesAppliesEachStateInOrderThenTheBatch) {
  auto C = MakeTextureContext();
  ClearCalls();
  C->SetContextStates({TContextState::csZWriteOn, TContextState::cs3DScene, TContextState::csAllFace});
  // The platform hears of each state by itself, in the order given, and then once of the whole
  // batch with its count of 3.
  EXPECT_THAT(Calls(), ElementsAre("DoSetContextState 1", "DoSetContextState 4", "DoSetContextState 16",
                                   "DoApplyContextStates 3 inside=0"));
  EXPECT_TRUE(C->GetCurrentState(TContextState::csZWriteOn));
  EXPECT_EQ(C->BarrierBitsValue({TMemoryBarrierFlag::UniformBarrierBit, TMemoryBarrierFlag::ShaderStorageBarrierBit}),
            (1u << 2) | (1u << 12));
  // An empty set of flags must give no bits at all.
  EXPECT_EQ(C->BarrierBitsValue({}), 0u);
}

TEST_F(ContextTest, ClassQueriesGoThroughThePlatformClass) {
  EXPECT_EQ(TVexarisContext::TextureUnitCount(), 8);
  EXPECT_EQ(TVexarisContext::PixelFormat(), TPixelFormat::BGRA);
  // The same question asked through the registered class must give the same answer as the static
  // call above.
  EXPECT_EQ(TContextManager::DefaultContextClass()->TextureUnitCount(), 8);
  EXPECT_EQ(TContextManager::DefaultContextClass()->PixelFormat(), TPixelFormat::BGRA);
  EXPECT_EQ(TVexarisContext::MaxTextureSize(), 4096);
  EXPECT_EQ(TVexarisContext::MaxUniformBlockSize(), 16384);
  EXPECT_EQ(TVexarisContext::GetRendererName(), "Fake renderer");
  EXPECT_EQ(TVexarisContext::GetIndexBufferSupport(), TIndexBufferSupport::Int32);
  // Asking for index-buffer support reads the extension list once.
  EXPECT_EQ(GetExtensions(), GetExtensions());
  // Extension names are matched without regard to case, but as a whole: the next line asks for a
  // mere beginning of a name and must fail.
  EXPECT_TRUE(GetExtensions()->GetExtension("gl_arb_UNIFORM_buffer_object"));
  EXPECT_FALSE(GetExtensions()->GetExtension("GL_ARB_uniform"));
  EXPECT_EQ(TVexarisMemoryManager::GetTotalMemory(), 1024);
  EXPECT_EQ(TVexarisMemoryManager::GetCurrentMemory(), 512);
}

TEST_F(ContextTest, ConstructionOfWindowAndTextureContexts) {
  // Global default that a context takes over when it is constructed, so it has to be set before
  // the window context is made. It is put back below so that later contexts start from 0.1 again.
  DefaultNearPlane = 0.5f;
  auto W = MakeWindowContext();
  // A window context has neither render passes nor a target texture, so pre- and postprocessing
  // have nothing to do and return false.
  EXPECT_EQ(W->RenderPasses(), nullptr);
  EXPECT_EQ(W->NearPlane(), 0.5f);
  EXPECT_EQ(W->GetCurrentTexture(), nullptr);
  TRenderContext RC;
  EXPECT_FALSE(W->PreProcessing(&RC));
  EXPECT_FALSE(W->PostProcessing(&RC));
  DefaultNearPlane = 0.1f;

  auto T = MakeTextureContext(64, 32);
  ASSERT_NE(T->RenderPasses(), nullptr);
  // A texture context draws into the texture it was made from, which is both its current and its
  // default texture.
  EXPECT_EQ(T->GetCurrentTexture(), FTargetTexture.get());
  EXPECT_EQ(T->GetDefaultTexture(), FTargetTexture.get());
  EXPECT_EQ(T->FarPlane(), 10000.0f);

  // Makes the platform report an invalid context, which the constructor has to turn into an
  // exception instead of handing out an unusable object.
  Fake().Valid = false;
  try {
    MakeTextureContext();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TVexarisContext.CreateFromTexture failed - invalid context");
  }
}

TEST_F(ContextTest, SceneBracketNestsAndHoldsTheCanvasLock) {
  auto C = MakeTextureContext(64, 32);
  ClearCalls();
  ASSERT_TRUE(C->BeginSceneRendering());
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 1);
  // The default framebuffer was bound by the scene itself, with the viewport of the target.
  EXPECT_THAT(Calls(), ElementsAre("StorePreviousContextSize", "SetContextSize 0,0,64,32", "FBO.Bind"));
  EXPECT_EQ(C->GetCurrentlyBoundBuffer(), C->DefaultFrameBuf());
  // A nested scene only raises the counts; the lock can be taken again by the thread that already
  // holds it.
  ASSERT_TRUE(C->BeginSceneRendering());
  EXPECT_EQ(C->BeginSceneCount(), 2);
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 2);

  // Another thread cannot paint while the scene is open.
  std::atomic<bool> Got{true};
  // The lock has to be tried from a second thread, since this one already holds it and would get
  // it again. TryLock returns at once where a blocking lock would hang the join. Got starts as
  // true, so the false checked below can only come from the thread.
  std::thread([&] { Got = TCanvasLock::TryLock(); if (Got) TCanvasLock::Unlock(); }).join();
  EXPECT_FALSE(Got);

  ClearCalls();
  C->EndSceneRendering();
  // The inner end must leave the platform alone, as the outer scene is still drawing into the
  // bound framebuffer.
  EXPECT_TRUE(Calls().empty());
  C->EndSceneRendering();
  // The size stored at the start of the outer scene, all zeros here, comes back before the
  // framebuffer is unbound.
  EXPECT_THAT(Calls(), ElementsAre("SetContextSize 0,0,0,0", "FBO.Unbind"));
  EXPECT_EQ(C->BeginSceneCount(), 0);
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 0);
  EXPECT_EQ(C->GetCurrentlyBoundBuffer(), nullptr);
}

TEST_F(ContextTest, SceneErrorsRaiseTheirTextAndReleaseTheLock) {
  auto C = MakeTextureContext();
  // Errors the platform will report, used up as they are read. The message shows them in decimal:
  // 0x505 is 1285, and 0x502 further down is 1282.
  Fake().Errors = {0x505};
  TLogCapture Log;
  try {
    C->BeginSceneRendering();
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "cannot begin rendering scene for TFakeContext: 1285");
  }
  EXPECT_TRUE(Log.Contains("[Context Exception]: cannot begin rendering scene for TFakeContext: 1285"));
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 0);
  // The failed begin must not count as an open scene, or the next one would be taken for a nested
  // scene.
  EXPECT_EQ(C->BeginSceneCount(), 0);

  // Succeeds because the planned error was used up by the attempt before.
  ASSERT_TRUE(C->BeginSceneRendering());
  Fake().Errors = {0x502};
  try {
    C->EndSceneRendering();
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "cannot end rendering scene for TFakeContext: 1282");
  }
  // Even a failing end restores the framebuffer and leaves the lock.
  EXPECT_EQ(C->GetCurrentlyBoundBuffer(), nullptr);
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 0);

  // An invalid platform begins nothing and keeps no lock.
  Fake().Valid = false;
  EXPECT_FALSE(C->BeginSceneRendering());
  EXPECT_EQ(TCanvasLock::HeldByCurrentThread(), 0);
}

TEST_F(ContextTest, FramebufferStackAndAttachments) {
  auto C = MakeTextureContext();
  // Popping an empty stack gives null instead of an error.
  EXPECT_EQ(C->PopFBO(), nullptr);
  TFakeTexture Extra;
  Extra.SetSize(8, 8);
  ClearCalls();
  C->AttachTextureToDefaultBuffer(&Extra, TRenderTarget::Color_1);
  // The texture was never initialized, so attaching it has to do that first.
  EXPECT_THAT(Calls(), ElementsAre("DoInitializeTexture"));
  EXPECT_EQ(C->DefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_1), &Extra);
  // A null texture must be accepted without an error.
  C->AttachTextureToDefaultBuffer(nullptr, TRenderTarget::Color_2);
  C->AttachTextureToTranslucentBuffer(&Extra, TRenderTarget::Color_2);  // no translucent buffer: nothing
  C->LinkDepthBufferToTranslucentBuffer();

  // Freeing the buffers while one is bound leaves nothing dangling on the stack.
  C->BindDefaultBuffer();
  EXPECT_EQ(C->FBOStackDepth(), 1);
  C->FreeBuffer();
  EXPECT_EQ(C->FBOStackDepth(), 0);
  EXPECT_EQ(C->DefaultFrameBuf(), nullptr);
}

TEST_F(ContextTest, BlendingClipPlanesLightsAndInstancing) {
  auto C = MakeTextureContext();
  // Before the platform stored its draw-buffer limit every index reads as disabled.
  EXPECT_EQ(C->GetBlendingByIndex(5), TBlendSetting::Create(false));
  ClearCalls();
  const auto First = C->Blendings();
  EXPECT_EQ(First[0], TBlendSetting::CreateForFMX());
  // The first read fills entry 0 with the platform's default and sends it on. The second read
  // below finds it filled and makes no calls.
  EXPECT_THAT(Calls(), ElementsAre("GetDefaultBlending", "SetBlendingByIndex 0"));
  ClearCalls();
  C->Blendings();
  EXPECT_TRUE(Calls().empty());
  // With a limit of 8 the valid indices are 0 to 7, so 8 is the first one that reads as disabled.
  MaxDrawBuffersCache = 8;
  EXPECT_EQ(C->GetBlendingByIndex(0), TBlendSetting::CreateForFMX());
  EXPECT_EQ(C->GetBlendingByIndex(8), TBlendSetting::Create(false));
  EXPECT_EQ(C->GetBlendingByIndex(1000), TBlendSetting::Create(false));

  const TPlaneF Plane = TPlaneF::Create(0, 1, 0, 2.5);
  // An index past the end is moved to the last plane, so 12 lands on plane 7. Negative ones are
  // accepted too, both when setting and when asking.
  C->ActivateClipPlane(12, Plane);
  EXPECT_TRUE(C->IsClippingPlaneActive(7));
  EXPECT_EQ(C->GetClippingPlane(7)->Plane, Plane);
  C->ActivateClipPlane(-3, Plane);
  EXPECT_TRUE(C->IsClippingPlaneActive(-3));
  C->DeactivateClipPlane(0);
  EXPECT_FALSE(C->IsClippingPlaneActive(0));
  // Deactivating also clears the stored plane, so old values cannot come back with a later
  // activation.
  EXPECT_EQ(C->GetClippingPlane(0)->Plane, TPlaneF{});

  const auto Light = TLightDescription::Create(true, 0xFFFFFFFF, TLightType::Point, 30, 1, TPoint3D::Create(1, 1, 1),
                                               TPoint3D::Create(0, 0, -1));
  C->AddLight(Light);
  const int Index = C->AddLight(TVexarisShaderLight::Create(Light));
  // Index 1 shows that the light added from a plain description has already taken shader light 0.
  EXPECT_EQ(Index, 1);
  C->RemoveLight(Index);
  // Indices outside the list, above or below, are ignored and leave both lists as they are.
  C->RemoveLight(99);
  C->RemoveLight(-1);
  EXPECT_EQ(C->Lights().size(), 1u);
  EXPECT_EQ(C->ShaderLights().size(), 1u);
  C->ClearLights();
  EXPECT_TRUE(C->Lights().empty());

  std::vector<TMatrix3D> Instances(10, TMatrix3D::Identity());
  // A count of zero creates no buffer, even with a valid pointer.
  C->SetInstances(0, Instances.data());
  EXPECT_EQ(C->InstanceBuffer(), nullptr);
  EXPECT_EQ(C->InstanceCount(), 0);
  C->SetInstances(10, Instances.data());
  ASSERT_NE(C->InstanceBuffer(), nullptr);
  // Ten matrices of 16 floats with 4 bytes each: 10 * 64 = 640.
  EXPECT_EQ(C->InstanceBuffer()->Size(), 640);
  // The upload has to unbind the buffer again, so that later buffer calls do not land in it by
  // accident.
  EXPECT_FALSE(C->InstanceBuffer()->Binded());
  EXPECT_THROW(C->SetInstances(2, nullptr), EArgumentNilException);
  C->UnsetInstances();
  EXPECT_EQ(C->InstanceCount(), 0);
  // Only the count goes back to zero; the buffer stays allocated for the next set of instances.
  EXPECT_NE(C->InstanceBuffer(), nullptr);
}

TEST_F(ContextTest, ProjectionAndScreenMatricesUseTheContextPlanes) {
  // A size of 0 by 0 would mean a division by zero when the aspect is worked out.
  auto C = MakeTextureContext(0, 0);
  C->SetNearPlane(2);
  C->SetFarPlane(50);
  C->SetCameraAngleOfView(90);
  // With no height the aspect is 1.
  const TMatrix3D P = C->CurrentProjectionMatrix();
  const TMatrix3D Expected = TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi / 2, 1, 2, 50);
  EXPECT_FLOAT_EQ(P.m11, Expected.m11);
  EXPECT_FLOAT_EQ(P.m33, Expected.m33);
  EXPECT_FLOAT_EQ(P.m43, Expected.m43);
  // A projection set from outside is kept until something asks for a recalculation.
  C->SetProjectionMatrix(TMatrix3D::Identity());
  EXPECT_EQ(C->CurrentProjectionMatrix(), TMatrix3D::Identity());
  // A new angle is such a request, so the identity set from outside is dropped here.
  C->SetCameraAngleOfView(60);
  EXPECT_NE(C->CurrentProjectionMatrix(), TMatrix3D::Identity());

  auto S = MakeTextureContext(200, 100);
  const TMatrix3D Screen = S->CurrentScreenMatrix();
  // The screen matrix maps the top-left pixel and the centre as the original platform does:
  // the centre lands on the view axis.
  TVector3D Centre = TVector3D::Create(100, 50, 0, 1) * Screen;
  EXPECT_NEAR(Centre.X / Centre.W, 0, 1e-5);
  EXPECT_NEAR(Centre.Y / Centre.W, 0, 1e-5);
}

TEST_F(ContextTest, BaseAndCurrentMatricesAreKeptApartAndFollowThePlanes) {
  // The base matrices (near 1, far 1000) and the current ones (the context's planes) do not
  // depend on which is asked first.
  auto A = MakeTextureContext(64, 32);
  auto B = MakeTextureContext(64, 32);
  // A asks for the base matrix first and B for the current one. If both shared one cached matrix,
  // whichever came first would decide the result of the other.
  const TMatrix3D BaseFirst = A->GetProjectionMatrix();
  const TMatrix3D CurrentSecond = A->CurrentProjectionMatrix();
  const TMatrix3D ScreenBaseFirst = A->GetScreenMatrix();
  const TMatrix3D ScreenCurrentSecond = A->CurrentScreenMatrix();
  const TMatrix3D CurrentFirst = B->CurrentProjectionMatrix();
  const TMatrix3D BaseSecond = B->GetProjectionMatrix();
  const TMatrix3D ScreenCurrentFirst = B->CurrentScreenMatrix();
  const TMatrix3D ScreenBaseSecond = B->GetScreenMatrix();
  EXPECT_EQ(BaseFirst, BaseSecond);
  EXPECT_EQ(CurrentFirst, CurrentSecond);
  EXPECT_NE(BaseFirst, CurrentFirst);
  EXPECT_EQ(ScreenBaseFirst, ScreenBaseSecond);
  EXPECT_EQ(ScreenCurrentFirst, ScreenCurrentSecond);
  EXPECT_NE(ScreenBaseFirst, ScreenCurrentFirst);

  // New planes recompute the current matrices as if they had been set from the start; the base
  // ones stay.
  auto Fresh = MakeTextureContext(64, 32);
  Fresh->SetNearPlane(2);
  Fresh->SetFarPlane(50);
  A->SetNearPlane(2);
  // Reading between the two changes matters: it fills the cache again, so the far plane has to
  // invalidate it on its own.
  EXPECT_NE(A->CurrentProjectionMatrix(), CurrentFirst);
  A->SetFarPlane(50);
  EXPECT_EQ(A->CurrentProjectionMatrix(), Fresh->CurrentProjectionMatrix());
  EXPECT_EQ(A->CurrentScreenMatrix(), Fresh->CurrentScreenMatrix());
  EXPECT_NE(A->CurrentScreenMatrix(), ScreenCurrentFirst);
  EXPECT_EQ(A->GetProjectionMatrix(), BaseFirst);
  EXPECT_EQ(A->GetScreenMatrix(), ScreenBaseFirst);
}

TEST_F(ContextTest, AnotherOpenSceneSavesAndRestoresTheStates) {
  auto A = MakeTextureContext();
  auto B = MakeWindowContext();
  ASSERT_TRUE(A->BeginScene());
  // Set while only A's scene is open; this is the state that the end of B's scene has to bring
  // back.
  B->SetContextState(TContextState::csZWriteOff);
  ASSERT_TRUE(B->BeginScene());
  // This count covers the scenes of all contexts together, here one of A and one of B.
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 2);
  B->SetContextState(TContextState::csZWriteOn);
  B->EndScene();
  EXPECT_TRUE(B->GetCurrentState(TContextState::csZWriteOff));
  EXPECT_FALSE(B->GetCurrentState(TContextState::csZWriteOn));
  A->EndScene();
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
  // A context destroyed inside its scene does not leave the count raised.
  ASSERT_TRUE(B->BeginScene());
  // Destroyed on purpose without EndScene, so the destructor has to take its open scene off the
  // global count.
  B.reset();
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
}

TEST_F(ContextTest, ContextManagerKeepsADefaultClass) {
  const TContextClass Fake = TContextManager::DefaultContextClass();
  ASSERT_NE(Fake, nullptr);
  auto Made = TContextManager::CreateFromWindow(nullptr, 10, 10, TMultisample::None, false);
  EXPECT_NE(dynamic_cast<TFakeContext*>(Made.get()), nullptr);
  const int Before = TContextManager::ContextClassCount();
  // Registering a known class again, without making it the default, must add no second entry and
  // leave the default as it is.
  TContextManager::RegisterContext(Fake, false);
  EXPECT_EQ(TContextManager::ContextClassCount(), Before);
  EXPECT_EQ(TContextManager::DefaultContextClass(), Fake);
}

TEST_F(ContextTest, DrawCallDiagnosticsResetLosesNoLaterUpdate) {
  // The reset races with a thread that keeps counting: every count made after the reset returned
  // must be there, and the counts from before it must be gone.
  std::atomic<bool> Stop{false}, ResetDone{false};
  std::atomic<std::int64_t> Total{0}, AfterReset{0};
  // Leaves a few counts that belong to no thread, which the reset has to remove as well.
  DrawCallCount += 5;
  std::thread Adder([&] {
    while (!Stop.load()) {
      // Read before the count is made: if the flag is set here, the count surely follows the
      // reset. Read afterwards, a count from before the reset could slip into AfterReset.
      const bool After = ResetDone.load();
      DrawCallCount.fetch_add(1);
      Total.fetch_add(1);
      if (After) AfterReset.fetch_add(1);
    }
  });
  while (Total.load() < 20000) std::this_thread::yield();
  TVexarisContext::ResetDrawCallDiagnostics();
  ResetDone.store(true);
  while (AfterReset.load() < 20000) std::this_thread::yield();
  Stop.store(true);
  Adder.join();
  // Not an equality, because counts made between the reset and the setting of the flag are in the
  // counter but not in AfterReset.
  EXPECT_GE(DrawCallCount.load(), AfterReset.load());
  // Without a reset the counter would stand at Total + 5 or higher, so a smaller value proves that
  // the earlier counts are gone.
  EXPECT_LT(DrawCallCount.load(), Total.load() + 5);
}

}  // namespace
}  // namespace Vexaris::Testing
