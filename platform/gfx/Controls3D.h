#pragma once
// 3D controls: objects of the visual tree with a transform, a size and a way to render.
//
// Transform: Position, Scale and RotationAngle (degrees, Euler order 0 of gfx/Rotation3D.h) build
// the local matrix as scale * rotation * translation (row vectors). The rotation is kept as a
// quaternion, recomputed when RotationAngle changes; the absolute matrix is the local matrix
// times the parent's absolute matrix, recalculated lazily after any change up the chain.
//
// A control finds its context and camera through the viewport it is placed in (IViewport3D),
// passed down the tree when the parent changes. Repaint asks the viewport to render; inside
// BeginUpdate/EndUpdate (of the control or any ancestor) the request waits for the outermost
// EndUpdate and is made once.
#include <functional>
#include <vector>

#include "gfx/Context3D.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "ui/FmxObject.h"

namespace Vexaris {

class TControl3D;
class TCamera;

// Registers the properties of the classes below with TReflection (done by every constructor).
void RegisterControls3DReflection();

// The picking globals shared by every object-at-point query: the distance of the nearest hit so
// far (a query lowers it) and the projection being picked in.
extern float GlobalDistance;
extern TProjection GlobalProjection;

// What a 3D control needs of the 2D control (or form) that hosts its scene.
class IViewport3D {
public:
  virtual ~IViewport3D() = default;
  virtual TContext3D* GetContext() = 0;
  // The camera the scene is seen through, nullptr for the default view.
  virtual TCamera* GetCurrentCamera() = 0;
  // Asks for a new frame.
  virtual void NeedRender() = 0;
};

// A point with change events. Setting one coordinate fires its own event when assigned, else
// OnChange; setting the whole point fires OnChange once. Nothing fires when the value stays.
class TPosition3D : public TPersistent {
public:
  explicit TPosition3D(const TPoint3D& ADefaultValue = TPoint3D::Zero());

  float X() const { return FPoint.X; }
  float Y() const { return FPoint.Y; }
  float Z() const { return FPoint.Z; }
  void SetX(float AValue);
  void SetY(float AValue);
  void SetZ(float AValue);
  const TPoint3D& Point() const { return FPoint; }
  void SetPoint(const TPoint3D& AValue);
  // Sets the value without any event.
  void SetPointNoChange(const TPoint3D& AValue) { FPoint = AValue; }
  TVector3D Vector() const { return TVector3D::Create(FPoint, 1.0f); }
  const TPoint3D& DefaultValue() const { return FDefaultValue; }
  // The value a new owner starts with (a coordinate equal to it is not stored).
  void SetDefaultValue(const TPoint3D& AValue) { FDefaultValue = AValue; }
  bool Empty() const { return FPoint == FDefaultValue; }

  void Assign(const TPersistent* ASource) override;

  TNotifyEvent OnChange;
  TNotifyEvent OnChangeX;
  TNotifyEvent OnChangeY;
  TNotifyEvent OnChangeZ;

private:
  void SetAxis(int AAxis, float AValue, const TNotifyEvent& AEvent);

  TPoint3D FPoint;
  TPoint3D FDefaultValue;
};

enum class TDragMode : std::uint8_t { dmManual, dmAutomatic };
VEXARIS_ENUM_NAMES(TDragMode, "dmManual", "dmAutomatic");

class TControl3D : public TFmxObject {
public:
  explicit TControl3D(TComponent* AOwner);
  ~TControl3D() override;

  TPosition3D& Position() { return FPosition; }
  const TPosition3D& Position() const { return FPosition; }
  TPosition3D& Scale() { return FScale; }
  const TPosition3D& Scale() const { return FScale; }
  TPosition3D& RotationAngle() { return FRotationAngle; }
  const TPosition3D& RotationAngle() const { return FRotationAngle; }
  // The rotation the local matrix is built from. Setting it rebuilds nothing by itself.
  const TQuaternion3D& Quaternion() const { return FQuaternion; }
  void SetQuaternion(const TQuaternion3D& AValue) { FQuaternion = AValue; }
  // The angles the quaternion was last built from.
  const TPoint3D& SavedRotationAngle() const { return FSavedRotationAngle; }
  void SetSavedRotationAngle(const TPoint3D& AValue) { FSavedRotationAngle = AValue; }
  void ResetRotationAngle();

  const TMatrix3D& LocalMatrix() const { return FLocalMatrix; }
  // Takes AMatrix as the local matrix as it is (Position, Scale and RotationAngle untouched),
  // then marks the absolute matrices and repaints.
  void SetLocalMatrix(const TMatrix3D& AMatrix);
  // Takes AMatrix as the local matrix and tells no one: the caller marks the absolute matrices
  // (RecalcAbsolute) and repaints as it needs.
  void StoreLocalMatrix(const TMatrix3D& AMatrix) { FLocalMatrix = AMatrix; }
  // The quaternion rebuilt from RotationAngle and the local matrix from Position, Scale and it,
  // as when RotationAngle changes.
  void UpdateMatrixFromProperties() { RotationChanged(nullptr); }
  const TMatrix3D& AbsoluteMatrix() const;
  const TMatrix3D& InvAbsoluteMatrix() const;
  TPoint3D AbsolutePosition() const;
  void SetAbsolutePosition(const TPoint3D& AValue);
  // Unit rows of the absolute matrix: the local X, Y and Z axes in world space.
  TPoint3D AbsoluteLeft() const;
  TPoint3D AbsoluteUp() const;
  TPoint3D AbsoluteDirection() const;
  TPoint3D LocalToAbsolute3D(const TPoint3D& APoint) const;
  TPoint3D AbsoluteToLocal3D(const TPoint3D& APoint) const;
  // Marks this control's and every 3D descendant's absolute matrix for recalculation.
  void RecalcAbsolute();

  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  float Depth() const { return FDepth; }
  virtual void SetWidth(float AValue);
  virtual void SetHeight(float AValue);
  virtual void SetDepth(float AValue);

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool AValue);
  bool Opaque() const { return FOpaque; }
  void SetOpaque(bool AValue);
  float Opacity() const { return FOpacity; }
  void SetOpacity(float AValue);
  bool ZWrite() const { return FZWrite; }
  void SetZWrite(bool AValue);
  bool TwoSide() const { return FTwoSide; }
  void SetTwoSide(bool AValue);
  TProjection Projection() const { return FProjection; }
  virtual void SetProjection(TProjection AValue);
  bool Locked() const { return FLocked; }
  void SetLocked(bool AValue) { FLocked = AValue; }
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool AValue) { FHitTest = AValue; }
  bool VisibleContextMenu() const { return FVisibleContextMenu; }
  void SetVisibleContextMenu(bool AValue) { FVisibleContextMenu = AValue; }
  int Cursor() const { return FCursor; }
  void SetCursor(int AValue) { FCursor = AValue; }
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode AValue) { FDragMode = AValue; }

  IViewport3D* Viewport() const { return FViewport; }
  // Hands AViewport to this control and its 3D descendants.
  void SetNewViewport(IViewport3D* AViewport);
  TContext3D* Context() const { return FViewport ? FViewport->GetContext() : nullptr; }

  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();
  bool IsUpdating() const;
  void Repaint();

  // Renders this control (context matrix, Render, OnRender) and then its children; nothing when
  // invisible or without a context.
  void RenderInternal();
  // The visible 3D children, in child order. It follows each change of the children (and of a
  // child's visibility) one child at a time; after ClearRenderingList it stays empty until the
  // next change, which rebuilds it whole.
  const std::vector<TControl3D*>& RenderingList() const { return FRenderingList; }
  void RebuildRenderingList();
  void ClearRenderingList() {
    FRenderingList.clear();
    FRenderingListFollows = false;
  }

  // A ray in world space; on a hit, AIntersection receives the world-space point.
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const;

  std::function<void(TObject* Sender, TContext3D* AContext)> OnRender;

protected:
  virtual void Render() {}
  virtual void DrawChildren();
  // Told after the local matrix changed (before the repaint).
  virtual void MatrixChanged();
  // Told when Width, Height or Depth changed.
  virtual void SizeChanged3D() {}
  // A ray in local space; the base tests the box of Width x Height x Depth around the origin.
  virtual bool LocalRayCast(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const;

  void ParentChanged() override;
  void ChangeChildren(const TChildrenChange& AChange) override;

private:
  friend class TProxyObject;
  void PositionChanged(TObject* Sender);
  void RotationChanged(TObject* Sender);
  void RebuildLocalMatrix();
  void RequestRender();
  // Takes AChild, the child at AIndex, into the rendering list before the next listed child.
  void ListChild(TControl3D* AChild, int AIndex);
  void UnlistChild(const TControl3D* AChild);

  TPosition3D FPosition;
  TPosition3D FScale{TPoint3D::Create(1, 1, 1)};
  TPosition3D FRotationAngle;
  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  TPoint3D FSavedRotationAngle;
  TMatrix3D FLocalMatrix = TMatrix3D::Identity();
  mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity();
  mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity();
  mutable bool FRecalcAbsolute = true;
  mutable bool FRecalcInvAbsolute = true;
  mutable bool FAbsoluteSingular = false;  // the absolute matrix has no inverse
  float FWidth = 1, FHeight = 1, FDepth = 1;
  bool FVisible = true;
  bool FOpaque = false;
  float FOpacity = 1;
  bool FZWrite = true;
  bool FTwoSide = false;
  TProjection FProjection = TProjection::Camera;
  bool FLocked = false;
  bool FHitTest = true;
  bool FVisibleContextMenu = true;
  int FCursor = 0;
  TDragMode FDragMode = TDragMode::dmManual;
  IViewport3D* FViewport = nullptr;
  int FUpdating = 0;
  bool FRenderPending = false;
  std::vector<TControl3D*> FRenderingList;
  // FRenderingList holds what a rebuild would give (false after ClearRenderingList).
  bool FRenderingListFollows = true;
};

// An invisible node that only carries a transform for its children.
class TDummy : public TControl3D {
public:
  explicit TDummy(TComponent* AOwner) : TControl3D(AOwner) {}
};

class TCamera : public TControl3D {
public:
  explicit TCamera(TComponent* AOwner);
  ~TCamera() override;

  float AngleOfView() const { return FAngleOfView; }
  void SetAngleOfView(float AValue);
  // The control the camera looks at (not owned; forgotten when it is freed), or nullptr.
  TControl3D* Target() const { return FTarget; }
  void SetTarget(TControl3D* AValue);
  // The view matrix: looking at the target when there is one, else the inverse absolute matrix.
  TMatrix3D CameraMatrix() const;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Its target is linked (FreeNotification), which keeps it hearing while the target has an owner.
  bool HearsOwner() const override { return typeid(*this) != typeid(TCamera); }

private:
  float FAngleOfView = 45;
  TControl3D* FTarget = nullptr;
};

class TLight : public TControl3D {
public:
  explicit TLight(TComponent* AOwner);

  TLightType LightType() const { return FLightType; }
  void SetLightType(TLightType AValue);
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor AValue);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  float SpotCutOff() const { return FSpotCutOff; }
  void SetSpotCutOff(float AValue);
  float SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(float AValue);
  // Type, state, colour and spot values with the absolute position and direction.
  TLightDescription LightDescription() const;

protected:
  // While designing: a small box in the light's colour, with a line along its direction unless
  // it is a point light. Nothing at run time.
  void Render() override;

private:
  TLightType FLightType = TLightType::Directional;
  TAlphaColor FColor = TAlphaColor(0xFFFFFFFF);
  bool FEnabled = true;
  float FSpotCutOff = 180;
  float FSpotExponent = 0;
};

// Renders another control (its Render step only) with the proxy's own transform.
class TProxyObject : public TControl3D {
public:
  explicit TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}
  ~TProxyObject() override;

  TControl3D* SourceObject() const { return FSourceObject; }
  void SetSourceObject(TControl3D* AValue);

protected:
  void Render() override;
  bool LocalRayCast(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Its source is linked (FreeNotification), which keeps it hearing while the source has an owner.
  bool HearsOwner() const override { return typeid(*this) != typeid(TProxyObject); }

private:
  TControl3D* FSourceObject = nullptr;
  bool FRendering = false;
};

}  // namespace Vexaris
