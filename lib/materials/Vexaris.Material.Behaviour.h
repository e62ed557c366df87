#pragma once
// Material behaviours: components that extend the programs of default materials by adding nodes
// to their node trees and, optionally, a uniform block of their own that they fill every draw.
// A material keeps one item per attached behaviour; the item holds the per-material block.
#include <cstdint>
#include <memory>
#include <string>

#include "gfx/ContextShader.h"
#include "gfx/Material.h"
#include "rtl/Collections.h"
#include "rtl/Components.h"

namespace Vexaris {

class TContext3D;
class TCustomDef;
class TMaterialBehaviourDef;
class TShaderProgram;
class TVexarisNodeBuilder;
class TVexarisMaterialBehaviourItem;

// What behaviour items need of the material that owns their collection: its two node builders and
// a way to have both programs rebuilt. The default material provides it.
class TVexarisBehaviourHost {
public:
  virtual ~TVexarisBehaviourHost() = default;
  // The vertex builder for VertexShader, the fragment builder for PixelShader.
  virtual TVexarisNodeBuilder* BehaviourBuilder(TContextShaderKind AKind) = 0;
  // Marks both programs for rebuilding and announces the change.
  virtual void UpdateShaderProgram() = 0;
  // The component linked (FreeNotification) to the behaviours the items hold, which passes a freed
  // one on to the collection (the material's source); nullptr when none.
  virtual TComponent* BehaviourLinkHolder() const { return nullptr; }
};

class TVexarisMaterialBehaviour : public TComponent {
public:
  explicit TVexarisMaterialBehaviour(TComponent* AOwner);
  ~TVexarisMaterialBehaviour() override;

  // The definition the behaviour was made from (not owned).
  TMaterialBehaviourDef* Def() const { return FDef; }
  void SetDef(TMaterialBehaviourDef* AValue) { FDef = AValue; }
  // A GUID in its 38-character text form, made at creation.
  const std::string& UniqueID() const { return FUniqueID; }
  // The block was initialised once (by whichever material drew first).
  bool Initialized() const { return FInitialized; }
  // Raised with the material as sender after the nodes were added to or removed from it.
  const TNotifyEvent& OnAttached() const { return FOnAttached; }
  void SetOnAttached(TNotifyEvent AValue) { FOnAttached = std::move(AValue); }
  const TNotifyEvent& OnDetached() const { return FOnDetached; }
  void SetOnDetached(TNotifyEvent AValue) { FOnDetached = std::move(AValue); }

  // The identity of the behaviour's nodes in node trees (their ReferenceID); the object's address.
  virtual std::uintptr_t GetReferenceID() const;
  // True with the block's name, memory and size when the behaviour has a block for the program
  // being linked. The memory passes to the item.
  virtual bool DoOnRegisterUniformBuffer(std::string& AName, std::unique_ptr<std::uint8_t[]>& AUBO,
                                         int& AUBOSize) = 0;
  // One-time initialisation before the first apply; the base only sets AInitialized.
  virtual void DoOnInitializeUniformBuffer(TMaterial* AMaterial, bool& AInitialized);
  virtual void DoOnCreateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) = 0;
  virtual void DoOnUpdateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) = 0;
  virtual void DoOnRemoveShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) = 0;
  // Per draw: write the block (AItem->UBO()) and set what the behaviour needs on the context.
  virtual void Apply(TMaterial* AMaterial, TContext3D* AContext, TVexarisMaterialBehaviourItem* AItem) = 0;
  // ADef must be a behaviour definition (else EInvalidCast); UniqueID and its Id are exchanged.
  virtual void LoadFromDefinition(TCustomDef* ADef);
  virtual void StoreToDefinition(TCustomDef* ADef);

private:
  friend class TVexarisMaterialBehaviourItem;
  TMaterialBehaviourDef* FDef = nullptr;
  std::string FUniqueID;
  bool FInitialized = false;
  TNotifyEvent FOnAttached;
  TNotifyEvent FOnDetached;
};

class TVexarisMaterialBehaviourCollection;

class TVexarisMaterialBehaviourItem : public TCollectionItem {
public:
  explicit TVexarisMaterialBehaviourItem(TCollection* ACollection);
  ~TVexarisMaterialBehaviourItem() override;

  TVexarisMaterialBehaviour* Behaviour() const { return FBehaviour; }
  // Outside a material's collection the write is ignored. Otherwise the old behaviour's nodes
  // are removed (vertex, then fragment) and its OnDetached raised, the new one's nodes added and
  // its OnAttached raised, and the material's programs are rebuilt. Writing the behaviour the
  // item already holds changes nothing.
  void SetBehaviour(TVexarisMaterialBehaviour* AValue);
  // The block memory taken from the behaviour (owned).
  void* UBO() const { return FUBO.get(); }
  int UBOSize() const { return FUBOSize; }
  // Frees the held block (after unregistering it from the program it was registered with) and
  // stores the new one.
  void SetUBO(std::unique_ptr<std::uint8_t[]> AUBO, int AUBOSize);

  // After the material registered its own block on a newly linked program.
  void OnRegisterUniformBuffer(TMaterial* AMaterial, TContext3D* AContext, TShaderProgram* AProgram);
  // Each time the material rebuilds one of its programs.
  void OnUpdateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind);
  // Per draw: the behaviour's one-time initialisation, then its Apply.
  void Apply(TMaterial* AMaterial, TContext3D* AContext);
  // A freed behaviour is forgotten (its nodes stay; nothing is raised).
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  // The material calls this before it frees a program, so the item never reaches a freed one.
  void ProgramReleased(TShaderProgram* AProgram);

protected:
  void AssignTo(TPersistent* ADest) const override;
  std::string GetDisplayName() const override { return FDisplayName; }
  void DoSetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }

private:
  // Takes the block out of the program it was registered with, while that program still has it.
  void UnregisterUBO();
  // The host's link holder is told when FBehaviour is freed.
  void LinkBehaviour() const;

  std::string FDisplayName;
  TVexarisMaterialBehaviour* FBehaviour = nullptr;
  std::unique_ptr<std::uint8_t[]> FUBO;
  int FUBOSize = 0;
  // Where the block is registered, so it is unregistered before it is freed.
  TShaderProgram* FProgram = nullptr;
  std::weak_ptr<const void> FProgramLifetime;
  std::string FUBOName;
};

class TVexarisMaterialBehaviourCollection : public TCollection {
public:
  // AMaterial owns the collection (not owned here).
  explicit TVexarisMaterialBehaviourCollection(TMaterial* AMaterial);
  ~TVexarisMaterialBehaviourCollection() override;
  TMaterial* Material() const { return FMaterial; }
  TVexarisMaterialBehaviourItem* Items(int AIndex) const { return ItemAs<TVexarisMaterialBehaviourItem>(AIndex); }
  TVexarisMaterialBehaviourItem* Add() override { return static_cast<TVexarisMaterialBehaviourItem*>(TCollection::Add()); }
  // Passes the notification to every item in order.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  // Tells every item that the material is about to free AProgram.
  void ProgramReleased(TShaderProgram* AProgram);

private:
  TMaterial* FMaterial;
};

// Registers the behaviour class with the class registry; the finalisation unregisters it.
void InitializeMaterialBehaviourUnit();
void FinalizeMaterialBehaviourUnit();

}  // namespace Vexaris
