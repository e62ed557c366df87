/*
 * Connects behaviour components to a material's shader programs through collection items.
 * SetBehaviour swaps nodes in the host's two builders and requests a rebuild, after which
 * OnUpdateShader and Apply forward to the held behaviour. OnRegisterUniformBuffer takes a block
 * from the behaviour and registers its address with the program, while the item keeps ownership.
 * For that reason the item also remembers the program, its lifetime token and the block's name,
 * and withdraws the entry before the block is replaced or freed.
 */
#include "materials/Vexaris.Material.Behaviour.h"

#include <typeindex>

#include "context/Vexaris.Context.Shader.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Guid.h"
#include "rtl/Value.h"

namespace Vexaris {

namespace {
// Shared by registration and unregistration, which must use the same key.
constexpr const char* BehaviourClassName = "Vexaris.Material.Behaviour.TVexarisMaterialBehaviour";

// A null ADef fails the cast as well, so it raises just like a definition of another type.
TMaterialBehaviourDef& BehaviourDefOf(TCustomDef* ADef) {
  auto* Def = dynamic_cast<TMaterialBehaviourDef*>(ADef);
  if (!Def) RaiseInvalidCast();
  return *Def;
}
}  // namespace

// ---- behaviour ---------------------------------------------------------------------------------

TVexarisMaterialBehaviour::TVexarisMaterialBehaviour(TComponent* AOwner)
    : TComponent(AOwner), FUniqueID(TGUID::NewGuid().ToString()) {}

TVexarisMaterialBehaviour::~TVexarisMaterialBehaviour() { FDef = nullptr; }

std::uintptr_t TVexarisMaterialBehaviour::GetReferenceID() const { return reinterpret_cast<std::uintptr_t>(this); }

// Setting the flag at once means a behaviour without an override gets this call a single time.
void TVexarisMaterialBehaviour::DoOnInitializeUniformBuffer(TMaterial*, bool& AInitialized) { AInitialized = true; }

// Replaces the GUID generated in the constructor, so a loaded behaviour takes on its stored
// identity.
void TVexarisMaterialBehaviour::LoadFromDefinition(TCustomDef* ADef) { FUniqueID = BehaviourDefOf(ADef).Id; }

void TVexarisMaterialBehaviour::StoreToDefinition(TCustomDef* ADef) { BehaviourDefOf(ADef).Id = FUniqueID; }

// ---- item --------------------------------------------------------------------------------------

TVexarisMaterialBehaviourItem::TVexarisMaterialBehaviourItem(TCollection* ACollection)
    : TCollectionItem(ACollection) {}

// The destructor body runs before the members are destroyed, so FUBO is still valid when its
// address is compared with the program's entry.
TVexarisMaterialBehaviourItem::~TVexarisMaterialBehaviourItem() { UnregisterUBO(); }

void TVexarisMaterialBehaviourItem::SetBehaviour(TVexarisMaterialBehaviour* AValue) {
  auto* Collection = dynamic_cast<TVexarisMaterialBehaviourCollection*>(this->Collection());
  if (!Collection || !Collection->Material()) return;
  auto* Host = dynamic_cast<TVexarisBehaviourHost*>(Collection->Material());
  // This check precedes the comparison below, so a material that is no behaviour host raises even
  // when the value is unchanged.
  if (!Host) RaiseInvalidCast();
  // Writing the same behaviour again would add its nodes twice.
  if (AValue == FBehaviour) return;
  TMaterial* Material = Collection->Material();
  // The old behaviour is detached while FBehaviour still points at it, so an OnDetached handler
  // reading the item sees the old one; an OnAttached handler sees the new one.
  if (TVexarisMaterialBehaviour* Old = FBehaviour) {
    Old->DoOnRemoveShader(Host->BehaviourBuilder(TContextShaderKind::VertexShader), TContextShaderKind::VertexShader);
    Old->DoOnRemoveShader(Host->BehaviourBuilder(TContextShaderKind::PixelShader), TContextShaderKind::PixelShader);
    if (Old->FOnDetached) Old->FOnDetached(Material);
  }
  FBehaviour = AValue;
  LinkBehaviour();
  if (AValue) {
    AValue->DoOnCreateShader(Host->BehaviourBuilder(TContextShaderKind::VertexShader), TContextShaderKind::VertexShader);
    AValue->DoOnCreateShader(Host->BehaviourBuilder(TContextShaderKind::PixelShader), TContextShaderKind::PixelShader);
    if (AValue->FOnAttached) AValue->FOnAttached(Material);
  }
  // Also needed when AValue is null, because the removed nodes must leave the programs too.
  Host->UpdateShaderProgram();
}

void TVexarisMaterialBehaviourItem::LinkBehaviour() const {
  auto* Collection = dynamic_cast<TVexarisMaterialBehaviourCollection*>(this->Collection());
  auto* Host = Collection ? dynamic_cast<TVexarisBehaviourHost*>(Collection->Material()) : nullptr;
  // The item is no component and cannot receive free notifications itself, so the host's holder
  // does. With no holder or no behaviour this does nothing.
  if (TComponent* Holder = Host ? Host->BehaviourLinkHolder() : nullptr; Holder && FBehaviour)
    Holder->FreeNotification(FBehaviour);
}

void TVexarisMaterialBehaviourItem::UnregisterUBO() {
  // A program the context freed meanwhile took the entry with it.
  if (FProgram && !FUBOName.empty() && !FProgramLifetime.expired()) {
    // Only the entry that still points at our block: the program may have re-registered the name.
    if (PUniformBufferStruct S = FProgram->GetUniformBufferByName(FUBOName); S && S->Data == FUBO.get())
      FProgram->UnregisterUniformBufferByName(FUBOName);
  }
  // Cleared on every path, so a repeated call does nothing. The block itself stays allocated until
  // SetUBO or the destructor releases it.
  FProgram = nullptr;
  FProgramLifetime.reset();
  FUBOName.clear();
}

void TVexarisMaterialBehaviourItem::SetUBO(std::unique_ptr<std::uint8_t[]> AUBO, int AUBOSize) {
  // Must come before the move: unregistering recognises the entry by the old block's address.
  UnregisterUBO();
  FUBO = std::move(AUBO);
  // A null block forces the size to 0, so SetUBO(nullptr, 64) leaves UBOSize() at 0.
  FUBOSize = FUBO ? AUBOSize : 0;
}

void TVexarisMaterialBehaviourItem::OnRegisterUniformBuffer(TMaterial*, TContext3D*, TShaderProgram* AProgram) {
  if (!FBehaviour || !AProgram) return;
  std::string Name;
  std::unique_ptr<std::uint8_t[]> Block;
  int Size = 0;
  if (!FBehaviour->DoOnRegisterUniformBuffer(Name, Block, Size)) return;
  // Up to here nothing has changed, so a refused or empty block leaves the previous one and its
  // registration in place.
  if (!Block || Size <= 0) return;
  SetUBO(std::move(Block), Size);
  // Block is empty after the move, so the address has to come from FUBO.
  AProgram->RegisterUniformBuffer(Name, FUBO.get(), FUBOSize);
  FProgram = AProgram;
  FProgramLifetime = AProgram->Lifetime();
  FUBOName = Name;
}

void TVexarisMaterialBehaviourItem::OnUpdateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) {
  if (FBehaviour) FBehaviour->DoOnUpdateShader(ABuilder, AKind);
}

void TVexarisMaterialBehaviourItem::Apply(TMaterial* AMaterial, TContext3D* AContext) {
  if (!FBehaviour) return;
  // The flag lives in the behaviour, not the item: if two materials share one behaviour, the
  // second finds it already set. An override that leaves it false is called again at the next
  // draw.
  if (!FBehaviour->FInitialized) FBehaviour->DoOnInitializeUniformBuffer(AMaterial, FBehaviour->FInitialized);
  FBehaviour->Apply(AMaterial, AContext, this);
}

void TVexarisMaterialBehaviourItem::Notification(TComponent* AComponent, TOperation AOperation) {
  // Only addresses are compared, so nothing is called on the component being freed.
  if (AOperation == opRemove && AComponent && AComponent == FBehaviour) FBehaviour = nullptr;
}

void TVexarisMaterialBehaviourItem::ProgramReleased(TShaderProgram* AProgram) {
  // The program must still be alive here, since unregistering calls into it. Items registered with
  // another program are left alone.
  if (AProgram && FProgram == AProgram) {
    UnregisterUBO();
  }
}

void TVexarisMaterialBehaviourItem::AssignTo(TPersistent* ADest) const {
  if (auto* D = dynamic_cast<TVexarisMaterialBehaviourItem*>(ADest)) {
    // The block and its registration are not copied, as FUBO has a single owner.
    D->FDisplayName = FDisplayName;
    D->FBehaviour = FBehaviour;
    D->LinkBehaviour();
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

// ---- collection --------------------------------------------------------------------------------

TVexarisMaterialBehaviourCollection::TVexarisMaterialBehaviourCollection(TMaterial* AMaterial)
    : TCollection(ItemClassOf<TVexarisMaterialBehaviourItem>()), FMaterial(AMaterial) {}

TVexarisMaterialBehaviourCollection::~TVexarisMaterialBehaviourCollection() = default;

void TVexarisMaterialBehaviourCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  for (int I = 0; I < Count(); ++I) Items(I)->Notification(AComponent, AOperation);
}

void TVexarisMaterialBehaviourCollection::ProgramReleased(TShaderProgram* AProgram) {
  for (int I = 0; I < Count(); ++I) Items(I)->ProgramReleased(AProgram);
}

// ---- unit --------------------------------------------------------------------------------------

void InitializeMaterialBehaviourUnit() {
  // Abstract: registered by name and type only, nothing can be made from the registry.
  TClassInfo Info;
  Info.QualifiedName = BehaviourClassName;
  Info.ClassName = "TVexarisMaterialBehaviour";
  Info.Type = typeid(TVexarisMaterialBehaviour);
  TClassRegistry::RegisterClass(std::move(Info));
}

void FinalizeMaterialBehaviourUnit() { TClassRegistry::UnRegisterClass(BehaviourClassName); }

}  // namespace Vexaris
