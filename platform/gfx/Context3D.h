#pragma once
// Stands in for the platform's 3D context: the public drawing fronts and the Do... operations a
// platform context fills in, the class-level operations of a context class, projection and
// screen matrices, lights, scene bracketing, and the manager that knows the context classes.
//
// A context class is described by a class object (TContext3DClass): its class-level operations
// are virtual functions of that object, and it makes the instances (the virtual constructors).
// An instance is built in two steps: the C++ constructor only stores the class object, then the
// class object calls CreateFromWindow or CreateFromTexture, which run InitContext; so both
// constructors and InitContext dispatch to the most derived class.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gfx/Context3DTypes.h"
#include "gfx/ContextShader.h"
#include "gfx/Texture.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Object.h"
#include "rtl/Types.h"
#include "ui/PixelFormat.h"

namespace Vexaris {

class TBitmap;
class TContext3D;
class TMaterial;

class TContext3DClass {
public:
  virtual ~TContext3DClass() = default;
  virtual std::string ClassName() const = 0;

  // The virtual constructors.
  virtual std::unique_ptr<TContext3D> CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                                       TMultisample AMultisample, bool ADepthStencil) const = 0;
  virtual std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                        bool ADepthStencil) const = 0;

  // Class-level queries.
  virtual bool Valid() const = 0;
  virtual TPixelFormat PixelFormat() const = 0;
  virtual int MaxTextureSize() const = 0;
  virtual int MaxLightCount() const = 0;
  virtual int TextureUnitCount() const = 0;
  virtual TContextStyles Style() const = 0;
  virtual TIndexBufferSupport GetIndexBufferSupport() const = 0;

  // Textures and shaders, whichever context of the class is current.
  void InitializeTexture(TTexture* ATexture) const { DoInitializeTexture(ATexture); }
  void FinalizeTexture(TTexture* ATexture) const { DoFinalizeTexture(ATexture); }
  void UpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const { DoUpdateTexture(ATexture, ABits, APitch); }
  void InitializeShader(TContextShader* AShader) const { DoInitializeShader(AShader); }
  void FinalizeShader(TContextShader* AShader) const { DoFinalizeShader(AShader); }
  // A new texture (owned by the caller) that takes over the bitmap's settings; nullptr for nil.
  std::unique_ptr<TTexture> BitmapToTexture(TBitmap* ABitmap) const { return DoBitmapToTexture(ABitmap); }

protected:
  virtual void DoInitializeTexture(TTexture* ATexture) const = 0;
  virtual void DoFinalizeTexture(TTexture* ATexture) const = 0;
  virtual void DoUpdateTexture(TTexture* ATexture, const void* ABits, int APitch) const = 0;
  virtual void DoInitializeShader(TContextShader* AShader) const = 0;
  virtual void DoFinalizeShader(TContextShader* AShader) const = 0;
  // The base makes a plain texture that assigns the bitmap.
  virtual std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap* ABitmap) const;
};

using TContextClass = const TContext3DClass*;

// The class object of a concrete context class TContext: makes instances of it. TBaseClass is the
// class object type to derive from (a descendant of TContext3DClass).
template <class TContext, class TBaseClass>
class TContextClassOf : public TBaseClass {
public:
  std::unique_ptr<TContext3D> CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                               TMultisample AMultisample, bool ADepthStencil) const override {
    std::unique_ptr<TContext> C(new TContext(this));
    C->CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    return C;
  }
  std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                bool ADepthStencil) const override {
    std::unique_ptr<TContext> C(new TContext(this));
    C->CreateFromTexture(ATexture, AMultisample, ADepthStencil);
    return C;
  }
};

class TContext3D : public TObject {
public:
  explicit TContext3D(TContextClass AClass) : FClass(AClass) {}
  ~TContext3D() override;
  TContext3D(const TContext3D&) = delete;
  TContext3D& operator=(const TContext3D&) = delete;

  // The second construction step (see the top of this file); they end with InitContext.
  virtual void CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                bool ADepthStencil);
  virtual void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);

  TContextClass ContextClass() const { return FClass; }
  std::string ContextClassName() const { return FClass ? FClass->ClassName() : std::string("TContext3D"); }

  TWindowHandle Parent() const { return FParent; }
  TTexture* Texture() const { return FTexture; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  float Scale() const { return FScale; }
  void SetScale(float AValue) { FScale = AValue; }
  TMultisample Multisample() const { return FMultisample; }
  bool DepthStencil() const { return FDepthStencil; }
  int BeginSceneCount() const { return FBeginSceneCount; }
  // Scenes begun through BeginScene in the whole process and not yet ended.
  static int GlobalBeginSceneCount() { return FGlobalBeginSceneCount.load(); }

  // Buffers and size.
  void CreateBuffer() { DoCreateBuffer(); }
  void FreeBuffer() { DoFreeBuffer(); }
  void SetSize(int AWidth, int AHeight);
  void Resize() { DoResize(); }

  // Scenes nest: only the outermost BeginScene calls DoBeginScene; when another context's scene
  // is open at that moment, the context states are saved and restored at the matching end.
  bool BeginScene();
  void EndScene();

  void Clear(TAlphaColor AColor) { Clear(TClearTargets{TClearTarget::Color}, AColor, 1.0f, 0); }
  void Clear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
    DoClear(ATarget, AColor, ADepth, AStencil);
  }

  // States.
  void SetContextState(TContextState AState);
  TContextStates CurrentStates() const { return FCurrentStates; }
  bool GetCurrentState(TContextState AState) const { return FCurrentStates.Contains(AState); }
  void SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) { DoSetStencilOp(AFail, AZFail, AZPass); }
  void SetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) { DoSetStencilFunc(AFunc, ARef, AMask); }
  void SetScissorRect(const TRect& AScissorRect) { FScissorRect = AScissorRect; DoSetScissorRect(AScissorRect); }
  // Saves the states, the shaders and the scissor rectangle; Pop restores the last saved set.
  void PushContextStates();
  void PopContextStates();
  // Takes over another context's render state: its states, scissor rectangle, camera, angle of
  // view and lights (not its shaders, which belong to the draw in progress).
  void SetStateFromContext(const TContext3D* AContext);

  // Shaders and their variables.
  void SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader);
  TContextShader* CurrentVertexShader() const { return FCurrentVertexShader; }
  TContextShader* CurrentPixelShader() const { return FCurrentPixelShader; }
  void SetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) { DoSetShaderVariable(AName, AData); }
  void SetShaderVariable(const std::string& AName, TTexture* ATexture) { DoSetShaderVariable(AName, ATexture); }
  void SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) { DoSetShaderVariable(AName, AMatrix); }
  void SetShaderVariable(const std::string& AName, TAlphaColor AColor);

  // Drawing. A material, when given, is applied before and reset after the draw.
  void DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                      const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount, int AIndexSize,
                      int AIndexCount, TMaterial* AMaterial, float AOpacity);
  void DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity);
  void DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity);
  void DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity);
  float CurrentOpacity() const { return FCurrentOpacity; }
  // One-colour lines and boxes in the current matrix, for the symbols drawn at design time: a
  // line, connected lines through the points, a box's twelve edges (the wire cube) and a filled
  // box, each box given by its centre and size.
  void DrawLine(const TPoint3D& AStartPoint, const TPoint3D& AEndPoint, float AOpacity, TAlphaColor AColor);
  void DrawPolyline(const std::vector<TPoint3D>& APoints, float AOpacity, TAlphaColor AColor);
  void DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);
  void FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);

  // Read-back of the current target.
  void CopyToBitmap(TBitmap* ADest, const TRect& ARect) { DoCopyToBitmap(ADest, ARect); }
  void CopyToBits(void* ABits, int APitch, const TRect& ARect) { DoCopyToBits(ABits, APitch, ARect); }

  // Matrices. The model matrix, the camera (view) matrix and its inverse, the projection and the
  // screen matrix; products are row-vector (A * B applies A first).
  void SetMatrix(const TMatrix3D& AMatrix) {
    FCurrentMatrix = AMatrix;
    TransformChanged();
  }
  void SetCameraMatrix(const TMatrix3D& AMatrix);
  void SetCameraAngleOfView(float AAngle);
  void SetRenderToMatrix(const TMatrix3D& AMatrix);
  void SetCenterOffset(const TPointF& AOffset);
  const TMatrix3D& CurrentMatrix() const { return FCurrentMatrix; }
  const TMatrix3D& CurrentCameraMatrix() const { return FCurrentCameraMatrix; }
  const TMatrix3D& CurrentCameraInvMatrix() const { return FCurrentCameraInvMatrix; }
  float CurrentAngleOfView() const { return FCurrentAngleOfView; }
  TMatrix3D CurrentModelViewMatrix() const { return FCurrentMatrix * FCurrentCameraMatrix; }
  TMatrix3D CurrentModelViewProjectionMatrix() { return FCurrentMatrix * FCurrentCameraMatrix * GetProjectionMatrix(); }
  // Changes with every change of the model, camera or projection matrix (and of what the
  // projection is made from) and of the boundaries a descendant keeps; never the same for two
  // contexts, so one compare tells a holder that it would read what it read before.
  std::uint64_t TransformStamp() const { return FTransformStamp; }
  // Perspective from the angle of view with near 1 and far 1000; the screen matrix maps pixels.
  virtual TMatrix3D GetProjectionMatrix();
  virtual TMatrix3D GetScreenMatrix();
  // The size in units of Scale pixels (the pixels themselves while Scale is 1).
  float PixelsPerUnit() const;
  float LogicalWidth() const;
  float LogicalHeight() const;
  // A ray through the screen point (in the scene's units): its start and normalised direction
  // in world space.
  void Pick(float AX, float AY, TProjection AProj, TVector3D& ARayPos, TVector3D& ARayDir);
  TPoint3D WorldToScreen(TProjection AProj, const TPoint3D& APoint);

  // Lights of the scene.
  std::vector<TLightDescription>& Lights() { return FLights; }
  const std::vector<TLightDescription>& Lights() const { return FLights; }

protected:
  virtual void InitContext();

  virtual void DoCreateBuffer() {}
  virtual void DoFreeBuffer() {}
  virtual void DoResize() {}
  virtual bool DoBeginScene();
  virtual void DoEndScene();
  virtual void DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) = 0;
  virtual void DoSetContextState(TContextState AState) = 0;
  // The outermost scene of a context puts on the GL context of the process what a state names
  // but does not carry (the blend functions alpha blending uses), as this context set it.
  virtual void DoTakeOverSharedStates() {}
  virtual void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) = 0;
  virtual void DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) = 0;
  virtual void DoSetScissorRect(const TRect&) {}
  // The base checks the arguments and hands the whole batch to DoDrawPrimitivesBatch.
  virtual void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                                int AIndexSize, int AIndexCount);
  virtual void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                     const TVertexDeclaration& AVertexDeclaration, int AVertexSize, int AVertexCount,
                                     int AIndexSize, int AIndexCount) = 0;
  virtual void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) = 0;
  virtual void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) = 0;
  virtual void DoSetShaderVariable(const std::string& AName, TTexture* ATexture) = 0;
  // The base passes the four rows of the matrix to the vector form.
  virtual void DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix);
  // Draws the positions joined by AIndices as AKind in one colour. A context class without a
  // program for it draws nothing (the base).
  virtual void DoDrawColored(TPrimitivesKind, const std::vector<TPoint3D>&, const std::vector<std::uint32_t>&,
                             TAlphaColor, float) {}
  // The base maps the bitmap and reads into it with DoCopyToBits.
  virtual void DoCopyToBitmap(TBitmap* ADest, const TRect& ARect);
  virtual void DoCopyToBits(void* ABits, int APitch, const TRect& ARect) = 0;
  bool RenderToMatrixIsIdentity() const { return FRenderToMatrix.m41 == 0 && FRenderToMatrix.m11 == 1; }

  TContextClass FClass;
  TWindowHandle FParent = nullptr;
  TTexture* FTexture = nullptr;
  int FWidth = 0;
  int FHeight = 0;
  float FScale = 1.0f;
  TMultisample FMultisample = TMultisample::None;
  bool FDepthStencil = false;
  int FBeginSceneCount = 0;
  std::vector<TLightDescription> FLights;
  TContextStates FCurrentStates;
  TRect FScissorRect;
  TContextShader* FCurrentVertexShader = nullptr;
  TContextShader* FCurrentPixelShader = nullptr;
  float FCurrentOpacity = 1.0f;
  TMatrix3D FCurrentMatrix = TMatrix3D::Identity();
  TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity();
  TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity();
  float FCurrentAngleOfView = 45.0f;
  TMatrix3D FProjectionMatrix = TMatrix3D::Identity();
  TMatrix3D FInvProjectionMatrix = TMatrix3D::Identity();
  TMatrix3D FScreenMatrix = TMatrix3D::Identity();
  TMatrix3D FInvScreenMatrix = TMatrix3D::Identity();
  bool FRecalcProjectionMatrix = true;
  bool FRecalcScreenMatrix = true;
  // Counted with every change that invalidates the projection or the screen matrix, so that
  // caches of descendants can tell they are stale.
  std::uint64_t FProjectionChanges = 0;
  std::uint64_t FScreenChanges = 0;
  void TransformChanged() { FTransformStamp = NextTransformStamp(); }
  TMatrix3D FRenderToMatrix = TMatrix3D::Identity();
  TPointF FCenterOffset;

private:
  static std::uint64_t NextTransformStamp();
  std::uint64_t FTransformStamp = NextTransformStamp();
  struct TSavedStates {
    TContextStates States;
    TContextShader* VertexShader;
    TContextShader* PixelShader;
    TRect ScissorRect;
  };
  std::vector<TSavedStates> FStatesStack;
  bool FCountedInGlobal = false;
  static std::atomic<int> FGlobalBeginSceneCount;
};

// Knows the context classes; the default one makes every context and serves textures and shaders.
class TContextManager {
public:
  // Registering a class again only updates whether it is the default. The first class
  // registered is the default until another one is registered as default.
  static void RegisterContext(TContextClass AClass, bool ADefault);
  static void UnregisterContext(TContextClass AClass);
  static void UnregisterContextClasses();
  // nullptr while no class is registered.
  static TContextClass DefaultContextClass();
  static int ContextClassCount();

  // Raise EContext3DException when no class is registered.
  static std::unique_ptr<TContext3D> CreateFromWindow(TWindowHandle AParent, int AWidth, int AHeight,
                                                      TMultisample AMultisample, bool ADepthStencil);
  static std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                       bool ADepthStencil);
  // Compile or free a shader stage through the default class (nothing without one).
  static void InitializeShader(TContextShader* AShader);
  static void FinalizeShader(TContextShader* AShader);
};

}  // namespace Vexaris
