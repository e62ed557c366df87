// Class registration of the scene objects (for streaming and the class registry) and their
// published properties.
#include <mutex>

#include "materials/Vexaris.Material.h"
#include "passes/Vexaris.Controller.Passes.Registration.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Reflection.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Segment.h"
#include "scene/Vexaris.SkyBox.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/FormStreaming.h"

namespace Vexaris {

namespace {

// Float properties carry no stream default unless it is the value a new object has: a value
// left out of the text must reload as what was stored, 0 included.
void RegisterSkyBox() {
  using S = TVexarisSkyBox;
  // The sky box derives from the cube and would inherit its stream defaults, so each default that
  // its constructor changes is declared again here. HitTest shows why: the cube's default is true,
  // so without the entry below a sky box with HitTest true would count as unchanged, be left out
  // of the text and reload as false. The numbers must follow the constructor: were it to start at
  // 400 while 500 stayed here, a stored width of 500 would come back as 400.
  TReflection::RegisterClass<S, TVexarisCube>()
      // What the constructor sets: a sky box read without them is the one written.
      .Published("Width", &TControl3D::SetWidth, &TControl3D::Width)
      .Default(500.0)
      .Published("Height", &TControl3D::SetHeight, &TControl3D::Height)
      .Default(500.0)
      .Published("Depth", &TControl3D::SetDepth, &TControl3D::Depth)
      .Default(500.0)
      .Published("HitTest", &TControl3D::SetHitTest, &TControl3D::HitTest)
      .Default(false)
      .Published("FrustumCullingCheck", &TVexarisControl::SetFrustumCullingCheck, &TVexarisControl::FrustumCullingCheck)
      .Default(false)
      // Its own source, which it makes again, is not written: only another one given to it.
      .Published("MaterialSource", &TVexarisMesh::SetMaterialSource, &TVexarisMesh::MaterialSource)
      .StoredIf([](const TObject* O) {
        // The predicate gets the object being written as a plain TObject. It is attached to the
        // sky box's own declaration of MaterialSource, so the object is expected to be a sky box
        // or a class derived from it; the cast result is used without a null test.
        const auto* B = dynamic_cast<const S*>(O);
        // True means the property is written. While the mesh still uses the source the sky box
        // made, the two are equal and nothing goes into the text.
        return B->MaterialSource() != B->SkyMaterialSource();
      })
      .Published("Mode", &S::SetMode, &S::Mode)
      .Published("AllowFog", &S::SetAllowFog, &S::AllowFog)
      // Written with its sign (the crescent side), which the setter alone would clamp away.
      .PublishedBy<S>("CrescentMoon",
                      [](S& A, float V) {
                        // The stored number carries two facts: its size is the crescent value and
                        // its sign is the side. Reading -0.3 calls SetCrescentMoon(0.3) and then
                        // clears Crescent; reading 0.3 passes 0.3 on and leaves Crescent alone.
                        // The sign has to be taken off first, because the setter clamps negative
                        // values.
                        A.SetCrescentMoon(V < 0 ? -V : V);
                        // Only a value below zero touches the flag. Zero or a positive value
                        // leaves Crescent as it was, so the separate Crescent property still
                        // decides the side in that case.
                        if (V < 0) A.SetCrescent(false);
                      },
                      [](const S& A) { return A.CrescentMoon(); })
      .Published("Crescent", &S::SetCrescent, &S::Crescent)
      .Published("CrescentOfsX", &S::SetCrescentOfsX, &S::CrescentOfsX)
      .Published("CrescentOfsY", &S::SetCrescentOfsY, &S::CrescentOfsY)
      .Published("MoonSurface", &S::SetMoonSurface, &S::MoonSurface)
      .Published("DepolarizationFactor", &S::SetDepolarizationFactor, &S::DepolarizationFactor)
      .Published("Diffuse", &S::SetDiffuse, &S::Diffuse)
      .WithIdents(AlphaColorIdents())
      .Published("Emissive", &S::SetEmissive, &S::Emissive)
      .WithIdents(AlphaColorIdents())
      .Published("Luminance", &S::SetLuminance, &S::Luminance)
      .Published("MieCoefficient", &S::SetMieCoefficient, &S::MieCoefficient)
      .Published("MieDirectionalG", &S::SetMieDirectionalG, &S::MieDirectionalG)
      .Published("MieV", &S::SetMieV, &S::MieV)
      .Published("MieZenithLength", &S::SetMieZenithLength, &S::MieZenithLength)
      .Published("MieKCoefficientX", &S::SetMieKCoefficientX, &S::MieKCoefficientX)
      .Published("MieKCoefficientY", &S::SetMieKCoefficientY, &S::MieKCoefficientY)
      .Published("MieKCoefficientZ", &S::SetMieKCoefficientZ, &S::MieKCoefficientZ)
      .Published("MieKCoefficientW", &S::SetMieKCoefficientW, &S::MieKCoefficientW)
      .Published("PrimariesA", &S::SetPrimariesA, &S::PrimariesA)
      .Published("PrimariesB", &S::SetPrimariesB, &S::PrimariesB)
      .Published("PrimariesC", &S::SetPrimariesC, &S::PrimariesC)
      .Published("NumMolecules", &S::SetNumMolecules, &S::NumMolecules)
      .Published("Rayleigh", &S::SetRayleigh, &S::Rayleigh)
      .Published("RayleighZenithLength", &S::SetRayleighZenithLength, &S::RayleighZenithLength)
      .Published("RefractiveIndex", &S::SetRefractiveIndex, &S::RefractiveIndex)
      .Published("SunAngularDiameterDegrees", &S::SetSunAngularDiameterDegrees, &S::SunAngularDiameterDegrees)
      .Published("SunIntensityFactor", &S::SetSunIntensityFactor, &S::SunIntensityFactor)
      .Published("SunIntensityFalloffSteepness", &S::SetSunIntensityFalloffSteepness, &S::SunIntensityFalloffSteepness)
      .Published("TonemapWeighting", &S::SetTonemapWeighting, &S::TonemapWeighting)
      .Published("Turbidity", &S::SetTurbidity, &S::Turbidity)
      .Published("Inclination", &S::SetInclination, &S::Inclination)
      .Published("Azimuth", &S::SetAzimuth, &S::Azimuth)
      .Published("StarsEnabled", &S::SetStarsEnabled, &S::StarsEnabled)
      .Published("StarDensity", &S::SetStarDensity, &S::StarDensity)
      .Published("StarProbe", &S::SetStarProbe, &S::StarProbe)
      .Published("StarSize", &S::SetStarSize, &S::StarSize)
      .Published("StarSpark", &S::SetStarSpark, &S::StarSpark)
      .Published("StarBrightness", &S::SetStarBrightness, &S::StarBrightness)
      .Published("StarColor", &S::SetStarColor, &S::StarColor)
      .WithIdents(AlphaColorIdents())
      .Published("CloudsEnabled", &S::SetCloudsEnabled, &S::CloudsEnabled)
      .Published("CloudColor", &S::SetCloudColor, &S::CloudColor)
      .WithIdents(AlphaColorIdents())
      .Published("CloudIterations", &S::SetCloudIterations, &S::CloudIterations)
      .Published("CloudFrequency", &S::SetCloudFrequency, &S::CloudFrequency)
      .Published("CloudAmplitude", &S::SetCloudAmplitude, &S::CloudAmplitude);
}

// Registers the viewport's name as well as its properties, whereas the other scene classes get
// their names in RegisterSceneClasses. It has no guard of its own against running twice and relies
// on being called from the guarded block there.
void RegisterViewport() {
  // The string is the key the class is registered under: the unit name followed by the class name,
  // the same pattern as for the other scene classes.
  TClassRegistry::RegisterClass<TVexarisViewport>("Vexaris.Viewport.TVexarisViewport");
  using V = TVexarisViewport;
  // The parent is TControl, not TVexarisControl, so nothing declared for the 3D objects (Opaque,
  // HitTest, FrustumCullingCheck) reaches the viewport. DesignPosition and DesignRotationAngle
  // have an accessor to the existing object and no setter, so they are filled in place rather than
  // replaced. NearPlane and FarPlane are real properties here, while a camera merely accepts those
  // two names from a form file and drops the values.
  TReflection::RegisterClass<V, TControl>()
      // A new viewport fills its parent, so None is the value that must be written.
      .Published("Align", &TControl::SetAlign, &TControl::Align)
      .Default(TAlignLayout::Client)
      .PublishedObject<V>("DesignPosition", [](V& C) -> TPersistent& { return C.DesignPosition(); })
      .PublishedObject<V>("DesignRotationAngle", [](V& C) -> TPersistent& { return C.DesignRotationAngle(); })
      .Published("RendererType", &V::SetRendererType, &V::RendererType)
      .Published("ManualRendering", &V::SetManualRendering, &V::ManualRendering)
      .Published("UseFixedFrameRate", &V::SetUseFixedFrameRate, &V::UseFixedFrameRate)
      .Published("FixedFrameRate", &V::SetFixedFrameRate, &V::FixedFrameRate)
      .Published("FrustumCulling", &V::SetFrustumCulling, &V::FrustumCulling)
      .Published("HighRes", &V::SetHighRes, &V::HighRes)
      .Published("VSync", &V::SetVSync, &V::VSync)
      .Published("NearPlane", &V::SetNearPlane, &V::NearPlane)
      .Published("FarPlane", &V::SetFarPlane, &V::FarPlane)
      .Published("Fog", &V::SetFog, &V::GetFog)
      .Published("FogDensity", &V::SetFogDensity, &V::GetFogDensity)
      .Published("FogStart", &V::SetFogStart, &V::GetFogStart)
      .Published("FogEnd", &V::SetFogEnd, &V::GetFogEnd)
      .Published("FogColor", &V::SetFogColor, &V::GetFogColor)
      .WithIdents(AlphaColorIdents())
      .Published("OpaqueSaturation", &V::SetOpaqueSaturation, &V::OpaqueSaturation)
      .Published("TranslucentSaturation", &V::SetTranslucentSaturation, &V::TranslucentSaturation)
      .Published("CompositeSaturation", &V::SetCompositeSaturation, &V::CompositeSaturation)
      .Published("EmissiveBlur", &V::SetEmissiveBlur, &V::GetEmissiveBlur)
      .Published("GlobalIllumDetail", &V::SetGlobalIllumDetail, &V::GetGlobalIllumDetail)
      .Published("GlobalIllumSoftness", &V::SetGlobalIllumSoftness, &V::GetGlobalIllumSoftness)
      .Published("ShadowStrength", &V::SetShadowStrength, &V::GetShadowStrength)
      .Published("ReflectionStrength", &V::SetReflectionStrength, &V::GetReflectionStrength)
      .Published("FXAA", &V::SetFXAA, &V::GetFXAA)
      .Published("DiagnosticsActive", &V::SetDiagnosticsActive, &V::DiagnosticsActive)
      .Published("Camera", &V::SetCamera, &V::Camera)
      // The defaults are what a new viewport has, so a stored black or four samples reloads.
      .Published("Color", &V::SetColor, &V::Color)
      .Default(TAlphaColor(0xFF000000))
      .WithIdents(AlphaColorIdents())
      .Published("Multisample", &V::SetMultisample, &V::Multisample)
      .Default(TMultisample::TwoSamples)
      .Published("UsingDesignCamera", &V::SetUsingDesignCamera, &V::UsingDesignCamera)
      .Default(true);
}

}  // namespace

// A program that links the scene finds its classes (and the materials' and passes') at its first
// look-up, a form read before any scene object was made included.
VEXARIS_CLASS_REGISTRAR(VexarisSceneRegistrar, RegisterSceneClasses)

void RegisterSceneClasses() {
  // One flag for the whole process, shared by every caller, so the registration can be requested
  // from several places and still take effect once.
  static std::once_flag Once;
  // Callers that arrive while the first is still registering wait until it has finished, so none
  // goes on with half the classes in place. If the block throws, the flag stays unset and the next
  // call runs it again from the top. Nothing called from inside may call RegisterSceneClasses,
  // because a nested call on the same flag would wait for itself.
  std::call_once(Once, [] {
    // Comes first because the scene classes below name platform 3D classes such as TControl3D,
    // TLight, TCamera and TDummy as their parents.
    RegisterControls3DReflection();
    RegisterRenderPassClasses();
    RegisterMaterialClasses();
    // From here to the group, classes are entered by name; the TReflection calls further down
    // describe their properties. These are two separate registrations, and a new scene class that
    // forms can contain needs both. TPosition3D and TVexarisMeshInstance get a property table but
    // no name in this list.
    TClassRegistry::RegisterClass<TVexarisControl>("Vexaris.Control.TVexarisControl");
    TClassRegistry::RegisterClass<TVexarisTransform>("Vexaris.Transform.TVexarisTransform");
    TClassRegistry::RegisterClass<TVexarisMesh>("Vexaris.Mesh.TVexarisMesh");
    TClassRegistry::RegisterClass<TVexarisVertexGroup>("Vexaris.Mesh.TVexarisVertexGroup");
    TClassRegistry::RegisterClass<TVexarisCube>("Vexaris.Cube.TVexarisCube");
    // Only the name is entered here; the sky box's properties follow at the end of this block, in
    // RegisterSkyBox.
    TClassRegistry::RegisterClass<TVexarisSkyBox>("Vexaris.SkyBox.TVexarisSkyBox");
    TClassRegistry::RegisterClass<TVexarisLight>("Vexaris.Light.TVexarisLight");
    TClassRegistry::RegisterClass<TVexarisCamera>("Vexaris.Camera.TVexarisCamera");
    TClassRegistry::RegisterClass<TVexarisSmoothCameraController>("Vexaris.Camera.TVexarisSmoothCameraController");
    TClassRegistry::RegisterClass<TVexarisSegment>("Vexaris.Segment.TVexarisSegment");
    TClassRegistry::RegisterClass<TVexarisGroup>("Vexaris.Group.TVexarisGroup");

    // Stream defaults are the values a new object of the class has: a class whose constructor
    // sets another value declares the property again with that default.
    TReflection::RegisterClass<TVexarisControl, TControl3D>()
        .Published("Opaque", &TControl3D::SetOpaque, &TControl3D::Opaque)
        .Default(true)
        .Published("QualifiedName", &TVexarisControl::SetQualifiedName, &TVexarisControl::QualifiedName)
        .Default(std::string())
        .Published("FrustumCullingCheck", &TVexarisControl::SetFrustumCullingCheck, &TVexarisControl::FrustumCullingCheck)
        .Default(true);
    // The record properties key-frame tracks write.
    TReflection::RegisterClass<TPosition3D>()
        .Property("Point", &TPosition3D::SetPoint, &TPosition3D::Point)
        .AddProperty({"Vector", [](TObject* O, const TValue& V) {
                        // Lets a track that delivers four-component vectors drive a position. X, Y
                        // and Z are used and W is dropped, so (1, 2, 3, 0) and (1, 2, 3, 1) both
                        // give the point (1, 2, 3).
                        const TVector3D A = V.AsType<TVector3D>();
                        // Goes through SetPoint, the same setter as the Point property, so both
                        // ways of writing a position have the same effects. The static_cast is
                        // unchecked and holds because the property belongs to TPosition3D's own
                        // table.
                        static_cast<TPosition3D*>(O)->SetPoint(TPoint3D::Create(A.X, A.Y, A.Z));
                      },
                      [](const TObject* O) { return TValue::From(static_cast<const TPosition3D*>(O)->Vector()); }});
    // HitTest changes its default along the class chain: false here, inherited by meshes, segments
    // and groups, true again for the cube and false once more for the sky box. Changing it in one
    // of these constructors means checking the declaration at that level and at the levels that
    // inherit it. TransformMatrix, Rotation and Quaternion use Property or AddProperty instead of
    // Published, as values meant for code and animation tracks.
    TReflection::RegisterClass<TVexarisTransform, TVexarisControl>()
        .Published("HitTest", &TControl3D::SetHitTest, &TControl3D::HitTest)
        .Default(false)
        .Property("TransformMatrix", &TVexarisTransform::SetTransformMatrix, &TVexarisTransform::TransformMatrix)
        .Property("Rotation", &TVexarisTransform::SetRotation, &TVexarisTransform::Rotation)
        .AddProperty({"Quaternion",
                      [](TObject* O, const TValue& V) {
                        // Rotation is held as a four-component vector with the imaginary part in
                        // X, Y, Z and the real part in W. No rotation, imaginary (0, 0, 0) and
                        // real 1, becomes (0, 0, 0, 1); a quarter turn about Y becomes about (0,
                        // 0.707, 0, 0.707).
                        const TQuaternion3D Q = V.AsType<TQuaternion3D>();
                        // The components are passed on as they come, without normalising them
                        // here, so a track should supply unit quaternions.
                        static_cast<TVexarisTransform*>(O)->SetRotation(TVector3D::Create(Q.ImagPart, Q.RealPart));
                      },
                      [](const TObject* O) {
                        const TVector3D R = static_cast<const TVexarisTransform*>(O)->Rotation();
                        return TValue::From(TQuaternion3D::Create(TPoint3D::Create(R.X, R.Y, R.Z), R.W));
                      }});
    // Registered without a parent class. Position, Scale, RotationAngle and RotationCenter are
    // objects the instance hands out by reference; no setter is given, so a reader writes into the
    // existing objects instead of swapping them.
    TReflection::RegisterClass<TVexarisMeshInstance>()
        .PublishedBy<TVexarisMeshInstance>(
            "DisplayName", [](TVexarisMeshInstance& I, const std::string& A) { I.SetDisplayName(A); },
            [](const TVexarisMeshInstance& I) { return I.DisplayName(); })
        .PublishedObject<TVexarisMeshInstance>("Position", [](TVexarisMeshInstance& I) -> TPersistent& { return I.Position(); })
        .PublishedObject<TVexarisMeshInstance>("Scale", [](TVexarisMeshInstance& I) -> TPersistent& { return I.Scale(); })
        .PublishedObject<TVexarisMeshInstance>("RotationAngle",
                                               [](TVexarisMeshInstance& I) -> TPersistent& { return I.RotationAngle(); })
        .PublishedObject<TVexarisMeshInstance>("RotationCenter",
                                               [](TVexarisMeshInstance& I) -> TPersistent& { return I.RotationCenter(); });
    // Vertices has a null setter and its getter returns an empty TValue, so the name can be found
    // but no vertex data can be read or written through it. Code that walks the mesh's properties
    // must cope with that empty value. Coordinates is likewise not published, while Instances is
    // exposed as an object with its own properties.
    TReflection::RegisterClass<TVexarisMesh, TVexarisTransform>()
        .Property("Coordinates", &TVexarisMesh::SetCoordinates, &TVexarisMesh::Coordinates)
        // Present so that a whole-mesh animation resolves against the mesh.
        .AddProperty({"Vertices", nullptr, [](const TObject*) { return TValue(); }})
        .PublishedObject<TVexarisMesh>("Instances", [](TVexarisMesh& M) { return M.Instances(); })
        .Published("MaterialSource", &TVexarisMesh::SetMaterialSource, &TVexarisMesh::MaterialSource)
        .Published("WrapMode", &TVexarisMesh::SetWrapMode, &TVexarisMesh::WrapMode)
        .Published("ReferencedName", &TVexarisMesh::SetReferencedName, &TVexarisMesh::ReferencedName)
        .Published("ShowNormals", &TVexarisMesh::SetShowNormals, &TVexarisMesh::ShowNormals)
        .Published("FlatShading", &TVexarisMesh::SetFlatShading, &TVexarisMesh::FlatShading);
    // Adds no property of its own, but the entry ties the class to TVexarisMesh, through which the
    // mesh, transform and control properties apply to it.
    TReflection::RegisterClass<TVexarisVertexGroup, TVexarisMesh>();
    // HitTest is declared again because a new cube has it on. With the transform's default of
    // false, a cube whose HitTest was switched off would look unchanged, be left out and reload
    // with it on. The subdivision defaults work the same way: a count of 1 is omitted, a count of
    // 4 is written.
    TReflection::RegisterClass<TVexarisCube, TVexarisMesh>()
        .Published("HitTest", &TControl3D::SetHitTest, &TControl3D::HitTest)
        .Default(true)
        .Published("SubdivisionsDepth", &TVexarisCube::SetSubdivisionsDepth, &TVexarisCube::SubdivisionsDepth)
        .Default(1)
        .Published("SubdivisionsHeight", &TVexarisCube::SetSubdivisionsHeight, &TVexarisCube::SubdivisionsHeight)
        .Default(1)
        .Published("SubdivisionsWidth", &TVexarisCube::SetSubdivisionsWidth, &TVexarisCube::SubdivisionsWidth)
        .Default(1);
    // The colours as their four channels, each stored when it differs from a new light's.
    const auto Channel = [](TRttiClass& AClass, const std::string& AName, TAlphaColorF (TVexarisLight::*AGet)() const,
                            void (TVexarisLight::*ASet)(const TAlphaColorF&), float TAlphaColorF::*AField,
                            float ADefault) {
      // One helper serves all eight colour channels; the getter, setter and field to use arrive as
      // member pointers. The accessor lambdas capture those pointers by value because they stay in
      // the property table after this call has returned, when references to its parameters would
      // dangle.
      AClass
          .PublishedBy<TVexarisLight>(
              AName,
              [AGet, ASet, AField](TVexarisLight& L, float AValue) {
                // The light is read and written as a whole colour, so a single channel needs read,
                // change and write back. With ambient (0, 0, 0, 1), storing 0.5 in Ambient.G gives
                // (0, 0.5, 0, 1), and the other three channels keep their values.
                TAlphaColorF C = (L.*AGet)();
                // AField picks R, G, B or A. The getter returned a copy, so the light does not
                // change until the setter on the next line receives it.
                C.*AField = AValue;
                (L.*ASet)(C);
              },
              [AGet, AField](const TVexarisLight& L) { return (L.*AGet)().*AField; })
          .Default(ADefault);
    };
    // Kept as a reference so that the eight Channel calls and the chain after them add to the one
    // registered entry; with a copy, the properties would be lost.
    TRttiClass& LLight = TReflection::RegisterClass<TVexarisLight, TLight>();
    // The four ambient defaults together are opaque black, (0, 0, 0, 1), and must match a new
    // light. An ambient of (0.2, 0, 0, 1) therefore puts a single line into the text, Ambient.R,
    // and the rest comes from the constructor.
    Channel(LLight, "Ambient.R", &TVexarisLight::GetAmbient, &TVexarisLight::SetAmbient, &TAlphaColorF::R, 0);
    Channel(LLight, "Ambient.G", &TVexarisLight::GetAmbient, &TVexarisLight::SetAmbient, &TAlphaColorF::G, 0);
    Channel(LLight, "Ambient.B", &TVexarisLight::GetAmbient, &TVexarisLight::SetAmbient, &TAlphaColorF::B, 0);
    // Alpha differs from the colour channels: its default is 1, so an ambient alpha of 0 counts as
    // a change and is written.
    Channel(LLight, "Ambient.A", &TVexarisLight::GetAmbient, &TVexarisLight::SetAmbient, &TAlphaColorF::A, 1);
    // Specular starts as opaque white, so all four defaults are 1. For (1, 1, 0.5, 1), just
    // Specular.B is written.
    Channel(LLight, "Specular.R", &TVexarisLight::GetSpecular, &TVexarisLight::SetSpecular, &TAlphaColorF::R, 1);
    Channel(LLight, "Specular.G", &TVexarisLight::GetSpecular, &TVexarisLight::SetSpecular, &TAlphaColorF::G, 1);
    Channel(LLight, "Specular.B", &TVexarisLight::GetSpecular, &TVexarisLight::SetSpecular, &TAlphaColorF::B, 1);
    Channel(LLight, "Specular.A", &TVexarisLight::GetSpecular, &TVexarisLight::SetSpecular, &TAlphaColorF::A, 1);
    LLight
        .Published("Intensity", &TVexarisLight::SetIntensity, &TVexarisLight::Intensity)
        .Published("ConstantAttenuation", &TVexarisLight::SetConstantAttenuation, &TVexarisLight::ConstantAttenuation)
        .Published("LinearAttenuation", &TVexarisLight::SetLinearAttenuation, &TVexarisLight::LinearAttenuation)
        .Published("QuadraticAttenuation", &TVexarisLight::SetQuadraticAttenuation,
                  &TVexarisLight::QuadraticAttenuation)
        .Published("ScatteringIntensity", &TVexarisLight::SetScatteringIntensity, &TVexarisLight::ScatteringIntensity)
        .Published("ScatteringExposure", &TVexarisLight::SetScatteringExposure, &TVexarisLight::ScatteringExposure)
        .Published("ScatteringDecay", &TVexarisLight::SetScatteringDecay, &TVexarisLight::ScatteringDecay)
        .Published("ScatteringDensity", &TVexarisLight::SetScatteringDensity, &TVexarisLight::ScatteringDensity);
    // FOV is a second name for the platform camera's angle of view: both accessors forward to it
    // and no separate value is kept. The viewport's near and far planes are not declared here; if
    // a form carries them for a camera, DefineProperties reads and discards them.
    TReflection::RegisterClass<TVexarisCamera, TCamera>().Published("FOV", &TVexarisCamera::SetFOV, &TVexarisCamera::FOV);
    using TRig = TVexarisSmoothCameraController;
    // Many of these names are parts of shared fields: Rotate, UpAndDown and Zoom are X, Y and Z of
    // the impulse limit, intensity and damping, and each Min and Max pair is X and Y of one limit
    // point. Camera and Viewport do more than store a pointer: the first makes the camera a child
    // and may move it, the second takes over the viewport's mouse events. The current impulses are
    // not published, since they are passing motion that decays.
    TReflection::RegisterClass<TRig, TDummy>()
        .Published("Types", &TRig::SetTypes, &TRig::Types)
        .Published("ImpulseLimitRotate", &TRig::SetImpulseLimitRotate, &TRig::ImpulseLimitRotate)
        .Published("ImpulseLimitUpAndDown", &TRig::SetImpulseLimitUpAndDown, &TRig::ImpulseLimitUpAndDown)
        .Published("ImpulseLimitZoom", &TRig::SetImpulseLimitZoom, &TRig::ImpulseLimitZoom)
        .Published("IntensityRotate", &TRig::SetIntensityRotate, &TRig::IntensityRotate)
        .Published("IntensityUpAndDown", &TRig::SetIntensityUpAndDown, &TRig::IntensityUpAndDown)
        .Published("IntensityZoom", &TRig::SetIntensityZoom, &TRig::IntensityZoom)
        .Published("DampingRotate", &TRig::SetDampingRotate, &TRig::DampingRotate)
        .Published("DampingUpAndDown", &TRig::SetDampingUpAndDown, &TRig::DampingUpAndDown)
        .Published("DampingZoom", &TRig::SetDampingZoom, &TRig::DampingZoom)
        .Published("LimitRotationMin", &TRig::SetLimitRotationMin, &TRig::LimitRotationMin)
        .Published("LimitRotationMax", &TRig::SetLimitRotationMax, &TRig::LimitRotationMax)
        .Published("LimitUpAndDownMin", &TRig::SetLimitUpAndDownMin, &TRig::LimitUpAndDownMin)
        .Published("LimitUpAndDownMax", &TRig::SetLimitUpAndDownMax, &TRig::LimitUpAndDownMax)
        .Published("LimitZoomMin", &TRig::SetLimitZoomMin, &TRig::LimitZoomMin)
        .Published("LimitZoomMax", &TRig::SetLimitZoomMax, &TRig::LimitZoomMax)
        .Published("ShiftImpulseLimit", &TRig::SetShiftImpulseLimit, &TRig::ShiftImpulseLimit)
        .Published("ShiftDamping", &TRig::SetShiftDamping, &TRig::ShiftDamping)
        .Published("ShiftIntensity", &TRig::SetShiftIntensity, &TRig::ShiftIntensity)
        .Published("Camera", &TRig::SetCamera, &TRig::Camera)
        .Published("Viewport", &TRig::SetViewport, &TRig::Viewport)
        .Published("ShowController", &TVexarisSmoothCameraController::SetShowController,
                  &TVexarisSmoothCameraController::ShowController)
        .Published("Interval", &TVexarisSmoothCameraController::SetInterval, &TVexarisSmoothCameraController::Interval)
        .Published("Enabled", &TVexarisSmoothCameraController::SetEnabled, &TVexarisSmoothCameraController::Enabled)
        .Published("OnBeforeModify", &TRig::SetOnBeforeModify, &TRig::OnBeforeModify)
        .Published("OnAfterModify", &TRig::SetOnAfterModify, &TRig::OnAfterModify);
    // Like the vertex group, the segment has nothing of its own to declare and takes its
    // properties, HitTest off included, from the transform.
    TReflection::RegisterClass<TVexarisSegment, TVexarisTransform>();
    // Derives from the transform rather than the mesh, so a group has no material, wrap mode or
    // instances. Its two prefab events are published next to the plain values, as the camera
    // controller does with its own events.
    TReflection::RegisterClass<TVexarisGroup, TVexarisTransform>()
        .Published("Author", &TVexarisGroup::SetAuthor, &TVexarisGroup::Author)
        .Published("Timestamp", &TVexarisGroup::SetTimestamp, &TVexarisGroup::Timestamp)
        .Published("Version", &TVexarisGroup::SetVersion, &TVexarisGroup::Version)
        .Published("License", &TVexarisGroup::SetLicense, &TVexarisGroup::License)
        .Published("Link", &TVexarisGroup::SetLink, &TVexarisGroup::Link)
        .Published("Descr", &TVexarisGroup::SetDescr, &TVexarisGroup::Descr)
        .Published("OnPrefabLoaded", &TVexarisGroup::SetOnPrefabLoaded, &TVexarisGroup::OnPrefabLoaded)
        .Published("OnPrefabStored", &TVexarisGroup::SetOnPrefabStored, &TVexarisGroup::OnPrefabStored);
    // Both helpers run inside the guarded block, which is what keeps them to a single
    // registration.
    RegisterViewport();
    // Placed after the cube's registration above, whose properties and defaults the sky box
    // inherits and partly overrides.
    RegisterSkyBox();
  });
}

}  // namespace Vexaris
