// The published properties of the material sources, their pool entries, layers and behaviour
// items: what a form's text holds of them.
#include <string>

#include "materials/Vexaris.Material.Behaviour.h"
#include "materials/Vexaris.Material.Blinn.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.NormalMap.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.POM.h"
#include "materials/Vexaris.Material.Types.h"
#include "materials/Vexaris.Material.VertexColor.h"
#include "rtl/Reflection.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

using TSource = TVexarisDefaultMaterialSource;

// A property of a source whose accessors make the material on first use (so are not const).
template <class T, class V, class S>
TRttiClass& SourceValue(TRttiClass& AClass, const std::string& AName, V (T::*AGet)(), void (T::*ASet)(S)) {
  // The value type comes from the getter and the setter's parameter type is deduced apart, so a
  // setter that takes a const reference fits a getter that returns by value. The class record is
  // returned, which lets Default, NotStored and WithIdents follow in the same chain.
  return AClass.PublishedBy<T>(
      AName, [ASet](T& ASource, V AValue) { (ASource.*ASet)(AValue); },
      [AGet](const T& ASource) { return (const_cast<T&>(ASource).*AGet)(); });
}

// A default only where the class's new objects all have it: the variants preset shading, colours
// and switches of their own, so they declare these again without one and always write them.
TRttiClass& MaybeDefault(TRttiClass& AClass, bool AWithDefault, const TValue& AValue) {
  // Both branches hand back the class record, so WithIdents can still be chained on when no
  // default is declared.
  return AWithDefault ? AClass.Default(AValue) : AClass;
}

// The values each variant presets. UseTexturing is written whatever its value: the switches and
// passes read before it may turn it on, and a source that had it turned off again keeps it off.
void PresetValues(TRttiClass& C, bool D) {
  // D is true for the base source and false for the variants. The accessors are all taken from
  // TSource, so the same code serves each class passed in, and a variant differs only in lacking
  // the defaults.
  MaybeDefault(SourceValue(C, "ShadingModel", &TSource::ShadingModel, &TSource::SetShadingModel), D,
               TValue::From(smBlinnPhong));
  // Half of 255 is 127.5, which no byte holds, so the default goes through ToAlphaColor, which
  // settles the rounding.
  MaybeDefault(SourceValue(C, "Ambient", &TSource::Ambient, &TSource::SetAmbient), D,
               TValue::From(TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1).ToAlphaColor()))
      .WithIdents(AlphaColorIdents());
  // Shows why the variants go without a default: a new Phong material has shininess 50, so with
  // the inherited default a Phong source set to 32 would be left out of the text and come back as
  // 50.
  MaybeDefault(SourceValue(C, "Shininess", &TSource::Shininess, &TSource::SetShininess), D, TValue::From(32.0));
  MaybeDefault(SourceValue(C, "NormalIntensity", &TSource::NormalIntensity, &TSource::SetNormalIntensity), D,
               TValue::From(1.0));
  SourceValue(C, "UseTexturing", &TSource::UseTexturing, &TSource::SetUseTexturing);
  // Name, getter and setter side by side, for switches that share one signature and one base
  // value. The rows are registered from top to bottom, which is also the order a read sets them,
  // so the place of a new row matters.
  const struct {
    const char* Name;
    bool (TSource::*Get)();
    void (TSource::*Set)(bool);
  } LSwitches[] = {
      {"UseLighting", &TSource::UseLighting, &TSource::SetUseLighting},
      {"UseSpecular", &TSource::UseSpecular, &TSource::SetUseSpecular},
      {"UseTexture0", &TSource::UseTexture0, &TSource::SetUseTexture0},
      {"UseDisplacementMapping", &TSource::UseDisplacementMapping, &TSource::SetUseDisplacementMapping},
      {"UseNormalMapping", &TSource::UseNormalMapping, &TSource::SetUseNormalMapping},
      {"UseSpecularMapping", &TSource::UseSpecularMapping, &TSource::SetUseSpecularMapping},
      {"UseEmissiveTexture", &TSource::UseEmissiveTexture, &TSource::SetUseEmissiveTexture},
      {"UseDepthMap", &TSource::UseDepthMap, &TSource::SetUseDepthMap},
      {"UseParallaxOcclusion", &TSource::UseParallaxOcclusion, &TSource::SetUseParallaxOcclusion},
      {"UsePBRAlbedoTexture", &TSource::UsePBRAlbedoTexture, &TSource::SetUsePBRAlbedoTexture},
      {"UsePBRMetallicTexture", &TSource::UsePBRMetallicTexture, &TSource::SetUsePBRMetallicTexture},
      {"UsePBRRoughnessTexture", &TSource::UsePBRRoughnessTexture, &TSource::SetUsePBRRoughnessTexture},
      {"UsePBRAOTexture", &TSource::UsePBRAOTexture, &TSource::SetUsePBRAOTexture},
      {"UsePBREmissiveTexture", &TSource::UsePBREmissiveTexture, &TSource::SetUsePBREmissiveTexture},
      {"UsePBRSpecularTexture", &TSource::UsePBRSpecularTexture, &TSource::SetUsePBRSpecularTexture},
      {"UseVertexColor", &TSource::UseVertexColor, &TSource::SetUseVertexColor},
      {"UseColorClipping", &TSource::UseColorClipping, &TSource::SetUseColorClipping},
      {"UseAlphaCutoff", &TSource::UseAlphaCutoff, &TSource::SetUseAlphaCutoff},
  };
  // A variant gets no default here, so a switch its construction turns on, such as UseLighting, is
  // written even when it was turned off later, and does not come back on after a read.
  for (const auto& S : LSwitches) MaybeDefault(SourceValue(C, S.Name, S.Get, S.Set), D, TValue::From(false));
}

// Registers the base source with all that the variants share, then the variants. Parents come
// before children: TMaterialSource, the default source, the classes derived from it, and last the
// two that build on the normal-map and parallax sources.
void RegisterDefaultSource() {
  TReflection::RegisterClass<TMaterialSource, TComponent>();
  TRttiClass& C = TReflection::RegisterClass<TSource, TMaterialSource>();
  // In the order a read sets them: the shading first, the switches after what turns them on
  // (shadows, mirrors, environment), the pool last, so its entries replace what the switches
  // declared.
  SourceValue(C, "ShadingIntensity", &TSource::ShadingIntensity, &TSource::SetShadingIntensity).Default(1.0);
  // A value equal to its default is left out of the text, so the default has to be what a new
  // source returns. If that starting value changes, the one here must change with it, or a source
  // set to the old value would be skipped and read back with the new one.
  SourceValue(C, "Brightness", &TSource::Brightness, &TSource::SetBrightness).Default(1.0);
  SourceValue(C, "MeasureTime", &TSource::MeasureTime, &TSource::SetMeasureTime).Default(false);
  SourceValue(C, "Color", &TSource::Color, &TSource::SetColor)
      .Default(TValue::From(TAlphaColor(0xFFFFFFFF)))
      .WithIdents(AlphaColorIdents());
  // The same colour under its other name: read, never written.
  SourceValue(C, "Diffuse", &TSource::Diffuse, &TSource::SetDiffuse).NotStored().WithIdents(AlphaColorIdents());
  SourceValue(C, "Emissive", &TSource::Emissive, &TSource::SetEmissive)
      .Default(TValue::From(TAlphaColor(0xFF000000)))
      .WithIdents(AlphaColorIdents());
  SourceValue(C, "Specular", &TSource::Specular, &TSource::SetSpecular)
      .Default(TValue::From(TAlphaColorF::Create(0.75f, 0.75f, 0.75f, 1).ToAlphaColor()))
      .WithIdents(AlphaColorIdents());
  // Zero in all four bytes, alpha included, unlike Emissive above, whose black is opaque.
  SourceValue(C, "ClippingColor", &TSource::ClippingColor, &TSource::SetClippingColor)
      .Default(TValue::From(TAlphaColor(0)))
      .WithIdents(AlphaColorIdents());
  SourceValue(C, "InverseNormalMapping", &TSource::InverseNormalMapping, &TSource::SetInverseNormalMapping)
      .Default(false);
  SourceValue(C, "ParallaxLevels", &TSource::ParallaxLevels, &TSource::SetParallaxLevels).Default(16);
  SourceValue(C, "MetallicBias", &TSource::MetallicBias, &TSource::SetMetallicBias).Default(0.25);
  SourceValue(C, "RoughnessBias", &TSource::RoughnessBias, &TSource::SetRoughnessBias).Default(0.75);
  SourceValue(C, "AOBias", &TSource::AOBias, &TSource::SetAOBias).Default(1.0);
  // Every draw sets both to the context's planes: read, never written, so a text does not change
  // with the first paint.
  SourceValue(C, "NearLimit", &TSource::NearLimit, &TSource::SetNearLimit).Default(1.0).NotStored();
  SourceValue(C, "FarLimit", &TSource::FarLimit, &TSource::SetFarLimit).Default(1000.0).NotStored();
  SourceValue(C, "Shadows", &TSource::Shadows, &TSource::SetShadows).Default(false);
  SourceValue(C, "ShadowMethod", &TSource::ShadowMethod, &TSource::SetShadowMethod)
      .Default(TValue::From(TVexarisShadowMethod::ShadowMapping));
  // Published takes the setter first and the getter second, the reverse of SourceValue. No default
  // is declared for a pass.
  C.Published("MainShadowMapPass", &TSource::SetMainShadowMapPass, &TSource::MainShadowMapPass)
      .Published("DepthPass", &TSource::SetDepthPass, &TSource::DepthPass);
  // Reflections, refractions and environment keep one order: the switch, then the pass, then the
  // strength where there is one. The pass setter therefore runs after the switch has been set as
  // the text says.
  SourceValue(C, "Reflections", &TSource::Reflections, &TSource::SetReflections).Default(false);
  C.Published("ReflectionPass", &TSource::SetReflectionPass, &TSource::ReflectionPass);
  SourceValue(C, "ReflectionPower", &TSource::ReflectionPower, &TSource::SetReflectionPower).Default(0.0);
  SourceValue(C, "Refractions", &TSource::Refractions, &TSource::SetRefractions).Default(false);
  C.Published("RefractionPass", &TSource::SetRefractionPass, &TSource::RefractionPass);
  SourceValue(C, "RefractionPower", &TSource::RefractionPower, &TSource::SetRefractionPower).Default(0.0);
  SourceValue(C, "Environment", &TSource::Environment, &TSource::SetEnvironment).Default(false);
  C.Published("EnvironmentPass", &TSource::SetEnvironmentPass, &TSource::EnvironmentPass);
  PresetValues(C, true);
  SourceValue(C, "AlphaCutoff", &TSource::AlphaCutoff, &TSource::SetAlphaCutoff).Default(0.0);
  SourceValue(C, "Tonemapping", &TSource::Tonemapping, &TSource::SetTonemapping).Default(TValue::From(tmNone));
  SourceValue(C, "TonemappingExposure", &TSource::TonemappingExposure, &TSource::SetTonemappingExposure)
      .Default(1.0);
  // The pool as it is, written also when empty: a read keeps it as read.
  C.PublishedObject<TSource>("Behaviours", [](TSource& S) { return S.Behaviours(); })
      .PublishedObject<TSource>("Bitmaps", [](TSource& S) { return S.StreamedBitmaps(); })
      .StoredIf([](const TObject*) { return true; });

  // The addresses of six class records are collected before the first is filled, so a record must
  // stay where it is while others are registered. The bump-map and PBR sources are absent because
  // they derive from two of these.
  for (TRttiClass* V : {&TReflection::RegisterClass<TVexarisVertexColorMaterialSource, TSource>(),
                        &TReflection::RegisterClass<TVexarisLambertMaterialSource, TSource>(),
                        &TReflection::RegisterClass<TVexarisPhongMaterialSource, TSource>(),
                        &TReflection::RegisterClass<TVexarisBlinnMaterialSource, TSource>(),
                        &TReflection::RegisterClass<TVexarisNormalMapMaterialSource, TSource>(),
                        &TReflection::RegisterClass<TVexarisPOMMaterialSource, TSource>()})
    PresetValues(*V, false);
  // The displacement vector in parts, after the shading values it belongs with.
  using N = TVexarisNormalMapMaterialSource;
  using P = TVexarisPOMMaterialSource;
  // Both classes were already registered in the loop. Naming them again is relied on to give the
  // same record, so these properties are added behind the preset values.
  TRttiClass& LNormal = TReflection::RegisterClass<N, TSource>();
  TRttiClass& LPOM = TReflection::RegisterClass<P, TSource>();
  // The parts have no default, so a displacement changed by a material's construction (the PBR one
  // halves it) is written too. Each setter replaces one component of the vector and keeps the
  // other three, so reading the four in turn builds up the whole.
  SourceValue(LNormal, "DisplacementX", &N::DisplacementX, &N::SetDisplacementX);
  SourceValue(LNormal, "DisplacementY", &N::DisplacementY, &N::SetDisplacementY);
  SourceValue(LNormal, "DisplacementZ", &N::DisplacementZ, &N::SetDisplacementZ);
  SourceValue(LNormal, "DisplacementDir", &N::DisplacementDir, &N::SetDisplacementDir);
  // A new parallax material has POM_DISCARD pinned, so this starts as true; with no default
  // declared, true and false are both written.
  SourceValue(LPOM, "ParallaxDiscardEdges", &P::ParallaxDiscardEdges, &P::SetParallaxDiscardEdges);
  SourceValue(LPOM, "DisplacementX", &P::DisplacementX, &P::SetDisplacementX);
  SourceValue(LPOM, "DisplacementY", &P::DisplacementY, &P::SetDisplacementY);
  SourceValue(LPOM, "DisplacementZ", &P::DisplacementZ, &P::SetDisplacementZ);
  SourceValue(LPOM, "DisplacementDir", &P::DisplacementDir, &P::SetDisplacementDir);
  // These two are registered under their direct parents, whose displacement parts and presets
  // without defaults they take over. A PBR source thus writes its ambient of 0.03, which the base
  // default of 0.5 does not describe.
  TReflection::RegisterClass<TVexarisBumpMapMaterialSource, N>();
  TReflection::RegisterClass<TVexarisPBRMaterialSource, P>();
}

// Describes one entry of the bitmap pool, with no parent class. Each Default applies to the
// property named just before it, and the chain's order is the order in which a read calls the
// setters, so check what a setter touches before moving its property.
void RegisterPoolEntry() {
  using E = TVexarisBitmapPoolEntry;
  // The internal format before the format, which it would otherwise replace by a compatible one;
  // the format is written whatever its value, for the same reason. The pixels are a defined
  // property of the entry.
  TReflection::RegisterClass<E>()
      .PublishedBy<E>("Name", [](E& A, const std::string& V) { A.SetName(V); }, [](const E& A) { return A.Name(); })
      .Published("TilingX", &E::SetTilingX, &E::TilingX)
      .Default(1.0)
      .Published("TilingY", &E::SetTilingY, &E::TilingY)
      .Default(1.0)
      .Published("IsDynamic", &E::SetIsDynamic, &E::IsDynamic)
      .Default(false)
      .Published("IgnoreInArray", &E::SetIgnoreInArray, &E::IgnoreInArray)
      .Default(false)
      .Published("ShaderKind", &E::SetShaderKind, &E::ShaderKind)
      .Default(TValue::From(TContextShaderKind::PixelShader))
      .Published("TextureKind", &E::SetTextureKind, &E::TextureKind)
      .Default(TValue::From(TVexarisTextureKind::Texture2D))
      .Published("InternalFormat", &E::SetInternalFormat, &E::InternalFormat)
      .Default(TValue::From(TPixelFormatEx::RGBA8))
      .Published("Format", &E::SetFormat, &E::Format)
      .Published("DataType", &E::SetDataType, &E::DataType)
      .Default(TValue::From(dtUnsignedByte))
      .Published("WrapS", &E::SetWrapS, &E::WrapS)
      .Default(TValue::From(TVexarisTextureWrap::Clamp))
      .Published("WrapT", &E::SetWrapT, &E::WrapT)
      .Default(TValue::From(TVexarisTextureWrap::Clamp))
      .Published("WrapR", &E::SetWrapR, &E::WrapR)
      .Default(TValue::From(TVexarisTextureWrap::Clamp))
      .Published("MinFilter", &E::SetMinFilter, &E::MinFilter)
      .Default(TValue::From(TTextureFilter::Linear))
      .Published("MagFilter", &E::SetMagFilter, &E::MagFilter)
      .Default(TValue::From(TTextureFilter::Linear))
      .Published("BorderColor", &E::SetBorderColor, &E::BorderColor)
      .Default(TValue::From(TAlphaColor(0)))
      .WithIdents(AlphaColorIdents())
      .Published("ProtectFormatSettings", &E::SetProtectFormatSettings, &E::ProtectFormatSettings)
      .Default(false);
}

// Registers two pairs of the same shape: a component, and a list item that holds a display name
// and a reference to a component.
void RegisterLayersAndBehaviours() {
  using L = TVexarisLayeredMaterialSource;
  using I = TVexarisLayeredMaterialItem;
  // Materials is given without a setter: a read fills the object that the source already returns.
  TReflection::RegisterClass<L, TMaterialSource>().PublishedObject<L>("Materials", [](L& S) { return S.Materials(); });
  // The Material setter accepts any component and narrows it, so a reference to something that is
  // not a material source reaches SetMaterial as null. The getter widens to TComponent* again, so
  // both sides share one type.
  TReflection::RegisterClass<I>()
      .PublishedBy<I>("DisplayName", [](I& A, const std::string& V) { A.SetDisplayName(V); },
                      [](const I& A) { return A.DisplayName(); })
      .PublishedBy<I>("Material", [](I& A, TComponent* V) { A.SetMaterial(dynamic_cast<TMaterialSource*>(V)); },
                      [](const I& A) -> TComponent* { return A.Material(); });

  using B = TVexarisMaterialBehaviour;
  TReflection::RegisterClass<B, TComponent>()
      .Published("OnAttached", &B::SetOnAttached, &B::OnAttached)
      .Published("OnDetached", &B::SetOnDetached, &B::OnDetached);
  using BI = TVexarisMaterialBehaviourItem;
  // The same narrowing as for layers: a component that is not a TVexarisMaterialBehaviour is
  // passed on as null.
  TReflection::RegisterClass<BI>()
      .PublishedBy<BI>("DisplayName", [](BI& A, const std::string& V) { A.SetDisplayName(V); },
                       [](const BI& A) { return A.DisplayName(); })
      .PublishedBy<BI>("Behaviour", [](BI& A, TComponent* V) { A.SetBehaviour(dynamic_cast<B*>(V)); },
                       [](const BI& A) -> TComponent* { return A.Behaviour(); });
}

}  // namespace

// Runs the registrations above, and has to do so before a form that holds these classes is read or
// written. The default source goes first because it registers TMaterialSource, which the layered
// source then names as its parent.
void RegisterMaterialReflection() {
  RegisterDefaultSource();
  RegisterPoolEntry();
  RegisterLayersAndBehaviours();
}

}  // namespace Vexaris
