/*
 * Spans the combinations of defines that material programs can be built with, and checks that
 * program texts compile. A combo holds one value index per dimension of SwitchSpace; ComboDefines
 * turns it into the define list that TProgramPair::Apply sets on both builders, together with
 * matching samplers. The texts can then go to ValidateWithGlslang, which checks a batch in one
 * external process, or to CompileAndLink, which needs a current GL context. Both report success as
 * an empty string. The fixture checks for pending GL errors before and after a test.
 */
#include "materials/MaterialsTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <fstream>
#include <set>
#include <sstream>

#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "context/opengl/Vexaris.Context.Types.OpenGL.h"
#include "gfx/opengl/GLDispatch.h"
#include "support/TestSupport.h"

using namespace Vexaris;

namespace VexarisTest {

namespace {

// Gives two values: index 0 adds no define, index 1 adds all of AOn.
std::vector<std::vector<std::string>> OnOff(std::initializer_list<std::string> AOn) { return {{}, AOn}; }

}  // namespace

// Built once, on first use. Combos refer to dimensions and values by position, so reordering
// either changes what an existing combo or random seed stands for.
const std::vector<TSwitchDimension>& SwitchSpace() {
  // The material's switches (its source's properties) and the defines behaviours may add. The
  // texturing define is a dimension of its own, so features left on with texturing off are in.
  static const std::vector<TSwitchDimension> Space = [] {
    std::vector<TSwitchDimension> S = {
        {"Lighting", OnOff({"LIGHTING"})},
        {"ShadingModel", {{}, {"PHONG"}, {"BLINNPHONG"}, {"PBR"}}},
        {"Specular", OnOff({"USE_SPECULAR"})},
        {"Texturing", OnOff({"USE_TEXTURE"})},
        {"Texture0", OnOff({"USE_TEXTURE0"})},
        {"Displacement", OnOff({"DISPLACEMENT"})},
        {"NormalMapping", {{}, {"NORMALMAP", "BUMP"}, {"BUMP"}}},
        {"SpecularMapping", OnOff({"SPECULARMAP"})},
        {"EmissiveTexture", OnOff({"EMISSIVEMAP"})},
        {"DepthMap", OnOff({"DEPTH"})},
        {"ParallaxOcclusion", {{}, {"POM"}, {"POM", "POM_DISCARD"}}},
        {"PBRTextures", OnOff({"PBR_TEX"})},
        {"PBRAlbedo", OnOff({"PBR_TEX_ALBEDO"})},
        {"PBRMetallic", OnOff({"PBR_TEX_METALLIC"})},
        {"PBRRoughness", OnOff({"PBR_TEX_ROUGHNESS"})},
        {"PBRAO", OnOff({"PBR_TEX_AO"})},
        {"PBREmissive", OnOff({"PBR_TEX_EMISSIVE"})},
        {"PBRSpecular", OnOff({"SpecularMapTexture"})},
        {"VertexColor", OnOff({"USE_VERTEXCOLOR"})},
        {"ColorClipping", OnOff({"USE_COLORCLIP"})},
        {"AlphaCutoff", OnOff({"USE_ALPHACUTOFF"})},
        {"Tonemapping", {{}}},
        {"Shadows", {{}, {"SHADOW", "SHADOWMAPPING"}, {"SHADOW", "VARIANCESHADOWMAPPING"}, {"SHADOW"}}},
        {"Reflections", OnOff({"REFLECTION"})},
        {"Refractions", OnOff({"REFRACTION"})},
        {"Environment", OnOff({"ENVIRONMENT"})},
        {"ClippingPlane", OnOff({"CLIPPINGPLANE"})},
        {"Deferred", OnOff({"DEFERRED"})},
        {"TexCoords", {{}, {"USE_TEXCOORD1"}, {"USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"}}},
        {"PointSprite", OnOff({"USE_POINTSPRITE"})},
        {"TextureAtlas", OnOff({"USE_TEXTURE_ATLAS"})},
        {"DisplaceVar", OnOff({"DISPLACE_VAR"})},
        {"PackedNormal", OnOff({"PACKED_NORMAL"})},
    };
    // Tonemapping starts with just its empty default; each entry of VexarisToneMappingDefines
    // becomes one further value, so a combo can hold at most one of them.
    for (auto& D : S)
      if (D.Name == "Tonemapping")
        for (const char* T : VexarisToneMappingDefines) D.Values.push_back({T});
    return S;
  }();
  return Space;
}

// Index 0 in every dimension; SingleCombos and PairCombos start from this and change one or two
// places.
TSwitchCombo DefaultCombo() { return TSwitchCombo(SwitchSpace().size(), 0); }

// Joins the chosen define sets in dimension order: index 1 of NormalMapping contributes both
// NORMALMAP and BUMP, index 0 nothing. ACombo must not be longer than the space, and its indices
// must exist in their dimensions.
std::vector<std::string> ComboDefines(const TSwitchCombo& ACombo) {
  std::vector<std::string> LDefines;
  for (std::size_t I = 0; I < ACombo.size(); ++I)
    for (const auto& D : SwitchSpace()[I].Values[static_cast<std::size_t>(ACombo[I])]) LDefines.push_back(D);
  return LDefines;
}

// Names only the places that differ from the default, with their value index. Lighting at 1 and
// NormalMapping at 2 give "Lighting1+NormalMapping2".
std::string ComboName(const TSwitchCombo& ACombo) {
  std::string LName;
  for (std::size_t I = 0; I < ACombo.size(); ++I)
    if (ACombo[I] != 0) LName += (LName.empty() ? "" : "+") + SwitchSpace()[I].Name + std::to_string(ACombo[I]);
  return LName.empty() ? "default" : LName;
}

// Value indices start at 1 because 0 is the default, so the all-default combo is not in the list.
std::vector<TSwitchCombo> SingleCombos() {
  std::vector<TSwitchCombo> LCombos;
  for (std::size_t I = 0; I < SwitchSpace().size(); ++I)
    for (std::size_t V = 1; V < SwitchSpace()[I].Values.size(); ++V) {
      auto C = DefaultCombo();
      C[I] = static_cast<int>(V);
      LCombos.push_back(C);
    }
  return LCombos;
}

// J starts after I, so a pair of dimensions is visited once and never paired with itself. A
// dimension of three values and one of two give 2 * 1 = 2 combos.
std::vector<TSwitchCombo> PairCombos() {
  std::vector<TSwitchCombo> LCombos;
  const auto& S = SwitchSpace();
  for (std::size_t I = 0; I < S.size(); ++I)
    for (std::size_t J = I + 1; J < S.size(); ++J)
      for (std::size_t A = 1; A < S[I].Values.size(); ++A)
        for (std::size_t B = 1; B < S[J].Values.size(); ++B) {
          auto C = DefaultCombo();
          C[I] = static_cast<int>(A);
          C[J] = static_cast<int>(B);
          LCombos.push_back(C);
        }
  return LCombos;
}

// The same seed repeats the same combos with a given standard library; the distribution's
// algorithm is not fixed by the C++ standard, so another library may draw others.
std::vector<TSwitchCombo> RandomCombos(int ACount, std::uint32_t ASeed) {
  std::mt19937 LRandom(ASeed);
  std::vector<TSwitchCombo> LCombos;
  for (int N = 0; N < ACount; ++N) {
    TSwitchCombo C;
    // Draws once per dimension in order, with both bounds inclusive, hence size - 1. Unlike the
    // lists above, index 0 can come up, and a combo may repeat.
    for (const auto& D : SwitchSpace())
      C.push_back(static_cast<int>(std::uniform_int_distribution<std::size_t>(0, D.Values.size() - 1)(LRandom)));
    LCombos.push_back(C);
  }
  return LCombos;
}

// ---- program pair -------------------------------------------------------------------------------

namespace {

// Adds a texture uniform to the builder's texture section, handing over ownership of the node.
void Sampler(TVexarisNodeBuilder& ABuilder, const std::string& AName,
             TVexarisTextureKind AKind = TVexarisTextureKind::Texture2D) {
  auto LNode = std::make_unique<TVexarisGLSLTextureUniformNode>(&ABuilder);
  LNode->SetId(AName);
  LNode->TextureKind = AKind;
  ABuilder.Globals()->Uniforms()->Textures()->Add(std::move(LNode));
}

}  // namespace

TProgramPair::TProgramPair() {}

// Replaces the define set of the previous call in both stages, so one pair can be reused for many
// combos.
void TProgramPair::Apply(const std::vector<std::string>& ADefines) {
  // Takes back just what the previous Apply added; FApplied is empty on the first call.
  for (const auto& D : FApplied) {
    Vertex.RemoveDefine(D);
    Fragment.RemoveDefine(D);
  }
  for (const auto& D : ADefines) {
    Vertex.AddDefine(D);
    Fragment.AddDefine(D);
  }
  FApplied = ADefines;

  // The samplers the material declares for these defines (its pool's standard entries and the
  // channel maps a model brings).
  Vertex.Globals()->Uniforms()->ClearTextures();
  Fragment.Globals()->Uniforms()->ClearTextures();
  const std::set<std::string> Has(ADefines.begin(), ADefines.end());
  auto Any = [&](std::initializer_list<const char*> ANames) {
    for (const char* N : ANames)
      if (Has.count(N)) return true;
    return false;
  };
  // The one sampler that goes to the vertex stage; the others below are for the fragment stage.
  if (Has.count("DISPLACEMENT")) Sampler(Vertex, "DisplacementMapTexture");
  // One condition covers every define that needs the sampler, so USE_TEXTURE0 together with
  // PBR_TEX still declares Texture0 once. GLSL rejects a second declaration of the same name.
  if (Any({"USE_TEXTURE0", "USE_TEXTURE_ATLAS", "PBR_TEX"})) Sampler(Fragment, "Texture0");
  if (Any({"NORMALMAP", "BUMP"})) Sampler(Fragment, "NormalMapTexture");
  if (Has.count("DEPTH")) Sampler(Fragment, "DepthTexture");
  if (Has.count("REFLECTION")) Sampler(Fragment, "ReflectionTexture");
  if (Has.count("REFRACTION")) Sampler(Fragment, "RefractionTexture");
  if (Has.count("ENVIRONMENT")) Sampler(Fragment, "EnvironmentTexture", TVexarisTextureKind::CubeMap);
  // Declares ShadowMapTexture0 to ShadowMapTexture7, also when SHADOW comes without a mapping
  // define.
  if (Has.count("SHADOW"))
    for (int N = 0; N < 8; ++N) Sampler(Fragment, "ShadowMapTexture" + std::to_string(N));
  if (Any({"SPECULARMAP", "SpecularMapTexture"})) Sampler(Fragment, "SpecularMapTexture");
  if (Has.count("POM")) Sampler(Fragment, "POMTexture");
  if (Any({"PBR_TEX", "EMISSIVEMAP"})) Sampler(Fragment, "EmissiveTexture");
  if (Has.count("PBR_TEX")) {
    Sampler(Fragment, "MetalnessTexture");
    Sampler(Fragment, "RoughnessTexture");
    Sampler(Fragment, "AmbientOcclusionTexture");
  }
}

// ---- compiling ----------------------------------------------------------------------------------

std::string ValidateWithGlslang(const std::vector<TStageSource>& ASources) {
  Testing::TTempDir LDir;
  // Keyed by file name, which is why names must be unique within a batch: a repeat would overwrite
  // both the file and the entry. The pointers refer into ASources.
  std::map<std::string, const TStageSource*> LByFile;
  for (const auto& S : ASources) {
    const std::string LFile = S.Name + (S.Fragment ? ".frag" : ".vert");
    Testing::WriteFileBytes(LDir.File(LFile), S.Text);
    LByFile[LFile] = &S;
  }
  // Spawned, not forked through a shell: a fork of a sanitised process is costly.
  std::vector<std::string> LArgs{"glslangValidator"};
  for (const auto& [LFile, LSource] : LByFile) LArgs.push_back(LDir.File(LFile));
  // Points into the strings of LArgs, so LArgs must not change from here until the spawn. The
  // closing null marks the end of the argument list.
  std::vector<char*> LArgv;
  for (auto& A : LArgs) LArgv.push_back(A.data());
  LArgv.push_back(nullptr);
  const std::string LLogFile = LDir.File("glslang.log");
  posix_spawn_file_actions_t LActions;
  posix_spawn_file_actions_init(&LActions);
  posix_spawn_file_actions_addopen(&LActions, 1, LLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open so that stderr joins stdout in the log file; the other way round it would
  // follow the old stdout.
  posix_spawn_file_actions_adddup2(&LActions, 1, 2);
  pid_t LPid = 0;
  const int LSpawned = posix_spawnp(&LPid, "glslangValidator", &LActions, nullptr, LArgv.data(), environ);
  posix_spawn_file_actions_destroy(&LActions);
  if (LSpawned != 0) return "cannot run glslangValidator";
  int LStatus = 0;
  // Waits for the process to end, so the log is complete when it is read below.
  waitpid(LPid, &LStatus, 0);
  if (WIFEXITED(LStatus) && WEXITSTATUS(LStatus) == 0) return {};
  const std::string LOutput = Testing::ReadFileBytes(LLogFile);
  // Attribute each error to the file named before it.
  std::istringstream LLines(LOutput);
  std::string LLine, LCurrent, LFailures;
  while (std::getline(LLines, LLine)) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so LBase is the whole
    // line. That is why the next test also asks for a slash.
    const std::string LBase = LLine.substr(LLine.find_last_of('/') + 1);
    if (LLine.find('/') != std::string::npos && LByFile.count(LBase)) {
      LCurrent = LBase;
      continue;
    }
    // Matches only at the start of the line. An error that precedes the first file line gets an
    // empty file name.
    if (LLine.rfind("ERROR", 0) == 0) LFailures += LCurrent + ": " + LLine + "\n";
  }
  // A failing exit without recognised error lines still returns text, since an empty result would
  // read as success.
  return LFailures.empty() ? "glslangValidator failed:\n" + LOutput : LFailures;
}

namespace {

// Returns an empty string on success and the compiler's log otherwise.
std::string Compile(GLuint AShader, const std::string& AText) {
  const char* LText = AText.c_str();
  const GLint LLength = static_cast<GLint>(AText.size());
  gl.glShaderSource(AShader, 1, &LText, &LLength);
  gl.glCompileShader(AShader);
  GLint LOk = 0;
  gl.glGetShaderiv(AShader, GL_COMPILE_STATUS, &LOk);
  if (LOk) return {};
  std::string LLog(8192, '\0');
  GLsizei LSize = 0;
  gl.glGetShaderInfoLog(AShader, static_cast<GLsizei>(LLog.size()), &LSize, LLog.data());
  // LSize leaves out the terminating zero, so the log ends at its last character. Logs longer than
  // the buffer are cut off.
  LLog.resize(static_cast<std::size_t>(LSize));
  // Some failures come without a log; the fixed text keeps the caller from taking them for
  // success.
  return LLog.empty() ? "compile failed" : LLog;
}

}  // namespace

std::string CompileAndLink(const std::string& AVertex, const std::string& AFragment, unsigned* AProgram) {
  const GLuint LVS = gl.glCreateShader(GL_VERTEX_SHADER);
  const GLuint LFS = gl.glCreateShader(GL_FRAGMENT_SHADER);
  std::string LErrors;
  // Both stages are compiled even if the first fails, so one run reports the errors of both.
  if (auto E = Compile(LVS, AVertex); !E.empty()) LErrors += "vertex: " + E;
  if (auto E = Compile(LFS, AFragment); !E.empty()) LErrors += "fragment: " + E;
  GLuint LProgram = 0;
  if (LErrors.empty()) {
    LProgram = gl.glCreateProgram();
    gl.glAttachShader(LProgram, LVS);
    gl.glAttachShader(LProgram, LFS);
    gl.glLinkProgram(LProgram);
    GLint LOk = 0;
    gl.glGetProgramiv(LProgram, GL_LINK_STATUS, &LOk);
    if (!LOk) {
      std::string LLog(8192, '\0');
      GLsizei LSize = 0;
      gl.glGetProgramInfoLog(LProgram, static_cast<GLsizei>(LLog.size()), &LSize, LLog.data());
      LLog.resize(static_cast<std::size_t>(LSize));
      LErrors = "link: " + LLog;
    }
  }
  // A shader attached to a program is only marked for deletion here and goes away with the
  // program.
  gl.glDeleteShader(LVS);
  gl.glDeleteShader(LFS);
  // On success the caller takes over the program and frees it with DeleteProgram. In the other
  // cases it is deleted here and *AProgram stays untouched.
  if (AProgram && LErrors.empty()) {
    *AProgram = LProgram;
  } else if (LProgram) {
    gl.glDeleteProgram(LProgram);
  }
  return LErrors;
}

void DeleteProgram(unsigned AProgram) {
  if (AProgram) gl.glDeleteProgram(AProgram);
}

// Fatal checks, because googletest skips the test body when SetUp fails fatally. The context check
// comes first, so GL is not called without one.
void GLMaterialTest::SetUp() {
  ASSERT_TRUE(TVexarisContext::IsContextAvailable());
  ASSERT_EQ(DrainGLErrors(), 0u) << "an earlier test left a GL error pending";
}

void GLMaterialTest::TearDown() { EXPECT_EQ(DrainGLErrors(), 0u) << "the test left a GL error pending"; }

}  // namespace VexarisTest
