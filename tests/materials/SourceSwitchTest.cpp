// The programs a user gets from the default material source's own setters: every switch alone,
// every pair in both orders, and random combinations in random setter order (fixed seed). Each
// distinct program is applied through the material on the GL context (compiled and linked there,
// its sampler units checked as a draw checks them) and validated with glslangValidator; identical
// texts are compiled and validated once.
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "context/Vexaris.Context.h"
#include "gl/GLTestSupport.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.PassInput.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// A connected depth pass: only its being assigned matters to the programs.
class TDepthPass : public TComponent, public IVexarisMaterialPass {
public:
  TDepthPass() : TComponent(nullptr) {}
  TVexarisMaterialPassKind MaterialPassKind() const override { return TVexarisMaterialPassKind::CustomDepth; }
  bool MaterialPassEnabled() const override { return true; }
  TTexture* MaterialPassOutputTexture() override { return nullptr; }
  TMatrix3D MaterialPassTextureMatrix(TContext3D*, bool) override { return TMatrix3D(); }
  IVexarisMaterialPass* MaterialPassInput() const override { return nullptr; }
};

TDepthPass GDepthPass;

// A public switch of the source and the values a user sets it to; value 0 is the source's start
// value.
struct TSwitch {
  const char* Name;
  int Values;
  std::function<void(TVexarisDefaultMaterialSource&, int)> Set;
  // The value the source reports.
  std::function<int(TVexarisDefaultMaterialSource&)> Get;
};

#define BOOL_SWITCH(Name)                                                                  \
  TSwitch {                                                                                \
    #Name, 2, [](TVexarisDefaultMaterialSource& S, int V) { S.Set##Name(V != 0); },        \
        [](TVexarisDefaultMaterialSource& S) { return int(S.Name()); }                     \
  }

const TVexarisShadingModel ShadingModels[] = {smBlinnPhong, smLambert, smPhong, smPBR};

const std::vector<TSwitch>& Switches() {
  static const std::vector<TSwitch> L = {
      BOOL_SWITCH(UseLighting),
      BOOL_SWITCH(UseSpecular),
      BOOL_SWITCH(UseTexturing),
      BOOL_SWITCH(UseTexture0),
      BOOL_SWITCH(UseDisplacementMapping),
      BOOL_SWITCH(UseNormalMapping),
      BOOL_SWITCH(UseSpecularMapping),
      BOOL_SWITCH(UseEmissiveTexture),
      BOOL_SWITCH(UseDepthMap),
      BOOL_SWITCH(UseParallaxOcclusion),
      BOOL_SWITCH(UsePBRAlbedoTexture),
      BOOL_SWITCH(UsePBRMetallicTexture),
      BOOL_SWITCH(UsePBRRoughnessTexture),
      BOOL_SWITCH(UsePBRAOTexture),
      BOOL_SWITCH(UsePBREmissiveTexture),
      BOOL_SWITCH(UsePBRSpecularTexture),
      BOOL_SWITCH(UseVertexColor),
      BOOL_SWITCH(UseColorClipping),
      BOOL_SWITCH(UseAlphaCutoff),
      BOOL_SWITCH(Shadows),
      BOOL_SWITCH(Reflections),
      BOOL_SWITCH(Refractions),
      BOOL_SWITCH(Environment),
      {"ShadowMethod", 2,
       [](TVexarisDefaultMaterialSource& S, int V) { S.SetShadowMethod(static_cast<TVexarisShadowMethod>(V)); },
       [](TVexarisDefaultMaterialSource& S) { return int(S.ShadowMethod()); }},
      {"ShadingModel", 4, [](TVexarisDefaultMaterialSource& S, int V) { S.SetShadingModel(ShadingModels[V]); },
       [](TVexarisDefaultMaterialSource& S) {
         return int(std::find(std::begin(ShadingModels), std::end(ShadingModels), S.ShadingModel()) -
                    std::begin(ShadingModels));
       }},
      {"Tonemapping", 11,
       [](TVexarisDefaultMaterialSource& S, int V) { S.SetTonemapping(static_cast<TVexarisTonemapping>(V)); },
       [](TVexarisDefaultMaterialSource& S) { return int(S.Tonemapping()); }},
      {"DepthPass", 2, [](TVexarisDefaultMaterialSource& S, int V) { S.SetDepthPass(V ? &GDepthPass : nullptr); },
       [](TVexarisDefaultMaterialSource& S) { return int(S.DepthPass() != nullptr); }},
  };
  return L;
}
#undef BOOL_SWITCH

// The setter calls of one case, in the order they are made: (switch, value).
using TCalls = std::vector<std::pair<int, int>>;

std::string Describe(const TCalls& ACalls) {
  std::string S;
  for (const auto& [I, V] : ACalls) S += (S.empty() ? "" : ", ") + std::string(Switches()[I].Name) + "=" + std::to_string(V);
  return S.empty() ? "nothing set" : S;
}

std::vector<TCalls> SingleCases() {
  std::vector<TCalls> L{{}};
  for (int I = 0; I < int(Switches().size()); ++I)
    for (int V = 1; V < Switches()[I].Values; ++V) L.push_back({{I, V}});
  return L;
}

std::vector<TCalls> PairCases() {
  std::vector<TCalls> L;
  const int N = int(Switches().size());
  for (int I = 0; I < N; ++I)
    for (int J = I + 1; J < N; ++J)
      for (int A = 1; A < Switches()[I].Values; ++A)
        for (int B = 1; B < Switches()[J].Values; ++B) {
          L.push_back({{I, A}, {J, B}});
          L.push_back({{J, B}, {I, A}});
        }
  return L;
}

// Each switch is set with probability 2/3 to a random value (its start value included, which
// switches off what an earlier setter switched on), the calls shuffled.
std::vector<TCalls> RandomCases(int ACount, std::uint32_t ASeed) {
  std::mt19937 R(ASeed);
  std::vector<TCalls> L;
  for (int K = 0; K < ACount; ++K) {
    TCalls C;
    for (int I = 0; I < int(Switches().size()); ++I)
      if (std::uniform_int_distribution<int>(0, 2)(R) != 0)
        C.push_back({I, std::uniform_int_distribution<int>(0, Switches()[I].Values - 1)(R)});
    std::shuffle(C.begin(), C.end(), R);
    L.push_back(std::move(C));
  }
  return L;
}

struct TChunk {
  const char* Kind;  // "single", "pair", "random"
  int Index;
  int Count;
};

void PrintTo(const TChunk& AChunk, std::ostream* AOut) { *AOut << AChunk.Kind << AChunk.Index; }

std::vector<TCalls> ChunkCases(const TChunk& AChunk) {
  const std::string K = AChunk.Kind;
  const std::vector<TCalls> All = K == "single" ? SingleCases() : K == "pair" ? PairCases() : RandomCases(320, 29u);
  // Both orders of a pair fall into one chunk, so a program they share is compiled once.
  const std::size_t Group = K == "pair" ? 2 : 1;
  std::vector<TCalls> Mine;
  for (std::size_t I = 0; I < All.size(); ++I)
    if (int(I / Group % std::size_t(AChunk.Count)) == AChunk.Index) Mine.push_back(All[I]);
  return Mine;
}

// Samplers of different kinds on one texture unit make every draw fail: the units the program's
// sampler uniforms hold, checked as a draw would (without the cost of drawing).
std::string SamplerUnitConflicts(GLuint AProgram) {
  std::map<GLint, std::pair<GLenum, std::string>> Units;
  std::string Result;
  GLint Count = 0;
  gl.glGetProgramiv(AProgram, GL_ACTIVE_UNIFORMS, &Count);
  for (GLint I = 0; I < Count; ++I) {
    char Name[256] = {};
    GLint Size = 0;
    GLenum Type = 0;
    gl.glGetActiveUniform(AProgram, GLuint(I), sizeof Name, nullptr, &Size, &Type, Name);
    const bool Sampler = (Type >= GL_SAMPLER_1D && Type <= GL_SAMPLER_2D_RECT_SHADOW) ||
                         (Type >= GL_SAMPLER_1D_ARRAY && Type <= GL_UNSIGNED_INT_SAMPLER_BUFFER) ||
                         (Type >= GL_SAMPLER_CUBE_MAP_ARRAY && Type <= GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY);
    if (!Sampler) continue;
    std::string Base = Name;
    if (const auto At = Base.find('['); At != std::string::npos) Base.resize(At);
    for (GLint E = 0; E < Size; ++E) {
      const std::string Element = Size > 1 ? Base + "[" + std::to_string(E) + "]" : Base;
      GLint Unit = 0;
      gl.glGetUniformiv(AProgram, gl.glGetUniformLocation(AProgram, Element.c_str()), &Unit);
      const auto [It, New] = Units.emplace(Unit, std::make_pair(Type, Element));
      if (!New && It->second.first != Type)
        Result += Element + " and " + It->second.second + " share texture unit " + std::to_string(Unit) + "\n";
    }
  }
  return Result;
}

// The material applied for a draw: its programs are compiled and linked on the way, and a failure
// raises out of the apply. The sampler units are then checked as a draw checks them.
std::string ApplyAndCheck(TTextureContext& AContext, TVexarisDefaultMaterial* AMaterial) {
  std::string Error;
  if (!AContext->BeginScene()) return "cannot begin a scene";
  try {
    AMaterial->Apply(AContext.Context);
    if (TShaderProgram* P = TVexarisContext::GetCurrentProgram())
      Error = SamplerUnitConflicts(static_cast<GLuint>(P->Prog()));
    else
      Error = "no program after the apply";
  } catch (const std::exception& E) {
    Error = E.what();
  }
  AContext->UnsetInstances();
  AContext->EndScene();
  return Error;
}

class SourceSwitchSpace : public GLMaterialTest, public testing::WithParamInterface<TChunk> {};

TEST_P(SourceSwitchSpace, EveryProgramOfThePublicSettersCompilesLinksAndValidates) {
  const std::vector<TCalls> Cases = ChunkCases(GetParam());
  ASSERT_FALSE(Cases.empty());
  TTextureContext C(8, 8);
  // Distinct programs with the first case that made them; distinct stage texts for glslang.
  std::map<std::pair<std::string, std::string>, std::string> Programs;
  std::map<std::string, std::string> Stages[2];
  int Failures = 0;
  auto Fail = [&](const std::string& AWhat) {
    if (++Failures <= 5) ADD_FAILURE() << AWhat;
  };
  for (const TCalls& Case : Cases) {
    TVexarisDefaultMaterialSource Source(nullptr);
    TVexarisDefaultMaterial* M = Source.DefaultMaterial();
    for (const auto& [I, V] : Case) Switches()[I].Set(Source, V);
    std::string VS = M->VertexShaderSource().CodeText(), FS = M->FragmentShaderSource().CodeText();
    if (!Programs.emplace(std::make_pair(VS, FS), Describe(Case)).second) continue;
    if (const std::string E = ApplyAndCheck(C, M); !E.empty()) Fail(Describe(Case) + ":\n" + E);
    Stages[0].emplace(std::move(VS), Describe(Case));
    Stages[1].emplace(std::move(FS), Describe(Case));
  }

  // glslangValidator in batches of files, one process per batch.
  std::vector<TStageSource> Batch;
  std::map<std::string, std::string> CaseOfFile;
  auto Flush = [&] {
    if (Batch.empty()) return;
    if (const std::string E = ValidateWithGlslang(Batch); !E.empty()) {
      std::set<std::string> Named;
      for (const auto& S : Batch)
        if (E.find(S.Name + (S.Fragment ? ".frag" : ".vert")) != std::string::npos) Named.insert(CaseOfFile[S.Name]);
      std::string Which;
      for (const auto& N : Named) Which += "  " + N + "\n";
      Fail("glslangValidator:\n" + E.substr(0, 4000) + "\nfrom:\n" + Which);
    }
    Batch.clear();
  };
  for (int K = 0; K < 2; ++K)
    for (const auto& [Text, Case] : Stages[K]) {
      const std::string Name = (K ? "f" : "v") + std::to_string(CaseOfFile.size());
      CaseOfFile[Name] = Case;
      Batch.push_back({Name, K == 1, Text});
      if (Batch.size() >= 150) Flush();
    }
  Flush();
  EXPECT_EQ(Failures, 0) << Programs.size() << " distinct programs from " << Cases.size() << " cases";
}

// One source kept for a long run of changes gives the program texts a fresh source gives for the
// same switch values (as the source reports them), whatever order they were set in and whatever
// was on before: the same state is the same program.
TEST(SourceSwitchState, ALongLivedSourceGivesTheTextsOfAFreshOne) {
  const int N = int(Switches().size());
  std::mt19937 R(53u);
  TVexarisDefaultMaterialSource Kept(nullptr);
  int Differ = 0;
  constexpr int Steps = 150;
  for (int K = 0; K < Steps; ++K) {
    const TCalls Changes = RandomCases(1, R())[0];
    for (const auto& [I, V] : Changes) Switches()[I].Set(Kept, V);
    // The fresh source is given every value, the start values too, in another order.
    TCalls All;
    for (int I = 0; I < N; ++I) All.push_back({I, Switches()[I].Get(Kept)});
    std::shuffle(All.begin(), All.end(), R);
    TVexarisDefaultMaterialSource Fresh(nullptr);
    for (const auto& [I, V] : All) Switches()[I].Set(Fresh, V);
    // Two switches may share a define (the depth map and the depth pass): what a later setter
    // changed is set again.
    for (const auto& [I, V] : All)
      if (Switches()[I].Get(Fresh) != V) Switches()[I].Set(Fresh, V);
    for (const auto& [I, V] : All) ASSERT_EQ(Switches()[I].Get(Fresh), V) << Switches()[I].Name << ", " << Describe(All);
    TVexarisDefaultMaterial* A = Kept.DefaultMaterial();
    TVexarisDefaultMaterial* B = Fresh.DefaultMaterial();
    const bool Same = A->VertexShaderSource().CodeText() == B->VertexShaderSource().CodeText() &&
                      A->FragmentShaderSource().CodeText() == B->FragmentShaderSource().CodeText();
    if (!Same && ++Differ <= 3) ADD_FAILURE() << "step " << K << ": " << Describe(All);
  }
  EXPECT_EQ(Differ, 0) << "of " << Steps << " states";
}

std::vector<TChunk> Chunks() {
  std::vector<TChunk> L{{"single", 0, 1}};
  for (int I = 0; I < 8; ++I) L.push_back({"pair", I, 8});
  for (int I = 0; I < 3; ++I) L.push_back({"random", I, 3});
  return L;
}

INSTANTIATE_TEST_SUITE_P(Materials, SourceSwitchSpace, testing::ValuesIn(Chunks()),
                         [](const testing::TestParamInfo<TChunk>& AInfo) {
                           return std::string(AInfo.param.Kind) + std::to_string(AInfo.param.Index);
                         });

}  // namespace
}  // namespace VexarisTest
