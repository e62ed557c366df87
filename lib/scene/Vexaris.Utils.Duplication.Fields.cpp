// What each class copies when duplicated: its fields, with references to other objects repaired
// through the duplicator's object map.
#include <mutex>

#include "definitions/Vexaris.DefTypes.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Segment.h"
#include "scene/Vexaris.Utils.Duplication.h"
#include "ui/Timer.h"

namespace Vexaris {

namespace {

using D = TVexarisDuplicator;

// An unnamed source, or a copy that already has the source's name, leaves the copy's name alone.
void CopyName(TComponent* C, TComponent* S) {
  if (S->Name().empty() || C->Name() == S->Name()) return;
  // A copy next to its source cannot carry the same name.
  const std::string LName = TVexarisControl::UniqueComponentName(C, S->Name());
  // An empty result means no name to set, and the copy keeps the one it has.
  if (!LName.empty()) C->SetName(LName);
}

// A mesh definition that only the mesh holds: the copy gets a definition of its own.
TMeshDef* CopyOwnMeshDef(TMeshDef* ASource) {
  // Returned as a raw pointer; the mesh entry below passes it straight to SetDef.
  auto* R = new TMeshDef(nullptr);
  R->Id = ASource->Id;
  R->Transform = ASource->Transform;
  R->SetFaceOrientation(ASource->FaceOrientation());
  R->SetRenderByVertexGroups(ASource->RenderByVertexGroups());
  // Entries are added one by one, so the two definitions have separate property tables and a key
  // set later on one does not appear in the other.
  for (const auto& [K, V] : ASource->Properties().Items()) R->Properties().AddOrSetValue(K, V);
  ASource->ApplyToMeshDef(R, TCopyVertexOptions{});
  // Set after the mesh data has been applied; for a source that is not static the new definition
  // keeps its default.
  if (ASource->IsStatic()) R->SetIsStatic(true);
  return R;
}

}  // namespace

// Each entry names a class and its base, and its lambda copies what that class adds from the
// source S to the copy C. Bases are registered before the classes derived from them; keep that
// order when adding one.
void RegisterDuplicationFields() {
  static std::once_flag Once;
  // Repeated or concurrent calls register once. If the lambda throws, the flag stays unset and the
  // next call runs it again from the start.
  std::call_once(Once, [] {
    TDuplicationFields::Register<TComponent>([](TComponent* C, TComponent* S, D&) {
      CopyName(C, S);
      C->SetTag(S->Tag());
    });
    TDuplicationFields::Register<TFmxObject, TComponent>([](TFmxObject* C, TFmxObject* S, D& Dup) {
      C->SetTagFloat(S->TagFloat());
      C->SetTagString(S->TagString());
      C->SetStored(S->Stored());
      // References are handed over with a setter instead of being assigned, because the duplicator
      // may have to put the copied object in place of the source's. The setter can run after this
      // lambda has returned, so it captures the pointer C by value and not the local variables by
      // reference.
      Dup.CopyReference<TObject>(C, "FTagObject", S->TagObject(), [C](TObject* O) { C->SetTagObject(O); });
    });
    TDuplicationFields::Register<TControl3D, TFmxObject>([](TControl3D* C, TControl3D* S, D&) {
      // Paired with EndUpdate at the end of this lambda; an early return added in between would
      // leave the copy in its updating state.
      C->BeginUpdate();
      C->Position().Assign(&S->Position());
      C->Scale().Assign(&S->Scale());
      // The angles go first and the quaternion after them, since three angles cannot carry
      // everything SetRotation accepts: a quaternion that is not normalised, such as (0, 0, 0, 2),
      // has a length they do not hold.
      C->RotationAngle().Assign(&S->RotationAngle());
      // The exact transform, also where the quaternion was set apart from the angles.
      C->SetQuaternion(S->Quaternion());
      C->SetSavedRotationAngle(S->SavedRotationAngle());
      // The matrix is taken over as it stands instead of being rebuilt from its parts.
      // RecalcAbsolute has to follow, because the absolute transform depends on the local one.
      C->StoreLocalMatrix(S->LocalMatrix());
      C->RecalcAbsolute();
      C->SetWidth(S->Width());
      C->SetHeight(S->Height());
      C->SetDepth(S->Depth());
      C->SetVisible(S->Visible());
      C->SetOpaque(S->Opaque());
      C->SetOpacity(S->Opacity());
      C->SetZWrite(S->ZWrite());
      C->TControl3D::SetTwoSide(S->TwoSide());
      C->SetProjection(S->Projection());
      C->SetLocked(S->Locked());
      C->SetHitTest(S->HitTest());
      C->SetVisibleContextMenu(S->VisibleContextMenu());
      C->SetCursor(S->Cursor());
      C->SetDragMode(S->DragMode());
      // A handler bound to the source's own display stays the copy's own.
      if (!S->OnRender.target<TMeshRenderHandler>()) C->OnRender = S->OnRender;
      C->EndUpdate();
    });
    // A null function registers the class with its base and no fields of its own to copy.
    TDuplicationFields::Register<TDummy, TControl3D>(nullptr);
    TDuplicationFields::Register<TCamera, TControl3D>([](TCamera* C, TCamera* S, D& Dup) {
      C->SetAngleOfView(S->AngleOfView());
      // If the target is duplicated along with the camera, the new camera has to look at the copy
      // and not at the original, hence the detour through the duplicator.
      Dup.CopyReference<TControl3D>(C, "FTarget", S->Target(), [C](TControl3D* T) { C->SetTarget(T); });
    });
    TDuplicationFields::Register<TLight, TControl3D>([](TLight* C, TLight* S, D&) {
      C->SetLightType(S->LightType());
      C->SetColor(S->Color());
      C->SetEnabled(S->Enabled());
      C->SetSpotCutOff(S->SpotCutOff());
      C->SetSpotExponent(S->SpotExponent());
    });
    TDuplicationFields::Register<TProxyObject, TControl3D>([](TProxyObject* C, TProxyObject* S, D& Dup) {
      // Handled like a camera's target, so a proxy duplicated together with its source object can
      // show the copied one.
      Dup.CopyReference<TControl3D>(C, "FSourceObject", S->SourceObject(),
                                    [C](TControl3D* T) { C->SetSourceObject(T); });
    });
    TDuplicationFields::Register<TVexarisControl, TControl3D>([](TVexarisControl* C, TVexarisControl* S, D&) {
      // Only the name: the copies' dictionaries are filled from the object map afterwards.
      C->FQualifiedName = S->FQualifiedName;
      C->SetFrustumCullingCheck(S->FrustumCullingCheck());
      // Meshes decide about their definition themselves.
      if (!dynamic_cast<TVexarisMesh*>(C)) C->SetDef(S->Def());
    });
    // The class has no data members; its matrix, angles and size are covered by the TControl3D
    // entry.
    TDuplicationFields::Register<TVexarisTransform, TVexarisControl>(nullptr);
    TDuplicationFields::Register<TVexarisSegment, TVexarisTransform>(nullptr);
    TDuplicationFields::Register<TVexarisGroup, TVexarisTransform>([](TVexarisGroup* C, TVexarisGroup* S, D&) {
      C->FAuthor = S->FAuthor;
      C->FTimestamp = S->FTimestamp;
      C->FVersion = S->FVersion;
      C->FLicense = S->FLicense;
      C->FLink = S->FLink;
      C->FDescr = S->FDescr;
      // Handlers go over unchanged: one bound to a particular object still reaches that object
      // when the copy calls it.
      C->FOnPrefabLoaded = S->FOnPrefabLoaded;
      C->FOnPrefabStored = S->FOnPrefabStored;
    });
    TDuplicationFields::Register<TVexarisMesh, TVexarisTransform>([](TVexarisMesh* C, TVexarisMesh* S, D& Dup) {
      // The TVexarisControl entry skips meshes, so the definition is settled here. If the source
      // owns its definition, the copy keeps one it already owns or gets a duplicate; if the source
      // does not, both point to the same definition.
      if (S->OwnsDefinition()) {
        // The copy owns a definition of its own; one its constructor made (a cube's) is kept.
        if (!C->OwnsDefinition()) {
          // An owned definition that is null or not a TMeshDef is not duplicated, and SetDef is
          // not called.
          if (auto* M = dynamic_cast<TMeshDef*>(S->Def())) C->SetDef(CopyOwnMeshDef(M));
        }
      } else {
        C->SetDef(S->Def());
      }
      C->FWrapMode = S->FWrapMode;
      C->FShowNormals = S->FShowNormals;
      C->FNormalsColor = S->FNormalsColor;
      C->FReferencedName = S->FReferencedName;
      C->FFlatShading = S->FFlatShading;
      // Copies the contents into the copy's own FInstances object, which must already exist; the
      // two lists can then change separately.
      C->FInstances->Assign(S->FInstances.get());
      Dup.CopyReference<TMaterialSource>(C, "FMaterialSource", S->FMaterialSource,
                                         [C](TMaterialSource* M) { C->SetMaterialSource(M); });
      Dup.CopyReference<TVexarisControl>(C, "FModel", S->FModel, [C](TVexarisControl* M) { C->SetModel(M); });
    });
    TDuplicationFields::Register<TVexarisVertexGroup, TVexarisMesh>(nullptr);
    TDuplicationFields::Register<TVexarisCube, TVexarisMesh>([](TVexarisCube* C, TVexarisCube* S, D&) {
      // A cube copy keeps the definition its constructor made, so its shape has to be reproduced
      // from these counts rather than from the source's mesh data.
      C->SetSubdivisionsWidth(S->SubdivisionsWidth());
      C->SetSubdivisionsHeight(S->SubdivisionsHeight());
      C->SetSubdivisionsDepth(S->SubdivisionsDepth());
    });
    TDuplicationFields::Register<TVexarisLight, TLight>([](TVexarisLight* C, TVexarisLight* S, D&) {
      // A light's own definition stays its own; a loaded one is shared.
      if (S->FDef != S->FSelfDef) C->FDef = S->FDef;
      C->FAmbient = S->FAmbient;
      C->FSpecular = S->FSpecular;
      C->FIntensity = S->FIntensity;
      C->FConstantAttenuation = S->FConstantAttenuation;
      C->FLinearAttenuation = S->FLinearAttenuation;
      C->FQuadraticAttenuation = S->FQuadraticAttenuation;
      C->FScattering = S->FScattering;
    });
    TDuplicationFields::Register<TVexarisCamera, TCamera>([](TVexarisCamera* C, TVexarisCamera* S, D&) {
      // The same rule as for a light's definition.
      if (S->FDef != S->FSelfDef) C->FDef = S->FDef;
      C->FUpdateNeeded = S->FUpdateNeeded;
    });
    // The last argument gives access to the controller's timer, a component of its own whose
    // fields are copied by the TTimer entry below.
    TDuplicationFields::Register<TVexarisSmoothCameraController, TDummy>(
        [](TVexarisSmoothCameraController* C, TVexarisSmoothCameraController* S, D& Dup) {
          C->FShowController = S->FShowController;
          C->FTypes = S->FTypes;
          C->FImpulse = S->FImpulse;
          C->FImpulseLimit = S->FImpulseLimit;
          C->FIntensity = S->FIntensity;
          C->FDamping = S->FDamping;
          C->FLimitX = S->FLimitX;
          C->FLimitY = S->FLimitY;
          C->FLimitZ = S->FLimitZ;
          C->FShiftImpulse = S->FShiftImpulse;
          C->FShiftImpulseLimit = S->FShiftImpulseLimit;
          C->FShiftDamping = S->FShiftDamping;
          C->FShiftIntensity = S->FShiftIntensity;
          C->FOnBeforeModify = S->FOnBeforeModify;
          C->FOnAfterModify = S->FOnAfterModify;
          // The camera is re-pointed once copied; the viewport's mouse stays with the source.
          Dup.CopyReference<TCamera>(C, "FCamera", S->FCamera, [C](TCamera* Cam) {
            // A null camera leaves the present one in place, and the same camera is skipped so
            // that its notification is not removed and added again.
            if (Cam && Cam != C->FCamera) {
              // Has to come before the assignment, while FCamera still points to the old camera;
              // otherwise that camera would go on notifying this controller.
              if (C->FCamera) C->FCamera->RemoveFreeNotification(C);
              C->FCamera = Cam;
              // Asks the new camera to tell the controller when it is destroyed, so that the
              // pointer need not outlive it.
              Cam->FreeNotification(C);
            }
          });
        },
        {[](TVexarisSmoothCameraController* O) -> TComponent* { return O->Timer(); }});
    TDuplicationFields::Register<TTimer>([](TTimer* C, TTimer* S, D&) {
      // The interval is set before the timer is enabled, so a running copy starts with the
      // source's interval and not with its default.
      C->SetInterval(S->Interval());
      C->SetEnabled(S->Enabled());
    });
  });
}

}  // namespace Vexaris
