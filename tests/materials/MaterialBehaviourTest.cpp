// Material behaviours attached to a material through its behaviour collection: the order of node
// changes and events, one-time initialisation of a shared behaviour, the item's uniform block
// on a program, and the behaviour's identity in definitions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Shader.h"
#include "context/Vexaris.Context.h"
#include "definitions/Vexaris.DefTypes.h"
#include "gl/GLTestSupport.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.Behaviour.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using TLog = std::vector<std::string>;

// A material that hosts behaviours: two builders and a count of rebuild requests.
class THostMaterial : public TMaterial, public TVexarisBehaviourHost {
public:
  explicit THostMaterial(TLog& ALog) : FLog(ALog) {}
  TVexarisNodeBuilder* BehaviourBuilder(TContextShaderKind AKind) override {
    return AKind == TContextShaderKind::VertexShader ? static_cast<TVexarisNodeBuilder*>(&Vertex) : &Fragment;
  }
  void UpdateShaderProgram() override { FLog.push_back("rebuild"); }
  TVexarisGLSLVertexShader Vertex{nullptr};
  TVexarisGLSLFragmentShader Fragment{nullptr};

protected:
  void DoApply(TContext3D*) override {}

private:
  TLog& FLog;
};

// A material of another kind.
class TPlainMaterial : public TMaterial {
protected:
  void DoApply(TContext3D*) override {}
};

// Logs every call with its name and, for shader calls, which builder it got.
class TLoggingBehaviour : public TVexarisMaterialBehaviour {
public:
  TLoggingBehaviour(const std::string& AName, TLog& ALog, THostMaterial* AHost = nullptr)
      : TVexarisMaterialBehaviour(nullptr), FName(AName), FLog(ALog), FHost(AHost) {
    SetOnAttached([this](TObject*) { FLog.push_back(FName + ".attached"); });
    SetOnDetached([this](TObject*) { FLog.push_back(FName + ".detached"); });
  }
  bool DoOnRegisterUniformBuffer(std::string& AName, std::unique_ptr<std::uint8_t[]>& AUBO, int& AUBOSize) override {
    AName = "BehaviourData";
    AUBO = std::make_unique<std::uint8_t[]>(16);
    AUBOSize = 16;
    return true;
  }
  void DoOnInitializeUniformBuffer(TMaterial* AMaterial, bool& AInitialized) override {
    FLog.push_back(FName + ".init");
    TVexarisMaterialBehaviour::DoOnInitializeUniformBuffer(AMaterial, AInitialized);
  }
  void DoOnCreateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    FLog.push_back(FName + ".create." + Which(ABuilder, AKind));
  }
  void DoOnUpdateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    FLog.push_back(FName + ".update." + Which(ABuilder, AKind));
  }
  void DoOnRemoveShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    FLog.push_back(FName + ".remove." + Which(ABuilder, AKind));
  }
  void Apply(TMaterial*, TContext3D*, TVexarisMaterialBehaviourItem* AItem) override {
    FLog.push_back(FName + ".apply");
    if (AItem->UBO()) static_cast<std::uint8_t*>(AItem->UBO())[0] += 1;
  }

private:
  // "vs"/"fs" when the builder matches the kind, else "wrong".
  std::string Which(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) const {
    const bool Vertex = AKind == TContextShaderKind::VertexShader;
    if (FHost && ABuilder != FHost->BehaviourBuilder(AKind)) return "wrong";
    return Vertex ? "vs" : "fs";
  }
  std::string FName;
  TLog& FLog;
  THostMaterial* FHost;
};

TEST(MaterialBehaviourItem, ReplacingABehaviourRemovesThenCreatesInOrder) {
  TLog Log;
  THostMaterial Material(Log);
  TVexarisMaterialBehaviourCollection Items(&Material);
  TLoggingBehaviour A("A", Log, &Material), B("B", Log, &Material);
  TVexarisMaterialBehaviourItem* Item = Items.Add();

  Item->SetBehaviour(&A);
  EXPECT_EQ(Log, (TLog{"A.create.vs", "A.create.fs", "A.attached", "rebuild"}));
  Log.clear();
  Item->SetBehaviour(&B);
  EXPECT_EQ(Log, (TLog{"A.remove.vs", "A.remove.fs", "A.detached", "B.create.vs", "B.create.fs", "B.attached",
                       "rebuild"}));
  Log.clear();
  // The same behaviour again adds its nodes once only.
  Item->SetBehaviour(&B);
  EXPECT_TRUE(Log.empty());
  Item->SetBehaviour(nullptr);
  EXPECT_EQ(Log, (TLog{"B.remove.vs", "B.remove.fs", "B.detached", "rebuild"}));
  EXPECT_EQ(Item->Behaviour(), nullptr);
}

TEST(MaterialBehaviourItem, WritesOutsideAHostMaterialAreIgnoredOrRefused) {
  TLog Log;
  TLoggingBehaviour A("A", Log);
  TVexarisMaterialBehaviourCollection NoMaterial(nullptr);
  TVexarisMaterialBehaviourItem* Item = NoMaterial.Add();
  Item->SetBehaviour(&A);
  EXPECT_EQ(Item->Behaviour(), nullptr);
  EXPECT_TRUE(Log.empty());

  TPlainMaterial Plain;
  TVexarisMaterialBehaviourCollection Other(&Plain);
  EXPECT_THROW(Other.Add()->SetBehaviour(&A), EInvalidCast);
  EXPECT_TRUE(Log.empty());
}

TEST(MaterialBehaviourItem, SharedBehaviourInitialisesOnceAndAppliesPerMaterial) {
  TLog Log;
  THostMaterial M1(Log), M2(Log);
  TVexarisMaterialBehaviourCollection C1(&M1), C2(&M2);
  TLoggingBehaviour A("A", Log);
  C1.Add()->SetBehaviour(&A);
  C2.Add()->SetBehaviour(&A);
  Log.clear();
  EXPECT_FALSE(A.Initialized());
  for (int Frame = 0; Frame < 2; ++Frame) {
    C1.Items(0)->Apply(&M1, nullptr);
    C2.Items(0)->Apply(&M2, nullptr);
  }
  EXPECT_EQ(Log, (TLog{"A.init", "A.apply", "A.apply", "A.apply", "A.apply"}));
  EXPECT_TRUE(A.Initialized());

  // Rebuilds pass through to the behaviour with the builder of each program.
  Log.clear();
  C1.Items(0)->OnUpdateShader(&M1.Vertex, TContextShaderKind::VertexShader);
  EXPECT_EQ(Log, TLog{"A.update.vs"});
}

TEST(MaterialBehaviourItem, AFreedBehaviourIsForgottenAndSkipped) {
  TLog Log;
  THostMaterial M(Log);
  TVexarisMaterialBehaviourCollection Items(&M);
  auto A = std::make_unique<TLoggingBehaviour>("A", Log);
  Items.Add()->SetBehaviour(A.get());
  TVexarisMaterialBehaviourItem* Copy = Items.Add();
  Copy->Assign(Items.Items(0));
  EXPECT_EQ(Copy->Behaviour(), A.get());
  Log.clear();
  // What the material source does when a component it watches goes away.
  Items.Notification(A.get(), opRemove);
  A.reset();
  EXPECT_EQ(Items.Items(0)->Behaviour(), nullptr);
  EXPECT_EQ(Copy->Behaviour(), nullptr);
  Items.Items(0)->Apply(&M, nullptr);
  EXPECT_TRUE(Log.empty()) << "no removal, no event and no apply for a freed behaviour";
}

TEST(MaterialBehaviour, DefinitionsCarryTheUniqueID) {
  TLog Log;
  TLoggingBehaviour A("A", Log), B("B", Log);
  ASSERT_EQ(A.UniqueID().size(), 38u);
  EXPECT_EQ(A.UniqueID().front(), '{');
  EXPECT_NE(A.UniqueID(), B.UniqueID());
  TMaterialBehaviourDef Def;
  A.StoreToDefinition(&Def);
  EXPECT_EQ(Def.Id, A.UniqueID());
  B.LoadFromDefinition(&Def);
  EXPECT_EQ(B.UniqueID(), A.UniqueID());
  TMaterialDef Other;
  EXPECT_THROW(A.StoreToDefinition(&Other), EInvalidCast);
  EXPECT_THROW(A.LoadFromDefinition(&Other), EInvalidCast);
}

// A program without stages: only its uniform-block registry is used.
class TBlockOnlyProgram : public TShaderProgram {
public:
  TBlockOnlyProgram() : TShaderProgram(TVexarisContext::PlatformClass()) {}
  void LinkStages(TContextShader*, TContextShader*, TContextShader*, TContextShader*, TContextShader*) override {}
  void ReleaseUniformBuffer(TUniformBufferStruct& AStruct) override { AStruct.Buffer.reset(); }
  bool Available() override { return true; }
  void Use() override {}
};

using MaterialBehaviourBlock = GLMaterialTest;

TEST_F(MaterialBehaviourBlock, ASecondLinkUnregistersTheFirstBlockBeforeFreeingIt) {
  TLog Log;
  THostMaterial M(Log);
  TVexarisMaterialBehaviourCollection Items(&M);
  TLoggingBehaviour A("A", Log);
  TVexarisMaterialBehaviourItem* Item = Items.Add();
  Item->SetBehaviour(&A);

  TPlatformPtr<TShaderProgram> First(new TBlockOnlyProgram), Second(new TBlockOnlyProgram);
  Item->OnRegisterUniformBuffer(&M, nullptr, First.get());
  ASSERT_NE(Item->UBO(), nullptr);
  EXPECT_EQ(Item->UBOSize(), 16);
  PUniformBufferStruct S = First->GetUniformBufferByName("BehaviourData");
  ASSERT_NE(S, nullptr);
  EXPECT_EQ(S->Data, Item->UBO());

  Item->OnRegisterUniformBuffer(&M, nullptr, Second.get());
  EXPECT_EQ(First->GetUniformBufferByName("BehaviourData"), nullptr) << "the freed block stays nowhere";
  ASSERT_NE(Second->GetUniformBufferByName("BehaviourData"), nullptr);
  EXPECT_EQ(Second->GetUniformBufferByName("BehaviourData")->Data, Item->UBO());

  // The material tells the items before it frees a program; deleting the item then leaves it alone.
  Items.ProgramReleased(Second.get());
  EXPECT_EQ(Second->GetUniformBufferByName("BehaviourData"), nullptr);
  Second.reset();
  Items.Delete(0);
  EXPECT_EQ(Items.Count(), 0);
}

// A behaviour whose block is declared in the fragment program, as a real behaviour's would be.
class TBlockBehaviour : public TLoggingBehaviour {
public:
  using TLoggingBehaviour::TLoggingBehaviour;
  void DoOnCreateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    TLoggingBehaviour::DoOnCreateShader(ABuilder, AKind);
    if (AKind != TContextShaderKind::PixelShader || !ABuilder->Globals()) return;
    // std140 blocks are active even when no statement reads them.
    auto* Block = ABuilder->Globals()->Uniforms()->AddNew<TVexarisGLSLUBO>();
    Block->SetId("BehaviourData");
    Block->SetReferenceIDByObject(this);
    Block->AddDeclaration("_Counter", TVexarisShaderNodeVariableType::stVec4);
  }
};

// The context frees its programs (ClearProgramList, also at context teardown) while a material
// with a behaviour lives on: the item's block was registered on a freed program.
TEST_F(MaterialBehaviourBlock, ProgramsFreedUnderAMaterialAreNotTouchedAgain) {
  TLog Log;
  TBlockBehaviour A("A", Log);
  TTextureContext C(4, 4);
  auto Source = std::make_unique<TVexarisDefaultMaterialSource>(nullptr);
  Source->AttachMaterialBehaviour(&A);
  TVexarisDefaultMaterial* M = Source->DefaultMaterial();
  auto Draw = [&] {
    ASSERT_TRUE(C->BeginScene());
    M->Apply(C.Context);
    C->UnsetInstances();
    C->EndScene();
  };
  Draw();
  TShaderProgram* First = TVexarisContext::GetCurrentProgram();
  ASSERT_NE(First, nullptr);
  ASSERT_NE(First->GetUniformBufferByName("BehaviourData"), nullptr);

  TVexarisContext::ClearProgramList();
  // Drawn again, the material links a new program and registers both blocks on it.
  Draw();
  TShaderProgram* Second = TVexarisContext::GetCurrentProgram();
  ASSERT_NE(Second, nullptr);
  PUniformBufferStruct Block = Second->GetUniformBufferByName("BehaviourData");
  ASSERT_NE(Block, nullptr);
  EXPECT_NE(Second->GetUniformBufferByName("ShaderData"), nullptr);

  // Freed again, then the material goes: nothing of the freed programs is used.
  TVexarisContext::ClearProgramList();
  Source.reset();
  EXPECT_EQ(TVexarisContext::ProgramCount(), 0);
}

}  // namespace
}  // namespace VexarisTest
