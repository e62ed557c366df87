#pragma once
// GPU storage: buffer objects, framebuffers with their attached textures, and the set of buffers
// holding one mesh's attributes and indices. The base classes keep the bookkeeping; the platform
// classes set in the class variables talk to the graphics API.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Types.h"
#include "gfx/Context3D.h"
#include "gfx/MeshData.h"
#include "rtl/EnumSet.h"
#include "rtl/Streams.h"
#include "rtl/Types.h"

namespace Vexaris {

// Colour attachment n > 0 has ordinal n + 2.
enum class TRenderTarget : std::uint8_t {
  Color_0, Depth, Stencil, Color_1, Color_2, Color_3, Color_4, Color_5, Color_6, Color_7, Color_8, Color_9,
  Color_10, Color_11, Color_12, Color_13, Color_14, Color_15
};
constexpr int RenderTargetCount = 18;
using TRenderTargets = TEnumSet<TRenderTarget, RenderTargetCount>;

enum class TBufferUsage : std::uint8_t {
  StreamDraw, StreamRead, StreamCopy, StaticDraw, StaticRead, StaticCopy, DynamicDraw, DynamicRead, DynamicCopy
};
enum class TBufferBindingTarget : std::uint8_t {
  _Array, CopyRead, CopyWrite, DrawIndirect, ElementArray, PixelPack, PixelUnpack, Texture, TransformFeedback, Uniform
};
enum class TBufferAccessMode : std::uint8_t { ReadOnly, WriteOnly, ReadWrite };

// The first sixteen have the ordinals of TVertexFormat.
enum class TMeshBufferComponent : std::uint8_t {
  Vertex, Normal, Color0, Color1, Color2, Color3, ColorF0, ColorF1, ColorF2, ColorF3, TexCoord0, TexCoord1,
  TexCoord2, TexCoord3, BiNormal, Tangent, All, Indices
};
constexpr int MeshBufferComponentCount = 18;

class TBufferObject : public TPlatformObject {
public:
  TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
      : FContext(AContext), FUsage(AUsage), FTarget(ATarget) {}

  std::uint32_t Handle() const { return FHandle; }
  std::int64_t Size() const { return FSize; }
  TBufferUsage Usage() const { return FUsage; }
  TBufferBindingTarget Target() const { return FTarget; }
  void* Context() const { return FContext; }
  bool Binded() const { return FBinded; }
  bool Linked() const { return FLinked; }

  virtual std::intptr_t Bind() = 0;
  virtual void Unbind() = 0;
  // Replaces the contents with ASize bytes from AData.
  virtual void Push(const void* AData, std::int64_t ASize) = 0;
  // Overwrites ASize bytes at AOffset of the bound buffer; its size stays.
  virtual void PushRange(std::int64_t AOffset, const void* AData, std::int64_t ASize) = 0;
  // The mapped memory (through the returned pointer) until SynchronizedUnmap.
  virtual void** SynchronizedMap(TBufferAccessMode AMode) = 0;
  virtual void SynchronizedUnmap() = 0;
  virtual void Clear() = 0;
  virtual void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck) = 0;
  virtual void LinkWithShaderProgram(TObject* AProgram, const std::string& ABlockName, const void* AData,
                                     std::uint32_t ASize, bool AErrorCheck) = 0;
  virtual void Unlink() { FLinked = false; }

protected:
  void* FContext = nullptr;
  std::uint32_t FHandle = 0;
  std::int64_t FSize = 0;
  TBufferUsage FUsage;
  TBufferBindingTarget FTarget;
  bool FBinded = false;
  std::uint32_t FBindingPoint = 0;
  std::uint32_t FBlockIndex = 0;
  bool FLinked = false;
};

class TFrameBufferObject;

// The textures attached to a framebuffer, by target; the map does not own them.
class TFBOTextureMap : public TPlatformObject {
public:
  explicit TFBOTextureMap(TFrameBufferObject* AFBO) : FFBO(AFBO) { FTargets.fill(nullptr); }

  // Stores ATexture at ATarget, replacing what was there (nothing is detached).
  virtual void AddTexture(TTexture* ATexture, TRenderTarget ATarget);
  // The platform detaches the target and clears the entry.
  virtual void RemoveTexture(TRenderTarget ATarget) = 0;
  // Removes the first target holding ATexture.
  virtual void RemoveTexture(TTexture* ATexture);
  virtual bool TextureExists(TRenderTarget ATarget, TTexture* ATexture) const;
  // Hands the texture at ATarget to a caller, who may read it: from then on the target counts as
  // read, so a frame that leaves unread targets alone fills it.
  virtual TTexture* GetTextureByTarget(TRenderTarget ATarget) const;
  // The targets whose textures were handed out.
  TRenderTargets HandedOutTargets() const { return FHandedOut; }
  virtual void Clear() { RemoveAll(); }
  virtual int Count() const;
  virtual void RemoveAll();

  TFrameBufferObject* FBO() const { return FFBO; }

protected:
  friend class TFrameBufferObject;
  TFrameBufferObject* FFBO;
  std::array<TTexture*, RenderTargetCount> FTargets;
  mutable TRenderTargets FHandedOut;
};

class TFrameBufferObject : public TPlatformObject {
public:
  // Construction completes in Create (through FrameBufferObjectClass), which allocates the handle.
  TFrameBufferObject(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample, void* AOwnerContext);

  std::uint32_t Handle() const { return FHandle; }
  TContext3D* Context() const { return FContext; }
  void SetContext(TContext3D* AValue) { FContext = AValue; }
  bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
  int MSValue() const { return FMSValue; }
  std::uint32_t DepthBuf() const { return FDepthBuf; }
  bool OwnsDepthBuf() const { return FOwnsDepthBuf; }
  std::uint32_t RenderBuf() const { return FRenderBuf; }
  TSize Size() const { return FSize; }
  TFBOTextureMap* Textures() const { return FTextures.get(); }

  virtual bool HasHandle() const { return FHandle != 0; }
  virtual bool VerifyStatus() = 0;
  virtual void AllocateHandle() = 0;
  virtual void ReleaseHandle() = 0;
  virtual void Reset() = 0;
  virtual void CheckMaxAttachments(TRenderTarget ATarget) = 0;
  virtual void AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget) = 0;
  virtual void DetachTexture(TTexture* ATexture);
  // Hands the texture out, as the texture map does (the target counts as read).
  virtual TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const;
  virtual void CreateRenderBuffer(int AWidth, int AHeight) = 0;
  virtual void DestroyRenderBuffer() = 0;
  virtual void CreateDepthBuffer(int AWidth, int AHeight) = 0;
  virtual void DestroyDepthBuffer() = 0;
  virtual void AttachDepthBuffer(std::uint32_t ABufId, TPoint& ASize) = 0;
  virtual void DetachDepthBuffer() {}
  // Make this the draw target and push it on, or pop it from, the context's framebuffer stack.
  virtual void Bind(TContext3D* AContext) = 0;
  virtual void Unbind(TContext3D* AContext) = 0;
  virtual void Resize(int AWidth, int AHeight) = 0;
  // A multisampled framebuffer drawn in place of ASource: every colour target that ASource has
  // a texture at gets a multisampled buffer of that texture's format and size here. Nothing for
  // a framebuffer that is not multisampled.
  virtual void MatchColorTargets(TFrameBufferObject* /*ASource*/) {}
  // Resolves the samples of every matched colour target (AColour) and of the depth (ADepth) into
  // ATarget. A part left out stays due: a later resolve of it still copies it.
  virtual void ResolveInto(TFrameBufferObject* /*ATarget*/, bool /*AColour*/ = true, bool /*ADepth*/ = true) {}
  // Makes the colour targets of ATargets the draw buffers, each at its own colour number (the
  // others draw nowhere), so a program's output n always reaches colour target n.
  virtual void Prepare(TRenderTargets ATargets) = 0;
  // The colour targets the last Prepare made draw buffers.
  TRenderTargets PreparedTargets() const { return FPreparedTargets; }
  void Clear(TRenderTarget ATarget, const TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil, bool AForceDraw) {
    Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
  }
  virtual void Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
                     bool AForceDraw) = 0;

protected:
  // DestroyRenderBuffer, DestroyDepthBuffer, ReleaseHandle.
  void DoBeforeDestruction() override;
  // The texture at ATarget of AFBO for the framebuffer's own work (matching, resolving), which
  // hands nothing to a caller.
  static TTexture* AttachedTexture(const TFrameBufferObject* AFBO, TRenderTarget ATarget);

  void* FOwnerContext = nullptr;
  std::uint32_t FHandle = 0;
  TContext3D* FContext = nullptr;
  TSize FSize;
  std::uint32_t FDepthBuf = 0;
  bool FOwnsDepthBuf = false;
  std::uint32_t FStencilBuf = 0;
  std::uint32_t FRenderBuf = 0;
  bool FOwnsRenderBuf = false;
  bool FIsMultisampleBuffer = false;
  int FMSValue = 0;
  TPlatformPtr<TFBOTextureMap> FTextures;
  TRenderTargets FPreparedTargets;

private:
  friend class TFrameBufferObjectClass;
};

class TMeshBufferObject : public TObject {
public:
  explicit TMeshBufferObject(TMeshBufferObject* AStaticBuffer = nullptr);
  ~TMeshBufferObject() override;
  TMeshBufferObject(const TMeshBufferObject&) = delete;
  TMeshBufferObject& operator=(const TMeshBufferObject&) = delete;

  TVexarisPrimitivesKind Kind() const { return FKind; }
  void SetKind(TVexarisPrimitivesKind AValue) { FKind = AValue; }
  float LineWidth() const { return FLineWidth; }
  void SetLineWidth(float AValue) { FLineWidth = AValue; }
  TMeshBufferObject* StaticBuffer() const { return FStaticBuffer; }
  void SetStaticBuffer(TMeshBufferObject* AValue) { FStaticBuffer = AValue; }

  // Created on first use (indices as an element array, everything else as a vertex array).
  TBufferObject* GetComponent(TMeshBufferComponent AIndex);
  TBufferObject* Component(TMeshBufferComponent AIndex) { return GetComponent(AIndex); }
  bool ComponentAvailable(TMeshBufferComponent AIndex) const;
  void PushData(TMeshBufferComponent AIndex, const void* AData, std::int64_t ASize);
  // One attribute (Normal .. Tangent) is extracted tightly packed; Vertex and All push the whole
  // interleaved buffer; Indices raise.
  void PushData(TMeshBufferComponent AIndex, const TVertexBuffer* ABuffer);
  bool IsCompressed(TMeshBufferComponent AIndex) const;
  TMemoryStream* Compressed(TMeshBufferComponent AIndex) const;
  // Takes ownership of AStream and frees the previous one.
  void SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<TMemoryStream> AStream);
  // The inflated content of Compressed[AIndex] at position 0 (the caller owns it); nullptr when
  // nothing is stored.
  std::unique_ptr<TMemoryStream> Decompress(TMeshBufferComponent AIndex);
  std::intptr_t BindStaticVertices();
  void UnbindStaticVertices();
  std::intptr_t BindStaticIndices();
  void UnbindStaticIndices();
  bool IsStaticBufferAvailable() const { return FStaticBuffer != nullptr; }
  // Refers to ABuffer's buffers and streams without owning them; they stay ABuffer's.
  void AssignBufferObject(TMeshBufferObject* ABuffer);
  // Forgets what AssignBufferObject referred to, freeing nothing.
  void ClearAssignedBufferObject();
  // Frees the buffers and streams this object owns and forgets the others (and the positions).
  void ClearAll();

  // The vertex positions of what this object holds on the GPU, kept on the CPU by a producer
  // whose readers must not read the GPU back (lines drawn over a baked frame). Empty when none
  // was kept; not taken over by AssignBufferObject.
  const std::vector<TPoint3D>& Positions() const { return FPositions; }
  void SetPositions(std::vector<TPoint3D> AValue);
  // The box around the vertex positions this object's own vertex buffer holds on the GPU, taken
  // when they were pushed from a vertex buffer; false when they are not known here (raw bytes,
  // no positions, another object's buffers).
  bool PositionBounds(TBoundingBox& ABox) const;

private:
  static int Idx(TMeshBufferComponent A) { return static_cast<int>(A); }
  TMemoryStream* ScratchStream();

  mutable std::recursive_mutex FLock;
  TVexarisPrimitivesKind FKind = TVexarisPrimitivesKind::Triangles;
  float FLineWidth = 1.0f;
  std::array<TBufferObject*, MeshBufferComponentCount> FComponents{};
  std::array<bool, MeshBufferComponentCount> FOwnsComponent{};
  std::array<TMemoryStream*, MeshBufferComponentCount> FCompressed{};
  std::array<bool, MeshBufferComponentCount> FOwnsCompressed{};
  TMeshBufferObject* FStaticBuffer = nullptr;
  std::vector<TPoint3D> FPositions;
  bool FPositionBoundsKnown = false;
  TBoundingBox FPositionBounds;
  TMemoryStream* FTempMemStream = nullptr;
  bool FOwnsTempMemStream = true;
};

// ---- class variables ---------------------------------------------------------------------------

class TBufferObjectClass {
public:
  virtual ~TBufferObjectClass() = default;
  virtual TPlatformPtr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext) const = 0;
};
class TFBOTextureMapClass {
public:
  virtual ~TFBOTextureMapClass() = default;
  virtual TPlatformPtr<TFBOTextureMap> Create(TFrameBufferObject* AFBO) const = 0;
};
class TFrameBufferObjectClass {
public:
  virtual ~TFrameBufferObjectClass() = default;
  // Builds the object, gives it its texture map and allocates its handle.
  TPlatformPtr<TFrameBufferObject> Create(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample,
                                          void* AOwnerContext) const;
  // The platform attachment point of a target.
  virtual std::uint32_t RenderTargetToValue(TRenderTarget ATarget) const = 0;

protected:
  virtual TFrameBufferObject* NewInstance(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample,
                                          void* AOwnerContext) const = 0;
};

template <class T>
class TBufferObjectClassOf : public TBufferObjectClass {
public:
  TPlatformPtr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext) const override {
    return TPlatformPtr<TBufferObject>(new T(AUsage, ATarget, AContext));
  }
};
template <class T>
class TFBOTextureMapClassOf : public TFBOTextureMapClass {
public:
  TPlatformPtr<TFBOTextureMap> Create(TFrameBufferObject* AFBO) const override {
    return TPlatformPtr<TFBOTextureMap>(new T(AFBO));
  }
};

template <class T>
class TFrameBufferObjectClassOf : public TFrameBufferObjectClass {
protected:
  TFrameBufferObject* NewInstance(TContext3D* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample,
                                  void* AOwnerContext) const override {
    return new T(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext);
  }
};

extern const TBufferObjectClass* BufferObjectClass;
extern const TFBOTextureMapClass* FBOTextureMapClass;
extern const TFrameBufferObjectClass* FrameBufferObjectClass;

}  // namespace Vexaris
