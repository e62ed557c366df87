// Class registration of the scene objects (for streaming and the class registry) and their
// published properties.
#include <mutex>

#include "rtl/ClassRegistry.h"
#include "rtl/Reflection.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Segment.h"

namespace Vexaris {

void RegisterSceneClasses() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterControls3DReflection();
    TClassRegistry::RegisterClass<TVexarisControl>("Vexaris.Control.TVexarisControl");
    TClassRegistry::RegisterClass<TVexarisTransform>("Vexaris.Transform.TVexarisTransform");
    TClassRegistry::RegisterClass<TVexarisMesh>("Vexaris.Mesh.TVexarisMesh");
    TClassRegistry::RegisterClass<TVexarisVertexGroup>("Vexaris.Mesh.TVexarisVertexGroup");
    TClassRegistry::RegisterClass<TVexarisCube>("Vexaris.Cube.TVexarisCube");
    TClassRegistry::RegisterClass<TVexarisLight>("Vexaris.Light.TVexarisLight");
    TClassRegistry::RegisterClass<TVexarisCamera>("Vexaris.Camera.TVexarisCamera");
    TClassRegistry::RegisterClass<TVexarisSmoothCameraController>("Vexaris.Camera.TVexarisSmoothCameraController");
    TClassRegistry::RegisterClass<TVexarisSegment>("Vexaris.Segment.TVexarisSegment");
    TClassRegistry::RegisterClass<TVexarisGroup>("Vexaris.Group.TVexarisGroup");

    TReflection::RegisterClass<TVexarisControl, TControl3D>()
        .Published("QualifiedName", &TVexarisControl::SetQualifiedName, &TVexarisControl::QualifiedName)
        .Default(std::string())
        .Published("FrustumCullingCheck", &TVexarisControl::SetFrustumCullingCheck, &TVexarisControl::FrustumCullingCheck)
        .Default(true);
    TReflection::RegisterClass<TVexarisTransform, TVexarisControl>();
    TReflection::RegisterClass<TVexarisMesh, TVexarisTransform>()
        .Published("WrapMode", &TVexarisMesh::SetWrapMode, &TVexarisMesh::WrapMode)
        .Published("ReferencedName", &TVexarisMesh::SetReferencedName, &TVexarisMesh::ReferencedName)
        .Published("ShowNormals", &TVexarisMesh::SetShowNormals, &TVexarisMesh::ShowNormals)
        .Published("FlatShading", &TVexarisMesh::SetFlatShading, &TVexarisMesh::FlatShading);
    TReflection::RegisterClass<TVexarisVertexGroup, TVexarisMesh>();
    TReflection::RegisterClass<TVexarisCube, TVexarisMesh>()
        .Published("SubdivisionsDepth", &TVexarisCube::SetSubdivisionsDepth, &TVexarisCube::SubdivisionsDepth)
        .Published("SubdivisionsHeight", &TVexarisCube::SetSubdivisionsHeight, &TVexarisCube::SubdivisionsHeight)
        .Published("SubdivisionsWidth", &TVexarisCube::SetSubdivisionsWidth, &TVexarisCube::SubdivisionsWidth);
    TReflection::RegisterClass<TVexarisLight, TLight>()
        .Published("Intensity", &TVexarisLight::SetIntensity, &TVexarisLight::Intensity)
        .Published("ConstantAttenuation", &TVexarisLight::SetConstantAttenuation, &TVexarisLight::ConstantAttenuation)
        .Published("LinearAttenuation", &TVexarisLight::SetLinearAttenuation, &TVexarisLight::LinearAttenuation)
        .Published("QuadraticAttenuation", &TVexarisLight::SetQuadraticAttenuation,
                  &TVexarisLight::QuadraticAttenuation)
        .Published("ScatteringIntensity", &TVexarisLight::SetScatteringIntensity, &TVexarisLight::ScatteringIntensity)
        .Published("ScatteringExposure", &TVexarisLight::SetScatteringExposure, &TVexarisLight::ScatteringExposure)
        .Published("ScatteringDecay", &TVexarisLight::SetScatteringDecay, &TVexarisLight::ScatteringDecay)
        .Published("ScatteringDensity", &TVexarisLight::SetScatteringDensity, &TVexarisLight::ScatteringDensity);
    TReflection::RegisterClass<TVexarisCamera, TCamera>().Published("FOV", &TVexarisCamera::SetFOV, &TVexarisCamera::FOV);
    TReflection::RegisterClass<TVexarisSmoothCameraController, TDummy>()
        .Published("ShowController", &TVexarisSmoothCameraController::SetShowController,
                  &TVexarisSmoothCameraController::ShowController)
        .Published("Interval", &TVexarisSmoothCameraController::SetInterval, &TVexarisSmoothCameraController::Interval)
        .Published("Enabled", &TVexarisSmoothCameraController::SetEnabled, &TVexarisSmoothCameraController::Enabled);
    TReflection::RegisterClass<TVexarisSegment, TVexarisTransform>();
    TReflection::RegisterClass<TVexarisGroup, TVexarisTransform>()
        .Published("Author", &TVexarisGroup::SetAuthor, &TVexarisGroup::Author)
        .Published("Timestamp", &TVexarisGroup::SetTimestamp, &TVexarisGroup::Timestamp)
        .Published("Version", &TVexarisGroup::SetVersion, &TVexarisGroup::Version)
        .Published("License", &TVexarisGroup::SetLicense, &TVexarisGroup::License)
        .Published("Link", &TVexarisGroup::SetLink, &TVexarisGroup::Link)
        .Published("Descr", &TVexarisGroup::SetDescr, &TVexarisGroup::Descr);
  });
}

}  // namespace Vexaris
