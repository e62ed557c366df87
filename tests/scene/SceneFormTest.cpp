// Scene objects and the viewport written as form text and read back: values that a value left
// out of the text would lose (0 where a new object has something else, declared defaults).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "gl/GLTestSupport.h"
#include "rtl/Reflection.h"
#include "scene/PropertyCompare.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/FormStreaming.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

// Puts scene objects into a host form, writes the form as text, reads that text into a second form
// and compares the two, so a value the text loses shows up as a difference. The fixture keeps a
// headless application, the host form it owns and the latest copy; NewViewport and the tests add
// objects to the host, since the text is written from the whole form. A pointer from ReadBack is
// good until the copy is reset or replaced. The looped tests remove both the copy and the object
// after each pass, so the next text holds only its own case.
class SceneFormTest : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    RegisterSceneClasses();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetName("Host");
  }
  void TearDown() override {
    // The copy was made without an owner, so this pointer frees it. FForm needs no delete, because
    // it was made with the application as its owner.
    FCopy.reset();
    FApp.reset();
    GLTest::TearDown();
  }
  // A new viewport that does not run its fixed-rate timer.
  TVexarisViewport* NewViewport() {
    auto* V = new TVexarisViewport(FForm);
    V->SetUseFixedFrameRate(false);
    return V;
  }
  // The host form's text read into a new form (the scene objects live in a form, as stored).
  TForm* ReadBack(const std::string& AText) {
    FCopy.reset(new TForm(nullptr));
    LoadComponentFromText(FCopy.get(), AText);
    return FCopy.get();
  }

  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  std::unique_ptr<TForm> FCopy;
};

// AName may be a path into a sub-object, such as "Specular.G". An empty value comes back as -1, so
// it can't pass for the stored 0 that the caller looks for. The check is an EXPECT because an
// ASSERT can't be used in a function that returns a value.
double Get(const TObject* AObject, const std::string& AName) {
  TValue V;
  EXPECT_TRUE(TReflection::GetProperty(AObject, AName, V)) << AName;
  return V.IsEmpty() ? -1 : V.AsExtended();
}

TEST_F(SceneFormTest, FloatsSetToZeroAreStoredAndReloadAsZero) {
  struct TCase {
    const char* ClassName;
    const char* Property;
    std::function<TComponent*(TComponent*)> Make;
  };
  // Ignores the owner it is handed: NewViewport already uses FForm, the same form that the loop
  // passes to the other factories.
  const auto Viewport = [this](TComponent*) -> TComponent* { return NewViewport(); };
  const auto Light = [](TComponent* O) -> TComponent* { return new TVexarisLight(O); };
  const auto Camera = [](TComponent* O) -> TComponent* { return new TVexarisCamera(O); };
  const auto Rig = [](TComponent* O) -> TComponent* { return new TVexarisSmoothCameraController(O); };
  const auto Cube = [](TComponent* O) -> TComponent* { return new TVexarisCube(O); };
  const TCase Cases[] = {
      {"viewport", "NearPlane", Viewport},
      {"viewport", "FarPlane", Viewport},
      {"viewport", "FogDensity", Viewport},
      {"viewport", "FogStart", Viewport},
      {"viewport", "FogEnd", Viewport},
      {"viewport", "TranslucentSaturation", Viewport},
      {"viewport", "GlobalIllumSoftness", Viewport},
      {"viewport", "ShadowStrength", Viewport},
      {"light", "Intensity", Light},
      {"light", "ConstantAttenuation", Light},
      {"light", "ScatteringIntensity", Light},
      {"light", "ScatteringExposure", Light},
      {"light", "ScatteringDecay", Light},
      {"light", "ScatteringDensity", Light},
      {"light", "Specular.G", Light},
      {"light", "Ambient.A", Light},
      {"light", "SpotCutOff", Light},
      {"camera", "FOV", Camera},
      {"camera controller", "DampingRotate", Rig},
      {"camera controller", "IntensityZoom", Rig},
      {"camera controller", "LimitZoomMax", Rig},
      {"cube", "Width", Cube},
      {"cube", "Opacity", Cube},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.ClassName) + "." + C.Property);
    TComponent* Object = C.Make(FForm);
    Object->SetName("Subject");
    // A property that starts at 0 would reload as 0 even when the text left it out, so such a case
    // would prove nothing.
    ASSERT_NE(Get(Object, C.Property), 0) << "the case needs a property that a new object has non-zero";
    ASSERT_TRUE(TReflection::SetProperty(Object, C.Property, TValue::From(0.0f)));
    const std::string Text = WriteComponentText(FForm);
    // The leading space ties the match to the whole name: " Width = 0" is not found inside a
    // longer name that ends in Width.
    EXPECT_NE(Text.find(std::string(" ") + C.Property + " = 0"), std::string::npos) << Text;
    const TComponent* Copy = ReadBack(Text)->FindComponent("Subject");
    ASSERT_NE(Copy, nullptr) << Text;
    EXPECT_EQ(Get(Copy, C.Property), 0) << Text;
    FCopy.reset();
    delete Object;
  }
}

TEST_F(SceneFormTest, ViewportDeclaredDefaultsAreWhatANewViewportHas) {
  struct TCase {
    const char* Name;
    const char* Property;
    std::function<void(TVexarisViewport*)> Set;
    std::function<bool(const TVexarisViewport*)> Check;
    // False for the value a new viewport already has: the text must leave it out, and the copy
    // must still show it without having read it.
    bool Written;
  };
  const TCase Cases[] = {
      {"black", "Color", [](TVexarisViewport* V) { V->SetColor(0xFF000000); },
       [](const TVexarisViewport* V) { return V->Color() == 0xFF000000; }, false},
      {"white", "Color", [](TVexarisViewport* V) { V->SetColor(0xFFFFFFFF); },
       [](const TVexarisViewport* V) { return V->Color() == 0xFFFFFFFF; }, true},
      {"two samples", "Multisample", [](TVexarisViewport* V) { V->SetMultisample(TMultisample::TwoSamples); },
       [](const TVexarisViewport* V) { return V->Multisample() == TMultisample::TwoSamples; }, false},
      {"four samples", "Multisample", [](TVexarisViewport* V) { V->SetMultisample(TMultisample::FourSamples); },
       [](const TVexarisViewport* V) { return V->Multisample() == TMultisample::FourSamples; }, true},
      {"no samples", "Multisample", [](TVexarisViewport* V) { V->SetMultisample(TMultisample::None); },
       [](const TVexarisViewport* V) { return V->Multisample() == TMultisample::None; }, true},
      {"filling its parent", "Align", [](TVexarisViewport* V) { V->SetAlign(TAlignLayout::Client); },
       [](const TVexarisViewport* V) { return V->Align() == TAlignLayout::Client; }, false},
      {"aligned to nothing", "Align", [](TVexarisViewport* V) { V->SetAlign(TAlignLayout::None); },
       [](const TVexarisViewport* V) { return V->Align() == TAlignLayout::None; }, true},
      {"design camera off", "UsingDesignCamera", [](TVexarisViewport* V) { V->SetUsingDesignCamera(false); },
       [](const TVexarisViewport* V) { return !V->UsingDesignCamera(); }, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TVexarisViewport* V = NewViewport();
    V->SetName("View");
    C.Set(V);
    const std::string Text = WriteComponentText(FForm);
    // Compares two booleans, so it fails both when a default is written and when a changed value
    // is missing. Black must not appear as a Color entry, while white must.
    EXPECT_EQ(Text.find(std::string(" ") + C.Property + " = ") != std::string::npos, C.Written) << Text;
    // The cast gives null both for a missing component and for one of another class, so the next
    // check covers the two together.
    auto* W = dynamic_cast<TVexarisViewport*>(ReadBack(Text)->FindComponent("View"));
    ASSERT_NE(W, nullptr) << Text;
    EXPECT_TRUE(C.Check(W)) << Text;
    FCopy.reset();
    delete V;
  }
}

// Streams many changed values at once with nested parents and a reference between components. All
// objects are owned by the form whatever their parent, which is why FindComponent on the copy
// finds even the lamp that sits under the camera.
TEST_F(SceneFormTest, ViewportWithItsSceneRoundTrips) {
  TVexarisViewport* V = NewViewport();
  V->SetName("View");
  V->SetRendererType(TRendererType::LegacyRenderer);
  V->SetFixedFrameRate(30);
  V->SetVSync(true);
  V->SetFog(true);
  V->SetFogColor(0xFF336699);
  V->SetOpaqueSaturation(0.5f);
  V->SetCompositeSaturation(2);
  V->SetEmissiveBlur(3);
  V->SetGlobalIllumDetail(4);
  V->SetReflectionStrength(1.5f);
  V->SetFXAA(0);
  V->SetDiagnosticsActive(true);
  V->SetManualRendering(true);
  V->DesignPosition().SetPoint(TPoint3D::Create(1, 2, 3));
  V->DesignRotationAngle().SetY(30);
  auto* Cam = new TVexarisCamera(FForm);
  Cam->SetName("Cam");
  Cam->SetParent(V);
  Cam->Position().SetZ(-5);
  auto* Lamp = new TVexarisLight(FForm);
  Lamp->SetName("Lamp");
  Lamp->SetParent(Cam);
  auto* Box = new TVexarisCube(FForm);
  Box->SetName("Box");
  Box->SetParent(V);
  Box->RotationAngle().SetX(15);
  // The camera is a reference to another component of the form, so the text can only name it and
  // the reader has to find it again.
  V->SetCamera(Cam);
  V->SetUsingDesignCamera(false);

  const std::string Text = WriteComponentText(FForm);
  SCOPED_TRACE(Text);
  TForm* Copy = ReadBack(Text);
  auto* W = dynamic_cast<TVexarisViewport*>(Copy->FindComponent("View"));
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->RendererType(), TRendererType::LegacyRenderer);
  EXPECT_EQ(W->GetFogColor(), 0xFF336699u);
  ASSERT_NE(W->Camera(), nullptr);
  EXPECT_EQ(W->Camera()->Name(), "Cam");
  // Compares pointers, not names: the host form has a "Cam" too, and a reference that led back to
  // it would pass the name check above.
  EXPECT_EQ(W->Camera(), Copy->FindComponent("Cam"));
  EXPECT_EQ(Copy->FindComponent("Lamp")->GetParentComponent(), W->Camera());
  EXPECT_EQ(Copy->FindComponent("Box")->GetParentComponent(), W);
  VexarisTest::ExpectSameTree(FForm, Copy);
}

}  // namespace
}  // namespace Vexaris
