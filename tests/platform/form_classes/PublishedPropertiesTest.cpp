// Every published property of every registered class, set to a value a new object does not have,
// written as form text, read back and compared; and the material sources publish what they are
// known by, so a dropped declaration shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gfx/Controls3D.h"
#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.PBR.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "platform/form_classes/FormClasses.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Collections.h"
#include "rtl/Reflection.h"
#include "scene/PropertyCompare.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

// Values are what this test is about, not the limits.
const TFormReadLimits Roomy{1024, std::uint64_t(1) << 30};

// Properties that name files or packages to load: a changed value only sends the object looking.
bool NamesAFile(const std::string& AName) {
  for (const char* N : {"Source", "PackageName", "FileName", "Path", "Package"})
    if (AName.find(N) != std::string::npos) return true;
  return false;
}

std::string Show(const TValue& AValue) {
  if (AValue.Kind() == tkFloat) {
    char LText[64];
    std::snprintf(LText, sizeof(LText), "%a", AValue.AsExtended());
    return LText;
  }
  return AValue.ToString();
}

// A form with one component of each kind a reference may name.
struct TStage {
  TForm Form{nullptr};
  std::vector<TComponent*> Targets;

  TStage() {
    Form.SetName("Root");
    auto* V = new TVexarisViewport(&Form);
    V->SetUseFixedFrameRate(false);
    V->SetName("Viewport1");
    auto* Camera = new TVexarisCamera(&Form);
    Camera->SetName("Camera1");
    Camera->SetParent(V);
    auto* Light = new TVexarisLight(&Form);
    Light->SetName("Light1");
    Light->SetParent(V);
    auto* Cube = new TVexarisCube(&Form);
    Cube->SetName("Cube1");
    Cube->SetParent(V);
    auto* Lambert = new TVexarisLambertMaterialSource(&Form);
    Lambert->SetName("Lambert1");
    auto* Pass = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(&Form, "mirror");
    Pass->SetName("Pass1");
    Pass->SetViewport(V);
    Targets = {V, Camera, Light, Cube, Lambert, Pass};
  }
  TVexarisViewport* Viewport() const { return dynamic_cast<TVexarisViewport*>(Targets[0]); }
};

// Sets AObject's published properties to values other than the ones it has, each kept only when
// its getter then gives another value (a setter may clamp, refuse or ignore it).
void ChangeEveryProperty(TObject* AObject, const std::vector<TComponent*>& ATargets, int ADepth = 0) {
  if (ADepth > 3) return;
  for (const TRttiClass::TProperty* P : TReflection::AllProperties(AObject)) {
    // What is read but never written (a second name, what every draw sets) keeps its value.
    if (!P->Published || NamesAFile(P->Name) || (P->IsStored && !P->IsStored(AObject))) continue;
    try {
      switch (P->Kind) {
        case TPropertyKind::Value: {
          if (!P->Setter || !P->Getter || !P->Type) break;
          const TTypeInfo& T = *P->Type;
          const TValue LOld = P->Getter(AObject);
          std::vector<TValue> LTries;
          if (T.Kind == tkEnumeration && T.EnumNames.size() > 1) {
            LTries.push_back(TValue::FromOrdinal(&T, (LOld.AsOrdinal() + 1) % std::int64_t(T.EnumNames.size())));
          } else if (T.Kind == tkInteger || T.Kind == tkInt64) {
            for (const std::int64_t D : {1, -1, 0x102030, 7}) LTries.push_back(TValue::FromOrdinal(&T, LOld.AsOrdinal() + D));
          } else if (T.Kind == tkFloat) {
            const double X = LOld.AsExtended();
            for (const double V : {X + 0.375, X - 0.375, X * 0.5, 0.625}) LTries.push_back(TValue::From(V));
          } else if (T.Kind == tkUString || T.Kind == tkString || T.Kind == tkLString || T.Kind == tkWString) {
            LTries.push_back(TValue::From(LOld.AsString() + "It's x"));
          }
          for (const TValue& V : LTries) {
            try {
              P->Setter(AObject, V);
            } catch (const Exception&) {
              continue;
            }
            if (Show(P->Getter(AObject)) != Show(LOld)) break;
          }
          break;
        }
        case TPropertyKind::Set: {
          if (!P->Setter || !P->Getter || !P->SetToBits || !P->SetFromBits || !P->Type) break;
          P->Setter(AObject, P->SetFromBits(P->SetToBits(P->Getter(AObject)) ^ 1));
          break;
        }
        case TPropertyKind::Reference: {
          if (!P->Setter || !P->Getter) break;
          for (TComponent* C : ATargets) {
            if (C == AObject) continue;
            try {
              P->Setter(AObject, TValue::From(static_cast<TObject*>(C)));
            } catch (const Exception&) {
              continue;
            }
            if (P->Getter(AObject).AsObject() == C) break;
          }
          break;
        }
        case TPropertyKind::Object: {
          TObject* O = P->ObjectGetter ? P->ObjectGetter(AObject) : nullptr;
          if (auto* L = dynamic_cast<TCollection*>(O)) {
            // Two items: the second keeps what a new item has.
            ChangeEveryProperty(L->Add(), ATargets, ADepth + 1);
            L->Add();
          } else if (O && !dynamic_cast<TComponent*>(O)) {
            ChangeEveryProperty(O, ATargets, ADepth + 1);
          }
          break;
        }
        case TPropertyKind::Event:
        case TPropertyKind::Field: break;
      }
    } catch (const Exception&) {
      // A value the object refuses leaves the one it had.
    }
  }
}

class PublishedProperties : public VexarisTest::GLTest {};

// What a class sets itself (to true) when a read links it, by design, whatever the text held.
struct TSetOnLinking {
  const char* Class;
  const char* Property;
};
const TSetOnLinking SetOnLinking[] = {
    // A static environment map is enabled when it is linked, to draw its faces once, and always
    // renders at its own size.
    {"TVexarisRenderPassEnvironment", "Enabled"},
    {"TVexarisRenderPassEnvironment", "OverwriteViewportSize"},
};

// Each registered component class in a form of its own, every published property changed, written,
// read back and compared property by property (what the writer drops and the reader never sets
// shows as a difference).
TEST_F(PublishedProperties, EveryPropertyOfEveryRegisteredClassReadsBackAsSet) {
  Testing::RegisterEveryFormClass();
  int LClasses = 0;
  for (const std::string& LQualified : TClassRegistry::QualifiedNames()) {
    const TClassInfo* LInfo = TClassRegistry::GetClass(LQualified);
    if (!LInfo->CreateComponent || TClassRegistry::GetClass(LInfo->ClassName) != LInfo) continue;
    if (LInfo->ClassName == "TForm") continue;  // the root's class
    SCOPED_TRACE(LQualified);
    ++LClasses;
    TStage LStage;
    TComponent* C = LInfo->CreateComponent(&LStage.Form);
    // What the writer leaves out is made again by what holds it: nothing of its own to read back.
    if (const auto* F = dynamic_cast<const TFmxObject*>(C); F && !F->Stored()) {
      delete C;
      continue;
    }
    C->SetName("Subject");
    // Where a form keeps its kind: controls on the form, 3D objects in the scene, animations on a
    // 3D object.
    if (auto* L = dynamic_cast<TControl*>(C)) L->SetParent(&LStage.Form);
    else if (auto* L3 = dynamic_cast<TControl3D*>(C)) L3->SetParent(LStage.Viewport());
    else if (auto* F = dynamic_cast<TFmxObject*>(C)) F->SetParent(dynamic_cast<TFmxObject*>(LStage.Targets[3]));
    ChangeEveryProperty(C, LStage.Targets);
    for (const TSetOnLinking& S : SetOnLinking)
      if (LInfo->ClassName == S.Class) TReflection::SetProperty(C, S.Property, TValue::From(true));
    std::string LText;
    const int LFailuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    try {
      LText = WriteComponentText(&LStage.Form, Roomy);
      TForm LCopy(nullptr);
      LoadComponentFromText(&LCopy, LText, Roomy);
      const TComponent* R = LCopy.FindComponent("Subject");
      EXPECT_NE(R, nullptr) << "not read back";
      if (R) VexarisTest::ExpectSameProperties(C, R, "Subject");
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message();
    }
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != LFailuresBefore)
      ADD_FAILURE() << "the text:\n" << LText.substr(0, 8000);
  }
  EXPECT_GE(LClasses, 40);
}

// What each material source is known by in a form: its published names, including the ones its
// class adds to those it inherits.
TEST_F(PublishedProperties, MaterialSourcesPublishEveryPropertyTheyAreKnownBy) {
  Testing::RegisterEveryFormClass();
  const std::vector<std::string> LDefault = {
      "ShadingModel", "ShadingIntensity", "Brightness", "MeasureTime", "Color", "Diffuse", "Emissive", "Ambient",
      "Specular", "Shininess", "ClippingColor", "NormalIntensity", "InverseNormalMapping", "ParallaxLevels",
      "MetallicBias", "RoughnessBias", "AOBias", "NearLimit", "FarLimit", "Shadows", "ShadowMethod",
      "MainShadowMapPass", "DepthPass", "Reflections", "ReflectionPass", "ReflectionPower", "Refractions",
      "RefractionPass", "RefractionPower", "Environment", "EnvironmentPass", "Behaviours", "Bitmaps",
      "UseLighting", "UseSpecular", "UseTexturing", "UseTexture0", "UseDisplacementMapping", "UseNormalMapping",
      "UseSpecularMapping", "UseEmissiveTexture", "UseDepthMap", "UseParallaxOcclusion", "UsePBRAlbedoTexture",
      "UsePBRMetallicTexture", "UsePBRRoughnessTexture", "UsePBRAOTexture", "UsePBREmissiveTexture",
      "UsePBRSpecularTexture", "UseVertexColor", "UseColorClipping", "UseAlphaCutoff", "AlphaCutoff", "Tonemapping",
      "TonemappingExposure"};
  const std::vector<std::string> LDisplacement = {"DisplacementX", "DisplacementY", "DisplacementZ", "DisplacementDir"};
  std::vector<std::string> LPOM = LDisplacement;
  LPOM.push_back("ParallaxDiscardEdges");
  const struct {
    const char* Class;
    std::vector<std::string> Extra;
  } LCases[] = {
      {"TVexarisDefaultMaterialSource", {}},
      {"TVexarisVertexColorMaterialSource", {}},
      {"TVexarisLambertMaterialSource", {}},
      {"TVexarisPhongMaterialSource", {}},
      {"TVexarisBlinnMaterialSource", {}},
      {"TVexarisNormalMapMaterialSource", LDisplacement},
      {"TVexarisBumpMapMaterialSource", LDisplacement},
      {"TVexarisPOMMaterialSource", LPOM},
      {"TVexarisPBRMaterialSource", LPOM},
      {"TVexarisLayeredMaterialSource", {}},
  };
  TForm LOwner(nullptr);
  const auto Published = [](const TObject* AObject) {
    std::set<std::string> LNames;
    for (const TRttiClass::TProperty* P : TReflection::AllProperties(AObject))
      if (P->Published) LNames.insert(P->Name);
    return LNames;
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.Class);
    std::unique_ptr<TComponent> S(TClassRegistry::FindClass(LCase.Class).CreateComponent(&LOwner));
    const std::set<std::string> LNames = Published(S.get());
    std::vector<std::string> LExpected = LCase.Extra;
    if (std::string(LCase.Class) == "TVexarisLayeredMaterialSource") LExpected.push_back("Materials");
    else LExpected.insert(LExpected.end(), LDefault.begin(), LDefault.end());
    for (const std::string& N : LExpected) EXPECT_TRUE(LNames.count(N)) << N;
  }
  // The parts of a layer, a behaviour item and a pool entry.
  TVexarisLayeredMaterialSource LLayered(nullptr);
  const std::set<std::string> LLayer = Published(LLayered.AddLayer("a", nullptr));
  for (const char* N : {"DisplayName", "Material"}) EXPECT_TRUE(LLayer.count(N)) << N;
  TVexarisDefaultMaterialSource LSource(nullptr);
  const std::set<std::string> LBehaviour = Published(LSource.Behaviours()->Add());
  for (const char* N : {"DisplayName", "Behaviour"}) EXPECT_TRUE(LBehaviour.count(N)) << N;
  const std::set<std::string> LEntry = Published(LSource.Bitmaps()->Add());
  for (const char* N : {"Name", "TilingX", "TilingY", "IsDynamic", "IgnoreInArray", "ShaderKind", "TextureKind", "Format",
                        "InternalFormat", "DataType", "WrapS", "WrapT", "WrapR", "MinFilter", "MagFilter", "BorderColor",
                        "ProtectFormatSettings"})
    EXPECT_TRUE(LEntry.count(N)) << N;
}

// The values of the report and what only a defined property holds: user code lines, an
// image in the pool, a layer's material named by its source.
TEST_F(PublishedProperties, MaterialSourceValuesAndImagesReadBack) {
  Testing::RegisterEveryFormClass();
  TForm LForm(nullptr);
  LForm.SetName("Root");
  auto* D = new TVexarisDefaultMaterialSource(&LForm);
  D->SetName("D");
  D->SetColor(0xFFFF8000);
  D->SetEmissive(0xFF102030);
  D->SetShininess(77);
  D->SetVertexShader({"// first", "float It's = 1.0;"});
  D->SetSurfaceShader({"o = vec4(1.0);"});
  auto* L = new TVexarisLambertMaterialSource(&LForm);
  L->SetName("L");
  L->SetColor(0xFF336699);
  TBitmap LImage(3, 2);
  LImage.Clear(0xFF00FF00);
  {
    TBitmapData LData;
    ASSERT_TRUE(LImage.Map(TMapAccess::Write, LData));
    LData.SetPixel(2, 1, 0xFFFF0000);
    LImage.Unmap(LData);
  }
  L->SetTexture(&LImage);
  // Colours a new source holds that no 8-bit colour gives back (a PBR source's ambient of 0.03, the
  // specular of 0.75), and one set exactly.
  auto* Pbr = new TVexarisPBRMaterialSource(&LForm);
  Pbr->SetName("Pbr");
  Pbr->SetEmissiveF(TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 0.4f));
  auto* Layers = new TVexarisLayeredMaterialSource(&LForm);
  Layers->SetName("Layers");
  Layers->AddLayer("Base", L);
  Layers->AddLayer("Top coat", D);

  const std::string LText = WriteComponentText(&LForm, Roomy);
  TForm LCopy(nullptr);
  LoadComponentFromText(&LCopy, LText, Roomy);
  auto* D2 = dynamic_cast<TVexarisDefaultMaterialSource*>(LCopy.FindComponent("D"));
  auto* L2 = dynamic_cast<TVexarisLambertMaterialSource*>(LCopy.FindComponent("L"));
  auto* Layers2 = dynamic_cast<TVexarisLayeredMaterialSource*>(LCopy.FindComponent("Layers"));
  ASSERT_TRUE(D2 && L2 && Layers2) << LText;
  EXPECT_EQ(D2->Color(), 0xFFFF8000u);
  EXPECT_EQ(D2->Emissive(), 0xFF102030u);
  EXPECT_EQ(D2->Shininess(), 77.0f);
  EXPECT_EQ(D2->VertexShader(), (std::vector<std::string>{"// first", "float It's = 1.0;"}));
  EXPECT_EQ(D2->SurfaceShader(), (std::vector<std::string>{"o = vec4(1.0);"}));
  EXPECT_EQ(L2->Color(), 0xFF336699u);
  const TVexarisTextureBitmap* T = L2->Texture();
  ASSERT_TRUE(T && T->Width() == 3 && T->Height() == 2) << LText;
  TBitmap LRead;
  LRead.Assign(T);
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 3; ++X) {
      TBitmapData A, B;
      ASSERT_TRUE(LImage.Map(TMapAccess::Read, A));
      ASSERT_TRUE(LRead.Map(TMapAccess::Read, B));
      EXPECT_EQ(A.GetPixel(X, Y), B.GetPixel(X, Y)) << X << "," << Y;
      LImage.Unmap(A);
      LRead.Unmap(B);
    }
  ASSERT_EQ(Layers2->Materials()->Count(), 2);
  EXPECT_EQ(Layers2->Materials()->Items(0)->DisplayName(), "Base");
  EXPECT_EQ(Layers2->Materials()->Items(0)->Material(), L2);
  EXPECT_EQ(Layers2->Materials()->Items(1)->DisplayName(), "Top coat");
  EXPECT_EQ(Layers2->Materials()->Items(1)->Material(), D2);
  // Written again, the same text.
  EXPECT_EQ(WriteComponentText(&LCopy, Roomy), LText);
  // Every colour of every source as it was, bit for bit, also where its published form is a byte.
  for (const char* N : {"D", "L", "Pbr"}) {
    SCOPED_TRACE(N);
    auto* A = dynamic_cast<TVexarisDefaultMaterialSource*>(LForm.FindComponent(N));
    auto* B = dynamic_cast<TVexarisDefaultMaterialSource*>(LCopy.FindComponent(N));
    ASSERT_TRUE(A && B);
    for (const auto Get : {&TVexarisDefaultMaterialSource::DiffuseF, &TVexarisDefaultMaterialSource::EmissiveF,
                           &TVexarisDefaultMaterialSource::AmbientF, &TVexarisDefaultMaterialSource::SpecularF,
                           &TVexarisDefaultMaterialSource::ClippingColorF}) {
      const TAlphaColorF X = (A->*Get)(), Y = (B->*Get)();
      EXPECT_TRUE(X.R == Y.R && X.G == Y.G && X.B == Y.B && X.A == Y.A)
          << X.R << " " << X.G << " " << X.B << " " << X.A << " came back as " << Y.R << " " << Y.G << " " << Y.B
          << " " << Y.A;
    }
  }
  // The planes every draw sets are not written, and a text that holds them still reads.
  EXPECT_EQ(LText.find("NearLimit"), std::string::npos) << LText;
  EXPECT_EQ(LText.find("FarLimit"), std::string::npos) << LText;
  std::string LOld = LText;
  LOld.insert(LOld.find("\n", LOld.find("object D: ")) + 1, "    NearLimit = 2.5\n    FarLimit = 40.0\n");
  TForm LOldCopy(nullptr);
  LoadComponentFromText(&LOldCopy, LOld, Roomy);
  auto* D3 = dynamic_cast<TVexarisDefaultMaterialSource*>(LOldCopy.FindComponent("D"));
  ASSERT_NE(D3, nullptr);
  EXPECT_EQ(D3->NearLimit(), 2.5f);
  EXPECT_EQ(D3->FarLimit(), 40.0f);
}

}  // namespace
}  // namespace Vexaris
