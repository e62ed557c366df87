/*
 * Keeps a pool of named bitmaps, a map of pass inputs and a material that is made on first use,
 * and carries changes from the first two to the third. A switch goes to the material first;
 * RefreshDefaultBitmaps then recomputes which textures are allowed, declares or removes the
 * standard entries, orders them and copies the pool into the material. Three flags steer this:
 * FMaterialMade holds the copy back until there is a material, FBitmapsRead keeps a pool that came
 * from a form, and FDestroying stops the accessors from reaching for the material during teardown.
 */
#include "materials/Vexaris.Material.Default.h"

#include <algorithm>
#include <cstring>
#include <typeindex>
#include <utility>
#include <vector>

#include "materials/Vexaris.Material.Blinn.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.VertexColor.h"
#include "materials/Vexaris.Material.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "ui/FormStreaming.h"
#include "ui/Messaging.h"

// The default material source: the properties that re-declare pool entries, images, pass inputs,
// user code, behaviours and the bitmap pool.

namespace Vexaris {

namespace {

// Registration and unregistration both use this name, so the two calls refer to the same class
// entry.
constexpr const char* SourceClassName = "Vexaris.Material.Default.TVexarisDefaultMaterialSource";

// Null until a hook is installed; FindModel then answers null.
TVexarisFindModelProc GFindModelProc = nullptr;

}  // namespace

// Replaces the hook for all sources at once, as it is a single global; passing null switches the
// model lookup off.
void SetVexarisFindModelProc(TVexarisFindModelProc AProc) { GFindModelProc = AProc; }

// The material is not requested here. The first DefaultMaterial call does that, so the pool exists
// but holds no standard entries until then.
TVexarisDefaultMaterialSource::TVexarisDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {
  RegisterMaterialClasses();
  ChargeFormRead(MaterialBytes);
  CreateBitmapPool();
  // The handler captures this, so the destructor has to unsubscribe with the id kept here.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, const TMessageBase&) { DoContextReset(); });
}

// Order matters: the flag goes up first so that later calls to Bitmaps, Behaviours or the pool
// update do not bring the material back, then both callbacks that capture this are cut before the
// pool is freed.
TVexarisDefaultMaterialSource::~TVexarisDefaultMaterialSource() {
  FDestroying = true;
  TMessageManager::DefaultManager().Unsubscribe(FContextResetOvrId);
  if (FBitmaps) FBitmaps->SetOnUpdate(nullptr);
  // The material's texture pool refers to the pool's textures: empty it before they go.
  if (FMaterialMade)
    if (auto* M = static_cast<TVexarisDefaultMaterial*>(Material()); M && M->Textures()) M->Textures()->Clear();
  // From here on Bitmaps and FindBitmapEntryByName return null, since FDestroying keeps them from
  // asking for a material.
  FBitmaps.reset();
  FInputs.clear();
  // A reader that compares versions sees that the inputs it looked up are gone.
  ++FInputsVersion;
}

std::unique_ptr<TMaterial> TVexarisDefaultMaterialSource::CreateMaterial() {
  return TVexarisDefaultMaterial::New(this);
}

// Returns the material and, on the first call, declares the standard bitmaps for it. Most other
// methods reach the material through here rather than through Material, so that the pool is filled
// before they use it.
TVexarisDefaultMaterial* TVexarisDefaultMaterialSource::DefaultMaterial() {
  auto* M = static_cast<TVexarisDefaultMaterial*>(Material());
  if (!FMaterialMade) {
    // Must be set before the refresh: RefreshDefaultBitmaps calls DefaultMaterial again, and with
    // the flag still down the two would recurse without end. DoBitmapPoolUpdate would also refuse
    // to copy.
    FMaterialMade = true;
    // During a load the refresh is left to Loaded, which knows by then whether the form brought
    // its own pool.
    if (!ComponentState().Contains(csLoading)) RefreshDefaultBitmaps();
  }
  return M;
}

// Finishes a form read. The exchange also clears FBitmapsRead, so a later load without a stored
// pool takes the other branch.
void TVexarisDefaultMaterialSource::Loaded() {
  TMaterialSource::Loaded();
  // A pool the text held is the one that was written, standard entries included.
  if (std::exchange(FBitmapsRead, false)) {
    // The stored entries are neither added to, removed nor reordered; only the allowed flags are
    // recomputed and the pool is copied to the material.
    DefaultMaterial()->UpdateAllowedTextures();
    DoBitmapPoolUpdate();
  } else {
    // No pool came with the form, so the standard entries are declared from the switches as they
    // now stand.
    RefreshDefaultBitmaps();
  }
}

// Pool access for streaming. Merely asking for the pool while reading marks it as read, even if
// the text then holds no entries, and Loaded decides by that mark.
TVexarisBitmapPool* TVexarisDefaultMaterialSource::StreamedBitmaps() {
  if (ComponentState().Contains(csReading)) FBitmapsRead = true;
  return Bitmaps();
}

// Only removals matter here. The behaviours are told only if a material was made, so a component
// being removed does not cause one to be created.
void TVexarisDefaultMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
  TMaterialSource::Notification(AComponent, AOperation);
  if (AOperation != opRemove || !AComponent) return;
  if (FMaterialMade)
    if (auto* B = static_cast<TVexarisDefaultMaterial*>(Material())->Behaviours()) B->Notification(AComponent, AOperation);
  // Every input that refers to the freed component, shadow maps at any index included.
  for (auto& Entry : FInputs)
    if (Entry.second == AComponent) {
      // The key stays in the map with a null value, which GetInput reports just like a missing
      // key. The version moves so that cached lookups are dropped.
      Entry.second = nullptr;
      ++FInputsVersion;
    }
}

// Answers false for the listed classes and true for the rest. A new source class gets true until
// it is added to the list, and should be added only if it handles nothing extra in Notification.
bool TVexarisDefaultMaterialSource::HearsOwner() const {
  // This library's sources add nothing to Notification: each is told directly of what it refers
  // to (SetInput, behaviour items) leaving its owner or being freed.
  static const std::type_index Linked[] = {
      typeid(TVexarisDefaultMaterialSource), typeid(TVexarisBlinnMaterialSource),
      typeid(TVexarisBumpMapMaterialSource), typeid(TVexarisLambertMaterialSource),
      typeid(TVexarisNormalMapMaterialSource), typeid(TVexarisPBRMaterialSource),
      typeid(TVexarisPOMMaterialSource),     typeid(TVexarisPhongMaterialSource),
      typeid(TVexarisVertexColorMaterialSource)};
  // On a polymorphic object typeid gives the exact run-time class, so a subclass of a listed class
  // does not match and still hears its owner.
  return std::find(std::begin(Linked), std::end(Linked), std::type_index(typeid(*this))) == std::end(Linked);
}

// Rebuilds the material's texture pool from the bitmaps after the context was reset; the declared
// entries themselves are left alone.
void TVexarisDefaultMaterialSource::DoContextReset() { DoBitmapPoolUpdate(); }

// ---- switches that re-declare the standard entries -----------------------------------------------

void TVexarisDefaultMaterialSource::SetUseTexture0(bool AValue) {
  DefaultMaterial()->SetUseTexture0(AValue);
  // Has to follow the switch: the refresh works out the allowed textures from the material's
  // present state. The setters below keep the same order.
  RefreshDefaultBitmaps();
}

void TVexarisDefaultMaterialSource::SetShadows(bool AValue) {
  DefaultMaterial()->SetShadows(AValue);
  RefreshDefaultBitmaps();
}

void TVexarisDefaultMaterialSource::SetShadowMethod(TVexarisShadowMethod AValue) {
  // The method is followed by a refresh just as the on/off switches are, so the shadow map entries
  // are declared or removed according to what the material then allows.
  DefaultMaterial()->SetShadowMethod(AValue);
  RefreshDefaultBitmaps();
}

void TVexarisDefaultMaterialSource::SetReflections(bool AValue) {
  DefaultMaterial()->SetReflections(AValue);
  RefreshDefaultBitmaps();
}

void TVexarisDefaultMaterialSource::SetRefractions(bool AValue) {
  DefaultMaterial()->SetRefractions(AValue);
  RefreshDefaultBitmaps();
}

void TVexarisDefaultMaterialSource::SetEnvironment(bool AValue) {
  DefaultMaterial()->SetEnvironment(AValue);
  RefreshDefaultBitmaps();
}

// ---- images --------------------------------------------------------------------------------------

TVexarisTextureBitmap* TVexarisDefaultMaterialSource::MapBitmap(const std::string& AName, const std::string& AMessage) {
  // A missing entry has two outcomes: null in the designer, where the property must stay readable,
  // and an exception with the caller's message at run time.
  if (TVexarisBitmapPoolEntry* E = FindBitmapEntryByName(AName)) return E->Bitmap();
  if (Designing()) return nullptr;
  throw Exception(AMessage);
}

void TVexarisDefaultMaterialSource::AssignMapBitmap(const std::string& AName, const std::string& AMessage,
                                                    const TBitmap* AValue) {
  // A non-null bitmap proves that the entry exists, so the second lookup needs no null test. A
  // missing entry has already thrown at run time.
  if (!MapBitmap(AName, AMessage)) return;
  FindBitmapEntryByName(AName)->SetBitmap(AValue);
}

TVexarisTextureBitmap* TVexarisDefaultMaterialSource::Texture() {
  return MapBitmap("Texture0", "Texture0 not activated in material");
}

// In the designer an image may be assigned before Texture0 is declared, so the standard entries
// are refreshed first. If the material still does not allow Texture0, Texture returns null and the
// image is ignored. At run time a missing entry throws.
void TVexarisDefaultMaterialSource::SetTexture(const TBitmap* AValue) {
  if (Designing() && AValue && !FindBitmapEntryByName("Texture0")) RefreshDefaultBitmaps();
  TVexarisTextureBitmap* B = Texture();
  if (!B) return;
  if (TVexarisBitmapPoolEntry* E = FindBitmapEntryByName("Texture0")) E->SetBitmap(AValue);
}

TVexarisTextureBitmap* TVexarisDefaultMaterialSource::NormalMap() {
  return MapBitmap("NormalMapTexture", "NormalMapTexture not activated in material");
}

void TVexarisDefaultMaterialSource::SetNormalMap(const TBitmap* AValue) {
  if (!NormalMap()) return;
  FindBitmapEntryByName("NormalMapTexture")->SetBitmap(AValue);
}

TVexarisTextureBitmap* TVexarisDefaultMaterialSource::DisplacementMap() {
  return MapBitmap("DisplacementMapTexture", "DisplacementMapTexture not activated in material");
}

void TVexarisDefaultMaterialSource::SetDisplacementMap(const TBitmap* AValue) {
  if (!DisplacementMap()) return;
  FindBitmapEntryByName("DisplacementMapTexture")->SetBitmap(AValue);
}

// The index is a position in the pool, not a fixed slot. With Texture0 and NormalMapTexture
// declared, 1 means the normal map; once Texture0 is switched off, the normal map is at 0. A
// source without a pool gives (0, 0).
TPointF TVexarisDefaultMaterialSource::GetTextureTiling(int AIndex) {
  TVexarisBitmapPool* Pool = Bitmaps();
  if (!Pool) return TPointF(0, 0);
  if (AIndex < 0 || AIndex >= Pool->Count()) {
    if (Designing()) return TPointF(0, 0);
    throw Exception("TVexarisDefaultMaterialSource.GetTextureTiling - invalid texture index");
  }
  return Pool->Entries(AIndex)->Tiling();
}

void TVexarisDefaultMaterialSource::SetTextureTiling(int AIndex, const TPointF& AValue) {
  TVexarisBitmapPool* Pool = Bitmaps();
  // Here a missing pool counts as an invalid index: ignored in the designer, an exception at run
  // time.
  if (!Pool || AIndex < 0 || AIndex >= Pool->Count()) {
    if (Designing()) return;
    throw Exception("TVexarisDefaultMaterialSource.SetTextureTiling - invalid texture index");
  }
  Pool->Entries(AIndex)->SetTiling(AValue);
  // The material holds its own copy of the entries, so a changed tiling has to be copied over
  // again.
  DoBitmapPoolUpdate();
}

// ---- pass inputs ---------------------------------------------------------------------------------

TComponent* TVexarisDefaultMaterialSource::GetInput(const std::string& AKey) const {
  // Uses find instead of the subscript operator, so that a lookup does not insert a key.
  const auto It = FInputs.find(AKey);
  return It == FInputs.end() ? nullptr : It->second;
}

// Stores null as a value instead of erasing the key, and moves the version even when the same
// component is set again. A component replaced here may still report its removal later;
// Notification then finds no input that refers to it.
void TVexarisDefaultMaterialSource::SetInput(const std::string& AKey, TComponent* AValue) {
  FInputs[AKey] = AValue;
  ++FInputsVersion;
  // Told when the controller is freed, so no input ever refers to a freed one.
  if (AValue) FreeNotification(AValue);
}

void TVexarisDefaultMaterialSource::SetDepthPass(TComponent* AValue) {
  SetInput("DepthTexture", AValue);
  // A form read sets the switches and the pool its text holds (UseDepthMap, UseTexturing,
  // Bitmaps) before it resolves the link: the link leaves them as they were stored.
  if (ComponentState().Contains(csReading)) return;
  // Outside a form read the link drives the switch: setting a component turns depth mapping on,
  // setting null turns it off, and the refresh adds or removes the DepthTexture entry to match.
  DefaultMaterial()->SetDepthMapping(AValue != nullptr);
  RefreshDefaultBitmaps();
}

TComponent* TVexarisDefaultMaterialSource::GetShadowMapPass(int AIndex) const {
  // Index 3 gives the key ShadowMapTexture3, the same name DeclareDefaultBitmaps gives to the
  // fourth shadow map entry.
  return GetInput(Format("ShadowMapTexture%d", {AIndex}));
}

void TVexarisDefaultMaterialSource::SetShadowMapPass(int AIndex, TComponent* AValue) {
  // Stores the link and nothing else: unlike SetDepthPass, this touches no switch and does not
  // refresh the pool.
  SetInput(Format("ShadowMapTexture%d", {AIndex}), AValue);
}

// ---- user code -----------------------------------------------------------------------------------

std::vector<std::string> TVexarisDefaultMaterialSource::VertexShader() {
  // The lines are kept in the function node of the shader tree, and the source holds no second
  // copy. The result is a copy, so editing it has no effect until it is passed to SetVertexShader.
  // Without a builder, section or node it is empty.
  TVexarisGLSLVertexShader* B = DefaultMaterial()->VertexShaderNode();
  if (!B || !B->Globals() || !B->Globals()->Functions()) return {};
  auto* N = static_cast<TVexarisVertexShaderFuncNode*>(
      B->Globals()->Functions()->FindNode(NodeClass<TVexarisVertexShaderFuncNode>(), std::string(), false));
  return N ? N->SourceCode() : std::vector<std::string>();
}

void TVexarisDefaultMaterialSource::SetVertexShader(const std::vector<std::string>& ALines) {
  TVexarisGLSLVertexShader* B = DefaultMaterial()->VertexShaderNode();
  if (!B || !B->Globals() || !B->Globals()->Functions()) return;
  if (auto* N = static_cast<TVexarisVertexShaderFuncNode*>(
          B->Globals()->Functions()->FindNode(NodeClass<TVexarisVertexShaderFuncNode>(), std::string(), false)))
    N->SourceCode() = ALines;
  // The tree alone does not tell the material that its text differs, so the change is reported
  // here.
  DefaultMaterial()->MaterialChanged();
}

std::vector<std::string> TVexarisDefaultMaterialSource::SurfaceShader() {
  TVexarisGLSLFragmentShader* B = DefaultMaterial()->FragmentShaderNode();
  if (!B || !B->Globals() || !B->Globals()->Functions()) return {};
  auto* N = static_cast<TVexarisSurfaceShaderFuncNode*>(
      B->Globals()->Functions()->FindNode(NodeClass<TVexarisSurfaceShaderFuncNode>(), std::string(), false));
  // A copy again; changes take effect through SetSurfaceShader.
  return N ? N->SourceCode() : std::vector<std::string>();
}

// Same path as SetVertexShader, but in the fragment shader's tree. Lines given while that tree or
// its function section is missing are dropped.
void TVexarisDefaultMaterialSource::SetSurfaceShader(const std::vector<std::string>& ALines) {
  TVexarisGLSLFragmentShader* B = DefaultMaterial()->FragmentShaderNode();
  if (!B || !B->Globals() || !B->Globals()->Functions()) return;
  if (auto* N = static_cast<TVexarisSurfaceShaderFuncNode*>(
          B->Globals()->Functions()->FindNode(NodeClass<TVexarisSurfaceShaderFuncNode>(), std::string(), false)))
    N->SourceCode() = ALines;
  DefaultMaterial()->MaterialChanged();
}

// ---- behaviours ----------------------------------------------------------------------------------

TVexarisMaterialBehaviourCollection* TVexarisDefaultMaterialSource::Behaviours() {
  // Callers must expect null during destruction, when DefaultMaterial must not be called any more.
  if (FDestroying) return nullptr;
  return DefaultMaterial()->Behaviours();
}

void TVexarisDefaultMaterialSource::SetBehaviours(const TVexarisMaterialBehaviourCollection* AValue) {
  if (FDestroying) return;
  DefaultMaterial()->SetBehaviours(AValue);
}

// Returns the position of the first item linked to the behaviour, or -1 for null, for no match and
// during destruction.
int TVexarisDefaultMaterialSource::IndexOfMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour) {
  TVexarisMaterialBehaviourCollection* C = Behaviours();
  if (!C || !ABehaviour) return -1;
  for (int I = 0; I < C->Count(); ++I)
    if (C->Items(I)->Behaviour() == ABehaviour) return I;
  return -1;
}

bool TVexarisDefaultMaterialSource::MaterialBehaviourAttached(TVexarisMaterialBehaviour* ABehaviour) {
  return IndexOfMaterialBehaviour(ABehaviour) >= 0;
}

void TVexarisDefaultMaterialSource::AttachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour) {
  TVexarisMaterialBehaviourCollection* C = Behaviours();
  // Attaching the same behaviour twice leaves a single item, and null is ignored.
  if (!C || !ABehaviour || MaterialBehaviourAttached(ABehaviour)) return;
  TVexarisMaterialBehaviourItem* Item = C->Add();
  // A source named Mat1 and a behaviour named Wave1 give the item the name Mat1_Wave1.
  Item->SetDisplayName(Format("%s_%s", {Name(), ABehaviour->Name()}));
  Item->SetBehaviour(ABehaviour);
}

void TVexarisDefaultMaterialSource::DetachMaterialBehaviour(TVexarisMaterialBehaviour* ABehaviour) {
  const int I = IndexOfMaterialBehaviour(ABehaviour);
  // A found index implies that Behaviours returned a collection, so it is used here without a
  // test.
  if (I >= 0) Behaviours()->Delete(I);
}

void TVexarisDefaultMaterialSource::ClearMaterialsBehaviours() {
  if (TVexarisMaterialBehaviourCollection* C = Behaviours()) C->Clear();
}

// ---- bitmap pool ---------------------------------------------------------------------------------

void TVexarisDefaultMaterialSource::CreateBitmapPool() {
  // Can be called repeatedly: the constructor, SetBitmaps and AddBitmap all do so, and an existing
  // pool keeps its entries.
  if (FBitmaps) return;
  FBitmaps = std::make_unique<TVexarisBitmapPool>(this);
  // Changes made directly on the pool reach the material through this callback. It captures this,
  // which is why the destructor clears it first.
  FBitmaps->SetOnUpdate([this](TObject*) { DoBitmapPoolUpdate(); });
}

TVexarisBitmapPool* TVexarisDefaultMaterialSource::Bitmaps() {
  // Makes the material for its side effect: the standard entries are then declared before the
  // caller sees the pool, except during a load, when Loaded sees to it.
  if (!FDestroying) DefaultMaterial();
  return FBitmaps.get();
}

void TVexarisDefaultMaterialSource::SetBitmaps(const TVexarisBitmapPool* AValue) {
  CreateBitmapPool();
  // Null leaves the present entries as they are; the copy to the material is made either way.
  if (AValue) FBitmaps->Assign(AValue);
  DoBitmapPoolUpdate();
}

TVexarisBitmapPoolEntry* TVexarisDefaultMaterialSource::FindBitmapEntryByName(const std::string& AName) {
  // The standard entries are declared when the material is made.
  if (!FDestroying) DefaultMaterial();
  if (!FBitmaps) return nullptr;
  // A linear search by exact name; the first match wins.
  for (int I = 0; I < FBitmaps->Count(); ++I)
    if (FBitmaps->Entries(I)->Name() == AName) return FBitmaps->Entries(I);
  return nullptr;
}

TVexarisTextureBitmap* TVexarisDefaultMaterialSource::FindBitmapByName(const std::string& AName) {
  TVexarisBitmapPoolEntry* E = FindBitmapEntryByName(AName);
  return E ? E->Bitmap() : nullptr;
}

TVexarisBitmapPoolEntry* TVexarisDefaultMaterialSource::AddBitmap(const std::string& AName, TPixelFormatEx AInternalFormat,
                                                                  TPixelFormatEx AFormat, TVexarisTextureDataType ADataType,
                                                                  bool AIsDynamic, bool AIgnoreInArray,
                                                                  bool AProtectFormatSettings, TContextShaderKind AShaderKind,
                                                                  TVexarisTextureKind AKind) {
  // Declares an entry, or declares it again with new settings. An entry of the same name and
  // texture kind is reused, which lets RefreshDefaultBitmaps run over a filled pool without making
  // duplicates.
  CreateBitmapPool();
  if (AName.empty()) throw Exception("failed to add bitmap to pool - no entry name supplied!");
  TVexarisBitmapPoolEntry* E = FindBitmapEntryByName(AName);
  if (E && E->TextureKind() != AKind) {
    // An entry does not change its texture kind in place. If a 2D EnvironmentTexture exists and a
    // cube map is asked for, the old entry goes, together with its image, and a new one is added.
    RemoveBitmap(AName);
    E = nullptr;
  }
  // Only a new entry can overflow the pool (its Add refuses): re-declaring an existing one always
  // works.
  if (!E) {
    // Named before it is in the pool's hands, so the name change reports nothing half-made.
    E = FBitmaps->Add();
    E->SetName(AName);
  }
  // Applied to new and reused entries alike, so a repeated declaration overwrites earlier
  // settings.
  E->SetIsDynamic(AIsDynamic);
  E->SetIgnoreInArray(AIgnoreInArray);
  E->SetShaderKind(AShaderKind);
  E->SetPixelFormat(AKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
  return E;
}

// An unknown name is ignored, so the declaration code can call this for each switch that is off.
void TVexarisDefaultMaterialSource::RemoveBitmap(const std::string& AName) {
  TVexarisBitmapPoolEntry* E = FindBitmapEntryByName(AName);
  if (!E) return;
  if (FMaterialMade) {
    TVexarisTexturePool* T = static_cast<TVexarisDefaultMaterial*>(Material())->Textures();
    if (T && E->Bitmap()) {
      // The material's copy is found through the bitmap's current texture, so this has to happen
      // while the pool entry still exists.
      const int I = T->IndexOfTexture(E->Bitmap()->CurrentTexture());
      // The texture is tested as well as the index, so that a bitmap without a texture does not
      // delete a material entry that has none either.
      if (I >= 0 && E->Bitmap()->CurrentTexture()) T->Delete(I);
    }
  }
  FBitmaps->Delete(E->Index());
}

void TVexarisDefaultMaterialSource::DeclareDefaultBitmaps() {
  // Reads the Allow flags, so UpdateAllowedTextures has to run before this; RefreshDefaultBitmaps
  // sees to that order.
  TVexarisDefaultMaterial* M = DefaultMaterial();
  using PF = TPixelFormatEx;
  // One standard entry per call: declared when its flag is on, removed with its image when it is
  // off.
  auto Row = [&](bool AOn, const std::string& AName, PF AFormat, bool ADynamic, bool AIgnore, bool AProtect,
                 TContextShaderKind AShader, TVexarisTextureKind AKind) {
    // The internal format and data type are the same for all rows; only the external format
    // varies.
    if (AOn) AddBitmap(AName, PF::RGBA8, AFormat, dtUnsignedByte, ADynamic, AIgnore, AProtect, AShader, AKind);
    else RemoveBitmap(AName);
  };
  const auto Pixel = TContextShaderKind::PixelShader;
  const auto Tex2D = TVexarisTextureKind::Texture2D;
  Row(M->AllowTexture0(), "Texture0", PF::BGRA, false, true, false, Pixel, Tex2D);
  Row(M->AllowNormalMapTexture(), "NormalMapTexture", PF::RGBA, false, true, true, Pixel, Tex2D);
  // The one entry bound to the vertex shader; the others go to the pixel shader.
  Row(M->AllowDisplacementMapTexture(), "DisplacementMapTexture", PF::RGBA, false, true, true,
      TContextShaderKind::VertexShader, Tex2D);
  // From here through the shadow maps the entries are dynamic and not ignored in the array, the
  // reverse of the three above. DepthTexture and the ShadowMapTexture names are also the keys
  // under which the pass inputs are stored.
  Row(M->AllowDepthTexture(), "DepthTexture", PF::BGRA, true, false, true, Pixel, Tex2D);
  Row(M->AllowReflectionTexture(), "ReflectionTexture", PF::RGBA, true, false, true, Pixel, Tex2D);
  Row(M->AllowRefractionTexture(), "RefractionTexture", PF::RGBA, true, false, true, Pixel, Tex2D);
  Row(M->AllowEnvironmentTexture(), "EnvironmentTexture", PF::RGBA, true, false, true, Pixel, TVexarisTextureKind::CubeMap);
  // One flag governs all eight, so ShadowMapTexture0 to ShadowMapTexture7 come and go together.
  for (int I = 0; I < 8; ++I)
    Row(M->AllowShadowMapTexture(), Format("%s%d", {std::string("ShadowMapTexture"), I}), PF::RGBA, true, false, true,
        Pixel, Tex2D);
  // The programs sample these maps, so they are declared whenever their switches are on. A
  // variant's own map of that name (and the image in it) stays when the switch goes off; one
  // declared here goes, as the rows above do.
  auto Map = [&](bool AOn, const std::string& AName, PF AFormat, bool& ADeclared) {
    if (AOn) {
      // The flag records who made the entry. With none present it becomes true, and switching off
      // later removes the entry and resets the flag. If a variant declared the map already, the
      // flag stays false and switching off changes nothing. Later refreshes find the entry and
      // leave the flag as it is.
      if (!FindBitmapEntryByName(AName)) ADeclared = true;
      AddBitmap(AName, PF::RGBA8, AFormat, dtUnsignedByte, false, true, true, Pixel, Tex2D);
    } else if (std::exchange(ADeclared, false)) {
      RemoveBitmap(AName);
    }
  };
  Map(M->AllowSpecularMapTexture(), "SpecularMapTexture", PF::BGRA, FDeclaredSpecularMap);
  Map(M->AllowPOMTexture(), "POMTexture", PF::RGBA, FDeclaredPOMMap);
}

void TVexarisDefaultMaterialSource::OrderDefaultBitmaps() {
  // Built once and shared by all sources: the standard names in the order they should have in the
  // pool.
  static const std::vector<std::string> Order = [] {
    std::vector<std::string> L = {"Texture0",          "NormalMapTexture",  "DisplacementMapTexture",
                                  "DepthTexture",      "ReflectionTexture", "RefractionTexture",
                                  "EnvironmentTexture"};
    for (int I = 0; I < 8; ++I) L.push_back("ShadowMapTexture" + std::to_string(I));
    L.push_back("SpecularMapTexture");
    L.push_back("POMTexture");
    return L;
  }();
  if (!FBitmaps) return;
  // Collects the standard entries present, in the wanted order, with the places they occupy now.
  // Entries outside the list are not collected, so their places are not handed out.
  std::vector<TVexarisBitmapPoolEntry*> Entries;
  std::vector<int> Places;
  for (const std::string& Name : Order) {
    // A variant's own map keeps the place its declaration gave it.
    if ((Name == "SpecularMapTexture" && !FDeclaredSpecularMap) || (Name == "POMTexture" && !FDeclaredPOMMap)) continue;
    if (TVexarisBitmapPoolEntry* E = FindBitmapEntryByName(Name)) {
      Entries.push_back(E);
      Places.push_back(E->Index());
    }
  }
  // The K-th wanted entry gets the K-th lowest place. For NormalMapTexture at 0, a user's entry at
  // 1 and Texture0 at 2, the entries are Texture0 and NormalMapTexture and the sorted places 0 and
  // 2: those two swap and the user's entry stays at 1.
  std::sort(Places.begin(), Places.end());
  for (std::size_t K = 0; K < Entries.size(); ++K) {
    // The index is read afresh on each turn, as earlier swaps may have moved this entry.
    const int From = Entries[K]->Index(), To = Places[K];
    if (From == To) continue;
    // Places before To hold their entries already, so the one at To comes from later: swap the
    // two, which leaves every entry between them where it was.
    TVexarisBitmapPoolEntry* Other = FBitmaps->Entries(To);
    // Moving an entry down shifts those between up by one; moving the other to From shifts them
    // back. Both moves are needed.
    Entries[K]->SetIndex(To);
    Other->SetIndex(From);
  }
}

void TVexarisDefaultMaterialSource::RefreshDefaultBitmaps() {
  // The standard entries, declared again on every switch (and when a read ends): at most a pool's
  // worth, part of what the source charges as it is made (MaterialBytes), not written.
  const TFormReadUncharged LStandard;
  // If this call makes the material, DefaultMaterial may already have run a whole refresh; the
  // steps below then find the entries declared and reuse them.
  TVexarisDefaultMaterial* M = DefaultMaterial();
  M->UpdateAllowedTextures();
  // The steps depend on each other: declaring reads the flags just updated, ordering needs the
  // full set of entries, and the copy takes over the final order.
  DeclareDefaultBitmaps();
  OrderDefaultBitmaps();
  DoBitmapPoolUpdate();
}

void TVexarisDefaultMaterialSource::DoBitmapPoolUpdate() {
  // Changes made before there is a material are not lost: they stay in the pool and are copied by
  // the first update after it is made.
  if (FDestroying || !FMaterialMade) return;
  auto* M = static_cast<TVexarisDefaultMaterial*>(Material());
  if (TVexarisTexturePool* T = M->Textures()) {
    // The material's copy of the pool, made again on every change: part of what the source
    // charges as it is made (MaterialBytes).
    const TFormReadUncharged LCopy;
    // The copy is rebuilt from nothing instead of being compared, so removed, renamed and
    // reordered entries need no handling of their own.
    T->Clear();
    if (FBitmaps)
      for (int I = 0; I < FBitmaps->Count(); ++I) {
        TVexarisBitmapPoolEntry* E = FBitmaps->Entries(I);
        // The bitmap lets go of its texture reference before its entry is assigned to the new
        // copy.
        if (E->Bitmap()) E->Bitmap()->UnsetTextureReference();
        // Added in pool order, so the order set by OrderDefaultBitmaps carries over to the
        // material.
        T->Add()->Assign(E);
      }
  }
  // Reported even when the material has no texture pool.
  M->MaterialChanged();
}

namespace {

// Lines of user code as a list of strings: ( 'a' 'b' ).
std::vector<std::string> ReadLines(TReader& AReader) {
  std::vector<std::string> LLines;
  AReader.ReadListBegin();
  while (!AReader.EndOfList()) LLines.push_back(AReader.ReadString());
  AReader.ReadListEnd();
  return LLines;
}

// The counterpart of ReadLines; no lines give an empty list, which reads back as no lines.
void WriteLines(TWriter& AWriter, const std::vector<std::string>& ALines) {
  AWriter.WriteListBegin();
  for (const std::string& L : ALines) AWriter.WriteString(L);
  AWriter.WriteListEnd();
}

// Whether the colour is what its published 8-bit form gives back, bit for bit.
bool HeldByItsBytes(const TAlphaColorF& AColor) {
  // Converts to 8 bits per channel and back. A channel of 1.0 survives, while 0.03 lies between
  // 7/255 and 8/255 and comes back as a different number.
  const TAlphaColorF B = TAlphaColorF::Create(AColor.ToAlphaColor());
  // Compares the bytes rather than the values, so 0.0 and -0.0 count as different.
  const auto Same = [](float X, float Y) { return std::memcmp(&X, &Y, sizeof X) == 0; };
  return Same(AColor.R, B.R) && Same(AColor.G, B.G) && Same(AColor.B, B.B) && Same(AColor.A, B.A);
}

}  // namespace

// The user code written when it differs from the empty functions a new source holds; a colour
// when its published 8-bit form would not give it back (a PBR source's ambient of 0.03), after
// that form, so a read gives what was written.
void TVexarisDefaultMaterialSource::DefineProperties(TFiler& AFiler) {
  TMaterialSource::DefineProperties(AFiler);
  // Pairs each property name with its getter and setter, so one loop defines all five colours.
  const struct {
    const char* Name;
    TAlphaColorF (TVexarisDefaultMaterialSource::*Get)();
    void (TVexarisDefaultMaterialSource::*Set)(const TAlphaColorF&);
  } LColours[] = {
      {"DiffuseF", &TVexarisDefaultMaterialSource::DiffuseF, &TVexarisDefaultMaterialSource::SetDiffuseF},
      {"EmissiveF", &TVexarisDefaultMaterialSource::EmissiveF, &TVexarisDefaultMaterialSource::SetEmissiveF},
      {"AmbientF", &TVexarisDefaultMaterialSource::AmbientF, &TVexarisDefaultMaterialSource::SetAmbientF},
      {"SpecularF", &TVexarisDefaultMaterialSource::SpecularF, &TVexarisDefaultMaterialSource::SetSpecularF},
      {"ClippingColorF", &TVexarisDefaultMaterialSource::ClippingColorF,
       &TVexarisDefaultMaterialSource::SetClippingColorF},
  };
  for (const auto& L : LColours) {
    // Read once here and captured by value, so the test and the writer below work on the same
    // colour.
    const TAlphaColorF LColour = (this->*L.Get)();
    AFiler.DefineProperty(
        L.Name,
        [this, Set = L.Set](TReader& R) {
          R.ReadListBegin();
          TAlphaColorF C;
          // Four singles in the order red, green, blue, alpha; the writer uses the same order, and
          // the two must change together.
          for (float* F : {&C.R, &C.G, &C.B, &C.A}) *F = R.ReadSingle();
          R.ReadListEnd();
          (this->*Set)(C);
        },
        [LColour](TWriter& W) {
          W.WriteListBegin();
          for (const float F : {LColour.R, LColour.G, LColour.B, LColour.A}) W.WriteSingle(F);
          W.WriteListEnd();
        },
        !HeldByItsBytes(LColour));
  }
  // The condition decides only about writing: stored lines are read whenever the text has them.
  // Evaluating it calls VertexShader, which makes the material if there is none yet.
  AFiler.DefineProperty("VertexShader", [this](TReader& R) { SetVertexShader(ReadLines(R)); },
                        [this](TWriter& W) { WriteLines(W, VertexShader()); },
                        VertexShader() != TVexarisVertexShaderFuncNode::DefaultSourceCode());
  AFiler.DefineProperty("SurfaceShader", [this](TReader& R) { SetSurfaceShader(ReadLines(R)); },
                        [this](TWriter& W) { WriteLines(W, SurfaceShader()); },
                        SurfaceShader() != TVexarisSurfaceShaderFuncNode::DefaultSourceCode());
}

// Asks the installed hook which model belongs to this source; null without a hook.
TComponent* TVexarisDefaultMaterialSource::FindModel() { return GFindModelProc ? GFindModelProc(this) : nullptr; }

// ---- unit ----------------------------------------------------------------------------------------

void InitializeDefaultMaterialUnit() {
  // Makes the class known by name; FinalizeDefaultMaterialUnit takes the same name back out.
  TClassRegistry::RegisterClass<TVexarisDefaultMaterialSource>(SourceClassName);
}

void FinalizeDefaultMaterialUnit() { TClassRegistry::UnRegisterClass(SourceClassName); }

}  // namespace Vexaris
