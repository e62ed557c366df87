// Names are unique per owner: a form whose components share a name under different owners is
// written so that a read gives every component its name, owner, parent, properties and references
// back, or the write is refused naming the component; the reader never meets a text it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "gfx/Controls3D.h"
#include "gl/GLTestSupport.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "platform/form_classes/FormClasses.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

const TFormReadLimits Roomy{1024, std::uint64_t(1) << 30};

// Made again by what holds it (a viewport's design camera): not the form's to write.
bool MadeByItsHolder(const TComponent* C, const TComponent* ARoot) {
  for (; C && C != ARoot; C = C->Owner()) {
    if (C->IsSubComponent()) return true;
    if (const auto* F = dynamic_cast<const TFmxObject*>(C); F && !F->Stored()) return true;
  }
  return false;
}

// Where a read finds C: its name behind the names of its owners below the root. A scene object
// without a name, or below an owner without one, cannot be named as owned: it is read back as the
// root's. What is no scene object is read back under its own owner, named or not ("?").
std::string Where(const TComponent* ARoot, const TComponent* C) {
  if (!C) return "nil";
  if (C == ARoot) return "<root>";
  if (C->Name().empty()) return "?";
  if (C->Owner() == ARoot) return C->Name();
  if (!dynamic_cast<const TFmxObject*>(C)) return C->Owner() ? Where(ARoot, C->Owner()) + "." + C->Name() : "unowned " + C->Name();
  std::string L = C->Name();
  for (const TComponent* O = C->Owner(); O != ARoot; O = O->Owner()) {
    if (!O) return "unowned " + C->Name();
    if (O->Name().empty()) return C->Name();
    L = O->Name() + "." + L;
  }
  return L;
}

// What a reference cannot name: a component without a name, or one outside the scene below an
// owner without one.
bool Unnameable(const TComponent* ARoot, const TComponent* C) {
  return C && C != ARoot && Where(ARoot, C).find('?') != std::string::npos;
}

// One line per component the form holds: where it is, its class, its parent (or, outside the
// scene, its owner) and what its references name.
std::vector<std::string> Describe(const TComponent* ARoot) {
  std::vector<std::string> Lines;
  std::vector<const TComponent*> Todo{ARoot};
  while (!Todo.empty()) {
    const TComponent* C = Todo.back();
    Todo.pop_back();
    for (int I = 0; I < C->ComponentCount(); ++I) Todo.push_back(C->Components(I));
    if (C == ARoot || MadeByItsHolder(C, ARoot)) continue;
    std::string L = Where(ARoot, C) + ": " + C->ClassName() + " in " + Where(ARoot, C->GetParentComponent());
    if (!dynamic_cast<const TFmxObject*>(C)) L += " owned by " + Where(ARoot, C->Owner());
    for (const TRttiClass::TProperty* P : TReflection::AllProperties(C)) {
      if (!P->Published || P->Kind != TPropertyKind::Reference || !P->Getter) continue;
      L += ", " + P->Name + " = " + Where(ARoot, dynamic_cast<const TComponent*>(P->Getter(C).AsObject()));
    }
    Lines.push_back(L);
  }
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

std::string Folded(std::string S) {
  for (char& Ch : S) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
  return S;
}

// The names (folded) that two components would carry in one scope of the read.
std::set<std::string> SharedNames(const TComponent* ARoot) {
  std::map<std::string, int> LSeen;
  std::set<std::string> LShared;
  for (const std::string& L : Describe(ARoot)) {
    const std::string LWhere = Folded(L.substr(0, L.find(':')));
    if (LWhere.find('?') == std::string::npos && ++LSeen[LWhere] == 2) LShared.insert(LWhere.substr(LWhere.rfind('.') + 1));
  }
  return LShared;
}

// Written, read, written again: the same text, and every component where it was.
void ExpectReadBackAsWritten(const TComponent& ARoot) {
  const std::string LWritten = WriteComponentText(&ARoot, Roomy);
  std::unique_ptr<TComponent> LRead;
  try {
    LRead.reset(CreateComponentFromText(LWritten, nullptr, Roomy));
  } catch (const Exception& E) {
    FAIL() << "the text written is refused: " << E.Message() << "\n" << LWritten;
  }
  EXPECT_EQ(WriteComponentText(LRead.get(), Roomy), LWritten);
  EXPECT_EQ(Describe(LRead.get()), Describe(&ARoot)) << LWritten;
}

class FormOwners : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    VexarisTest::GLTest::SetUp();
    Testing::RegisterEveryFormClass();
  }
};

// A component of class T owned by AOwner, named, placed under AParent.
template <class T>
T* Add(TComponent* AOwner, const std::string& AName, TFmxObject* AParent) {
  auto* C = new T(AOwner);
  C->SetName(AName);
  if constexpr (std::is_base_of_v<TFmxObject, T>) C->SetParent(AParent);
  return C;
}

// Forms built as programs build them, each with a name used twice under two owners, on a stage
// the form owns (and beside a dummy no one owns).
TEST_F(FormOwners, ANameSharedUnderTwoOwnersReadsBackOrIsRefusedNamingTheComponent) {
  struct TCase {
    const char* Name;
    std::function<void(TForm& F, TDummy& AStage, TDummy& AUnowned)> Build;
    const char* Refused;  // a part of the refusal's message; nullptr: read back as written
  };
  const std::vector<TCase> LCases = {
      {"a viewport owned by a dummy, on the form beside the form's own component of its name",
       [](TForm& F, TDummy&, TDummy&) {
         auto* LScene = Add<TVexarisViewport>(&F, "Scene", &F);
         auto* D = Add<TDummy>(&F, "Holder", LScene);
         Add<TVexarisViewport>(D, "n", &F);
         Add<TDummy>(&F, "n", LScene);
       },
       nullptr},
      {"meshes named Ch under two meshes, a camera aiming at the second, each before its owner",
       [](TForm& F, TDummy& AStage, TDummy&) {
         auto* LCamera = Add<TCamera>(&F, "Eye", &AStage);
         for (const char* LOwnerName : {"Left", "Right"}) {
           auto* O = new TVexarisMesh(&F);
           O->SetName(LOwnerName);
           auto* Ch = Add<TVexarisMesh>(O, "Ch", &AStage);
           O->SetParent(&AStage);
           Ch->Position().SetX(LOwnerName[0] == 'L' ? -1.0f : 1.0f);
           LCamera->SetTarget(Ch);
         }
       },
       nullptr},
      {"meshes of one name three owners deep beside a material source of that name, each using it",
       [](TForm& F, TDummy& AStage, TDummy&) {
         auto* LSource = Add<TVexarisLambertMaterialSource>(&F, "Look", nullptr);
         TVexarisMesh* LOwner = nullptr;
         for (const char* LName : {"Body", "Look", "Look"}) {
           LOwner = Add<TVexarisMesh>(LOwner ? static_cast<TComponent*>(LOwner) : &F, LName, &AStage);
           LOwner->SetMaterialSource(LSource);
         }
         Add<TCamera>(LOwner, "Look", &AStage)->SetTarget(LOwner);
       },
       nullptr},
      {"a mesh under an owner without a name, beside the form's own of its name",
       [](TForm& F, TDummy& AStage, TDummy&) {
         Add<TVexarisMesh>(Add<TDummy>(&F, "", &AStage), "Ch", &AStage);
         Add<TVexarisMesh>(&F, "Ch", &AStage);
       },
       "TVexarisMesh 'Ch' cannot be written"},
      {"a mesh under an owner without a name, its name free at the root",
       [](TForm& F, TDummy& AStage, TDummy&) { Add<TVexarisMesh>(Add<TDummy>(&F, "", &AStage), "Ch", &AStage); },
       nullptr},
      {"a camera aiming at a dummy of no owner, named as one of the form's",
       [](TForm& F, TDummy& AStage, TDummy& AUnowned) {
         AUnowned.SetName("Stage");
         Add<TCamera>(&F, "Eye", &AStage)->SetTarget(&AUnowned);
       },
       "The reference to TDummy 'Stage' in property Target of TCamera 'Eye' cannot be written"},
      {"a camera aiming at a dummy of no owner, its name free",
       [](TForm& F, TDummy& AStage, TDummy& AUnowned) {
         AUnowned.SetName("Loose");
         Add<TCamera>(&F, "Eye", &AStage)->SetTarget(&AUnowned);
       },
       "The reference to TDummy 'Loose' in property Target of TCamera 'Eye' cannot be written: it is not in the text"},
      {"a camera aiming at a dummy without a name",
       [](TForm& F, TDummy& AStage, TDummy&) {
         Add<TCamera>(&F, "Eye", &AStage)->SetTarget(Add<TDummy>(&F, "", &AStage));
       },
       "The reference to an unnamed TDummy in property Target of TCamera 'Eye' cannot be written: it has no name"},
      {"material sources owned by the meshes they colour and by one another, names repeated across owners",
       [](TForm& F, TDummy& AStage, TDummy&) {
         Add<TVexarisLambertMaterialSource>(&F, "Look", nullptr);
         for (const char* LName : {"Left", "Right"}) {
           auto* M = Add<TVexarisMesh>(&F, LName, &AStage);
           auto* S = Add<TVexarisLambertMaterialSource>(M, "Look", nullptr);
           M->SetMaterialSource(Add<TVexarisLambertMaterialSource>(S, "Look", nullptr));
         }
       },
       nullptr},
      {"passes owned by a viewport, one without a name, one used by a source the form owns",
       [](TForm& F, TDummy&, TDummy&) {
         auto* V = Add<TVexarisViewport>(&F, "View", &F);
         V->SetUseFixedFrameRate(false);
         TVexarisRenderPassController::New<TVexarisRenderPassReflection>(V, "unnamed")->SetViewport(V);
         auto* P = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(V, "mirror");
         P->SetName("Mirror");
         P->SetViewport(V);
         Add<TVexarisLambertMaterialSource>(&F, "Look", nullptr)->SetReflectionPass(P);
       },
       nullptr},
      {"a material source used by a mesh, owned by a source without a name",
       [](TForm& F, TDummy& AStage, TDummy&) {
         auto* S = Add<TVexarisLambertMaterialSource>(Add<TVexarisLambertMaterialSource>(&F, "", nullptr), "Look", nullptr);
         Add<TVexarisMesh>(&F, "M", &AStage)->SetMaterialSource(S);
       },
       "The reference to TVexarisLambertMaterialSource 'Look' in property MaterialSource of TVexarisMesh 'M' cannot be "
       "written: an owner of it below TForm 'Root' has no name"},
      {"a dummy a mesh owns that no parent holds",
       [](TForm& F, TDummy& AStage, TDummy&) { new TDummy(Add<TVexarisMesh>(&F, "M", &AStage)); },
       "an unnamed TDummy cannot be written: it has no parent, and a read would put it in the scene under its owner "
       "TVexarisMesh 'M'"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    TDummy LUnowned(nullptr);
    TForm LForm(nullptr);
    LForm.SetName("Root");
    C.Build(LForm, *Add<TDummy>(&LForm, "Stage", &LForm), LUnowned);
    if (!C.Refused) {
      ExpectReadBackAsWritten(LForm);
      continue;
    }
    try {
      WriteComponentText(&LForm, Roomy);
      ADD_FAILURE() << "written";
    } catch (const EWriteError& E) {
      EXPECT_NE(E.Message().find(C.Refused), std::string::npos) << E.Message();
    }
  }
}

// Random forms whose components are owned by one another, named from a few names (so many are
// shared across owners, some left empty, some renamed), placed anywhere and referring to one
// another: each is read back as written, or refused naming a component that would meet another
// of its name where the read puts it.
TEST_F(FormOwners, RandomTreesWithNamesSharedAcrossOwnersReadBackAsWritten) {
  const std::vector<std::string> LNames = {"", "Ch", "n", "Stage", "CH", "Ch2"};
  int LRefused = 0, LRead = 0;
  for (std::uint32_t LSeed = 1; LSeed <= 80; ++LSeed) {
    SCOPED_TRACE("seed " + std::to_string(LSeed));
    std::mt19937 LRandom(LSeed);
    const auto Below = [&](std::size_t N) { return std::uniform_int_distribution<std::size_t>(0, N - 1)(LRandom); };
    TForm LForm(nullptr);
    LForm.SetName("Root");
    auto* LStage = Add<TDummy>(&LForm, "Stage", &LForm);
    std::vector<TComponent*> LMade{LStage};
    std::vector<TControl3D*> LObjects{LStage};
    std::vector<TVexarisLambertMaterialSource*> LSources;
    const auto Name = [&] { return LNames[Below(LNames.size())]; };
    // Placed in the scene before it is named: a name its owner holds already leaves it nameless.
    const auto Place = [&](TControl3D* C) {
      LMade.push_back(C);
      C->SetParent(LObjects[Below(LObjects.size())]);
      LObjects.push_back(C);
      return C;
    };
    for (int LStep = 0; LStep < 30; ++LStep) {
      try {
        TComponent* LOwner = Below(3) == 0 ? static_cast<TComponent*>(&LForm) : LMade[Below(LMade.size())];
        switch (Below(6)) {
          case 0: case 1: {
            auto* M = new TVexarisMesh(LOwner);
            Place(M);
            if (!LSources.empty() && Below(2)) M->SetMaterialSource(LSources[Below(LSources.size())]);
            M->SetName(Name());
            break;
          }
          case 2: Place(new TDummy(LOwner))->SetName(Name()); break;
          case 3: {
            auto* Cam = new TCamera(LOwner);
            Cam->SetTarget(LObjects[Below(LObjects.size())]);
            Place(Cam)->SetName(Name());
            break;
          }
          case 4: {
            // Outside the scene, owned by the form, a scene object or another source.
            LSources.push_back(new TVexarisLambertMaterialSource(Below(3) == 0 ? static_cast<TComponent*>(&LForm) : LOwner));
            LMade.push_back(LSources.back());
            LSources.back()->SetName(Name());
            break;
          }
          default: LMade[Below(LMade.size())]->SetName(Name() + (Below(2) ? "" : "r"));
        }
      } catch (const Exception&) {
        // A name its owner holds already: left as it was.
      }
    }
    const std::set<std::string> LShared = SharedNames(&LForm);
    // A reference to what the text cannot name.
    bool LUnnameable = false;
    for (TComponent* C : LMade)
      for (const TRttiClass::TProperty* P : TReflection::AllProperties(C))
        if (P->Published && P->Kind == TPropertyKind::Reference && P->Getter)
          LUnnameable |= Unnameable(&LForm, dynamic_cast<const TComponent*>(P->Getter(C).AsObject()));
    if (LShared.empty() && !LUnnameable) {
      ExpectReadBackAsWritten(LForm);
      ++LRead;
    } else {
      try {
        WriteComponentText(&LForm, Roomy);
        ADD_FAILURE() << "written though " << (LShared.empty() ? "a reference names what the text cannot"
                                                              : "two components would be read as " + *LShared.begin());
      } catch (const EWriteError& E) {
        // Naming one of them, or the reference to one of them, first; or what has no name.
        const std::string& M = E.Message();
        const std::size_t LOpen = M.find('\''), LClose = M.find('\'', LOpen + 1);
        EXPECT_NE(M.find(" cannot be written"), std::string::npos) << M;
        const bool LNamesShared = LClose != std::string::npos && LShared.count(Folded(M.substr(LOpen + 1, LClose - LOpen - 1)));
        EXPECT_TRUE(LNamesShared || (LUnnameable && M.find("has no name") != std::string::npos)) << M;
      }
      ++LRefused;
    }
    if (HasFatalFailure()) return;
  }
  // Both ways are taken.
  EXPECT_GT(LRead, 0);
  EXPECT_GT(LRefused, 0);
}

}  // namespace
}  // namespace Vexaris
