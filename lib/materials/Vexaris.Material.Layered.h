#pragma once
// The layered material: a base program that writes only depth and the world position (as the
// default material's programs do), then one more draw of each batch per layer with the layer's
// own material, blended by the render context.
#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>

#include "context/Vexaris.Context.h"
#include "gfx/Material.h"
#include "rtl/Collections.h"

namespace Vexaris {

class TVexarisLayeredMaterialSource;

class TVexarisLayeredMaterialItem : public TCollectionItem {
public:
  explicit TVexarisLayeredMaterialItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  // Referenced, not owned; the owning source watches it, so a freed one is forgotten.
  TMaterialSource* Material() const { return FMaterial; }
  void SetMaterial(TMaterialSource* AValue);
  void Assign(const TPersistent* ASource) override;
  // A freed layer material is forgotten.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

protected:
  std::string GetDisplayName() const override { return FDisplayName; }
  void DoSetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }

private:
  std::string FDisplayName;
  TMaterialSource* FMaterial = nullptr;
};

class TVexarisLayeredMaterialCollection : public TOwnedCollection {
public:
  explicit TVexarisLayeredMaterialCollection(TPersistent* AOwner);
  TVexarisLayeredMaterialItem* Items(int AIndex) const { return ItemAs<TVexarisLayeredMaterialItem>(AIndex); }
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
};

class TVexarisLayeredMaterial : public TCustomMaterial, public ILayeredMaterial {
public:
  explicit TVexarisLayeredMaterial(TVexarisLayeredMaterialSource* ASource);
  ~TVexarisLayeredMaterial() override;

  int GetMaterialsCount() const override;
  // The item's material source at AIndex; nil past the end. AContext is not used.
  TMaterialSource* GetMaterialItem(TContext3D* AContext, int AIndex) const override;
  // Registered with the shader manager; unregistered when the material goes.
  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

  // The two fixed program texts.
  static std::string VertexProgramText();
  static std::string FragmentProgramText();

protected:
  // Sets the two programs and records itself as the context's current layered material; a context
  // that is not the framework's raises EInvalidCast.
  void DoApply(TContext3D* AContext) override;
  // The context fills "MVPMatrix" on every draw.
  std::string DoGetMaterialProperty(TProperty AProperty) const override;

private:
  void PrepareShaders();
  TVexarisLayeredMaterialSource* FSource;
};

class TVexarisLayeredMaterialSource : public TMaterialSource {
public:
  explicit TVexarisLayeredMaterialSource(TComponent* AOwner);
  ~TVexarisLayeredMaterialSource() override;
  TVexarisLayeredMaterialCollection* Materials() const { return FMaterials.get(); }
  // Appends a layer named AName with AMaterial.
  TVexarisLayeredMaterialItem* AddLayer(const std::string& AName, TMaterialSource* AMaterial);

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // The layers' materials are linked (FreeNotification); a class of a program's own hears.
  bool HearsOwner() const override { return typeid(*this) != typeid(TVexarisLayeredMaterialSource); }

private:
  std::unique_ptr<TVexarisLayeredMaterialCollection> FMaterials;
};

}  // namespace Vexaris
