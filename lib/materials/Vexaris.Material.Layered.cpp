/*
 * Keeps a list of layer materials on a source component and gives the render context a base
 * material through which to reach them. The source owns the collection, and each item refers to a
 * material source it does not own, cleared through Notification when that source is freed. The
 * material registers its two shaders on construction, and on apply it sets the matrices and then
 * names itself the context's current layered material. It holds no copy of the layers: count and
 * items are read from the source at each call.
 */
#include "materials/Vexaris.Material.Layered.h"

#include "gfx/ShaderManager.h"
#include "materials/Vexaris.Material.h"
#include "rtl/Format.h"
#include "rtl/Value.h"

namespace Vexaris {

namespace {
// Program names carry a number of their own: addresses are reused after a material is freed.
std::atomic<long long> GLayeredProgramCounter{0};

// GLSL wants the version directive ahead of any other statement, so both program texts start with
// this.
constexpr const char* Header = "#version 430\r\n\r\n\r\n";
}  // namespace

// ---- items -------------------------------------------------------------------------------------

void TVexarisLayeredMaterialItem::Assign(const TPersistent* ASource) {
  if (const auto* S = dynamic_cast<const TVexarisLayeredMaterialItem*>(ASource)) {
    FDisplayName = S->FDisplayName;
    // Linked as a material set here is, so this item's source forgets it when it is freed.
    SetMaterial(S->FMaterial);
    return;
  }
  // Any other source type, null included, is left to the base class.
  TCollectionItem::Assign(ASource);
}

// The reference is stored before the early return, so null clears it. The free notification needs
// a collection whose owner is a component; without one the pointer is kept but nothing is asked to
// report its release.
void TVexarisLayeredMaterialItem::SetMaterial(TMaterialSource* AValue) {
  FMaterial = AValue;
  if (!AValue || !Collection()) return;
  if (auto* Owner = dynamic_cast<TComponent*>(Collection()->Owner())) Owner->FreeNotification(AValue);
}

void TVexarisLayeredMaterialItem::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FMaterial) FMaterial = nullptr;
}

TVexarisLayeredMaterialCollection::TVexarisLayeredMaterialCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisLayeredMaterialItem>()) {}

void TVexarisLayeredMaterialCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  // The loop does not stop at a match, since several layers may share one material and each must
  // drop it.
  for (int I = 0; I < Count(); ++I) Items(I)->Notification(AComponent, AOperation);
}

// ---- material ----------------------------------------------------------------------------------

TVexarisLayeredMaterial::TVexarisLayeredMaterial(TVexarisLayeredMaterialSource* ASource) : FSource(ASource) {
  PrepareShaders();
}

TVexarisLayeredMaterial::~TVexarisLayeredMaterial() {
  // The stages go with the material; the context frees the programs linked from them.
  TShaderManager::UnregisterShader(FVertexShader);
  TShaderManager::UnregisterShader(FPixelShader);
}

std::string TVexarisLayeredMaterial::DoGetMaterialProperty(TProperty AProperty) const {
  // Any other property yields an empty name.
  return AProperty == TProperty::ModelViewProjection ? "MVPMatrix" : std::string();
}

// Each matrix arrives as four vec4 rows, and each output component is the dot product of one row
// with the position. With row 0 = (1, 0, 0, 5) and a vertex at x = 2, x becomes 2 + 5 = 7.
std::string TVexarisLayeredMaterial::VertexProgramText() {
  return std::string(Header) +
         "uniform vec4 _MVPMatrix[4];\r\n"
         "uniform vec4 _ModelMatrix[4];\r\n"
         "in vec3 a_Position;\r\n"
         "out vec4 v_WorldProjViewVertPos;\r\n"
         "out vec4 v_WorldVertPos;\r\n"
         "\r\n"
         "void main()\r\n"
         "{\r\n"
         "  vec4 p = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);\r\n"
         "  vec4 clip = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), "
         "dot(_MVPMatrix[3], p));\r\n"
         "  gl_Position = clip;\r\n"
         "  v_WorldProjViewVertPos = clip;\r\n"
         "  v_WorldVertPos = vec4(dot(_ModelMatrix[0], p), dot(_ModelMatrix[1], p), dot(_ModelMatrix[2], p), "
         "dot(_ModelMatrix[3], p));\r\n"
         "}\r\n";
}

// Colour, alpha, normal and emissive are written as zero. The position output holds the world
// position divided by its w, with the window depth in its fourth component.
std::string TVexarisLayeredMaterial::FragmentProgramText() {
  return std::string(Header) +
         "in vec4 v_WorldProjViewVertPos;\r\n"
         "in vec4 v_WorldVertPos;\r\n"
         "layout(location = 0) out vec4 o_Albedo;\r\n"
         "layout(location = 1) out float o_Alpha;\r\n"
         "layout(location = 2) out vec4 o_Position;\r\n"
         "layout(location = 3) out vec3 o_Normals;\r\n"
         "layout(location = 4) out vec3 o_Emissive;\r\n"
         "\r\n"
         "void main()\r\n"
         "{\r\n"
         "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
         "  o_Alpha = 0.0;\r\n"
         "  o_Position = vec4(v_WorldVertPos.xyz / v_WorldVertPos.w, gl_FragCoord.z);\r\n"
         "  o_Normals = vec3(0.0, 0.0, 0.0);\r\n"
         "  o_Emissive = vec3(0.0, 0.0, 0.0);\r\n"
         "}\r\n";
}

void TVexarisLayeredMaterial::PrepareShaders() {
  // The increment comes first, so the first material gets "Layered-1.fvs" and "Layered-1.fps". The
  // counter is atomic, so materials built on different threads still get different numbers.
  const long long Id = ++GLayeredProgramCounter;
  FVertexShader = TShaderManager::RegisterShaderFromData(
      Format("Layered-%d.fvs", {Id}), TContextShaderKind::VertexShader, "",
      {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(VertexProgramText()),
                            {TContextShaderVariable("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4),
                             TContextShaderVariable("ModelMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
  FPixelShader = TShaderManager::RegisterShaderFromData(
      Format("Layered-%d.fps", {Id}), TContextShaderKind::PixelShader, "",
      {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(FragmentProgramText()), {})});
}

int TVexarisLayeredMaterial::GetMaterialsCount() const {
  return FSource && FSource->Materials() ? FSource->Materials()->Count() : 0;
}

TMaterialSource* TVexarisLayeredMaterial::GetMaterialItem(TContext3D*, int AIndex) const {
  // With two layers, 0 and 1 pass while -1 and 2 give null. A valid index can also give null, when
  // that layer has no material, so callers must check the result.
  if (AIndex < 0 || AIndex >= GetMaterialsCount()) return nullptr;
  return FSource->Materials()->Items(AIndex)->Material();
}

void TVexarisLayeredMaterial::DoApply(TContext3D* AContext) {
  auto* Context = dynamic_cast<TVexarisContext*>(AContext);
  if (!Context) RaiseInvalidCast();
  // Stages are compiled on first use by the platform.
  for (TContextShader* S : {FVertexShader, FPixelShader})
    if (S && S->Handle() == 0) TContextManager::InitializeShader(S);
  TCustomMaterial::DoApply(AContext);
  // Filled here as well, since not every draw path asks for the material's matrix names.
  Context->SetShaderVariable("MVPMatrix", Context->CurrentModelViewProjectionMatrix(), false);
  Context->SetShaderVariable("ModelMatrix", Context->CurrentMatrix(), false);
  // Recorded after the shaders and matrices are set.
  Context->SetCurrentLayeredMaterial(this);
}

// ---- source ------------------------------------------------------------------------------------

TVexarisLayeredMaterialSource::TVexarisLayeredMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(std::make_unique<TVexarisLayeredMaterialCollection>(this)) {
  // The collection was created with this component as owner, which is how an item's SetMaterial
  // finds whom to ask for the free notification.
  RegisterMaterialClasses();
}

TVexarisLayeredMaterialSource::~TVexarisLayeredMaterialSource() = default;

TVexarisLayeredMaterialItem* TVexarisLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                    TMaterialSource* AMaterial) {
  // The cast holds because the collection is constructed with this item class. The item already
  // belongs to the collection when SetMaterial runs, so the material gets linked.
  auto* Item = static_cast<TVexarisLayeredMaterialItem*>(FMaterials->Add());
  Item->SetDisplayName(AName);
  Item->SetMaterial(AMaterial);
  return Item;
}

std::unique_ptr<TMaterial> TVexarisLayeredMaterialSource::CreateMaterial() {
  // The material keeps a plain pointer back to this source, so layers added later show up without
  // creating it again.
  return std::make_unique<TVexarisLayeredMaterial>(this);
}

void TVexarisLayeredMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
  TMaterialSource::Notification(AComponent, AOperation);
  if (FMaterials) FMaterials->Notification(AComponent, AOperation);
}

}  // namespace Vexaris
