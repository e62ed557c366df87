// What the writer writes reads back, and what the reader takes the writer writes: every class the
// libraries put in a form, and random trees of every registered class with property values at
// the edges of their types, written, read and written again to the same text.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assets/Vexaris.AssetsManager.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "gfx/Controls3D.h"
#include "gl/GLTestSupport.h"
#include "platform/form_classes/FormClasses.h"
#include "input/Vexaris.Controller.Input.h"
#include "materials/Vexaris.Material.Blinn.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.NormalMap.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.POM.h"
#include "materials/Vexaris.Material.VertexColor.h"
#include "models/Vexaris.Armature.h"
#include "models/Vexaris.Model.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Collections.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.SkyBox.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"
#include "ui/StdCtrls.h"

namespace Vexaris {
namespace {

// Values are what this test is about, not the limits.
const TFormReadLimits Roomy{1024, std::uint64_t(1) << 30};

// The first line where two texts differ, for the failure message.
std::string FirstDifference(const std::string& A, const std::string& B) {
  std::size_t LLine = 1, LStart = 0;
  for (std::size_t I = 0; I < std::min(A.size(), B.size()); ++I) {
    if (A[I] != B[I]) {
      const std::size_t AEnd = A.find('\n', I), BEnd = B.find('\n', I);
      return "line " + std::to_string(LLine) + ":\n  written: " + A.substr(LStart, AEnd - LStart) +
             "\n  again:   " + B.substr(LStart, BEnd - LStart);
    }
    if (A[I] == '\n') {
      ++LLine;
      LStart = I + 1;
    }
  }
  return "one text is longer (" + std::to_string(A.size()) + " and " + std::to_string(B.size()) + " bytes)";
}

// Writes ARoot, reads the text into a new root and writes that: both texts are the same.
// Every published float of A and of the objects it publishes is B's, bit for bit: a value the
// writer leaves out or rounds comes back as another one, though both texts read the same (-0 left
// out as the default 0 is written as 0 again).
void ExpectSameFloats(const TObject* A, const TObject* B, const std::string& AWhere, int ADepth = 0) {
  if (!A || !B || ADepth > 4) return;
  for (const TRttiClass::TProperty* P : TReflection::AllProperties(A)) {
    if (!P->Published) continue;
    const std::string LWhere = AWhere + "." + P->Name;
    if (P->Kind == TPropertyKind::Object && P->ObjectGetter) {
      TObject* OA = P->ObjectGetter(const_cast<TObject*>(A));
      TObject* OB = P->ObjectGetter(const_cast<TObject*>(B));
      const auto* CA = dynamic_cast<const TCollection*>(OA);
      const auto* CB = dynamic_cast<const TCollection*>(OB);
      if (CA && CB && CA->Count() == CB->Count()) {
        for (int I = 0; I < CA->Count() && I < 5; ++I)
          ExpectSameFloats(CA->Items(I), CB->Items(I), LWhere + "[" + std::to_string(I) + "]", ADepth + 1);
      } else if (!CA && !dynamic_cast<const TComponent*>(OA)) {
        ExpectSameFloats(OA, OB, LWhere, ADepth + 1);
      }
      continue;
    }
    if (P->Kind != TPropertyKind::Value || !P->Getter || !P->Type || P->Type->Kind != tkFloat) continue;
    // Read but never written: what every draw sets (a material source's planes).
    if (P->IsStored && !P->IsStored(A)) continue;
    const double VA = P->Getter(const_cast<TObject*>(A)).AsExtended();
    const double VB = P->Getter(const_cast<TObject*>(B)).AsExtended();
    EXPECT_TRUE(VA == VB && std::signbit(VA) == std::signbit(VB)) << LWhere << ": " << VA << " came back as " << VB;
  }
}

void ExpectRoundTrip(const TComponent& ARoot, TComponent* AOwner = nullptr) {
  const std::string LWritten = WriteComponentText(&ARoot, Roomy);
  std::unique_ptr<TComponent> LRead(CreateComponentFromText(LWritten, AOwner, Roomy));
  const std::string LAgain = WriteComponentText(LRead.get(), Roomy);
  EXPECT_TRUE(LWritten == LAgain) << FirstDifference(LWritten, LAgain) << "\n" << LWritten.substr(0, 4000);
  ExpectSameFloats(&ARoot, LRead.get(), ARoot.Name());
  for (int I = 0; I < ARoot.ComponentCount(); ++I) {
    const TComponent* C = ARoot.Components(I);
    if (C->Name().empty()) continue;
    if (const TComponent* R = LRead->FindComponent(C->Name())) ExpectSameFloats(C, R, C->Name());
  }
}

// Places AComponent where a form keeps its kind: controls on the form, 3D objects in the scene,
// animations on a 3D object, the rest owned by the form alone.
void Place(TComponent* AComponent, TForm& AForm, TControl3D& AStage, const std::vector<TControl3D*>& ANodes,
           std::mt19937& ARandom) {
  auto* LFmx = dynamic_cast<TFmxObject*>(AComponent);
  if (!LFmx) return;
  if (dynamic_cast<TControl*>(AComponent)) {
    LFmx->SetParent(&AForm);
  } else if (ANodes.empty()) {
    LFmx->SetParent(&AStage);
  } else {
    std::uniform_int_distribution<std::size_t> LPick(0, ANodes.size());
    const std::size_t I = LPick(ARandom);
    LFmx->SetParent(I == ANodes.size() ? &AStage : ANodes[I]);
  }
}

using TMaker = std::function<TComponent*(TComponent* AOwner)>;

// Every component class the libraries put in a form, made as a program makes it.
const std::vector<std::pair<std::string, TMaker>>& LibraryClasses() {
  static const std::vector<std::pair<std::string, TMaker>> LClasses = {
      {"TVexarisDefaultMaterialSource", [](TComponent* O) { return new TVexarisDefaultMaterialSource(O); }},
      {"TVexarisVertexColorMaterialSource", [](TComponent* O) { return new TVexarisVertexColorMaterialSource(O); }},
      {"TVexarisLambertMaterialSource", [](TComponent* O) { return new TVexarisLambertMaterialSource(O); }},
      {"TVexarisPhongMaterialSource", [](TComponent* O) { return new TVexarisPhongMaterialSource(O); }},
      {"TVexarisBlinnMaterialSource", [](TComponent* O) { return new TVexarisBlinnMaterialSource(O); }},
      {"TVexarisNormalMapMaterialSource", [](TComponent* O) { return new TVexarisNormalMapMaterialSource(O); }},
      {"TVexarisBumpMapMaterialSource", [](TComponent* O) { return new TVexarisBumpMapMaterialSource(O); }},
      {"TVexarisPOMMaterialSource", [](TComponent* O) { return new TVexarisPOMMaterialSource(O); }},
      {"TVexarisPBRMaterialSource", [](TComponent* O) { return new TVexarisPBRMaterialSource(O); }},
      {"TVexarisLayeredMaterialSource", [](TComponent* O) { return new TVexarisLayeredMaterialSource(O); }},
      {"TVexarisAssetsManager", [](TComponent* O) { return new TVexarisAssetsManager(O); }},
      {"TVexarisModel", [](TComponent* O) { return new TVexarisModel(O); }},
      {"TVexarisMesh", [](TComponent* O) { return new TVexarisMesh(O); }},
      {"TVexarisViewport", [](TComponent* O) { return new TVexarisViewport(O); }},
      {"TVexarisSmoothCameraController", [](TComponent* O) { return new TVexarisSmoothCameraController(O); }},
      {"TVexarisInputController", [](TComponent* O) { return new TVexarisInputController(O); }},
      {"TVexarisSkillSystem", [](TComponent* O) { return new TVexarisSkillSystem(O); }},
      {"TVexarisInventory", [](TComponent* O) { return new TVexarisInventory(O); }},
      {"TVexarisDialogueSystem", [](TComponent* O) { return new TVexarisDialogueSystem(O); }},
  };
  return LClasses;
}

class FormRoundTrip : public VexarisTest::GLTest {};

// A scene made in code, with one object of each class the libraries put in a form (a model's
// material, a manager models name, a camera controller), is written and read back; and so is
// each of them as the root of its own text (what it makes for itself is not written with it).
TEST_F(FormRoundTrip, EveryClassTheLibrariesPutInAFormReadsBack) {
  // What a program does before it reads a scene: its units register their classes, nothing more.
  RegisterSceneClasses();
  RegisterPlatformClasses();
  TForm LForm(nullptr);
  LForm.SetName("Scene");
  auto* LStage = new TDummy(&LForm);
  LStage->SetName("Stage");
  LStage->SetParent(&LForm);
  std::mt19937 LRandom(1);
  for (const auto& [LName, LMake] : LibraryClasses()) {
    SCOPED_TRACE(LName);
    TComponent* C = LMake(&LForm);
    C->SetName("A" + LName);
    Place(C, LForm, *LStage, {}, LRandom);
    ASSERT_EQ(C->ClassName(), LName);
    const TClassInfo* LInfo = TClassRegistry::GetClass(LName);
    ASSERT_NE(LInfo, nullptr) << "not registered";
    EXPECT_EQ(LInfo->InstanceSize, TClassRegistry::ClassOf(typeid(*C))->InstanceSize);
    EXPECT_GE(LInfo->InstanceSize, sizeof(TComponent));
  }
  ExpectRoundTrip(LForm);
  // Each registered component class, alone as the root, owned by a form as a viewport needs.
  Testing::RegisterEveryFormClass();
  TForm LOwner(nullptr), LReadOwner(nullptr);
  for (const std::string& LQualified : TClassRegistry::QualifiedNames()) {
    const TClassInfo* LInfo = TClassRegistry::GetClass(LQualified);
    if (!LInfo->CreateComponent || TClassRegistry::GetClass(LInfo->ClassName) != LInfo) continue;
    SCOPED_TRACE(LQualified);
    try {
      std::unique_ptr<TComponent> LRoot(LInfo->CreateComponent(&LOwner));
      LRoot->SetName("Root");
      EXPECT_GE(LInfo->InstanceSize, sizeof(TComponent));
      ExpectRoundTrip(*LRoot, &LReadOwner);
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message();
    }
  }
}

// What the writer leaves out as a default is what the reader's new object has: a new object of
// every registered class holds the default its class declares for each published value.
TEST_F(FormRoundTrip, NewObjectsOfEveryClassHoldTheirDeclaredDefaults) {
  Testing::RegisterEveryFormClass();
  TForm LOwner(nullptr);
  for (const std::string& LQualified : TClassRegistry::QualifiedNames()) {
    const TClassInfo* LInfo = TClassRegistry::GetClass(LQualified);
    if (!LInfo->CreateComponent || TClassRegistry::GetClass(LInfo->ClassName) != LInfo) continue;
    std::unique_ptr<TComponent> LNew(LInfo->CreateComponent(&LOwner));
    for (const TRttiClass::TProperty* P : TReflection::AllProperties(LNew.get())) {
      // A point stores the coordinates that differ from its own default.
      if (P->Published && P->Kind == TPropertyKind::Object && P->ObjectGetter) {
        const auto* LPoint = dynamic_cast<const TPosition3D*>(P->ObjectGetter(LNew.get()));
        EXPECT_TRUE(!LPoint || LPoint->Empty()) << LInfo->ClassName << "." << P->Name;
        continue;
      }
      if (!P->Published || !P->Getter || P->Default.IsEmpty()) continue;
      const TValue LValue = P->Getter(LNew.get());
      const std::string LWhere = LInfo->ClassName + "." + P->Name;
      if (P->Kind == TPropertyKind::Set && P->SetToBits) {
        EXPECT_EQ(P->SetToBits(LValue), P->SetToBits(P->Default)) << LWhere;
      } else if (P->Kind == TPropertyKind::Value) {
        if (LValue.Kind() == tkUString) EXPECT_EQ(LValue.AsString(), P->Default.AsString()) << LWhere;
        else if (LValue.Kind() == tkFloat) EXPECT_EQ(LValue.AsExtended(), P->Default.AsExtended()) << LWhere;
        else EXPECT_EQ(LValue.AsOrdinal(), P->Default.AsOrdinal()) << LWhere;
      }
    }
  }
}

// Values that a new object does not have, or that one setter alone cannot give, come back.
TEST_F(FormRoundTrip, ValuesBesideWhatANewObjectHasReadBack) {
  Testing::RegisterEveryFormClass();
  const std::vector<std::pair<std::string, std::function<void(TForm&, TDummy&)>>> LCases = {
      {"a label that does not wrap",
       [](TForm& F, TDummy&) {
         auto* L = new TLabel(&F);
         L->SetParent(&F);
         TTextSettings S = L->TextSettings();
         S.WordWrap = false;
         L->SetTextSettings(S);
       }},
      {"a sky box culled, hit, of unit size and scale, its crescent on the other side",
       [](TForm& F, TDummy& AStage) {
         auto* B = new TVexarisSkyBox(&F);
         B->SetParent(&AStage);
         B->SetFrustumCullingCheck(true);
         B->SetHitTest(true);
         B->SetWidth(1);
         B->Scale().SetY(1);
         B->SetCrescentMoon(0.5f);
         B->SetCrescent(false);
       }},
      {"an armature culled",
       [](TForm& F, TDummy& AStage) {
         auto* A = new TVexarisArmature(&F);
         A->SetParent(&AStage);
         A->SetFrustumCullingCheck(true);
       }},
      {"an enabled input controller of two kinds",
       [](TForm& F, TDummy&) {
         auto* C = new TVexarisInputController(&F);
         C->SetSupported({TVexarisInputDeviceType::Keyboard, TVexarisInputDeviceType::GamePad});
         C->SetEnabled(true);
       }},
      {"an inventory with an upgrading manufacturer",
       [](TForm& F, TDummy&) {
         auto* I = new TVexarisInventory(&F);
         I->AddManufacturer("Anvil")->SetKind(TManufacturingProcessKind::Upgrading);
       }},
      {"a voxelize pass of 300 x 7",
       [](TForm& F, TDummy&) {
         auto* P = TVexarisRenderPassController::New<TVexarisRenderPassVoxelize>(&F, "");
         P->SetViewportSize(TPoint(300, 7));
       }},
      {"-0 in a light's ambient, an environment pass's centre offsets and a refraction pass's cut-off",
       [](TForm& F, TDummy& AStage) {
         auto* L = new TVexarisLight(&F);
         L->SetParent(&AStage);
         L->SetAmbient(TAlphaColorF::Create(-0.0f, -0.0f, -0.0f, 1));
         TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(&F, "")->SetCenterOffsets(-0.0f);
         TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(&F, "")->SetSurfaceCutOff(-0.0f);
       }},
  };
  for (const auto& [LName, LMake] : LCases) {
    SCOPED_TRACE(LName);
    TForm LForm(nullptr);
    LForm.SetName("Root");
    auto* LStage = new TDummy(&LForm);
    LStage->SetName("Stage");
    LStage->SetParent(&LForm);
    LMake(LForm, *LStage);
    for (int I = 0; I < LForm.ComponentCount(); ++I)
      if (LForm.Components(I)->Name().empty()) LForm.Components(I)->SetName("C" + std::to_string(I));
    ExpectRoundTrip(LForm);
  }
}

// A float the format cannot hold is refused, naming where it is, so the one to mend is found.
TEST_F(FormRoundTrip, ANonFiniteFloatIsRefusedNamingItsComponentAndProperty) {
  Testing::RegisterEveryFormClass();
  struct TCase {
    float Value;
    const char* Expected;
  };
  for (const TCase& C : {TCase{std::numeric_limits<float>::infinity(), "Invalid floating point value (INF) in property "
                                                                        "SurfaceCutOff of 'Water', a TVexarisRenderPassRefraction"},
                         TCase{std::numeric_limits<float>::quiet_NaN(), "Invalid floating point value (NaN) in property "
                                                                         "SurfaceCutOff of 'Water', a TVexarisRenderPassRefraction"}}) {
    TForm LForm(nullptr);
    LForm.SetName("Root");
    auto* P = TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(&LForm, "");
    P->SetName("Water");
    P->SetSurfaceCutOff(C.Value);
    try {
      WriteComponentText(&LForm, Roomy);
      ADD_FAILURE() << "written";
    } catch (const EWriteError& E) {
      EXPECT_EQ(E.Message(), C.Expected);
    }
  }
  TForm LForm(nullptr);
  LForm.SetName("Root");
  auto* L = new TVexarisLight(&LForm);
  L->SetName("Lamp");
  L->SetAmbient(TAlphaColorF::Create(0, -std::numeric_limits<float>::infinity(), 0, 1));
  try {
    WriteComponentText(&LForm, Roomy);
    ADD_FAILURE() << "written";
  } catch (const EWriteError& E) {
    EXPECT_EQ(E.Message(), "Invalid floating point value (-INF) in property Ambient.G of 'Lamp', a TVexarisLight");
  }
}

// ---- random trees ------------------------------------------------------------------------------

class TEdgeValues {
public:
  explicit TEdgeValues(std::uint32_t ASeed) : FRandom(ASeed) {}
  std::mt19937& Random() { return FRandom; }
  int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }

  float Single() {
    const float L[] = {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, std::numeric_limits<float>::denorm_min(),
                       -std::numeric_limits<float>::denorm_min(), 1e-40f, -0.0f, 0.0f, 1.0f, 0.1f, 16777217.0f,
                       std::uniform_real_distribution<float>(-1e6f, 1e6f)(FRandom)};
    return L[Below(int(std::size(L)))];
  }
  double Double() {
    const double L[] = {DBL_MAX, -DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(), -0.0, 0.1, 1e308,
                        1e-320, 9007199254740993.0, std::uniform_real_distribution<double>(-1e12, 1e12)(FRandom)};
    return L[Below(int(std::size(L)))];
  }
  std::int64_t Integer(const TTypeInfo& AType) {
    const int Bits = AType.Size >= 8 ? 64 : int(AType.Size) * 8;
    const std::int64_t Max = Bits == 64 ? std::numeric_limits<std::int64_t>::max()
                                        : (AType.Signed ? (std::int64_t(1) << (Bits - 1)) - 1
                                                        : (std::int64_t(1) << Bits) - 1);
    const std::int64_t Min = !AType.Signed ? 0 : Bits == 64 ? std::numeric_limits<std::int64_t>::min() : -Max - 1;
    const std::int64_t L[] = {Min, Max, 0, 1, -1, Min + 1, Max - 1, std::int64_t(Below(1000))};
    const std::int64_t V = L[Below(int(std::size(L)))];
    return V < Min || V > Max ? 0 : V;
  }
  std::string Text() {
    switch (Below(7)) {
      case 0: return "";
      case 1: return std::string(std::size_t(4000 + Below(4000)), char('a' + Below(26)));
      case 2: return "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
      case 3: return "It's 'quoted' ''twice''";
      case 4: return "line\r\nbreak\ttab\x01\x7F end";
      case 5: return std::string(300, '\'') + "#13";
      default: {
        std::string S;
        for (int I = Below(60); I > 0; --I) S += char(0x20 + Below(0x5F));
        return S;
      }
    }
  }

private:
  std::mt19937 FRandom;
};

// Properties that name files or packages to load: random text would only send them looking.
bool NamesAFile(const std::string& AName) {
  for (const char* N : {"Source", "PackageName", "FileName", "Path", "Package"})
    if (AName.find(N) != std::string::npos) return true;
  return false;
}

void Fill(TObject* AObject, TEdgeValues& AValues, const std::vector<TComponent*>& AComponents, int ADepth);

void FillCollection(TCollection& ACollection, TEdgeValues& AValues, const std::vector<TComponent*>& AComponents,
                    int ADepth) {
  ACollection.Clear();
  const int LCounts[] = {0, 1, 3, 200};
  const int LCount = LCounts[AValues.Below(4)];
  for (int I = 0; I < LCount; ++I) {
    TCollectionItem* LItem = ACollection.Add();
    // Many items: a few with values, the rest as they are made.
    if (I < 5) Fill(LItem, AValues, AComponents, ADepth + 1);
  }
}

void Fill(TObject* AObject, TEdgeValues& AValues, const std::vector<TComponent*>& AComponents, int ADepth) {
  if (ADepth > 4) return;
  for (const TRttiClass::TProperty* P : TReflection::AllProperties(AObject)) {
    if (!P->Published || NamesAFile(P->Name)) continue;
    if (AValues.Below(4) == 0) continue;  // some keep their defaults
    try {
      switch (P->Kind) {
        case TPropertyKind::Value: {
          if (!P->Setter || !P->Type) break;
          const TTypeInfo& T = *P->Type;
          if (T.Kind == tkFloat) {
            P->Setter(AObject, T.FloatType == ftSingle ? TValue::From(AValues.Single()) : TValue::From(AValues.Double()));
          } else if (T.Kind == tkInteger || T.Kind == tkInt64) {
            P->Setter(AObject, TValue::FromOrdinal(&T, AValues.Integer(T)));
          } else if (T.Kind == tkUString || T.Kind == tkString || T.Kind == tkLString || T.Kind == tkWString) {
            P->Setter(AObject, TValue::From(AValues.Text()));
          } else if (T.Kind == tkEnumeration && !T.EnumNames.empty()) {
            P->Setter(AObject, TValue::FromOrdinal(&T, AValues.Below(int(T.EnumNames.size()))));
          }
          break;
        }
        case TPropertyKind::Set: {
          if (!P->Setter || !P->SetFromBits || !P->Type) break;
          const std::size_t N = std::min<std::size_t>(P->Type->EnumNames.size(), 64);
          std::uint64_t Bits = 0;
          for (std::size_t I = 0; I < N; ++I)
            if (AValues.Below(2)) Bits |= std::uint64_t(1) << I;
          P->Setter(AObject, P->SetFromBits(Bits));
          break;
        }
        case TPropertyKind::Reference: {
          if (!P->Setter || AComponents.empty() || AValues.Below(3) != 0) break;
          P->Setter(AObject, TValue::From(static_cast<TObject*>(AComponents[std::size_t(AValues.Below(int(AComponents.size())))])));
          break;
        }
        case TPropertyKind::Object: {
          TObject* O = P->ObjectGetter ? P->ObjectGetter(AObject) : nullptr;
          if (auto* C = dynamic_cast<TCollection*>(O)) FillCollection(*C, AValues, AComponents, ADepth);
          else if (O) Fill(O, AValues, AComponents, ADepth + 1);
          break;
        }
        case TPropertyKind::Event:
        case TPropertyKind::Field: break;
      }
    } catch (const Exception&) {
      // A setter that refuses the value keeps the one it had.
    }
  }
}

// Random trees of every registered component class with values at their edges, written, read
// and written again to the same text.
TEST_F(FormRoundTrip, RandomTreesOfEveryClassWithValuesAtTheirEdges) {
  Testing::RegisterEveryFormClass();
  std::vector<const TClassInfo*> LClasses;
  for (const std::string& LQualified : TClassRegistry::QualifiedNames()) {
    const TClassInfo* LInfo = TClassRegistry::GetClass(LQualified);
    if (LInfo->CreateComponent && TClassRegistry::GetClass(LInfo->ClassName) == LInfo) LClasses.push_back(LInfo);
  }
  ASSERT_GE(LClasses.size(), 40u);
  for (std::uint32_t LSeed = 1; LSeed <= 24; ++LSeed) {
    SCOPED_TRACE("seed " + std::to_string(LSeed));
    TEdgeValues LValues(LSeed);
    TForm LForm(nullptr);
    LForm.SetName("Root");
    auto* LStage = new TDummy(&LForm);
    LStage->SetName("Stage");
    LStage->SetParent(&LForm);
    std::vector<TComponent*> LMade{LStage};
    int LCount = 0;
    std::vector<TControl3D*> LNodes;
    // Every class in some tree: each seed takes its share in turn, and a few at random.
    std::vector<const TClassInfo*> LPicked;
    for (std::size_t I = LSeed % 4; I < LClasses.size(); I += 4) LPicked.push_back(LClasses[I]);
    for (int I = 0; I < 4; ++I) LPicked.push_back(LClasses[std::size_t(LValues.Below(int(LClasses.size())))]);
    for (const TClassInfo* LInfo : LPicked) {
      SCOPED_TRACE(LInfo->ClassName);
      TComponent* C = LInfo->CreateComponent(&LForm);
      C->SetName("C" + std::to_string(++LCount));
      Place(C, LForm, *LStage, LNodes, LValues.Random());
      // Filled as a read fills it: after what holds it, before what it will hold, referring to
      // what is there already.
      Fill(C, LValues, LMade, 0);
      // What others may refer to: a component the writer leaves out (made by what holds it)
      // is written by name and resolves only where its maker makes it again.
      const auto* LFmx = dynamic_cast<const TFmxObject*>(C);
      if (!LFmx || LFmx->Stored()) LMade.push_back(C);
      if (auto* L3D = dynamic_cast<TControl3D*>(C)) LNodes.push_back(L3D);
    }
    ExpectRoundTrip(LForm);
    if (HasFatalFailure()) return;
  }
}

// Random forms as a program builds and edits them: scene objects, passes and material sources
// made in any order, put under the form, a viewport or one another, taken out of their parents,
// moved, renamed and freed. What the reader reads the writer writes back as read: written, read
// and written again, the text is the same, the components in the same order (a cube taken out of
// its parent, which the reader puts under the form, and a pass made before it included), and a
// pass given no id keeps none.
TEST_F(FormRoundTrip, RandomFormsEditedAsAProgramEditsThemReadBackInTheirOrder) {
  RegisterSceneClasses();
  RegisterPlatformClasses();
  Testing::RegisterEveryFormClass();
  enum TKind { kDummy, kCube, kCamera, kLight, kViewport, kPass, kLambert, kLayered, kController, kKinds };
  for (std::uint32_t LSeed = 1; LSeed <= 60; ++LSeed) {
    SCOPED_TRACE("seed " + std::to_string(LSeed));
    std::mt19937 LRandom(LSeed);
    const auto Below = [&](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(LRandom); };
    TForm LForm(nullptr);
    LForm.SetName("Root");
    std::vector<TComponent*> LMade;
    // What can hold children: the form and every scene object made.
    const auto Holders = [&] {
      std::vector<TFmxObject*> L{&LForm};
      for (TComponent* C : LMade)
        if (auto* F = dynamic_cast<TFmxObject*>(C)) L.push_back(F);
      return L;
    };
    int LNumber = 0;
    for (int LStep = 0; LStep < 40; ++LStep) {
      const std::size_t LWhat = LMade.empty() ? 0 : Below(6);
      try {
        if (LWhat <= 1) {
          TComponent* C = nullptr;
          switch (TKind(Below(kKinds))) {
            case kDummy: C = new TDummy(&LForm); break;
            case kCube: C = new TVexarisCube(&LForm); break;
            case kCamera: C = new TCamera(&LForm); break;
            case kLight: C = new TVexarisLight(&LForm); break;
            case kViewport: C = new TVexarisViewport(&LForm); break;
            case kPass: C = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(&LForm, ""); break;
            case kLambert: C = new TVexarisLambertMaterialSource(&LForm); break;
            case kLayered: C = new TVexarisLayeredMaterialSource(&LForm); break;
            default: C = new TVexarisSmoothCameraController(&LForm); break;
          }
          C->SetName("C" + std::to_string(++LNumber));
          LMade.push_back(C);
          if (auto* F = dynamic_cast<TFmxObject*>(C); F && Below(4) != 0) {
            const auto L = Holders();
            F->SetParent(L[Below(L.size())]);
          }
        } else if (LWhat == 2 || LWhat == 3) {
          // Moved under another holder, or taken out of its parent.
          if (auto* F = dynamic_cast<TFmxObject*>(LMade[Below(LMade.size())])) {
            const auto L = Holders();
            F->SetParent(Below(4) == 0 ? nullptr : L[Below(L.size())]);
          }
        } else if (LWhat == 4) {
          TComponent* C = LMade[Below(LMade.size())];
          if (auto* P = dynamic_cast<TVexarisRenderPassController*>(C)) {
            for (TComponent* V : LMade)
              if (auto* VP = dynamic_cast<TVexarisViewport*>(V)) P->SetViewport(VP);
          } else {
            C->SetName("R" + std::to_string(++LNumber));
          }
        } else {
          delete LMade[Below(LMade.size())];
          // What it held went with it: what the form still owns is what is left.
          LMade.clear();
          for (int I = 0; I < LForm.ComponentCount(); ++I) LMade.push_back(LForm.Components(I));
        }
      } catch (const Exception&) {
        // A move the object refuses (a loop, a holder that takes no such child) leaves it where it was.
      }
    }
    ExpectRoundTrip(LForm);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace Vexaris
