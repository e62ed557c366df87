/*
 * Builds a material source from a material definition and registers the source classes by name.
 * CreateMaterial for a reference first looks for a source already tagged with the referenced
 * definition and otherwise builds one; the overload for a definition picks the source class by
 * Kind, copies the values through small group helpers and hands over the channel images. The
 * sources built here carry their definition as tag object, which is what makes the later search
 * work. The last part ties class registration and its reversal to one shared name table.
 */
#include "materials/Vexaris.Material.h"

#include <cmath>
#include <functional>

#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Blinn.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.NormalMap.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.VertexColor.h"
#include "rtl/ClassRegistry.h"

namespace Vexaris {

namespace {

// While this is null, or when it returns null, the search starts at the owner passed to
// CreateMaterial.
TVexarisMaterialSearchRootProc GSearchRoot = nullptr;

// The image of the definition's first texture of that channel; nullptr when there is none. The
// copy, when one is made, lives until the source has copied it.
struct TChannelImage {
  // Has to outlive the use of Get(). The calls below pass ImageOf(...).Get() straight to a setter,
  // where the temporary lives to the end of the full expression; keeping just the pointer in a
  // variable would leave it dangling when a copy was made.
  TTextureBitmapInstance Instance;
  TBitmap* Get() const { return Instance.Bitmap; }
};

// Tells whether the definition names a texture for the channel, not whether its image could be
// loaded.
bool HasChannel(TMaterialDef* ADef, TColorChannelDef AChannel) { return ADef->GetTexture(AChannel) != nullptr; }

TChannelImage ImageOf(TMaterialDef* ADef, TColorChannelDef AChannel) {
  TChannelImage R;
  if (TTextureDef* T = ADef->GetTexture(AChannel)) R.Instance = T->GetAssetBitmapInstance(false);
  return R;
}

// The value groups of the factory.
void Surface(TVexarisDefaultMaterialSource& S, TMaterialDef* D) {
  // Like the other group helpers, this reads D unchecked; CreateMaterial has turned away a null
  // definition before any of them runs.
  S.SetUseColorClipping(D->UseClipping);
  S.SetClippingColorF(D->Clipping);
  S.SetUseAlphaCutoff(D->UseAlphaCutoff);
  S.SetAlphaCutoff(D->AlphaCutoff);
  S.SetTonemapping(D->Tonemapping);
}
void Colours(TVexarisDefaultMaterialSource& S, TMaterialDef* D) {
  S.SetDiffuseF(D->Diffuse);
  S.SetAmbientF(D->Ambient);
}
// Separate from Colours because not every kind takes the emissive value over, for example the
// normal-map one.
void EmissiveGroup(TVexarisDefaultMaterialSource& S, TMaterialDef* D) { S.SetEmissiveF(D->Emissive); }
void SpecularGroup(TVexarisDefaultMaterialSource& S, TMaterialDef* D) {
  S.SetSpecularF(D->Specular);
  // The same mapping as loading from a definition, so both ways agree.
  S.SetShininess(VexarisShininessFromSpecPow(D->SpecPow));
}
void Mirrors(TVexarisDefaultMaterialSource& S, TMaterialDef* D) {
  S.SetBrightness(D->Brightness);
  S.SetReflectionPower(D->ReflectionPower);
  S.SetReflections(D->UseReflection);
  S.SetRefractionPower(D->RefractionPower);
  S.SetRefractions(D->UseRefraction);
}
// Sets both switches in either case, so the result doesn't depend on the defaults of the source
// class. The default bitmaps are updated only after the image is in place.
void DiffuseTexture(TVexarisDefaultMaterialSource& S, TMaterialDef* D) {
  if (HasChannel(D, TColorChannelDef::Diffuse)) {
    S.SetUseTexturing(true);
    S.SetUseTexture0(true);
    S.SetTexture(ImageOf(D, TColorChannelDef::Diffuse).Get());
    S.UpdateDefaultBitmaps();
  } else {
    S.SetUseTexturing(false);
    S.SetUseTexture0(false);
  }
}

// Searches depth first and returns the first hit; ARoot itself is not tested. If the root holds A
// and C, and A holds B, with B and C both tagged with ADef, B is returned. Tags are compared by
// address, so an equal copy of a definition is no match.
TMaterialSource* FindByTag(TComponent* ARoot, TMaterialDef* ADef) {
  for (int I = 0; I < ARoot->ComponentCount(); ++I) {
    TComponent* C = ARoot->Components(I);
    if (auto* S = dynamic_cast<TMaterialSource*>(C); S && S->TagObject() == ADef) return S;
    if (TMaterialSource* Hit = FindByTag(C, ADef)) return Hit;
  }
  return nullptr;
}

template <class T>
std::unique_ptr<T> Make(TComponent* AOwner, TMaterialDef* ADef) {
  // The unique_ptr destroys a half-configured source if a later setter raises. Once a case calls
  // release, the source is left to AOwner, or to the caller when there is none.
  auto S = std::make_unique<T>(AOwner);
  // Without this tag FindByTag couldn't find the source again, and each further reference to the
  // definition would build another one.
  S->SetTagObject(ADef);
  return S;
}

}  // namespace

void SetVexarisMaterialSearchRootProc(TVexarisMaterialSearchRootProc AProc) { GSearchRoot = AProc; }

// A set reference wins over the Id. Only the reference path looks for an existing source; a
// material found by Id in the model gets a new source on each call. The result is null when an
// argument is missing or the model doesn't know the Id.
TMaterialSource* TVexarisMaterial::CreateMaterial(TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* ADef) {
  if (!AModel || !ADef) return nullptr;
  if (TMaterialDef* Ref = ADef->Reference.Get()) {
    // Without an owner there is no tree to search, so a new source is built.
    if (AOwner) {
      TComponent* Root = GSearchRoot ? GSearchRoot(AOwner) : nullptr;
      if (!Root) Root = AOwner;
      // The found source is shared and keeps its present settings; the definition's values are not
      // copied to it again.
      if (TMaterialSource* Found = FindByTag(Root, Ref)) return Found;
    }
    return CreateMaterial(AOwner, Ref);
  }
  TMaterialDef* M = AModel->GetMaterial(ADef->Id);
  return M ? CreateMaterial(AOwner, M) : nullptr;
}

// Every case ends in release, so the caller gets a plain pointer. In the cases the groups are
// joined by comma operators and run from left to right.
TMaterialSource* TVexarisMaterial::CreateMaterial(TComponent* AOwner, TMaterialDef* D) {
  if (!D) return nullptr;
  using C = TColorChannelDef;
  switch (D->Kind) {
    case mkLayered: {
      auto L = std::make_unique<TVexarisLayeredMaterialSource>(AOwner);
      L->SetTagObject(D);
      // Each layer is built by a recursive call with the same owner and may be of any kind,
      // layered ones included. A definition must therefore not contain itself, directly or through
      // a layer, or the recursion has no end. Null entries are skipped.
      for (TMaterialDef* Sub : D->Materials())
        if (Sub) L->AddLayer(std::string(), CreateMaterial(AOwner, Sub));
      return L.release();
    }
    // Uses the Lambert source with texturing off, so a diffuse texture in the definition is not
    // looked at.
    case mkColor: {
      auto S = Make<TVexarisLambertMaterialSource>(AOwner, D);
      S->SetUseTexturing(false);
      S->SetUseTexture0(false);
      S->SetUseVertexColor(false);
      S->SetUseLighting(true);
      Surface(*S, D), Colours(*S, D), EmissiveGroup(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      return S.release();
    }
    case mkLambert:
    case mkPhong:
    case mkBlinnPhong: {
      // The three kinds differ only in the source class; the rest goes through the base class, so
      // a setting added below applies to all three.
      std::unique_ptr<TVexarisDefaultMaterialSource> S;
      if (D->Kind == mkLambert) S = Make<TVexarisLambertMaterialSource>(AOwner, D);
      else if (D->Kind == mkPhong) S = Make<TVexarisPhongMaterialSource>(AOwner, D);
      else S = Make<TVexarisBlinnMaterialSource>(AOwner, D);
      S->SetUseLighting(true);
      Surface(*S, D), Colours(*S, D), EmissiveGroup(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      DiffuseTexture(*S, D);
      return S.release();
    }
    case mkNormalMap: {
      auto S = Make<TVexarisNormalMapMaterialSource>(AOwner, D);
      // Stays on without a diffuse image, because the normal map is a texture as well; a missing
      // diffuse image switches off just Texture0.
      S->SetUseTexturing(true);
      S->SetUseLighting(true);
      Surface(*S, D), Colours(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      if (HasChannel(D, C::Diffuse)) {
        S->SetUseTexture0(true);
        S->SetTexture(ImageOf(D, C::Diffuse).Get());
      } else {
        S->SetUseTexture0(false);
      }
      if (HasChannel(D, C::Normal)) S->SetNormalMap(ImageOf(D, C::Normal).Get());
      S->UpdateDefaultBitmaps();
      return S.release();
    }
    case mkBumpMap: {
      auto S = Make<TVexarisBumpMapMaterialSource>(AOwner, D);
      S->SetUseTexturing(true);
      S->SetUseLighting(true);
      Surface(*S, D), Colours(*S, D), EmissiveGroup(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      if (HasChannel(D, C::Diffuse)) {
        S->SetUseTexture0(true);
        S->SetTexture(ImageOf(D, C::Diffuse).Get());
      } else {
        S->SetUseTexturing(false);
      }
      if (HasChannel(D, C::Normal)) S->SetNormalMap(ImageOf(D, C::Normal).Get());
      if (HasChannel(D, C::Specular)) S->SetSpecularMap(ImageOf(D, C::Specular).Get());
      // Comes after all the maps are handed over, as in the other textured cases that call it.
      S->UpdateDefaultBitmaps();
      return S.release();
    }
    case mkVertexColor: {
      auto S = Make<TVexarisVertexColorMaterialSource>(AOwner, D);
      // The same switches that the vertex-colour material sets for itself after construction.
      S->SetUseTexturing(false);
      S->SetUseTexture0(false);
      S->SetUseVertexColor(true);
      S->SetUseLighting(true);
      Surface(*S, D), Colours(*S, D), EmissiveGroup(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      return S.release();
    }
    case mkCustom: {
      auto S = Make<TVexarisDefaultMaterialSource>(AOwner, D);
      S->SetShadingModel(D->ShadingModel);
      // The definition's own switches are taken first; a diffuse texture then overrides them
      // below. With UseTexturing false and a diffuse texture present the source ends up textured,
      // while without that texture the false stands.
      S->SetUseTexturing(D->UseTexturing);
      S->SetUseTexture0(D->UseTexture0);
      S->SetUseLighting(D->UseLighting);
      S->SetUseVertexColor(D->UseVertexColor);
      S->SetUseSpecular(D->UseSpecular);
      Surface(*S, D), Colours(*S, D), EmissiveGroup(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      if (HasChannel(D, C::Diffuse)) {
        S->SetUseTexturing(true);
        S->SetUseTexture0(true);
        S->SetTexture(ImageOf(D, C::Diffuse).Get());
        S->UpdateDefaultBitmaps();
      }
      return S.release();
    }
    case mkPBR: {
      auto S = Make<TVexarisPBRMaterialSource>(AOwner, D);
      // Both are on whatever maps exist; the separate PBR switches below say which of the albedo,
      // emissive and specular maps are used.
      S->SetUseTexturing(true);
      S->SetUseTexture0(true);
      S->SetUseLighting(D->UseLighting);
      Surface(*S, D);
      // Stays off even when a displacement map is handed over further down.
      S->SetUseParallaxOcclusion(false);
      S->SetNormalIntensity(1.0f);
      Colours(*S, D), EmissiveGroup(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      S->SetMetallicBias(D->Metallic);
      S->SetRoughnessBias(D->Roughness);
      S->SetAOBias(D->AO);
      S->SetUsePBRAlbedoTexture(HasChannel(D, C::Diffuse));
      if (HasChannel(D, C::Diffuse)) S->SetTexture(ImageOf(D, C::Diffuse).Get());
      if (HasChannel(D, C::Normal)) S->SetNormalMap(ImageOf(D, C::Normal).Get());
      // The metallic, roughness and occlusion slots stay read without their maps: an empty slot's
      // white texel leaves the definition's own values, where an unread slot would derive them
      // from the colour's grey level.
      S->SetUsePBRMetallicTexture(true);
      if (HasChannel(D, C::Metalness)) S->SetMetalnessTexture(ImageOf(D, C::Metalness).Get());
      S->SetUsePBRRoughnessTexture(true);
      if (HasChannel(D, C::Roughness)) S->SetRoughnessTexture(ImageOf(D, C::Roughness).Get());
      S->SetUsePBRAOTexture(true);
      if (HasChannel(D, C::AO)) S->SetAmbientOcclusionTexture(ImageOf(D, C::AO).Get());
      S->SetUsePBREmissiveTexture(HasChannel(D, C::Emissive));
      if (HasChannel(D, C::Emissive)) {
        S->SetEmissiveTexture(ImageOf(D, C::Emissive).Get());
        // Replaces the emissive value set by EmissiveGroup, so it has to stay after that call.
        // Without an emissive map the definition's own value remains.
        S->SetEmissiveF(TAlphaColorF::Create(1, 1, 1, 1));
      }
      S->SetUsePBRSpecularTexture(HasChannel(D, C::Specular));
      if (HasChannel(D, C::Specular)) S->SetSpecularMap(ImageOf(D, C::Specular).Get());
      if (HasChannel(D, C::Displacement)) S->SetDisplacementMap(ImageOf(D, C::Displacement).Get());
      S->UpdateDefaultBitmaps();
      return S.release();
    }
    // Kinds without a case of their own become a Lambert source, textured when there is a diffuse
    // texture and plain otherwise.
    default: {
      auto S = Make<TVexarisLambertMaterialSource>(AOwner, D);
      if (HasChannel(D, C::Diffuse)) {
        S->SetUseTexturing(true);
        S->SetUseTexture0(true);
        S->SetUseLighting(true);
        S->SetUseVertexColor(false);
        Surface(*S, D), Colours(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
        S->SetTexture(ImageOf(D, C::Diffuse).Get());
      } else {
        S->SetUseLighting(true);
        S->SetUseVertexColor(false);
        S->SetUseTexturing(false);
        S->SetUseTexture0(false);
        Surface(*S, D), Colours(*S, D), EmissiveGroup(*S, D), SpecularGroup(*S, D), Mirrors(*S, D);
      }
      return S.release();
    }
  }
}

// ---- unit ----------------------------------------------------------------------------------------

namespace {

template <class T>
void Register(const std::string& AUnit, const std::string& AClass) {
  // The key is unit, dot, class, for instance
  // "Vexaris.Material.Phong.TVexarisPhongMaterialSource", the same form that the vertex-colour
  // source returns as its QualifiedClassName.
  TClassRegistry::RegisterClass<T>(AUnit + "." + AClass);
}

// InitializeMaterialUnits addresses the rows by number, so a row put in the middle shifts the
// names of all later classes; add new rows at the end together with their Register call. The
// finalizer walks the whole table.
const char* const Registered[][2] = {
    {"Vexaris.Material.VertexColor", "TVexarisVertexColorMaterialSource"},
    {"Vexaris.Material.Lambert", "TVexarisLambertMaterialSource"},
    {"Vexaris.Material.Phong", "TVexarisPhongMaterialSource"},
    {"Vexaris.Material.Blinn", "TVexarisBlinnMaterialSource"},
    {"Vexaris.Material.NormalMap", "TVexarisNormalMapMaterialSource"},
    {"Vexaris.Material.BumpMap", "TVexarisBumpMapMaterialSource"},
    {"Vexaris.Material.POM", "TVexarisPOMMaterialSource"},
    {"Vexaris.Material.PBR", "TVexarisPBRMaterialSource"},
    {"Vexaris.Material.Layered", "TVexarisLayeredMaterialSource"},
};

}  // namespace

// Runs the default material unit's set-up before the derived sources are registered, and the
// finalizer shuts that unit down last.
void InitializeMaterialUnits() {
  InitializeDefaultMaterialUnit();
  Register<TVexarisVertexColorMaterialSource>(Registered[0][0], Registered[0][1]);
  Register<TVexarisLambertMaterialSource>(Registered[1][0], Registered[1][1]);
  Register<TVexarisPhongMaterialSource>(Registered[2][0], Registered[2][1]);
  Register<TVexarisBlinnMaterialSource>(Registered[3][0], Registered[3][1]);
  Register<TVexarisNormalMapMaterialSource>(Registered[4][0], Registered[4][1]);
  Register<TVexarisBumpMapMaterialSource>(Registered[5][0], Registered[5][1]);
  Register<TVexarisPOMMaterialSource>(Registered[6][0], Registered[6][1]);
  Register<TVexarisPBRMaterialSource>(Registered[7][0], Registered[7][1]);
  Register<TVexarisLayeredMaterialSource>(Registered[8][0], Registered[8][1]);
  InitializeMaterialBehaviourUnit();
  RegisterMaterialReflection();
}

void RegisterMaterialClasses() {
  // The static makes the set-up run once however often this is called, even from several threads.
  // It also stays set after FinalizeMaterialUnits, so calling this again then registers nothing;
  // InitializeMaterialUnits has to be called directly.
  static const bool Done = (InitializeMaterialUnits(), true);
  (void)Done;
}

// A program that links the materials finds the sources' classes at its first look-up.
VEXARIS_CLASS_REGISTRAR(VexarisMaterialsRegistrar, RegisterMaterialClasses)

void FinalizeMaterialUnits() {
  // Builds the same unit-dot-class keys as Register, so both sides follow a name changed in the
  // table.
  for (const auto& R : Registered) TClassRegistry::UnRegisterClass(std::string(R[0]) + "." + R[1]);
  FinalizeMaterialBehaviourUnit();
  FinalizeDefaultMaterialUnit();
}

}  // namespace Vexaris
