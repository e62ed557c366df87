#pragma once
// Stands in for the platform's materials: a material applies its shaders and variables to a
// context for a draw and resets them afterwards; a material source is the component that owns
// one material and is what scene objects refer to.
#include <memory>
#include <string>

#include "gfx/ContextShader.h"
#include "rtl/Components.h"

namespace Vexaris {

class TContext3D;

class TMaterial : public TPersistent {
public:
  // The matrices a context hands to a material's program under the names the material declares.
  enum class TProperty : std::uint8_t { ModelViewProjection, ModelView, ModelViewInverseTranspose };

  TMaterial() = default;
  ~TMaterial() override = default;
  TMaterial(const TMaterial&) = delete;
  TMaterial& operator=(const TMaterial&) = delete;

  // The first Apply initialises the material (DoInitialize), then every Apply runs DoApply.
  void Apply(TContext3D* AContext);
  void Reset(TContext3D* AContext);
  // The uniform name under which the material wants that matrix; empty when it wants none.
  std::string GetMaterialProperty(TProperty AProperty) const { return DoGetMaterialProperty(AProperty); }

  void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }

  // True when the material's program puts every vertex where the draw's model matrix, the
  // camera and the projection put it, so that a draw stays inside the projected box of its
  // vertices. Set by whoever builds the program; false (unknown) unless set.
  bool KeepsVerticesInPlace() const { return FKeepsVerticesInPlace; }

protected:
  void SetKeepsVerticesInPlace(bool AValue) { FKeepsVerticesInPlace = AValue; }
  virtual void DoInitialize() {}
  virtual void DoApply(TContext3D* AContext) = 0;
  virtual void DoReset(TContext3D*) {}
  virtual std::string DoGetMaterialProperty(TProperty) const { return {}; }
  void DoChange();

private:
  bool FInitialized = false;
  bool FKeepsVerticesInPlace = false;
  TNotifyEvent FOnChange;
};

// A material made of one vertex and one pixel shader, which it sets on the context when applied.
// The shaders belong to whoever made them (the shader manager or a descendant).
class TCustomMaterial : public TMaterial {
protected:
  void DoApply(TContext3D* AContext) override;

  TContextShader* FVertexShader = nullptr;
  TContextShader* FPixelShader = nullptr;
};

class TMaterialSource : public TComponent {
public:
  explicit TMaterialSource(TComponent* AOwner) : TComponent(AOwner) {}
  ~TMaterialSource() override;

  // Made by CreateMaterial on first use and owned by the source.
  TMaterial* Material();
  // The material of ASource, or nullptr without a source.
  static TMaterial* ValidMaterial(TMaterialSource* ASource) { return ASource ? ASource->Material() : nullptr; }
  // A free slot for the application's own data (not owned): the definition a source was made from.
  TObject* TagObject() const { return FTagObject; }
  void SetTagObject(TObject* AValue) { FTagObject = AValue; }

protected:
  virtual std::unique_ptr<TMaterial> CreateMaterial() = 0;

private:
  std::unique_ptr<TMaterial> FMaterial;
  TObject* FTagObject = nullptr;
};

}  // namespace Vexaris
