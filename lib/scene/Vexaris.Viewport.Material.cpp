/*
 * Gives a mesh without a material source a plain lit surface, and lends it for the length of one
 * draw. The viewport makes one source on first use and keeps it; WithFallbackMaterial puts that
 * source on the mesh, runs the draw and takes it off again. The material made by the source reads
 * matrices and lights from the context when it is applied and hands them to a pair of GLSL
 * programs, so the context must hold the current ones by then.
 */
#include "scene/Vexaris.Viewport.Material.h"

#include <cstdio>

#include "context/Vexaris.Context.h"
#include "gfx/ShaderManager.h"
#include "rtl/TryFinally.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Viewport.h"

namespace Vexaris {

namespace {

// Position and normal leave in world space, the space the light direction is used in. The uniforms
// here carry a leading underscore that the names registered in DoInitialize and set in DoApply
// lack; a change to one has to be made in the others.
const char* const VertexProgram =
    "#version 430\r\n"
    "in vec3 a_Position;\r\n"
    "in vec3 a_Normal;\r\n"
    "uniform mat4 _MVPMatrix;\r\n"
    "uniform mat4 _ModelMatrix;\r\n"
    "out vec3 v_Normal;\r\n"
    "out vec4 v_WorldPos;\r\n"
    "void main() {\r\n"
    "  v_WorldPos = _ModelMatrix * vec4(a_Position, 1.0);\r\n"
    "  v_Normal = normalize(mat3(_ModelMatrix) * a_Normal);\r\n"
    "  gl_Position = _MVPMatrix * vec4(a_Position, 1.0);\r\n"
    "}\r\n";

// Ambient plus the diffuse share of one directional light; the other G-buffer targets get what
// an opaque default-material fragment writes there.
const char* const FragmentProgram =
    "#version 430\r\n"
    "in vec3 v_Normal;\r\n"
    "in vec4 v_WorldPos;\r\n"
    "uniform vec4 _LightDir;\r\n"
    "uniform vec4 _LightColor;\r\n"
    "uniform vec4 _Diffuse;\r\n"
    "uniform vec4 _Ambient;\r\n"
    "layout(location = 0) out vec4 o_Albedo;\r\n"
    "layout(location = 1) out float o_Alpha;\r\n"
    "layout(location = 2) out vec4 o_Position;\r\n"
    "layout(location = 3) out vec3 o_Normals;\r\n"
    "layout(location = 4) out vec3 o_Emissive;\r\n"
    "void main() {\r\n"
    "  vec3 n = normalize(v_Normal);\r\n"
    "  if (!gl_FrontFacing) n = -n;\r\n"
    "  float d = max(dot(n, -normalize(_LightDir.xyz)), 0.0) * _LightDir.w;\r\n"
    "  vec3 c = _Ambient.rgb + _Diffuse.rgb * _LightColor.rgb * d;\r\n"
    "  o_Albedo = vec4(clamp(c, 0.0, 1.0), 1.0);\r\n"
    "  o_Alpha = 1.0;\r\n"
    "  o_Position = vec4(v_WorldPos.xyz, gl_FragCoord.z);\r\n"
    "  o_Normals = n;\r\n"
    "  o_Emissive = vec3(0.0);\r\n"
    "}\r\n";

// Each instance registers its own two shaders and takes them back in its destructor, so no pair is
// shared between materials.
class TFallbackMaterial : public TCustomMaterial {
public:
  ~TFallbackMaterial() override {
    // The context frees the programs linked from the stages.
    TShaderManager::UnregisterShader(FVertexShader);
    TShaderManager::UnregisterShader(FPixelShader);
  }

protected:
  void DoInitialize() override {
    using K = TContextShaderVariableKind;
    // The program places each vertex by the context's model-view-projection matrix alone.
    SetKeepsVerticesInPlace(true);
    // The largest 64-bit number has 20 digits, so 32 characters hold it with its terminator.
    char Id[32];
    std::snprintf(Id, sizeof Id, "%llu", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this)));
    // The address in the name keeps two living materials from registering under the same one. A
    // matrix takes four slots, so ModelMatrix starts at 4, behind MVPMatrix in 0 to 3.
    FVertexShader = TShaderManager::RegisterShaderFromData(
        std::string("ViewportLit-") + Id + ".fvs", TContextShaderKind::VertexShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(VertexProgram),
                              {TContextShaderVariable("MVPMatrix", K::Matrix, 0, 4),
                               TContextShaderVariable("ModelMatrix", K::Matrix, 4, 4)})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        std::string("ViewportLit-") + Id + ".fps", TContextShaderKind::PixelShader, "",
        {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(FragmentProgram),
                              {TContextShaderVariable("LightDir", K::Vector, 0, 1),
                               TContextShaderVariable("LightColor", K::Vector, 1, 1),
                               TContextShaderVariable("Diffuse", K::Vector, 2, 1),
                               TContextShaderVariable("Ambient", K::Vector, 3, 1)})});
  }

  void DoApply(TContext3D* AContext) override {
    TCustomMaterial::DoApply(AContext);
    auto* C = dynamic_cast<TVexarisContext*>(AContext);
    if (!C) return;
    C->SetShaderVariable("MVPMatrix", C->CurrentModelViewProjectionMatrix(), true);
    C->SetShaderVariable("ModelMatrix", C->CurrentMatrix(), true);
    // The first enabled light; without one the surface shows its ambient share only.
    TVector3D Dir = TVector3D::Create(0, 0, 1, 0);
    // Without an enabled light, W of the direction stays 0. The fragment program multiplies the
    // diffuse share by it, so that share vanishes; the Z of 1 keeps its normalize away from a zero
    // vector.
    TAlphaColorF Color = TAlphaColorF::Create(0, 0, 0, 1);
    for (const TLightDescription& L : C->Lights()) {
      if (!L.Enabled) continue;
      // W of 1 switches the diffuse share on.
      Dir = TVector3D::Create(L.Direction, 1);
      Color = TAlphaColorF::Create(L.Color);
      break;
    }
    C->SetShaderVariable("LightDir", std::vector<TVector3D>{Dir});
    C->SetShaderVariable("LightColor", std::vector<TVector3D>{TVector3D::Create(Color.R, Color.G, Color.B, 1)});
    // With the ambient 0.2 below, a white light met head-on gives 0.2 + 0.7 * 1 = 0.9, and a
    // surface edge-on to the light keeps 0.2.
    C->SetShaderVariable("Diffuse", std::vector<TVector3D>{TVector3D::Create(0.7f, 0.7f, 0.7f, 1)});
    C->SetShaderVariable("Ambient", std::vector<TVector3D>{TVector3D::Create(0.2f, 0.2f, 0.2f, 1)});
  }
};

class TFallbackMaterialSource : public TMaterialSource {
public:
  using TMaterialSource::TMaterialSource;

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TFallbackMaterial>(); }
};

}  // namespace

TMaterialSource* CreateFallbackMaterialSource(TComponent* AOwner) { return new TFallbackMaterialSource(AOwner); }

void WithFallbackMaterial(TControl3D* AEntry, TMaterialSource* AFallback, const std::function<void()>& ADraw) {
  auto* Mesh = dynamic_cast<TVexarisMesh*>(AEntry);
  // Other controls, a null fallback and meshes with a source of their own draw as they are.
  if (!Mesh || !AFallback || Mesh->MaterialSource()) {
    ADraw();
    return;
  }
  // Lent for this draw only: the mesh keeps no reference to the viewport's source.
  Mesh->SetMaterialSource(AFallback);
  // The cleanup goes through TryFinally so that a draw that throws does not leave the source on
  // the mesh. It works on a plain pointer: ADraw must not free the mesh.
  TryFinally(ADraw, [Mesh] { Mesh->SetMaterialSource(nullptr); });
}

TMaterialSource* TVexarisViewport::DefaultMaterialSource() {
  if (!FDefaultMaterialSource) {
    FDefaultMaterialSource = CreateFallbackMaterialSource(this);
    FDefaultMaterialSource->SetSubComponent(true);
    FDefaultMaterialSource->FreeNotification(this);
  }
  // The viewport owns the source. If the source is freed earlier, Notification clears the pointer
  // and the next call makes a new one.
  return FDefaultMaterialSource;
}

}  // namespace Vexaris
