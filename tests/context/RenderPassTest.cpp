/*
 * Runs render passes against a fake platform and compares the recorded calls, in order, with the
 * expected ones. The fixture builds a 64x32 texture context and a render context whose two
 * procedures just record their names; tests then register passes backed by recording controllers
 * and execute them, or begin a pass by hand and draw. Controllers, materials and pass callbacks
 * write to one shared call list, so a test clears it right before the step it examines. Graphics
 * errors are queued on the fake platform and surface at the next place that checks for them, which
 * is how failures at begin, end and draw are told apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "rtl/Log.h"

namespace Vexaris::Testing {
namespace {

using ::testing::ElementsAre;

// A controller that records what the pass asks of it.
class TRecordingController : public TRenderPassControllerBase {
public:
  // The name prefixes the controller's records, which keeps several controllers apart in the
  // shared call list.
  explicit TRecordingController(std::string AName) : FName(std::move(AName)) {}
  void BeginRenderPassRendering(TContext3D*, TAlphaColor AFill, float ADepth, std::uint32_t AStencil) override {
    // The depth is cut to an int so that 1.0 is recorded as "1" and not "1.000000"; the fill
    // colour appears as a decimal number, so 0xFF0000FF reads 4278190335.
    Record(FName + ".Begin " + std::to_string(AFill) + " " + std::to_string(int(ADepth)) + " " + std::to_string(AStencil));
  }
  void EndRenderPassRendering(TContext3D*) override { Record(FName + ".End"); }
  // Halving makes the pass size differ from the context size: 64x32 gives 32x16, so a test can
  // tell which of the two reached SetContextSize.
  TPoint ComputeRenderingSize(TContext3D*, int AWidth, int AHeight) override { return TPoint(AWidth / 2, AHeight / 2); }
  void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRect& ARect, const TPoint& ADstPos) override {
    Record(FName + ".RenderToContext " + std::to_string(ARect.Right) + "x" + std::to_string(ARect.Bottom));
    // The base implementation still runs after the record is made, so its exceptions reach the
    // test even though the call was already noted.
    TRenderPassControllerBase::RenderToContext(AContext, ATexture, ARect, ADstPos);
  }
  TTexture* GetOutputTexture() override { return Output; }
  bool IsPrimitivesKindSupported(TPrimitivesKind AKind) override { return AKind != RejectedKind; }

  // Not owned. Null stands for a controller without an output; a test that sets it must keep the
  // texture alive while the pass runs.
  TTexture* Output = nullptr;
  // Kinds are compared for inequality, so exactly this one kind is refused. Tests overwrite it
  // with a real kind to provoke a refusal.
  TPrimitivesKind RejectedKind = TPrimitivesKind(99);

private:
  std::string FName;
};

class TRecordingMaterial : public TMaterial {
public:
  explicit TRecordingMaterial(std::string AName) : FName(std::move(AName)) {}

protected:
  void DoApply(TContext3D*) override { Record("Apply " + FName); }
  void DoReset(TContext3D*) override { Record("Reset " + FName); }
  std::string DoGetMaterialProperty(TProperty AProperty) const override {
    // Naming just this one property means a draw sets a single vector, "MVP", per applied
    // material, which keeps the expected call lists short.
    return AProperty == TProperty::ModelViewProjection ? "MVP" : "";
  }

private:
  std::string FName;
};

class TRecordingSource : public TMaterialSource {
public:
  TRecordingSource(std::string AName) : TMaterialSource(nullptr), FName(std::move(AName)) {}

protected:
  // Ownership of the new material goes to the caller. The source's name is passed on, so "Apply
  // pass" in the call list leads back to the source "pass".
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TRecordingMaterial>(FName); }

private:
  std::string FName;
};

class RenderPassTest : public ContextTest {
protected:
  void SetUp() override {
    ContextTest::SetUp();
    Context = MakeTextureContext(64, 32);
    // The two procedures differ in nothing but the recorded word, which shows whether the
    // controller's render procedure setting picked the default or the list branch.
    RC = TRenderContext::Create(Context.get(), nullptr, [](PRenderContext) { Record("DefaultRendering"); },
                                [](PRenderContext) { Record("ListRendering"); });
  }
  void TearDown() override {
    // The context goes first, while what the base fixture set up is still in place; this mirrors
    // the order in SetUp.
    Context.reset();
    ContextTest::TearDown();
  }
  // Registers a heap-allocated pass under its Id and returns a pointer for the test to use. The
  // dictionary becomes the owner, so the caller must not delete the pass, and the pointer is dead
  // once the pass is removed. The controller is held by address and stays the caller's.
  TRenderPass* AddPass(const std::string& AId, TRecordingController& AController, TRenderPassType AType) {
    auto* P = new TRenderPass(Context.get(), &AController);
    // The Id has to be set as well as the key given to Add, because removal frees a pass depending
    // on whether it has an Id.
    P->SetId(AId);
    P->Set_Type(AType);
    P->SetOnBeginRendering([](TContext3D*, int ACount, TRenderPass* APass) {
      // ACount is the zero-based iteration: three iterations record 0, 1 and 2. A test that sets
      // its own callback replaces this one, and these records then disappear.
      Record(APass->Id() + ".OnBegin " + std::to_string(ACount));
    });
    Context->RenderPasses()->Add(AId, P);
    return P;
  }

  std::unique_ptr<TFakeContext> Context;
  TRenderContext RC;
};

TEST_F(RenderPassTest, PassesRunInRegistrationOrderPerType) {
  // Controller and pass names differ for the first two passes, so a record shows whether it came
  // from the controller ("a.") or from the pass callback ("zeta.").
  TRecordingController A("a"), B("b"), Post("post"), Off("off"), Mid("mid");
  // "zeta" is added before "alpha" on purpose: a list sorted by key would return them the other
  // way round and fail the check below.
  AddPass("zeta", A, TRenderPassType::Pre);
  AddPass("alpha", B, TRenderPassType::Pre);
  AddPass("post", Post, TRenderPassType::Post);
  AddPass("off", Off, TRenderPassType::Pre);
  AddPass("mid", Mid, TRenderPassType::Intermediate);
  // Disabled after registration, so the filter has to look at the controller's state when the list
  // is requested. "off" has the right type and is still left out.
  Off.SetEnabled(false);

  std::vector<std::string> Ids;
  for (TRenderPass* P : Context->RenderPasses()->GetPreProcessingPasses()) Ids.push_back(P->Id());
  EXPECT_THAT(Ids, ElementsAre("zeta", "alpha"));

  ClearCalls();
  EXPECT_TRUE(Context->PreProcessing(&RC));
  EXPECT_THAT(CallsStartingWith("zeta.OnBegin"), ElementsAre("zeta.OnBegin 0"));
  EXPECT_THAT(CallsStartingWith("alpha.OnBegin"), ElementsAre("alpha.OnBegin 0"));
  // Controller and pass are both called "post", so this one prefix covers the records of both.
  EXPECT_TRUE(CallsStartingWith("post").empty());
  EXPECT_EQ(Off.FrameCount(), 0u);

  // A context whose passes are all of the other type still reports that it ran.
  TRecordingController Only("only");
  Context->RenderPasses()->Clear();
  AddPass("only", Only, TRenderPassType::Pre);
  ClearCalls();
  EXPECT_TRUE(Context->PostProcessing(&RC));
  EXPECT_TRUE(Calls().empty());
  // Without a render context the result is false, unlike the case above, where no pass matched and
  // the result was still true.
  EXPECT_FALSE(Context->PostProcessing(nullptr));
}

TEST_F(RenderPassTest, OnePassFrameBeginsRendersAndEnds) {
  TRecordingController C("c");
  // Three iterations share one Begin and one End; just the callback and the render procedure
  // repeat. The frame counter therefore rises by 1, not by 3.
  C.SetIterations(3);
  TRenderPass* P = AddPass("p", C, TRenderPassType::Pre);
  // A viewport with a non-zero origin makes the restore visible: the pass switches to 0,0,32,16
  // and must return to 1,2,64,32 after its End.
  Context->FViewport = {1, 2, 64, 32};
  ClearCalls();
  Context->ExecuteRenderPass(P, &RC);
  EXPECT_THAT(Calls(), ElementsAre("c.Begin 4278190335 1 0", "SetContextSize 0,0,32,16", "p.OnBegin 0",
                                   "DefaultRendering", "p.OnBegin 1", "DefaultRendering", "p.OnBegin 2",
                                   "DefaultRendering", "c.End", "SetContextSize 1,2,64,32"));
  EXPECT_EQ(C.FrameCount(), 1u);
  EXPECT_EQ(Context->CurrentPass(), nullptr);

  // Iterations 0 count as one; list rendering picks the list procedure.
  C.SetIterations(0);
  C.SetRenderProc(TRenderPassRenderingProc::ListRendering);
  ClearCalls();
  Context->ExecuteRenderPass(P, &RC);
  EXPECT_THAT(CallsStartingWith("ListRendering"), ElementsAre("ListRendering"));
  EXPECT_TRUE(CallsStartingWith("DefaultRendering").empty());
}

TEST_F(RenderPassTest, SkippedAndDisabledPasses) {
  TRecordingController C("c");
  TRenderPass* P = AddPass("p", C, TRenderPassType::Pre);
  // The skip request is used up by one execution: that run records nothing but still counts as a
  // frame, and the flag is then cleared, so the next run renders and brings the count to 2.
  C.SkipRendering();
  ClearCalls();
  Context->ExecuteRenderPass(P, &RC);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(C.FrameCount(), 1u);
  EXPECT_FALSE(C.DoSkipRendering());
  Context->ExecuteRenderPass(P, &RC);
  EXPECT_THAT(CallsStartingWith("p.OnBegin"), ElementsAre("p.OnBegin 0"));
  EXPECT_EQ(C.FrameCount(), 2u);

  C.SetEnabled(false);
  ClearCalls();
  // Disabling differs from skipping: BeginScene returns false and the frame counter stays at 2.
  EXPECT_FALSE(P->BeginScene());
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(C.FrameCount(), 2u);
}

TEST_F(RenderPassTest, EndSceneRunsAfterAFailingIterationAndErrorsHaveTheirTexts) {
  TRecordingController C("c");
  TRenderPass* P = AddPass("p", C, TRenderPassType::Pre);
  // The callback runs between Begin and End, so this exception leaves the pass half done. End must
  // still be recorded and the current pass cleared, or later draws would run against a stale pass.
  P->SetOnBeginRendering([](TContext3D*, int, TRenderPass*) { throw Exception("boom"); });
  ClearCalls();
  EXPECT_THROW(Context->ExecuteRenderPass(P, &RC), Exception);
  EXPECT_THAT(CallsStartingWith("c.End"), ElementsAre("c.End"));
  EXPECT_EQ(Context->CurrentPass(), nullptr);

  TLogCapture Log;
  // The error is already pending when BeginScene is called, so it is reported as a failure to
  // begin. The log capture is created first in order to see the message.
  Fake().Errors = {0x500};
  try {
    P->BeginScene();
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "Cannot begin with rendering scene: TRenderPass");
  }
  EXPECT_TRUE(Log.Contains("[Context Exception]: Cannot begin with rendering scene: TRenderPass"));
  // BeginScene was called directly here, so there is no ExecuteRenderPass around it to end the
  // pass.
  Context->EndRenderPass();
}

TEST_F(RenderPassTest, AFailureFoundWhenThePassEndsIsRaisedAfterThePassIsEnded) {
  TRecordingController C("c");
  TRenderPass* P = AddPass("p", C, TRenderPassType::Pre);
  Context->FViewport = {1, 2, 64, 32};
  // The frame leaves a graphics error behind: ending the pass reports it.
  P->SetOnBeginRendering([](TContext3D*, int, TRenderPass*) { Fake().Errors = {0x502}; });
  ClearCalls();
  try {
    Context->ExecuteRenderPass(P, &RC);
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "Failed to end rendering scene: TRenderPass");
  }
  EXPECT_THAT(CallsStartingWith("c.End"), ElementsAre("c.End"));
  // The second entry proves that the old viewport is restored although the end of the pass raises.
  EXPECT_THAT(CallsStartingWith("SetContextSize"), ElementsAre("SetContextSize 0,0,32,16", "SetContextSize 1,2,64,32"));
  EXPECT_EQ(Context->CurrentPass(), nullptr);

  // When the frame itself fails as well, its own exception is the one that propagates.
  P->SetOnBeginRendering([](TContext3D*, int, TRenderPass*) {
    // Both failures are set up at once: the queued error would be raised at the end of the pass,
    // while the exception is already on its way out. Letting the later one win would hide the real
    // cause.
    Fake().Errors = {0x502};
    throw Exception("boom");
  });
  try {
    Context->ExecuteRenderPass(P, &RC);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "boom");
  }
  EXPECT_EQ(Context->CurrentPass(), nullptr);
}

TEST_F(RenderPassTest, RectPassesRenderTheControllerOutput) {
  TRecordingController C("c");
  // With this method the pass calls the controller's RenderToContext, which needs an output
  // texture.
  C.SetMethod(TRenderPassMethod::RectToFBO);
  TRenderPass* P = AddPass("p", C, TRenderPassType::Post);
  ClearCalls();
  // Without an output texture the controller refuses outside the designer.
  try {
    Context->ExecuteRenderPass(P, &RC);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "RenderToContext failed - invalid destination texture");
  }
  TFakeTexture Out;
  C.Output = &Out;
  ClearCalls();
  Context->ExecuteRenderPass(P, &RC);
  // The rectangle covers the whole 64x32 context, not the 32x16 that ComputeRenderingSize returns.
  // The same pass runs again after the failure above, so that failure left nothing blocking it.
  EXPECT_THAT(CallsStartingWith("c.RenderToContext"), ElementsAre("c.RenderToContext 64x32"));
  // A base controller with no method set refuses the call even with a valid texture, and with a
  // different message.
  TRenderPassControllerBase Plain;
  try {
    Plain.RenderToContext(Context.get(), &Out, TRect(), TPoint());
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
  }
}

TEST_F(RenderPassTest, DictionaryFreesOnlyPassesWithAnId) {
  TRecordingController C("c");
  // Lives on the stack, so a delete by the dictionary would be an error. It is taken out again
  // before it goes out of scope.
  TRenderPass Unnamed(Context.get(), &C);
  Context->RenderPasses()->Add("x", &Unnamed);
  Context->RenderPasses()->Remove("x");  // not freed: it has no Id (ASan would catch a free)
  EXPECT_EQ(Context->RenderPasses()->Count(), 0);

  TRenderPass* Named = AddPass("n", C, TRenderPassType::Intermediate);
  Context->AddIntermediatePass(Named);
  // Adding the same pass twice leaves one entry; a second one would make a draw run that pass
  // twice.
  Context->AddIntermediatePass(Named);
  EXPECT_EQ(Context->IntermediatePasses()->size(), 1u);
  // Extract hands the pass back without freeing it, so the pointer stays valid and can be added
  // again; Add then returns ownership to the dictionary.
  TRenderPass* Taken = Context->RenderPasses()->Extract("n");
  EXPECT_EQ(Taken, Named);
  Context->RenderPasses()->Add("n", Taken);
  // Removing frees it, and the context forgets it as an intermediate pass.
  Context->RenderPasses()->Remove("n");
  EXPECT_TRUE(Context->IntermediatePasses()->empty());
}

TEST_F(RenderPassTest, DrawingUsesThePassMaterialAndIntermediatePasses) {
  // The sources are declared before the controllers that refer to them, so they are destroyed
  // after them.
  TRecordingSource PassSource("pass"), FirstSource("first"), SecondSource("second");
  TRecordingController Main("main"), First("first"), Second("second"), Bare("bare");
  Main.SetShader(&PassSource);
  First.SetShader(&FirstSource);
  Second.SetShader(&SecondSource);
  TRenderPass* P = AddPass("main", Main, TRenderPassType::Pre);
  Context->AddIntermediatePass(AddPass("first", First, TRenderPassType::Intermediate));
  // This pass has no shader. It sits between two that have one, to show that it is passed over
  // without stopping the loop: no Apply, Draw or Reset appears for it.
  Context->AddIntermediatePass(AddPass("bare", Bare, TRenderPassType::Intermediate));
  Context->AddIntermediatePass(AddPass("second", Second, TRenderPassType::Intermediate));
  TMaterial* Applied = nullptr;
  P->SetOnApplyMaterial([&](TMaterial* AOriginal, TMaterial* ANew) {
    EXPECT_EQ(AOriginal, nullptr);
    Applied = ANew;
  });
  // The pass is begun by hand because DoDrawPrimitives takes its material and controller from the
  // current pass.
  Context->BeginRenderPass(P);
  const auto MVP = ::testing::StartsWith("Vector MVP = (1.2");
  ClearCalls();
  Context->DoDrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, {}, 12, 3, 2, 3);
  EXPECT_EQ(Applied, PassSource.Material());
  // The main material is applied first and reset last, enclosing the intermediate draws. One call
  // thus gives three draws: "pass", "first" and "second", the latter two each with their own Apply
  // and Reset.
  EXPECT_THAT(Calls(), ElementsAre("Apply pass", MVP, "Draw 2 v=3 i=3",
                                   "Apply first", MVP,
                                   "Draw 2 v=3 i=3", "Reset first", "Apply second",
                                   MVP, "Draw 2 v=3 i=3",
                                   "Reset second", "Reset pass", "ActivateDefault"));

  // A kind the pass rejects draws nothing at all.
  Main.RejectedKind = TPrimitivesKind::Lines;
  ClearCalls();
  // The refusal by the current pass also stops the intermediate passes, although their controllers
  // would accept Lines.
  Context->DoDrawPrimitives(TPrimitivesKind::Lines, nullptr, nullptr, {}, 12, 3, 2, 3);
  EXPECT_TRUE(Calls().empty());
  Context->EndRenderPass();
}

TEST_F(RenderPassTest, AMaterialThatFailsToResetAfterADrawRaises) {
  class TFailingResetMaterial : public TRecordingMaterial {
  public:
    using TRecordingMaterial::TRecordingMaterial;

  protected:
    // Apply still works and is recorded, so the draw goes through and the failure comes from the
    // clean-up after it.
    void DoReset(TContext3D*) override { throw Exception("reset failed"); }
  };
  class TFailingSource : public TMaterialSource {
  public:
    TFailingSource() : TMaterialSource(nullptr) {}

  protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TFailingResetMaterial>("bad"); }
  };
  TFailingSource PassSource, IntermediateSource;
  TRecordingController Main("main"), Intermediate("intermediate");
  Main.SetShader(&PassSource);
  TRenderPass* P = AddPass("main", Main, TRenderPassType::Pre);
  Context->BeginRenderPass(P);
  try {
    Context->DoDrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, {}, 12, 3, 2, 3);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "reset failed");
  }
  // The same for the material of an intermediate pass.
  Main.SetShader(nullptr);
  // With the main shader gone, the intermediate material is the one left to fail, so the exception
  // below cannot come from the main one. The pass begun earlier is still current despite the first
  // exception.
  Intermediate.SetShader(&IntermediateSource);
  Context->AddIntermediatePass(AddPass("intermediate", Intermediate, TRenderPassType::Intermediate));
  EXPECT_THROW(Context->DoDrawPrimitives(TPrimitivesKind::Triangles, nullptr, nullptr, {}, 12, 3, 2, 3), Exception);
  Context->EndRenderPass();
}

TEST_F(RenderPassTest, DrawErrorsRaiseAtRunTimeAndAreDroppedInTheDesigner) {
  Fake().Errors = {0x505};
  try {
    Context->DoDrawPrimitives(TPrimitivesKind::Points, nullptr, nullptr, {}, 12, 1, 2, 1);
    FAIL();
  } catch (const EContext3DException& E) {
    EXPECT_STREQ(E.what(), "Fehler im Kontext: Methode='DoDrawPrimitives'.");
  }
  IsInDesignTime = true;
  // The error is queued again so that the second draw has one to drop; without it the check would
  // pass for the wrong reason.
  Fake().Errors = {0x505};
  EXPECT_NO_THROW(Context->DoDrawPrimitives(TPrimitivesKind::Points, nullptr, nullptr, {}, 12, 1, 2, 1));
}

TEST(FogSettings, ColourIsOpaqueBlack) {
  // No colour is passed in, so the black with alpha 1 comes from Create itself. The last argument,
  // 100, ends up in FogEnd.
  const auto F = TVexarisFogSettings::Create(true, 1, 0.5f, 1, 100);
  EXPECT_EQ(F.Color, TAlphaColorF::Create(0, 0, 0, 1));
  EXPECT_EQ(F.FogEnd, 100.0f);
}

}  // namespace
}  // namespace Vexaris::Testing
