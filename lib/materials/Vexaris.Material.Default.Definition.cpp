/*
 * Copies a default material source's settings out of a material definition and back into one.
 * Loading applies plain values, shaders, textures, behaviours and then the extensions, and this
 * order matters because each later group may override switches set by an earlier one. Storing
 * prepares the texture assets first and only then touches the definition. Values without a
 * definition field used here travel in the "Shading", "Maps" and "Displacement" extensions, whose
 * keys both directions must spell alike.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "materials/Vexaris.Material.Default.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

// The default material source filled from a material definition and written back into one.

namespace Vexaris {

namespace {

// These spellings are the stored format, used for both loading and storing. A new key also needs a
// branch in SetMapSwitch and in GetMapSwitch.
const char* const MapsKeys[] = {"UseNormalMapping",      "UseSpecularMapping",     "UseEmissiveTexture",
                                "UseDepthMap",           "UseDisplacementMapping", "UsePBRAlbedoTexture",
                                "UsePBRMetallicTexture", "UsePBRRoughnessTexture", "UsePBRAOTexture",
                                "UsePBREmissiveTexture", "UsePBRSpecularTexture"};

// The switch of a "Maps" key on a source.
void SetMapSwitch(TVexarisDefaultMaterialSource& S, const std::string& AKey, bool AValue) {
  // A key without a branch changes nothing and raises no error.
  if (AKey == "UseNormalMapping") S.SetUseNormalMapping(AValue);
  else if (AKey == "UseSpecularMapping") S.SetUseSpecularMapping(AValue);
  else if (AKey == "UseEmissiveTexture") S.SetUseEmissiveTexture(AValue);
  else if (AKey == "UseDepthMap") S.SetUseDepthMap(AValue);
  else if (AKey == "UseDisplacementMapping") S.SetUseDisplacementMapping(AValue);
  else if (AKey == "UsePBRAlbedoTexture") S.SetUsePBRAlbedoTexture(AValue);
  else if (AKey == "UsePBRMetallicTexture") S.SetUsePBRMetallicTexture(AValue);
  else if (AKey == "UsePBRRoughnessTexture") S.SetUsePBRRoughnessTexture(AValue);
  else if (AKey == "UsePBRAOTexture") S.SetUsePBRAOTexture(AValue);
  else if (AKey == "UsePBREmissiveTexture") S.SetUsePBREmissiveTexture(AValue);
  else if (AKey == "UsePBRSpecularTexture") S.SetUsePBRSpecularTexture(AValue);
}

bool GetMapSwitch(TVexarisDefaultMaterialSource& S, const std::string& AKey) {
  // A key without a branch reads as false, and would be stored as false.
  if (AKey == "UseNormalMapping") return S.UseNormalMapping();
  if (AKey == "UseSpecularMapping") return S.UseSpecularMapping();
  if (AKey == "UseEmissiveTexture") return S.UseEmissiveTexture();
  if (AKey == "UseDepthMap") return S.UseDepthMap();
  if (AKey == "UseDisplacementMapping") return S.UseDisplacementMapping();
  if (AKey == "UsePBRAlbedoTexture") return S.UsePBRAlbedoTexture();
  if (AKey == "UsePBRMetallicTexture") return S.UsePBRMetallicTexture();
  if (AKey == "UsePBRRoughnessTexture") return S.UsePBRRoughnessTexture();
  if (AKey == "UsePBRAOTexture") return S.UsePBRAOTexture();
  if (AKey == "UsePBREmissiveTexture") return S.UsePBREmissiveTexture();
  if (AKey == "UsePBRSpecularTexture") return S.UsePBRSpecularTexture();
  return false;
}

// Whether the model already holds a texture asset of that file name: it would take the new asset
// for that one and own neither the new asset nor its image.
bool ModelHasAssetNamed(const TModelDef* AModel, const std::string& AName) {
  // Either of an asset's two names counts as taken. The comparison is exact, so names that differ
  // only in case are different.
  if (const auto* Assets = AModel->TextureAssets())
    for (TObject* A : *Assets)
      if (auto* T = dynamic_cast<IVexarisTextureAsset*>(A); T && (T->GetOriginalFilename() == AName || T->GetFilename() == AName))
        return true;
  return false;
}

TExtensionDef* GetOrAddExtension(TMaterialDef* ADef, const std::string& AId) {
  // Reusing the extension lets a repeated store overwrite its values instead of adding a second
  // one under the same id.
  if (TExtensionDef* E = ADef->GetExtension(AId)) return E;
  return ADef->AddExtension(AId);
}

}  // namespace

float VexarisShininessFromSpecPow(float ASpecPow) {
  // Values below 1 pass unchanged, the rest are rounded up and held to 100: 0.4 stays 0.4, 12.3
  // becomes 13, 250 becomes 100. A NaN fails this test and comes out as 1.
  if (ASpecPow < 1.0f) return ASpecPow;
  return std::min(100.0f, std::max(1.0f, std::ceil(ASpecPow)));
}

TVexarisDefaultMaterialSource* TVexarisDefaultMaterialSource::CreateFromDefinition(TComponent* AOwner, TCustomDef* ADef) {
  // Any other kind of definition gives null, before a source is made.
  if (!dynamic_cast<TMaterialDef*>(ADef)) return nullptr;
  // Held by a unique_ptr during loading, so an exception there destroys the half-filled source
  // instead of leaving it behind.
  auto S = std::make_unique<TVexarisDefaultMaterialSource>(AOwner);
  S->LoadFromDefinition(ADef);
  return S.release();  // the owner frees it (or the caller when there is none)
}

void TVexarisDefaultMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TMaterialDef*>(ADef);
  // A definition of another kind is ignored without an error, and the source keeps its settings.
  if (!D) return;
  SetTagObject(D);
  SetShadingModel(D->ShadingModel);
  SetUseTexturing(D->UseTexturing);
  SetUseTexture0(D->UseTexture0);
  SetUseLighting(D->UseLighting);
  SetUseVertexColor(D->UseVertexColor);
  SetUseSpecular(D->UseSpecular);
  SetUseColorClipping(D->UseClipping);
  SetClippingColorF(D->Clipping);
  SetUseAlphaCutoff(D->UseAlphaCutoff);
  SetAlphaCutoff(D->AlphaCutoff);
  SetParallaxLevels(D->ParallaxLevels);
  SetNormalIntensity(D->NormalIntensity);
  SetTonemapping(D->Tonemapping);
  SetTonemappingExposure(D->TonemappingExposure);
  SetDiffuseF(D->Diffuse);
  SetAmbientF(D->Ambient);
  SetEmissiveF(D->Emissive);
  SetSpecularF(D->Specular);
  // Not a plain copy: rounding and the upper limit apply here, so the source may hold another
  // number than the definition.
  SetShininess(VexarisShininessFromSpecPow(D->SpecPow));
  SetBrightness(D->Brightness);
  SetReflectionPower(D->ReflectionPower);
  SetReflections(D->UseReflection);
  SetRefractionPower(D->RefractionPower);
  SetRefractions(D->UseRefraction);
  SetMetallicBias(D->Metallic);
  SetRoughnessBias(D->Roughness);
  SetAOBias(D->AO);

  if (const auto* Shaders = D->Shaders())
    for (const auto& Sh : *Shaders) {
      if (!Sh) continue;
      // Other shader kinds are passed over. If a kind occurs twice, the later one replaces the
      // earlier.
      if (Sh->Kind == TContextShaderKindEx::VertexShader) SetVertexShader(Sh->SourceCode());
      else if (Sh->Kind == TContextShaderKindEx::PixelShader) SetSurfaceShader(Sh->SourceCode());
    }

  if (const auto* Textures = D->Textures(); Textures && !Textures->empty()) {
    // Any texture in the list turns texturing on, whatever UseTexturing said above. The map
    // switches are cleared so that only channels present in the list turn them on again; with an
    // empty list they keep their state.
    SetUseTexturing(true);
    SetUseDisplacementMapping(false);
    SetUseNormalMapping(false);
    SetUseSpecularMapping(false);
    SetUseEmissiveTexture(false);
    SetUseDepthMap(false);
    SetUseParallaxOcclusion(false);
    SetUsePBRAlbedoTexture(false);
    SetUsePBRMetallicTexture(false);
    SetUsePBRRoughnessTexture(false);
    SetUsePBRAOTexture(false);
    SetUsePBREmissiveTexture(false);
    SetUsePBRSpecularTexture(false);
    const bool PBR = D->ShadingModel == smPBR;
    int UserNumber = 0;
    for (const auto& T : *Textures) {
      if (!T) continue;
      std::string Name = SamplerNameOfChannel(T->Channel);
      // Every user texture gets a name of its own (the count of textures, then further numbers
      // past it), so a second one never overwrites the first.
      if (T->Channel == TColorChannelDef::UserSpecific) {
        // With three textures in the definition, two of them user specific, the names are Texture3
        // and Texture4. A number already in the pool is skipped, and the counter runs on across
        // the whole list.
        do {
          Name = Format("Texture%d", {int(Textures->size()) + UserNumber++});
        } while (FindBitmapEntryByName(Name));
      }
      const TSamplerDef* Sampler = T->Sampler();
      TVexarisBitmapPoolEntry* E =
          AddBitmap(Name, Sampler->InternalFormat, Sampler->Format, Sampler->DataType, T->IsDynamic, T->IgnoreInArray,
                    true, T->Destination, Sampler->TextureKind);
      // Three channels depend on the shading model. Under smPBR, Diffuse, Emissive and Specular
      // turn on PBR switches; otherwise Emissive and Specular turn on their plain ones and Diffuse
      // needs none.
      switch (T->Channel) {
        case TColorChannelDef::Diffuse:
          if (PBR) SetUsePBRAlbedoTexture(true);
          break;
        case TColorChannelDef::Emissive:
          if (PBR) SetUsePBREmissiveTexture(true);
          else SetUseEmissiveTexture(true);
          break;
        case TColorChannelDef::Specular:
          if (PBR) {
            SetUsePBRSpecularTexture(true);
          } else {
            // A specular map turns specular itself on as well, even if the definition had it off.
            SetUseSpecular(true);
            SetUseSpecularMapping(true);
          }
          break;
        case TColorChannelDef::Normal: SetUseNormalMapping(true); break;
        case TColorChannelDef::Environment: SetEnvironment(true); break;
        case TColorChannelDef::Displacement: SetUseDisplacementMapping(true); break;
        case TColorChannelDef::Metalness: SetUsePBRMetallicTexture(true); break;
        case TColorChannelDef::Roughness: SetUsePBRRoughnessTexture(true); break;
        case TColorChannelDef::AO: SetUsePBRAOTexture(true); break;
        case TColorChannelDef::POM: SetUseParallaxOcclusion(true); break;
        case TColorChannelDef::Depth: SetUseDepthMap(true); break;
        // Channels without a switch, such as user textures, are just added to the pool.
        default: break;
      }
      // Switching may have replaced the entry (another texture kind); look it up again.
      E = FindBitmapEntryByName(Name);
      if (!E) continue;
      E->LoadFromDefinition(T.get());
      // The texture's image and tiling come along, so a stored material loads back whole.
      E->SetTiling(T->Tiling);
      if (T->AssetRef()) {
        TBitmap* Image = nullptr;
        if (auto* Asset = dynamic_cast<IVexarisTextureAsset*>(T->AssetRef())) Image = Asset->GetBitmap();
        // Without an asset, or with an empty image, the entry keeps the bitmap it has.
        if (Image && !Image->IsEmpty()) E->SetBitmap(Image);
      }
    }
    // Called once after the loop, when all channels have set their switches.
    UpdateDefaultBitmaps();
  }

  // The behaviours are looked for in the model's component tree, so without a model the references
  // are passed over.
  if (const auto* Refs = D->BehaviourRefs(); Refs)
    if (TComponent* Model = FindModel())
      for (const auto& R : *Refs) {
        if (!R) continue;
        // An unresolved reference is only logged; the search by id below still runs and may find
        // the behaviour.
        if (!R->Reference.Get())
          Log::d(Format("failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition",
                        {R->Id, R->DisplayName}));
        // Pre-order: the model, then what it owns, depth first.
        std::function<TVexarisMaterialBehaviour*(TComponent*)> Find = [&](TComponent* C) -> TVexarisMaterialBehaviour* {
          // Compares the ids of the definitions, not names. The first hit in the walk ends it.
          if (auto* B = dynamic_cast<TVexarisMaterialBehaviour*>(C); B && B->Def() && B->Def()->Id == R->Id) return B;
          for (int I = 0; I < C->ComponentCount(); ++I)
            if (TVexarisMaterialBehaviour* Hit = Find(C->Components(I))) return Hit;
          return nullptr;
        };
        // A reference that matches no component is left out, and loading goes on.
        if (TVexarisMaterialBehaviour* B = Find(Model)) AttachMaterialBehaviour(B);
      }

  if (const TExtensionDef* E = D->GetExtension("Shading")) {
    TValue V;
    // Each key is optional, and a missing one leaves the source's current value in place.
    if (E->Properties().TryGetValue("ShadingIntensity", V)) SetShadingIntensity(V.AsType<float>());
    if (E->Properties().TryGetValue("Shadows", V)) SetShadows(V.AsBoolean());
    // Only 1 selects variance shadow mapping; every other number falls back to plain shadow
    // mapping.
    if (E->Properties().TryGetValue("ShadowMethod", V))
      SetShadowMethod(V.AsInteger() == 1 ? TVexarisShadowMethod::VarianceShadowMapping : TVexarisShadowMethod::ShadowMapping);
  }
  if (const TExtensionDef* E = D->GetExtension("Maps")) {
    TValue V;
    // Comes after the textures on purpose of order: a normal texture has turned normal mapping on
    // by now, and a stored false for UseNormalMapping turns it off again.
    for (const char* Key : MapsKeys)
      if (E->Properties().TryGetValue(Key, V)) SetMapSwitch(*this, Key, V.AsBoolean());
  }
  if (const TExtensionDef* E = D->GetExtension("Displacement")) {
    TValue V;
    // The same switch may also come from "Maps"; this one is applied last and wins.
    if (E->Properties().TryGetValue("UseDisplacementMapping", V)) SetUseDisplacementMapping(V.AsBoolean());
    if (E->Properties().TryGetValue("Displacement", V)) SetDisplacement(V.AsType<TVector3D>());
  }
}

void TVexarisDefaultMaterialSource::StoreToDefinition(TCustomDef* ADef) {
  auto* D = dynamic_cast<TMaterialDef*>(ADef);
  if (!D) return;

  // Everything that can fail comes first, so a failed store leaves the definition as it was: the
  // texture assets, each with its own copy of the entry's image.
  struct TStaged {
    TColorChannelDef Channel;
    // Owns the asset until the model takes it over, so an exception before that point frees it.
    std::unique_ptr<TObject> Asset;
    // Borrowed from the source's pool, which must not change until the textures are written.
    TVexarisBitmapPoolEntry* Entry;
    // Kept for comparison with later entries, because a staged asset is not in the model's list
    // yet. Stays empty without a model.
    std::string FileName;
  };
  std::vector<TStaged> Staged;
  TModelDef* Model = D->Model();
  if (TVexarisBitmapPool* Pool = Bitmaps())
    for (int I = 0; I < Pool->Count(); ++I) {
      TVexarisBitmapPoolEntry* E = Pool->Entries(I);
      TStaged S{ChannelOfSamplerName(E->Name()), nullptr, E, std::string()};
      // Without a model nothing would own the asset: the texture is stored without an image.
      if (Model) {
        // The entry's name, made unique within the model (other materials, earlier stores), as
        // a PNG: a texture asset finds its image's format by the name's extension.
        std::string FileName = E->Name() + ".png";
        // A number is added only on a clash: if "NormalMapTexture.png" is taken and the
        // definition's id is Stone, "NormalMapTexture_Stone_1.png" is tried next, then the same
        // with 2. Both the model's assets and those staged in this call are checked.
        for (int N = 1; ModelHasAssetNamed(Model, FileName) ||
                        std::any_of(Staged.begin(), Staged.end(), [&](const TStaged& X) {
                          return X.FileName == FileName;
                        });
             ++N)
          FileName = Format("%s_%s_%d.png", {E->Name(), D->Id, N});
        S.FileName = FileName;
        S.Asset = CreateTextureAsset();
        auto* Asset = dynamic_cast<IVexarisTextureAsset*>(S.Asset.get());
        if (!Asset) RaiseInvalidCast();
        auto Copy = TVexarisTextureBitmap::Create();
        // An entry without a bitmap still gets an asset, made from an empty image.
        if (E->Bitmap()) Copy->Assign(E->Bitmap());
        // The copy is let go only after this call returns, so it is still freed here if the import
        // throws.
        Asset->ImportFromCachedBitmap(FileName, Copy.get());
        Copy.release();  // the asset owns it now
        // Makes the model responsible for freeing the asset, which the release after AddTexture
        // relies on.
        Asset->SetIsStandalone(true);
      }
      Staged.push_back(std::move(S));
    }

  // The definition is overwritten from here on, so a new step that can fail belongs above this
  // line.
  D->TypeName = QualifiedClassName();
  D->ShadingModel = ShadingModel();
  D->UseTexturing = UseTexturing();
  D->UseTexture0 = UseTexture0();
  D->UseLighting = UseLighting();
  D->UseVertexColor = UseVertexColor();
  D->UseSpecular = UseSpecular();
  D->UseClipping = UseColorClipping();
  D->Clipping = ClippingColorF();
  D->UseAlphaCutoff = UseAlphaCutoff();
  D->AlphaCutoff = AlphaCutoff();
  D->ParallaxLevels = ParallaxLevels();
  D->NormalIntensity = NormalIntensity();
  D->Tonemapping = Tonemapping();
  D->TonemappingExposure = TonemappingExposure();
  D->Diffuse = DiffuseF();
  D->Ambient = AmbientF();
  D->Emissive = EmissiveF();
  D->Specular = SpecularF();
  // Stores the rounded value: a definition loaded with 12.3 gets 13 back, and later rounds of
  // loading and storing leave it at 13.
  D->SpecPow = Shininess();
  D->Brightness = Brightness();
  D->ReflectionPower = ReflectionPower();
  D->UseReflection = Reflections();
  D->RefractionPower = RefractionPower();
  D->UseRefraction = Refractions();
  D->Metallic = MetallicBias();
  D->Roughness = RoughnessBias();
  D->AO = AOBias();

  auto StoreShader = [&](const std::vector<std::string>& ALines, const char* AId, TContextShaderKindEx AKind) {
    // An empty source text leaves a shader already in the definition as it is.
    if (ALines.empty()) return;
    // A shader of the same kind is updated in place, so repeated stores do not pile up copies. A
    // new one is joined into a single text, with a line break after each line.
    if (TShaderDef* Sh = D->GetShader(AKind)) {
      Sh->SetSourceCode(ALines);
      return;
    }
    std::string Text;
    for (const auto& L : ALines) Text += L + "\n";
    D->AddShader(AId, AKind, Text, TShaderLanguage::GLSL);
  };
  StoreShader(VertexShader(), "VertexShader", TContextShaderKindEx::VertexShader);
  // The surface shader is filed under the pixel shader kind, and loading maps it back the same
  // way.
  StoreShader(SurfaceShader(), "PixelShader", TContextShaderKindEx::PixelShader);

  // The old list goes first, as the loop adds one texture for each pool entry and would otherwise
  // double the list on a second store.
  D->ClearTextures();
  for (TStaged& S : Staged) {
    TTextureDef* T = D->AddTexture(S.Channel, S.Asset.get(), true);
    if (S.Asset) S.Asset.release();  // registered with the model, which frees stand-alone assets
    // The entry writes its remaining settings into the new texture definition; the channel and the
    // asset were given when it was added.
    S.Entry->StoreToDefinition(T);
  }

  if (TVexarisMaterialBehaviourCollection* C = Behaviours())
    for (int I = 0; I < C->Count(); ++I)
      if (TVexarisMaterialBehaviour* B = C->Items(I)->Behaviour()) D->AddMaterialBehaviourRef(C->Items(I)->DisplayName(), B->Def());

  TExtensionDef* Shading = GetOrAddExtension(D, "Shading");
  Shading->Properties().AddOrSetValue("ShadingIntensity", TValue::From(ShadingIntensity()));
  Shading->Properties().AddOrSetValue("Shadows", TValue::From(Shadows()));
  // Stored as a number, and loading takes 1 for variance shadow mapping, so the enumerator's value
  // is part of the format.
  Shading->Properties().AddOrSetValue("ShadowMethod", TValue::From(static_cast<std::int32_t>(ShadowMethod())));
  TExtensionDef* Maps = GetOrAddExtension(D, "Maps");
  // Writes all keys, the false ones too, so that loading can turn off a switch a texture channel
  // has turned on.
  for (const char* Key : MapsKeys) Maps->Properties().AddOrSetValue(Key, TValue::From(GetMapSwitch(*this, Key)));
  TExtensionDef* Disp = GetOrAddExtension(D, "Displacement");
  // Also stored under "Maps". Loading reads this one later, so the two must be written from the
  // same value.
  Disp->Properties().AddOrSetValue("UseDisplacementMapping", TValue::From(UseDisplacementMapping()));
  Disp->Properties().AddOrSetValue("Displacement", TValue::From(Displacement()));
  const TVexarisTextureBitmap* Map = FindBitmapByName("DisplacementMapTexture");
  // Records only whether there is a displacement image, not the image itself; LoadFromDefinition
  // does not read this key.
  Disp->Properties().AddOrSetValue("DisplacementMap", TValue::From(Map != nullptr && !Map->IsEmpty()));
}

}  // namespace Vexaris
