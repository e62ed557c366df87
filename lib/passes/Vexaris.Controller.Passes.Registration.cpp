#include "passes/Vexaris.Controller.Passes.Registration.h"

#include <mutex>

#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Reflection.h"

namespace Vexaris {

namespace {

// Passes are made in both construction steps; the form reader names them afterwards.
template <class T>
void RegisterPass(const std::string& AQualifiedName) {
  TClassInfo Info;
  Info.QualifiedName = AQualifiedName;
  Info.ClassName = ClassNameOf(typeid(T));
  Info.Type = typeid(T);
  Info.IsInstance = [](const TObject* AObject) { return dynamic_cast<const T*>(AObject) != nullptr; };
  Info.CreateComponent = [](TComponent* AOwner) -> TComponent* {
    return TVexarisRenderPassController::New<T>(AOwner, "");
  };
  TClassRegistry::RegisterClass(std::move(Info));
}

const char* const PassNames[] = {
    "Vexaris.Controller.Passes.Reflection.TVexarisRenderPassReflection",
    "Vexaris.Controller.Passes.Refraction.TVexarisRenderPassRefraction",
    "Vexaris.Controller.Passes.Environment.TVexarisRenderPassEnvironment",
    "Vexaris.Controller.Passes.CustomDepth.TVexarisRenderPassCustomDepth",
    "Vexaris.Controller.Passes.SMStoreDepth.TVexarisRenderPassSMStoreDepth",
    "Vexaris.Controller.Passes.VSMStoreDepth.TVexarisRenderPassVSMStoreDepth",
};

// The viewport a pass renders for, as a component reference. A pass read without an id takes
// its component name, so that it has a key in the context's passes.
void SetViewportOf(TVexarisRenderPassController& APass, TComponent* AValue) {
  if (APass.Id().empty() && !APass.Name().empty()) APass.SetId(APass.Name());
  APass.SetViewport(dynamic_cast<IRenderPassViewport*>(AValue));
}

TComponent* ViewportOf(const TVexarisRenderPassController& APass) {
  return APass.Viewport() ? APass.Viewport()->ViewportComponent() : nullptr;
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

    using C = TVexarisRenderPassController;
    TReflection::RegisterClass<C>()
        .PublishedBy<C>("Id", [](C& P, const std::string& V) { P.SetId(V); }, [](const C& P) { return P.Id(); })
        .PublishedBy<C>("Viewport", [](C& P, TComponent* V) { SetViewportOf(P, V); },
                        [](const C& P) { return ViewportOf(P); });

    using R = TVexarisRenderPassReflection;
    TReflection::RegisterClass<R, C>()
        .Published("Camera", &R::SetCamera, &R::Camera)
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
    TReflection::RegisterClass<S, D>().Published("Light", &S::SetLight, &S::Light);
    using V = TVexarisRenderPassVSMStoreDepth;
    TReflection::RegisterClass<V, D>().Published("Light", &V::SetLight, &V::Light);
  });
}

void UnregisterRenderPassClasses() {
  for (const char* Name : PassNames) TClassRegistry::UnRegisterClass(Name);
}

}  // namespace Vexaris
