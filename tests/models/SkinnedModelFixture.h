#pragma once
// A small skinned model built through the definition model's own calls: a mesh "Body" of a few
// vertices, an armature "Rig" with Root -> Arm -> Hand, one skin controller binding the mesh to
// the joints, and an animation "Wave" that turns Arm about Z from 0 to 90 degrees over 2 s.
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "gfx/MeshData.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Armature.h"
#include "models/Vexaris.Joint.h"
#include "models/Vexaris.Model.h"
#include "rtl/Clock.h"

namespace Vexaris::Testing {

inline TMatrix3D Translation(float X, float Y, float Z) { return TMatrix3D::CreateTranslation(TPoint3D::Create(X, Y, Z)); }
inline TMatrix3D RotationZDegrees(double ADegrees) { return TMatrix3D::CreateRotationZ(ADegrees * std::numbers::pi / 180.0); }

struct TInfluence {
  const char* Joint;
  float Weight;
};

struct TSkinnedModelSpec {
  std::vector<TPoint3D> Positions = {TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 0, 0), TPoint3D::Create(2, 0, 0),
                                     TPoint3D::Create(1.5f, 0.5f, 0), TPoint3D::Create(3, 0.25f, 0)};
  // Per vertex; the third and fourth do not sum to one.
  std::vector<std::vector<TInfluence>> Weights = {{{"Root", 1}},
                                                  {{"Root", 0.5f}, {"Arm", 0.5f}},
                                                  {{"Arm", 1}},
                                                  {{"Arm", 0.3f}, {"Root", 0.3f}},
                                                  {{"Hand", 0.25f}, {"Arm", 0.25f}}};
  float Duration = 2.0f;
  bool Loop = false;
  double EndDegrees = 90;
  // Vertices from this index on are bound by a second skin controller on the same mesh.
  std::size_t SecondControllerFrom = std::size_t(-1);
};

// The document; the model that loads it owns it.
inline TModelDef* BuildSkinnedModel(const TSkinnedModelSpec& S = TSkinnedModelSpec()) {
  auto* Model = new TModelDef();
  Model->Id = "Puppet";
  auto* Body = new TMeshDef(Model);
  Body->Id = "Body";
  Model->AddChild(Body);
  std::vector<TVertexData> V(S.Positions.size());
  for (std::size_t I = 0; I < V.size(); ++I) V[I].Position = S.Positions[I];
  Body->AddVertices(V, 0, int(V.size()));
  std::vector<std::uint32_t> Idx;
  for (std::uint32_t I = 0; I + 2 < V.size(); ++I) Idx.insert(Idx.end(), {I, I + 1, I + 2});
  Body->AddIndices(std::span<const std::uint32_t>(Idx), 0, int(Idx.size()), 0);

  auto* Rig = new TArmatureDef(Model);
  Rig->Id = "Rig";
  Model->AddArmature(Rig);
  auto* Root = new TJointDef(Rig);
  Root->Id = "Root";
  Rig->SetRoot(Root);
  auto* Arm = new TJointDef(Rig);
  Arm->Id = "Arm";
  Arm->Transform = Translation(1, 0, 0);
  Arm->SetParent(Root);
  Root->AddJoint(std::unique_ptr<TJointDef>(Arm));
  auto* Hand = new TJointDef(Rig);
  Hand->Id = "Hand";
  Hand->Transform = Translation(1, 0, 0);
  Hand->SetParent(Arm);
  Arm->AddJoint(std::unique_ptr<TJointDef>(Hand));

  auto* Ctrl = new TControllerDef(Body);
  Ctrl->Id = "Ctrl";
  Model->AddController(Ctrl);
  auto* Skin = new TSkinDef(Ctrl);
  Skin->Id = "Skin";
  Ctrl->SetSkin(Skin);
  Skin->AddSkeleton(new TJointRefDef(Root, Ctrl, true));
  TSkinDef* Skin2 = nullptr;
  TControllerDef* Ctrl2 = nullptr;
  if (S.SecondControllerFrom < S.Weights.size()) {
    Ctrl2 = new TControllerDef(Body);
    Ctrl2->Id = "Ctrl2";
    Model->AddController(Ctrl2);
    Skin2 = new TSkinDef(Ctrl2);
    Skin2->Id = "Skin2";
    Ctrl2->SetSkin(Skin2);
    Skin2->AddSkeleton(new TJointRefDef(Root, Ctrl2, true));
  }
  for (std::size_t I = 0; I < S.Weights.size(); ++I)
    for (const TInfluence& W : S.Weights[I]) {
      TSkinDef* K = I >= S.SecondControllerFrom ? Skin2 : Skin;
      TJointRefDef* R = K->LinkJoint(Rig->FindJointById(W.Joint));
      R->Indices.push_back(std::int32_t(I));
      R->Weights.push_back(W.Weight);
    }
  Rig->AddController(Ctrl);
  if (Ctrl2) Rig->AddController(Ctrl2);

  TAnimationDef* Wave = Model->AddEmptyAnimation("Wave");
  auto* Stage = new TAnimationStageDef(Wave);
  Stage->Id = "ArmStage";
  Stage->SetReference(Arm);
  Wave->AddStage(Stage);
  auto* Track = new TTransformationInterpolatorDef(Stage);
  Track->Id = "ArmTrack";
  Track->Duration = S.Duration;
  Track->Loop = S.Loop;
  Track->AddKey(0, Translation(1, 0, 0), TInterpolationType::Linear);
  Track->AddKey(1, RotationZDegrees(S.EndDegrees) * Translation(1, 0, 0), TInterpolationType::Linear);
  Stage->AddInterpolator(Track);
  return Model;
}

// The skinned position by the textbook linear blend, from the definitions alone: the joints'
// global matrices at bind time and now, each vertex the weighted average of its joints' moves.
struct TReferenceSkin {
  // Joint global matrices (row-vector convention), bind and current, by joint Id.
  std::vector<std::pair<std::string, std::pair<TMatrix3D, TMatrix3D>>> Joints;

  TPoint3D Skin(const TPoint3D& P, const std::vector<TInfluence>& AWeights) const {
    double X = 0, Y = 0, Z = 0, W = 0;
    for (const TInfluence& I : AWeights)
      for (const auto& [Id, M] : Joints)
        if (Id == I.Joint) {
          const TPoint3D Local = Apply(M.first.Inverse(), P);
          const TPoint3D Now = Apply(M.second, Local);
          X += Now.X * double(I.Weight);
          Y += Now.Y * double(I.Weight);
          Z += Now.Z * double(I.Weight);
          W += I.Weight;
        }
    if (W == 0) return P;
    return TPoint3D::Create(float(X / W), float(Y / W), float(Z / W));
  }
  static TPoint3D Apply(const TMatrix3D& M, const TPoint3D& P) {
    return TPoint3D::Create(float(P.X * double(M.m11) + P.Y * double(M.m21) + P.Z * double(M.m31) + M.m41),
                            float(P.X * double(M.m12) + P.Y * double(M.m22) + P.Z * double(M.m32) + M.m42),
                            float(P.X * double(M.m13) + P.Y * double(M.m23) + P.Z * double(M.m33) + M.m43));
  }
};

// The reference for the fixture model with Arm turned by ADegrees.
inline TReferenceSkin PuppetReference(double ADegrees) {
  const TMatrix3D RootBind = TMatrix3D::Identity();
  const TMatrix3D ArmBind = Translation(1, 0, 0);
  const TMatrix3D HandBind = Translation(1, 0, 0) * ArmBind;
  const TMatrix3D ArmNow = RotationZDegrees(ADegrees) * Translation(1, 0, 0);
  const TMatrix3D HandNow = Translation(1, 0, 0) * ArmNow;
  return TReferenceSkin{{{"Root", {RootBind, RootBind}}, {"Arm", {ArmBind, ArmNow}}, {"Hand", {HandBind, HandNow}}}};
}

inline TVexarisArmature* FirstArmature(TVexarisModel& M) { return static_cast<TVexarisArmature*>(M.GetFirstArmature()); }

inline TVexarisMesh* MeshNamed(TVexarisModel& M, const std::string& AName) {
  return dynamic_cast<TVexarisMesh*>(M.FindControlByDeepSearch(AName));
}

}  // namespace Vexaris::Testing
