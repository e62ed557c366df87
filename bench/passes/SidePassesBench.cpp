// The side passes at 640x480: a viewport frame of a lit cube over a plane without any pass, then
// with each pass in turn (the difference is the pass's time per frame). And the frame with a
// shadow map against a raw OpenGL frame written here that does the same work (depth map, lit and
// shadowed G-buffer stage, translucent clears, composition, read-back), for that scene and for
// 1,000 cubes over a plane, where the depth pass's cost per object shows; and against a second raw
// frame that draws with the very GL programs our frame drew with, so that its ratio is what the
// framework adds around the same GPU work. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"
#include "materials/Vexaris.Material.Default.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "Vexaris.BenchSupport.h"

using namespace Vexaris;

namespace {

constexpr int W = 640, H = 480;

// The matrices our frame drew with (row vectors), taken from it before the raw frame runs.
struct TShadowFrameMatrices {
  bool Valid = false;
  TMatrix3D ViewProjection, Light, LightTexture;
  TPoint3D Eye, LightDirection;
};

// The GL programs our shadowed frame drew with and what it gave them, taken from it for the peer
// that draws with the same programs (valid only while the shadow pass that made them lives).
struct TShadowFramePrograms {
  bool Valid = false;
  GLuint Depth = 0;
  GLint DepthMatrixAt = -1, DepthReachAt = -1;
  TVector3D DepthReach;
  struct TMaterialProgram {
    GLuint Program = 0;
    GLint MapAt = -1, MapUnit = 0;
    std::vector<std::uint8_t> Block;  // the CPU copy of its "ShaderData"
  };
  std::vector<TMaterialProgram> Materials;  // as TScene::Materials
};

struct TScene {
  TForm* Form = nullptr;
  TVexarisViewport* Viewport = nullptr;
  TLight* Light = nullptr;
  std::vector<TVexarisDefaultMaterialSource*> Materials;
  // Each object's model matrix and colour, for the raw frame.
  std::vector<TMatrix3D> Models;
  std::vector<TPoint3D> Colours;
  std::vector<std::size_t> MaterialOf;  // each object's index in Materials
  TShadowFrameMatrices Matrices;
  TShadowFramePrograms Programs;
  std::vector<std::uint8_t> Picture;  // our shadowed frame's bitmap, top row first
};
TScene* GScene = nullptr;
// 1,000 cubes over the plane.
constexpr int CrowdCubes = 1000;
TScene* GCrowd = nullptr;


// A lit scene on a form of its own: a plane 6 x 6 under ACubes cubes (one unit cube, or a grid
// of small ones sharing a material).
TScene* BuildScene(TApplication& AApp, int ACubes) {
  auto* S = new TScene;
  TForm* F = new TForm(&AApp);
  F->SetClientSize(W, H);
  auto* V = new TVexarisViewport(F);
  V->SetUseFixedFrameRate(false);
  V->SetSize(W, H);
  V->SetFXAA(0);
  V->SetMultisample(TMultisample::None);
  auto* Target = new TDummy(F);
  Target->SetParent(V);
  auto* Cam = new TCamera(F);
  Cam->Position().SetPoint(TPoint3D::Create(0, -5, 5));
  Cam->SetTarget(Target);
  Cam->SetParent(V);
  auto* L = new TLight(F);
  L->RotationAngle().SetX(-90);
  L->Position().SetPoint(TPoint3D::Create(0, -3, 0));
  L->SetParent(V);
  V->SetCamera(Cam);
  V->SetUsingDesignCamera(false);
  auto Material = [&](TAlphaColor AColor) {
    auto* M = new TVexarisDefaultMaterialSource(F);
    M->SetColor(AColor);
    M->SetUseLighting(true);
    S->Materials.push_back(M);
    return M;
  };
  auto AddCube = [&](TPoint3D APos, TPoint3D ASize, TVexarisDefaultMaterialSource* AMaterial, TPoint3D AColour) {
    auto* C = new TVexarisCube(F);
    C->Position().SetPoint(APos);
    C->SetWidth(ASize.X);
    C->SetHeight(ASize.Y);
    C->SetDepth(ASize.Z);
    C->SetMaterialSource(AMaterial);
    C->SetParent(V);
    S->Models.push_back(TMatrix3D::CreateScaling(ASize) * TMatrix3D::CreateTranslation(APos));
    S->Colours.push_back(AColour);
    S->MaterialOf.push_back(std::size_t(std::find(S->Materials.begin(), S->Materials.end(), AMaterial) - S->Materials.begin()));
  };
  const TPoint3D Grey = TPoint3D::Create(0.75f, 0.75f, 0.75f), Red = TPoint3D::Create(1, 0, 0);
  AddCube(TPoint3D::Create(0, 0.55f, 0), TPoint3D::Create(6, 0.1f, 6), Material(0xFFC0C0C0), Grey);
  if (ACubes == 1) {
    AddCube(TPoint3D::Create(0, -0.5f, 0), TPoint3D::Create(1, 1, 1), Material(0xFFFF0000), Red);
  } else {
    // A grid of small cubes standing on the plane, all in view.
    auto* M = Material(0xFFFF0000);
    const int Side = int(std::ceil(std::sqrt(double(ACubes))));
    for (int I = 0; I < ACubes; ++I) {
      const float X = -2.8f + 5.6f * float(I % Side) / float(Side - 1), Z = -2.8f + 5.6f * float(I / Side) / float(Side - 1);
      AddCube(TPoint3D::Create(X, 0.4f, Z), TPoint3D::Create(0.1f, 0.2f, 0.1f), M, Red);
    }
  }
  S->Form = F;
  S->Viewport = V;
  S->Light = L;
  return S;
}

// The viewport's own frame (the scene, its passes, composition and the read-back into its bitmap),
// as the raw frame does it; the form's software paint around it is no part of the work compared.
void Frame(TScene* AScene) {
  TCanvas& Cv = AScene->Form->Canvas();
  if (!Cv.BeginScene()) return;
  AScene->Viewport->RenderFrame();
  Cv.EndScene();
}
void Frames(benchmark::State& AState, TScene* AScene = GScene) {
  Frame(AScene);
  for (auto _ : AState) Frame(AScene);
}

// ARun with a pass made by AMake, which is freed afterwards.
void AroundPass(const std::function<TVexarisRenderPassController*()>& AMake, const std::function<void()>& ARun,
                TScene* AScene) {
  TVexarisRenderPassController* P = AMake();
  P->SetViewport(AScene->Viewport);
  ARun();
  for (auto* M : AScene->Materials) M->SetShadowMapPass(0, nullptr);
  delete P;
}
// Frames with a pass made by AMake; AAfter runs after the frames.
void WithPass(benchmark::State& AState, const std::function<TVexarisRenderPassController*()>& AMake,
              const std::function<void()>& AAfter = nullptr, TScene* AScene = GScene) {
  AroundPass(
      AMake,
      [&] {
        Frames(AState, AScene);
        if (AAfter) AAfter();
      },
      AScene);
}

template <class T>
T* Make(const char* AId, TScene* AScene = GScene) {
  return TVexarisRenderPassController::New<T>(AScene->Viewport, AId);
}

void Vexaris_Frame(benchmark::State& AState) { Frames(AState); }
void Vexaris_Frame_Reflection(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassReflection>("reflection"); });
}
void Vexaris_Frame_Refraction(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassRefraction>("refraction"); });
}
void Vexaris_Frame_Environment(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassEnvironment>("environment"); });
}
void Vexaris_Frame_CustomDepth(benchmark::State& AState) {
  WithPass(AState, [] { return Make<TVexarisRenderPassCustomDepth>("depth"); });
}
void Vexaris_Frame_VarianceShadowMap(benchmark::State& AState) {
  WithPass(AState, [] {
    auto* P = Make<TVexarisRenderPassVSMStoreDepth>("vsm");
    P->SetLight(GScene->Light);
    return P;
  });
}
// What our shadowed frame just drawn through APass drew with (its matrices, its programs and the
// values it gave them) and its picture.
void CaptureShadowFrame(TScene& AScene, TVexarisRenderPassSMStoreDepth& APass) {
  TVexarisViewport* V = AScene.Viewport;
  TVexarisContext* C = V->MainPassRenderer()->VexarisContext();
  TCamera* Cam = V->CurrentCamera();
  TShadowFrameMatrices& M = AScene.Matrices;
  M.ViewProjection = TVexarisViewport::ContextCameraMatrix(Cam) * C->CurrentProjectionMatrix();
  M.Light = APass.GetTextureMatrix(nullptr, false);
  M.LightTexture = APass.GetTextureMatrix(nullptr, true);
  M.Eye = Cam->AbsolutePosition();
  M.LightDirection = AScene.Light->AbsoluteDirection();
  M.Valid = true;
  const TBitmap& Picture = *V->Bitmap();
  AScene.Picture.clear();
  if (Picture.Width() == W && Picture.Height() == H)
    AScene.Picture.assign(Picture.Bits(), Picture.Bits() + std::size_t(W) * H * 4);
  // The programs by their stages, as the context keeps them; the uniforms' locations and the
  // map's texture unit as the context found them when it linked the program.
  TShadowFramePrograms& P = AScene.Programs;
  P = TShadowFramePrograms{};
  auto Location = [](TShaderProgram* AProgram, const char* AName, GLint* AUnit = nullptr) {
    const auto It = AProgram->Variables().find(AName);
    if (It == AProgram->Variables().end()) return GLint(-1);
    if (AUnit) *AUnit = It->second.TextureUnit;
    return GLint(It->second.Index);
  };
  TCustomDepthMaterial* DepthMaterial = APass.DepthSource()->DepthMaterial();
  TShaderProgram* Depth = C->GetProgram(DepthMaterial->CurrentVertexShader(), DepthMaterial->CurrentPixelShader());
  if (!Depth) return;
  P.Depth = GLuint(Depth->Prog());
  P.DepthMatrixAt = Location(Depth, "ModelViewProjMatrix");
  P.DepthReachAt = Location(Depth, "DepthReach");
  P.DepthReach = APass.DepthReach();
  for (TVexarisDefaultMaterialSource* S : AScene.Materials) {
    const TVexarisDefaultMaterial& Material = *S->DefaultMaterial();
    TShaderProgram* Program = C->GetProgram(Material.VertexShader(), Material.PixelShader());
    if (!Program) return;
    TShadowFramePrograms::TMaterialProgram& Own = P.Materials.emplace_back();
    Own.Program = GLuint(Program->Prog());
    Own.MapAt = Location(Program, "ShadowMapTexture0", &Own.MapUnit);
    const auto* Bytes = reinterpret_cast<const std::uint8_t*>(&Material.ShaderData());
    Own.Block.assign(Bytes, Bytes + sizeof(TVexarisShaderData));
  }
  P.Valid = P.DepthMatrixAt >= 0 && P.DepthReachAt >= 0 &&
            std::all_of(P.Materials.begin(), P.Materials.end(), [](const auto& A) { return A.MapAt >= 0; });
}

// A shadow map pass on AScene that every material reads.
TVexarisRenderPassSMStoreDepth* ShadowPassReadByAll(TScene* AScene) {
  auto* Pass = Make<TVexarisRenderPassSMStoreDepth>("shadow", AScene);
  Pass->SetLight(AScene->Light);
  for (auto* M : AScene->Materials) {
    M->SetShadows(true);
    M->SetMainShadowMapPass(Pass);
  }
  return Pass;
}

// The frame of AScene with a shadow map every material reads.
void ShadowMapFrames(benchmark::State& AState, TScene* AScene) {
  TVexarisRenderPassSMStoreDepth* Pass = nullptr;
  WithPass(
      AState, [&Pass, AScene] { return Pass = ShadowPassReadByAll(AScene); },
      [&Pass, AScene] { CaptureShadowFrame(*AScene, *Pass); }, AScene);
  AScene->Programs = TShadowFramePrograms{};  // freed with the pass
  for (auto* M : AScene->Materials) M->SetShadows(false);
}
void Vexaris_Frame_ShadowMap(benchmark::State& AState) { ShadowMapFrames(AState, GScene); }
void Vexaris_Frame_ShadowMapCrowd(benchmark::State& AState) { ShadowMapFrames(AState, GCrowd); }
void Vexaris_Frame_Crowd(benchmark::State& AState) { Frames(AState, GCrowd); }
void Vexaris_Frame_ShadowMapUnreadCrowd(benchmark::State& AState) {
  WithPass(
      AState,
      [] {
        auto* P = Make<TVexarisRenderPassSMStoreDepth>("shadow", GCrowd);
        P->SetLight(GCrowd->Light);
        return P;
      },
      nullptr, GCrowd);
}
// The same depth pass with no material reading it: the rest of the shadow frame's cost is the
// materials' shadow evaluation.
void Vexaris_Frame_ShadowMapUnread(benchmark::State& AState) {
  WithPass(AState, [] {
    auto* P = Make<TVexarisRenderPassSMStoreDepth>("shadow");
    P->SetLight(GScene->Light);
    return P;
  });
}
void Vexaris_Frame_GlobalIllumination(benchmark::State& AState) {
  GScene->Viewport->SetGlobalIllumDetail(1);
  GScene->Viewport->SetGlobalIllumSoftness(0);
  Frames(AState);
  GScene->Viewport->SetGlobalIllumDetail(0);
}

// ---- the shadowed frame by hand -------------------------------------------------------------------
//
// The work of our frame written with plain GL: the light's depth map (1024 x 1024, one half-float
// channel) through the light's matrix our pass used; the scene into the G-buffer targets a frame
// fills (albedo, emissive and depth), lit per light as the default material lights it (ambient,
// Lambert diffuse, Phong specular, attenuation) and shaded through the map with the same depth
// comparison and bias; the translucent stage's clears; the composition quad with the framework's
// own composite program into an RGBA8 picture; the read-back of that picture.

const char* const DepthVS =
    "#version 430\nin vec3 a_Position;\nuniform mat4 u_MVP;\n"
    "void main() { gl_Position = u_MVP * vec4(a_Position, 1.0); }\n";
const char* const DepthPS = "#version 430\nlayout(location = 0) out float o_Depth;\nvoid main() { o_Depth = gl_FragCoord.z; }\n";
const char* const ShadeVS =
    "#version 430\nin vec3 a_Position;\nin vec3 a_Normal;\nuniform mat4 u_MVP;\nuniform mat4 u_Model;\n"
    "uniform mat4 u_Light;\nout vec3 v_Normal;\nout vec3 v_World;\nout vec4 v_LightPos;\n"
    "void main() {\n  vec4 w = u_Model * vec4(a_Position, 1.0);\n  v_World = w.xyz;\n"
    "  v_Normal = normalize(mat3(transpose(inverse(u_Model))) * a_Normal);\n  v_LightPos = u_Light * w;\n"
    "  gl_Position = u_MVP * vec4(a_Position, 1.0);\n}\n";
const char* const ShadePS =
    "#version 430\nin vec3 v_Normal;\nin vec3 v_World;\nin vec4 v_LightPos;\nuniform sampler2D u_Map;\n"
    "uniform vec3 u_Color;\nuniform vec3 u_Ambient;\nuniform vec3 u_Specular;\nuniform vec3 u_Eye;\nuniform vec3 u_LightDir;\n"
    "layout(location = 0) out vec4 o_Albedo;\nlayout(location = 1) out vec4 o_Emissive;\n"
    "float Shadow(vec3 n, vec3 l) {\n  if (v_LightPos.w <= 0.0) return 1.0;\n"
    "  vec3 p = v_LightPos.xyz / v_LightPos.w;\n  if (p.z > 1.0) return 1.0;\n"
    "  float closest = texture(u_Map, p.xy).r;\n  float bias = max(0.05 * (1.0 - dot(n, l)), 0.005);\n"
    "  return max(1.0 - ((p.z - bias > closest) ? 1.0 : 0.0), 0.5);\n}\n"
    "void main() {\n  vec3 n = normalize(v_Normal);\n  vec3 l = normalize(-u_LightDir);\n"
    "  vec3 v = normalize(u_Eye - v_World);\n  float d = length(u_Eye - v_World);\n"
    "  float att = 1.0 / (1.0 + 0.0 * d + 0.0 * d * d);\n  float diffuse = max(dot(n, l), 0.0) * att;\n"
    "  float specular = diffuse > 0.0 ? pow(max(dot(reflect(-l, n), v), 0.0), 30.0) * att : 0.0;\n"
    "  float shadow = clamp(Shadow(n, l), 0.0, 1.0);\n"
    "  vec3 c = u_Color * (u_Ambient + vec3(diffuse)) * shadow + u_Specular * specular * shadow;\n"
    "  o_Albedo = vec4(c, 1.0);\n  o_Emissive = vec4(0.0);\n}\n";

GLuint Link(const std::string& AVS, const std::string& APS) {
  auto Stage = [](GLenum AKind, const std::string& AText) {
    const GLuint S = gl.glCreateShader(AKind);
    const char* Text = AText.c_str();
    gl.glShaderSource(S, 1, &Text, nullptr);
    gl.glCompileShader(S);
    return S;
  };
  const GLuint P = gl.glCreateProgram(), V = Stage(GL_VERTEX_SHADER, AVS), F = Stage(GL_FRAGMENT_SHADER, APS);
  gl.glAttachShader(P, V);
  gl.glAttachShader(P, F);
  gl.glBindAttribLocation(P, 0, "a_Position");
  gl.glBindAttribLocation(P, 2, "a_Normal");
  gl.glBindAttribLocation(P, 6, "a_TexCoord0");
  gl.glLinkProgram(P);
  gl.glDeleteShader(V);
  gl.glDeleteShader(F);
  return P;
}

GLuint Target(GLenum AInternal, GLenum AFormat, GLenum AType, int AWidth, int AHeight) {
  GLuint T = 0;
  gl.glGenTextures(1, &T);
  gl.glBindTexture(GL_TEXTURE_2D, T);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GLint(AInternal), AWidth, AHeight, 0, AFormat, AType, nullptr);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return T;
}

const GLfloat* Floats(const TMatrix3D& M) { return reinterpret_cast<const GLfloat*>(&M); }

// A unit cube in two buffers (24 vertices, 36 indices): per vertex the position and the normal,
// and with ATangentSpace also the texture coordinate, the binormal and the tangent; its faces
// wound clockwise seen from outside with AClockwise, as our meshes are.
struct TRawCube {
  static constexpr GLsizei Count = 36;
  GLuint Buffers[2] = {};
  GLsizei Stride = 0;

  TRawCube(bool ATangentSpace, bool AClockwise) {
    const float N[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<float> Vertices;
    std::vector<std::uint16_t> Indices;
    const std::size_t Floats = ATangentSpace ? 14 : 6;
    for (const auto& F : N) {
      const float U[3] = {F[1] != 0 || F[2] != 0 ? 1.0f : 0.0f, F[0] != 0 ? 1.0f : 0.0f, 0};
      const float V[3] = {F[1] * U[2] - F[2] * U[1], F[2] * U[0] - F[0] * U[2], F[0] * U[1] - F[1] * U[0]};
      const auto Base = std::uint16_t(Vertices.size() / Floats);
      for (const auto& [A, B] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
        for (int K = 0; K < 3; ++K) Vertices.push_back(0.5f * (F[K] + A * U[K] + B * V[K]));
        Vertices.insert(Vertices.end(), {F[0], F[1], F[2]});
        if (!ATangentSpace) continue;
        Vertices.insert(Vertices.end(), {0.5f * (A + 1), 0.5f * (B + 1), V[0], V[1], V[2], U[0], U[1], U[2]});
      }
      for (int K : {0, 1, 2, 0, 2, 3}) Indices.push_back(std::uint16_t(Base + (AClockwise && K ? 4 - K : K)));
    }
    Stride = GLsizei(Floats * 4);
    gl.glGenBuffers(2, Buffers);
    gl.glBindBuffer(GL_ARRAY_BUFFER, Buffers[0]);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Vertices.size() * 4), Vertices.data(), GL_STATIC_DRAW);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[1]);
    gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(Indices.size() * 2), Indices.data(), GL_STATIC_DRAW);
  }
  ~TRawCube() { gl.glDeleteBuffers(2, Buffers); }
  TRawCube(const TRawCube&) = delete;
  TRawCube& operator=(const TRawCube&) = delete;

  // Binds the buffers and points the attributes at (location, components, offset in floats).
  void Bind(std::initializer_list<std::array<GLuint, 3>> AAttributes) const {
    gl.glBindBuffer(GL_ARRAY_BUFFER, Buffers[0]);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Buffers[1]);
    for (const auto& [Location, Components, Offset] : AAttributes) {
      gl.glVertexAttribPointer(Location, GLint(Components), GL_FLOAT, GL_FALSE, Stride,
                               reinterpret_cast<const void*>(std::uintptr_t(Offset) * 4));
      gl.glEnableVertexAttribArray(Location);
    }
  }
  static void Unbind(std::initializer_list<GLuint> ALocations) {
    for (GLuint L : ALocations) gl.glDisableVertexAttribArray(L);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
};

// What both raw frames share: the light's depth map, the G-buffer and translucent targets, the
// composition with the framework's own composite program and the read-back. The opaque stage
// writes the emissive target from the output at AEmissiveOutput (the others are not drawn).
class TRawFrameTargets {
public:
  explicit TRawFrameTargets(GLuint AEmissiveOutput) {
    gl.glGenBuffers(1, &FBlockBuffer);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, FBlockBuffer);
    gl.glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(FBlock.size()), nullptr, GL_DYNAMIC_DRAW);
    Map = Target(GL_R16F, GL_RED, GL_HALF_FLOAT, 1024, 1024);
    FAlbedo = Target(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, W, H);
    FTranslucent = Target(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT, W, H);
    FAlpha = Target(GL_R16F, GL_RED, GL_HALF_FLOAT, W, H);
    FEmissive = Target(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, W, H);
    FComposite = Target(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, W, H);
    gl.glGenRenderbuffersEXT(2, FDepth);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FDepth[0]);
    gl.glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024, 1024);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER, FDepth[1]);
    gl.glRenderbufferStorageEXT(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    gl.glGenFramebuffersEXT(4, FFbo);
    auto Attach = [&](GLuint AFbo, std::initializer_list<std::pair<GLuint, GLuint>> ATextures, GLuint ADepth) {
      gl.glBindFramebufferEXT(GL_FRAMEBUFFER, AFbo);
      for (const auto& [At, T] : ATextures)
        gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + At, GL_TEXTURE_2D, T, 0);
      if (ADepth) gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ADepth);
    };
    Attach(FFbo[0], {{0, Map}}, FDepth[0]);
    Attach(FFbo[1], {{0, FAlbedo}, {AEmissiveOutput, FEmissive}}, FDepth[1]);
    Attach(FFbo[2], {{0, FTranslucent}, {1, FAlpha}}, FDepth[1]);
    Attach(FFbo[3], {{0, FComposite}}, 0);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    FOpaqueBuffers.assign(AEmissiveOutput + 1, GL_NONE);
    FOpaqueBuffers.front() = GL_COLOR_ATTACHMENT0;
    FOpaqueBuffers.back() = GL_COLOR_ATTACHMENT0 + AEmissiveOutput;
    FEmissiveOutput = GLint(AEmissiveOutput);
    FCompositeProgram = Link(TDeferredCompositeMaterial::VertexProgram(), TDeferredCompositeMaterial::FragmentProgram());
    gl.glUniformBlockBinding(FCompositeProgram, gl.glGetUniformBlockIndex(FCompositeProgram, "CompositeShaderData"), 0);
    Pixels.resize(std::size_t(W) * H * 4);
  }
  ~TRawFrameTargets() {
    gl.glDeleteBuffers(1, &FBlockBuffer);
    for (GLuint T : {Map, FAlbedo, FTranslucent, FAlpha, FEmissive, FComposite}) gl.glDeleteTextures(1, &T);
    gl.glDeleteRenderbuffers(2, FDepth);
    gl.glDeleteFramebuffers(4, FFbo);
    gl.glDeleteProgram(FCompositeProgram);
  }
  TRawFrameTargets(const TRawFrameTargets&) = delete;
  TRawFrameTargets& operator=(const TRawFrameTargets&) = delete;

  // The depth map from the light, cleared.
  void BeginDepthMap() {
    const GLenum Draw = GL_COLOR_ATTACHMENT0;
    const GLfloat Black[4] = {0, 0, 0, 1}, One = 1;
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[0]);
    gl.glDrawBuffers(1, &Draw);
    gl.glViewport(0, 0, 1024, 1024);
    gl.glClearBufferfv(GL_COLOR, 0, Black);
    gl.glClearBufferfv(GL_DEPTH, 0, &One);
  }
  // The opaque stage's G-buffer, cleared.
  void BeginOpaque() {
    const GLfloat Black[4] = {0, 0, 0, 1}, Zero[4] = {0, 0, 0, 0}, One = 1;
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[1]);
    gl.glDrawBuffers(GLsizei(FOpaqueBuffers.size()), FOpaqueBuffers.data());
    gl.glViewport(0, 0, W, H);
    gl.glClearBufferfv(GL_COLOR, 0, Black);
    gl.glClearBufferfv(GL_COLOR, FEmissiveOutput, Zero);
    gl.glClearBufferfv(GL_DEPTH, 0, &One);
  }
  // The translucent stage's clears (nothing translucent to draw), the composition into the
  // picture and its read-back into Pixels.
  void Compose() {
    const GLenum Draw[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    const GLfloat Zero[4] = {0, 0, 0, 0};
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[2]);
    gl.glDrawBuffers(2, Draw);
    gl.glClearBufferfv(GL_COLOR, 0, Zero);
    gl.glClearBufferfv(GL_COLOR, 1, Zero);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, FFbo[3]);
    gl.glDrawBuffers(1, Draw);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_FALSE);
    gl.glDisable(GL_CULL_FACE);
    gl.glUseProgram(FCompositeProgram);
    const char* const Samplers[] = {"_AlbedoTexture", "_TranslucentAlbedoTexture", "_AlphaTexture", "_EmissiveTexture"};
    const GLuint Textures[] = {FAlbedo, FTranslucent, FAlpha, FEmissive};
    for (int I = 0; I < 4; ++I) {
      gl.glActiveTexture(GL_TEXTURE1 + I);
      gl.glBindTexture(GL_TEXTURE_2D, Textures[I]);
      gl.glUniform1i(gl.glGetUniformLocation(FCompositeProgram, Samplers[I]), 1 + I);
    }
    gl.glBindBuffer(GL_UNIFORM_BUFFER, FBlockBuffer);
    gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(FBlock.size()), FBlock.data());
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, FBlockBuffer);
    static const TMatrix3D Ortho = TMatrix3D::CreateOrthoOffCenterRH(0, 0, W, H, -1, 1);
    static const float Quad[] = {0, 0, 0, W, 0, 0, 0, H, 0, W, H, 0}, QuadUV[] = {0, 1, 1, 1, 0, 0, 1, 0};
    static const std::uint16_t QuadIndices[] = {0, 1, 2, 3};
    gl.glUniformMatrix4fv(gl.glGetUniformLocation(FCompositeProgram, "_ModelViewProjMatrix"), 1, GL_FALSE,
                          Floats(Ortho));
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, Quad);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 8, QuadUV);
    gl.glEnableVertexAttribArray(6);
    gl.glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, QuadIndices);
    gl.glDisableVertexAttribArray(6);
    gl.glDisableVertexAttribArray(0);
    gl.glActiveTexture(GL_TEXTURE0);
    // The picture read back, as the viewport copies it into its bitmap.
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER, 0);
    gl.glUseProgram(0);
  }

  GLuint Map = 0;
  std::vector<std::uint8_t> Pixels;  // bottom row first

private:
  GLuint FBlockBuffer = 0, FDepth[2] = {}, FFbo[4] = {};
  GLuint FAlbedo = 0, FTranslucent = 0, FAlpha = 0, FEmissive = 0, FComposite = 0, FCompositeProgram = 0;
  std::vector<GLenum> FOpaqueBuffers;
  GLint FEmissiveOutput = 1;
  std::vector<std::uint8_t> FBlock = std::vector<std::uint8_t>(sizeof(TCompositeShaderData));
};

// The depth map and the opaque stage with the small programs above.
class TRawShadowFrame {
public:
  explicit TRawShadowFrame(const TScene& AScene)
      : FMatrices(AScene.Matrices), FModels(AScene.Models), FColours(AScene.Colours) {
    FDepthProgram = Link(DepthVS, DepthPS);
    FShadeProgram = Link(ShadeVS, ShadePS);
  }
  ~TRawShadowFrame() {
    for (GLuint P : {FDepthProgram, FShadeProgram}) gl.glDeleteProgram(P);
  }
  TRawShadowFrame(const TRawShadowFrame&) = delete;
  TRawShadowFrame& operator=(const TRawShadowFrame&) = delete;

  void Frame() {
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_CULL_FACE);
    FCube.Bind({{0, 3, 0}, {2, 3, 3}});
    // The depth map from the light.
    FTargets.BeginDepthMap();
    gl.glUseProgram(FDepthProgram);
    for (const TMatrix3D& M : FModels) {
      gl.glUniformMatrix4fv(gl.glGetUniformLocation(FDepthProgram, "u_MVP"), 1, GL_FALSE,
                            Floats(M * FMatrices.Light));
      gl.glDrawElements(GL_TRIANGLES, FCube.Count, GL_UNSIGNED_SHORT, nullptr);
    }
    // The opaque stage: the scene into the G-buffer, lit and shadowed through the map.
    FTargets.BeginOpaque();
    gl.glUseProgram(FShadeProgram);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, FTargets.Map);
    gl.glUniform1i(gl.glGetUniformLocation(FShadeProgram, "u_Map"), 1);
    gl.glUniform3f(gl.glGetUniformLocation(FShadeProgram, "u_Eye"), FMatrices.Eye.X, FMatrices.Eye.Y, FMatrices.Eye.Z);
    gl.glUniform3f(gl.glGetUniformLocation(FShadeProgram, "u_LightDir"), FMatrices.LightDirection.X,
                   FMatrices.LightDirection.Y, FMatrices.LightDirection.Z);
    // The light's and the materials' defaults: no ambient light, no specular colour.
    gl.glUniform3f(gl.glGetUniformLocation(FShadeProgram, "u_Ambient"), 0, 0, 0);
    gl.glUniform3f(gl.glGetUniformLocation(FShadeProgram, "u_Specular"), 0, 0, 0);
    for (std::size_t I = 0; I < FModels.size(); ++I) {
      gl.glUniformMatrix4fv(gl.glGetUniformLocation(FShadeProgram, "u_MVP"), 1, GL_FALSE,
                            Floats(FModels[I] * FMatrices.ViewProjection));
      gl.glUniformMatrix4fv(gl.glGetUniformLocation(FShadeProgram, "u_Model"), 1, GL_FALSE, Floats(FModels[I]));
      gl.glUniformMatrix4fv(gl.glGetUniformLocation(FShadeProgram, "u_Light"), 1, GL_FALSE,
                            Floats(FMatrices.LightTexture));
      gl.glUniform3f(gl.glGetUniformLocation(FShadeProgram, "u_Color"), FColours[I].X, FColours[I].Y, FColours[I].Z);
      gl.glDrawElements(GL_TRIANGLES, FCube.Count, GL_UNSIGNED_SHORT, nullptr);
    }
    TRawCube::Unbind({2, 0});
    FTargets.Compose();
  }
  const std::vector<std::uint8_t>& Pixels() const { return FTargets.Pixels; }

private:
  TRawCube FCube{false, false};
  TRawFrameTargets FTargets{1};
  GLuint FDepthProgram = 0, FShadeProgram = 0;
  const TShadowFrameMatrices& FMatrices;
  const std::vector<TMatrix3D>& FModels;
  const std::vector<TPoint3D>& FColours;
};

// The depth map and the opaque stage with the very programs our frame drew with: the shadow
// pass's depth program, and each material's generated program with its "ShaderData" block as
// the material last filled it, sent once per material and frame; each object's model matrix is
// the constant value of the per-instance attributes, as our draw of one instance sends it.
class TRawSameProgramsFrame {
public:
  explicit TRawSameProgramsFrame(const TScene& AScene)
      : FMatrices(AScene.Matrices), FPrograms(AScene.Programs), FModels(AScene.Models), FMaterialOf(AScene.MaterialOf) {
    FBlocks.resize(FPrograms.Materials.size());
    gl.glGenBuffers(GLsizei(FBlocks.size()), FBlocks.data());
    for (std::size_t I = 0; I < FBlocks.size(); ++I) {
      gl.glBindBuffer(GL_UNIFORM_BUFFER, FBlocks[I]);
      gl.glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(FPrograms.Materials[I].Block.size()), nullptr, GL_DYNAMIC_DRAW);
    }
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // Sampled as our pass's map is: outside it reads as the far depth.
    const GLfloat Far[4] = {1, 1, 1, 1};
    gl.glBindTexture(GL_TEXTURE_2D, FTargets.Map);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    gl.glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, Far);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
  }
  ~TRawSameProgramsFrame() { gl.glDeleteBuffers(GLsizei(FBlocks.size()), FBlocks.data()); }
  TRawSameProgramsFrame(const TRawSameProgramsFrame&) = delete;
  TRawSameProgramsFrame& operator=(const TRawSameProgramsFrame&) = delete;

  void Frame() {
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    // Back faces culled, as our frame draws (its front faces wind clockwise).
    gl.glFrontFace(GL_CW);
    gl.glCullFace(GL_BACK);
    gl.glEnable(GL_CULL_FACE);
    // Our locations: position, normal, texture coordinate, binormal, tangent.
    FCube.Bind({{0, 3, 0}, {1, 3, 3}, {6, 2, 6}, {10, 3, 8}, {11, 3, 11}});
    // The depth map from the light.
    FTargets.BeginDepthMap();
    gl.glUseProgram(FPrograms.Depth);
    gl.glUniform4fv(FPrograms.DepthReachAt, 1, &FPrograms.DepthReach.X);
    for (const TMatrix3D& M : FModels) {
      gl.glUniformMatrix4fv(FPrograms.DepthMatrixAt, 1, GL_FALSE, Floats(M * FMatrices.Light));
      gl.glDrawElements(GL_TRIANGLES, FCube.Count, GL_UNSIGNED_SHORT, nullptr);
    }
    // The opaque stage: each material's block filled once, its program reading the map.
    FTargets.BeginOpaque();
    for (std::size_t I = 0; I < FBlocks.size(); ++I) {
      const std::vector<std::uint8_t>& Block = FPrograms.Materials[I].Block;
      gl.glBindBuffer(GL_UNIFORM_BUFFER, FBlocks[I]);
      gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(Block.size()), Block.data());
    }
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    std::size_t Current = FBlocks.size();
    for (std::size_t I = 0; I < FModels.size(); ++I) {
      if (FMaterialOf[I] != Current) {
        Current = FMaterialOf[I];
        const TShadowFramePrograms::TMaterialProgram& P = FPrograms.Materials[Current];
        gl.glUseProgram(P.Program);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, FBlocks[Current]);
        gl.glActiveTexture(GLenum(GL_TEXTURE0 + P.MapUnit));
        gl.glBindTexture(GL_TEXTURE_2D, FTargets.Map);
        gl.glUniform1i(P.MapAt, P.MapUnit);
      }
      const GLfloat* Columns = Floats(FModels[I]);
      for (GLuint C = 0; C < 4; ++C) gl.glVertexAttrib4fv(12 + C, Columns + 4 * C);
      gl.glDrawElements(GL_TRIANGLES, FCube.Count, GL_UNSIGNED_SHORT, nullptr);
    }
    TRawCube::Unbind({11, 10, 6, 1, 0});
    FTargets.Compose();
  }
  const std::vector<std::uint8_t>& Pixels() const { return FTargets.Pixels; }

private:
  TRawCube FCube{true, true};
  // Our frame writes the emissive target from its program's fifth output.
  TRawFrameTargets FTargets{4};
  std::vector<GLuint> FBlocks;
  const TShadowFrameMatrices& FMatrices;
  const TShadowFramePrograms& FPrograms;
  const std::vector<TMatrix3D>& FModels;
  const std::vector<std::size_t>& FMaterialOf;
};

// The share of pixels of a raw frame's read-back (bottom row first) that differ from our frame's
// picture (top row first) by more than 30 in the sum of their channels.
double DifferingShare(const std::vector<std::uint8_t>& ARaw, const std::vector<std::uint8_t>& AOurs) {
  std::size_t Differ = 0;
  for (int Y = 0; Y < H; ++Y) {
    const std::uint8_t* R = ARaw.data() + std::size_t(H - 1 - Y) * W * 4;
    const std::uint8_t* O = AOurs.data() + std::size_t(Y) * W * 4;
    for (int X = 0; X < W * 4; X += 4) {
      int Sum = 0;
      for (int C = 0; C < 4; ++C) Sum += std::abs(int(R[X + C]) - int(O[X + C]));
      if (Sum > 30) ++Differ;
    }
  }
  return double(Differ) / (double(W) * H);
}

template <class TFrame>
void RawShadowMapFrames(benchmark::State& AState, const TScene& AScene) {
  if (!AScene.Matrices.Valid) {
    AState.SkipWithError("our shadow frame has not run: no matrices to draw with");
    return;
  }
  TFrame F(AScene);
  F.Frame();
  // A frame that does less than ours shows in its picture.
  if (!AScene.Picture.empty()) {
    const double Share = DifferingShare(F.Pixels(), AScene.Picture);
    AState.counters["differing"] = Share;
    if (Share > 0.01) {
      AState.SkipWithError(("the picture differs from ours in " + std::to_string(100 * Share) + " % of its pixels").c_str());
      return;
    }
  }
  for (auto _ : AState) F.Frame();
  benchmark::DoNotOptimize(F.Pixels().data());
}
void Raw_Frame_ShadowMap(benchmark::State& AState) { RawShadowMapFrames<TRawShadowFrame>(AState, *GScene); }
void Raw_Frame_ShadowMapCrowd(benchmark::State& AState) { RawShadowMapFrames<TRawShadowFrame>(AState, *GCrowd); }
// The programs our frame draws with live as long as its shadow pass: the pass is made again and
// our frame drawn right before the peer (twice, as its own benchmark warms up before it measures),
// and the pass is freed after it.
void RawSameProgramsFrames(benchmark::State& AState, TScene* AScene) {
  TVexarisRenderPassSMStoreDepth* Pass = nullptr;
  AroundPass(
      [&Pass, AScene] { return Pass = ShadowPassReadByAll(AScene); },
      [&] {
        Frame(AScene);
        Frame(AScene);
        CaptureShadowFrame(*AScene, *Pass);
        if (AScene->Programs.Valid) RawShadowMapFrames<TRawSameProgramsFrame>(AState, *AScene);
        else AState.SkipWithError("the programs of our shadow frame were not found");
        AScene->Programs = TShadowFramePrograms{};
      },
      AScene);
  for (auto* M : AScene->Materials) M->SetShadows(false);
}
void RawSamePrograms_Frame_ShadowMap(benchmark::State& AState) { RawSameProgramsFrames(AState, GScene); }
void RawSamePrograms_Frame_ShadowMapCrowd(benchmark::State& AState) { RawSameProgramsFrames(AState, GCrowd); }

BENCHMARK(Vexaris_Frame)->Name("Frame/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_Reflection)->Name("FrameReflection/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_Refraction)->Name("FrameRefraction/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_Environment)->Name("FrameEnvironment/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_CustomDepth)->Name("FrameCustomDepth/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_VarianceShadowMap)->Name("FrameVarianceShadowMap/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_GlobalIllumination)->Name("FrameGlobalIllumination/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_ShadowMapUnread)->Name("FrameShadowMapUnread/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_ShadowMap)->Name("FrameShadowMap/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_Frame_ShadowMap)->Name("FrameShadowMap/raw")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawSamePrograms_Frame_ShadowMap)->Name("FrameShadowMap/raw-same-programs")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_Crowd)->Name("Frame1000/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_ShadowMapUnreadCrowd)->Name("FrameShadowMapUnread1000/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Vexaris_Frame_ShadowMapCrowd)->Name("FrameShadowMap1000/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Raw_Frame_ShadowMapCrowd)->Name("FrameShadowMap1000/raw")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawSamePrograms_Frame_ShadowMapCrowd)->Name("FrameShadowMap1000/raw-same-programs")->UseRealTime()->Unit(benchmark::kMillisecond);

// Each pass's share of a frame: its frame's median less the plain frame's.
void PrintPassShares(const Vexaris::Bench::TPairReporter& AReporter) {
  const double Base = AReporter.Seconds("Frame/ours");
  if (Base <= 0) return;
  for (const char* Pass : {"Reflection", "Refraction", "Environment", "CustomDepth", "VarianceShadowMap",
                           "GlobalIllumination", "ShadowMapUnread", "ShadowMap"}) {
    const double T = AReporter.Seconds(std::string("Frame") + Pass + "/ours");
    if (T > 0) std::printf("%s: %.2f ms per frame\n", Pass, 1000 * (T - Base));
  }
}

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  int Result = 0;
  {
    TApplication App;
    App.SetHeadless(true);
    App.Initialize();
    GScene = BuildScene(App, 1);
    GCrowd = BuildScene(App, CrowdCubes);
    GScene->Form->PaintForm();
    if (!TVexarisContext::Valid()) {
      std::fprintf(stderr, "no OpenGL context\n");
      Result = 1;
    } else {
      Vexaris::Bench::TPairReporter Reporter;
      Vexaris::Bench::Run(argc, argv, Reporter);
      PrintPassShares(Reporter);
    }
    delete GScene;
    delete GCrowd;
    GScene = GCrowd = nullptr;
  }
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return Result;
}
