#include "passes/Vexaris.Controller.Passes.Registration.h"

#include <mutex>

#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Reflection.h"

namespace Vexaris {

namespace {

// Passes are made in both construction steps; the form reader names them afterwards.
template <class T>
void RegisterPass(const std::string& AQualifiedName) {
  TClassRegistry::RegisterClass<T>(AQualifiedName, [](TComponent* AOwner) -> TComponent* {
    return TVexarisRenderPassController::New<T>(AOwner, "");
  });
}

const char* const PassNames[] = {
    "Vexaris.Controller.Passes.Reflection.TVexarisRenderPassReflection",
    "Vexaris.Controller.Passes.Refraction.TVexarisRenderPassRefraction",
    "Vexaris.Controller.Passes.Environment.TVexarisRenderPassEnvironment",
    "Vexaris.Controller.Passes.CustomDepth.TVexarisRenderPassCustomDepth",
    "Vexaris.Controller.Passes.SMStoreDepth.TVexarisRenderPassSMStoreDepth",
    "Vexaris.Controller.Passes.VSMStoreDepth.TVexarisRenderPassVSMStoreDepth",
    "Vexaris.Controller.Passes.Voxelize.TVexarisRenderPassVoxelize",
    "Vexaris.Controller.Passes.GlobalIllumination.TVexarisRenderPassGlobalIllum",
};

// The viewport a pass renders for, as a component reference. A pass read from a text that gives
// no id takes its component name, so that it has a key in the context's passes; an empty id the
// text gives stays, as it was written.
void SetViewportOf(TVexarisRenderPassController& APass, TComponent* AValue) {
  if (!APass.IdGiven() && APass.Id().empty() && !APass.Name().empty()) APass.SetId(APass.Name());
  APass.SetViewport(dynamic_cast<IRenderPassViewport*>(AValue));
}

TComponent* ViewportOf(const TVexarisRenderPassController& APass) {
  return APass.Viewport() ? APass.Viewport()->ViewportComponent() : nullptr;
}

// Whether ACamera is the design camera a viewport up its owners made for itself.
bool IsViewportDesignCamera(const TComponent* ACamera) {
  for (const TComponent* O = ACamera ? ACamera->Owner() : nullptr; O; O = O->Owner())
    if (const auto* V = dynamic_cast<const IRenderPassViewport*>(O)) return V->OwnDesignCamera() == ACamera;
  return false;
}

}  // namespace

void RegisterRenderPassClasses() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterPass<TVexarisRenderPassReflection>(PassNames[0]);
    RegisterPass<TVexarisRenderPassRefraction>(PassNames[1]);
    RegisterPass<TVexarisRenderPassEnvironment>(PassNames[2]);
    RegisterPass<TVexarisRenderPassCustomDepth>(PassNames[3]);
    RegisterPass<TVexarisRenderPassSMStoreDepth>(PassNames[4]);
    RegisterPass<TVexarisRenderPassVSMStoreDepth>(PassNames[5]);
    RegisterPass<TVexarisRenderPassVoxelize>(PassNames[6]);
    RegisterPass<TVexarisRenderPassGlobalIllum>(PassNames[7]);

    TReflection::RegisterClass<TVexarisManagedControl>()
        .PublishedBy<TVexarisManagedControl>(
            "DisplayName", [](TVexarisManagedControl& I, const std::string& V) { I.SetDisplayName(V); },
            [](const TVexarisManagedControl& I) { return I.DisplayName(); })
        .PublishedBy<TVexarisManagedControl>(
            "Control", [](TVexarisManagedControl& I, TComponent* V) { I.SetControl(V); },
            [](const TVexarisManagedControl& I) { return I.Control(); });

    // No defaults: what a pass class sets up for itself (a blur's iterations, a map's size)
    // differs from the base, so every value is written.
    using C = TVexarisRenderPassController;
    TReflection::RegisterClass<C, TVexarisController>()
        .PublishedBy<C>("Enabled", [](C& P, bool V) { P.SetEnabled(V); }, [](const C& P) { return P.Enabled(); })
        .PublishedBy<C>("Id", [](C& P, const std::string& V) { P.SetId(V); }, [](const C& P) { return P.Id(); })
        .PublishedBy<C>("_Type", [](C& P, TRenderPassType V) { P.Set_Type(V); }, [](const C& P) { return P._Type(); })
        .PublishedBy<C>("Method", [](C& P, TRenderPassMethod V) { P.SetMethod(V); },
                        [](const C& P) { return P.Method(); })
        .PublishedBy<C>("RenderProc", [](C& P, TRenderPassRenderingProc V) { P.SetRenderProc(V); },
                        [](const C& P) { return P.RenderProc(); })
        .PublishedBy<C>("Viewport", [](C& P, TComponent* V) { SetViewportOf(P, V); },
                        [](const C& P) { return ViewportOf(P); })
        .PublishedBy<C>("Iterations", [](C& P, int V) { P.SetIterations(V); },
                        [](const C& P) { return P.Iterations(); })
        // Through the pass's own size setter, which keeps a size the pass can render at (an
        // environment map's is square); read as stored, since the getters resize the renderer.
        .PublishedBy<C>("ViewportWidth", [](C& P, int V) { P.SetViewportSize(TPoint(V, P.ViewportSize().Y)); },
                        [](const C& P) { return int(P.ViewportSize().X); })
        .PublishedBy<C>("ViewportHeight", [](C& P, int V) { P.SetViewportSize(TPoint(P.ViewportSize().X, V)); },
                        [](const C& P) { return int(P.ViewportSize().Y); })
        .PublishedBy<C>("OverwriteViewportSize", [](C& P, bool V) { P.SetOverwriteViewportSize(V); },
                        [](const C& P) { return P.OverwriteViewportSize(); })
        .PublishedBy<C>("ScaleViewportSize", [](C& P, bool V) { P.SetScaleViewportSize(V); },
                        [](const C& P) { return P.ScaleViewportSize(); })
        .PublishedBy<C>("ViewportScale", [](C& P, float V) { P.SetViewportScale(V); },
                        [](const C& P) { return P.ViewportScale(); })
        .PublishedBy<C>("OverwriteColor", [](C& P, bool V) { P.SetOverwriteColor(V); },
                        [](const C& P) { return P.OverwriteColor(); })
        .PublishedBy<C>("BackgroundColor", [](C& P, TAlphaColor V) { P.SetBackgroundColor(V); },
                        [](const C& P) { return P.BackgroundColor(); })
        .PublishedObject<C>("AllowedControls", [](C& P) { return P.AllowedControls(); })
        .PublishedObject<C>("IgnoredControls", [](C& P) { return P.IgnoredControls(); })
        .Published("OnBeginSetup", &C::SetOnBeginSetup, &C::OnBeginSetup)
        .Published("OnEndSetup", &C::SetOnEndSetup, &C::OnEndSetup)
        .Published("OnBeginRender", &C::SetOnBeginRender, &C::OnBeginRender)
        .Published("OnEndRender", &C::SetOnEndRender, &C::OnEndRender);

    using R = TVexarisRenderPassReflection;
    TReflection::RegisterClass<R, C>()
        // A viewport's design camera is not written: the viewport a read makes has one of its own
        // under no name the text could give, and a pass without a camera takes the viewport's
        // current one (that design camera) when it next draws.
        .Published("Camera", &R::SetCamera, &R::Camera)
        .StoredIf([](const TObject* O) { return !IsViewportDesignCamera(static_cast<const R*>(O)->Camera()); })
        .Published("Target", &R::SetTarget, &R::Target)
        .PublishedObject<R>("MirrorPosition", [](R& P) -> TPersistent& { return P.MirrorPositionObject(); })
        .PublishedObject<R>("MirrorNormal", [](R& P) -> TPersistent& { return P.MirrorNormalObject(); })
        .Published("MirrorSize", &R::SetMirrorSize, &R::MirrorSize)
        .Default(10.0f);

    using F = TVexarisRenderPassRefraction;
    TReflection::RegisterClass<F, C>()
        .PublishedObject<F>("SurfacePosition", [](F& P) -> TPersistent& { return P.SurfacePositionObject(); })
        .PublishedObject<F>("SurfaceNormal", [](F& P) -> TPersistent& { return P.SurfaceNormalObject(); })
        .Published("SurfaceCutOff", &F::SetSurfaceCutOff, &F::SurfaceCutOff)
        .Default(0.0f)
        .Published("ClippingEnabled", &F::SetClippingEnabled, &F::ClippingEnabled)
        .Default(true);

    using E = TVexarisRenderPassEnvironment;
    TRttiClass& Env = TReflection::RegisterClass<E, C>()
                          .Published("IsDynamic", &E::SetIsDynamic, &E::IsDynamic)
                          .Default(true)
                          .Published("Target", &E::SetTarget, &E::Target)
                          .Published("UseEmbeddedLight", &E::SetUseEmbeddedLight, &E::UseEmbeddedLight)
                          .Default(true);
    const char* const Offsets[] = {"CenterOffsetFront", "CenterOffsetBack",  "CenterOffsetLeft",
                                   "CenterOffsetRight", "CenterOffsetTop",   "CenterOffsetBottom"};
    for (int I = 0; I < 6; ++I)
      Env.PublishedBy<E>(Offsets[I], [I](E& P, float V) { P.SetCenterOffset(I, V); },
                         [I](const E& P) { return P.CenterOffset(I); })
          .Default(0.0f);

    using D = TVexarisRenderPassCustomDepth;
    TReflection::RegisterClass<D, C>().Published("DepthMethod", &D::SetDepthMethod, &D::DepthMethod);
    using S = TVexarisRenderPassSMStoreDepth;
    TReflection::RegisterClass<S, D>()
        .Published("Light", &S::SetLight, &S::Light)
        .Published("ShadowDistance", &S::SetShadowDistance, &S::ShadowDistance)
        .Default(DefaultShadowDistance);
    using V = TVexarisRenderPassVSMStoreDepth;
    TReflection::RegisterClass<V, D>()
        .Published("Light", &V::SetLight, &V::Light)
        .Published("ShadowDistance", &V::SetShadowDistance, &V::ShadowDistance)
        .Default(DefaultShadowDistance);

    using X = TVexarisRenderPassVoxelize;
    TReflection::RegisterClass<X, C>()
        .PublishedBy<X>("VoxelSize", [](X& P, int V) { P.SetVoxelSize(V); }, [](const X& P) { return P.VoxelSize(); })
        .PublishedBy<X>("FocalLength", [](X& P, float V) { P.SetFocalLength(V); },
                        [](const X& P) { return P.FocalLength(); });
    // Position and Normals are the renderer's textures, set when it runs: not form values.
    using G = TVexarisRenderPassGlobalIllum;
    TReflection::RegisterClass<G, C>()
        .PublishedBy<G>("VoxelGeometry", [](G& P, TComponent* V) { P.SetVoxelGeometry(dynamic_cast<C*>(V)); },
                        [](const G& P) -> TComponent* { return P.VoxelGeometry(); })
        .PublishedBy<G>("ShadowStrength", [](G& P, float V) { P.SetShadowStrength(V); },
                        [](const G& P) { return P.ShadowStrength(); })
        .PublishedBy<G>("ReflectionStrength", [](G& P, float V) { P.SetReflectionStrength(V); },
                        [](const G& P) { return P.ReflectionStrength(); });
  });
}

void UnregisterRenderPassClasses() {
  for (const char* Name : PassNames) TClassRegistry::UnRegisterClass(Name);
}

// A program that links the passes finds their classes at its first look-up.
VEXARIS_CLASS_REGISTRAR(VexarisPassesRegistrar, RegisterRenderPassClasses)

}  // namespace Vexaris
