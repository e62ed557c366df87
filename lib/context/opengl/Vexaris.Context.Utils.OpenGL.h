#pragma once
// What the OpenGL units of the context share: error, string and integer queries that are safe
// with no context loaded, texture targets and client pixel sizes, the guards that restore a
// texture binding, the active unit and the pixel-store state, and the test that tells a GL name
// of the current context from one a closed context handed out.
#include <cstdint>
#include <string>

#include "context/Vexaris.Context.Texturing.h"
#include "gfx/opengl/GLDispatch.h"

namespace Vexaris {

// One glGetError: the oldest pending code, 0 when none or when no context is loaded.
std::uint32_t PendingGLError();
// glGetString as text; empty without a context or answer.
std::string GLString(std::uint32_t AName);
// glGetIntegerv of one value; 0 without a context.
int GLInteger(std::uint32_t AName);
// True when a name recorded under AGeneration (0 = not recorded) belongs to the loaded context.
bool IsLiveGLName(std::uint64_t AGeneration);

bool Is3DTextureKind(TVexarisTextureKind AKind);
// Target and binding query of a texture kind.
std::uint32_t GLTextureTarget(TVexarisTextureKind AKind);
std::uint32_t GLTextureBindingQuery(TVexarisTextureKind AKind);
std::uint32_t GLCubeFaceTarget(TVexarisCubeMapFace AFace);
// Bytes of one pixel of client data in a transfer format and data type (0 when unknown).
int GLPixelBytes(std::uint32_t AFormat, std::uint32_t AType);

// Remembers the texture bound on a target (by its binding query) and binds it again on exit.
class TGLTextureBindingGuard {
public:
  TGLTextureBindingGuard(std::uint32_t ATarget, std::uint32_t ABindingQuery);
  ~TGLTextureBindingGuard();
  TGLTextureBindingGuard(const TGLTextureBindingGuard&) = delete;
  TGLTextureBindingGuard& operator=(const TGLTextureBindingGuard&) = delete;

private:
  std::uint32_t FTarget;
  int FPrevious = 0;
};

// Tightly packed client rows (pack and unpack) until the guard ends; the earlier pixel-store
// state comes back through the client attribute stack.
class TGLPixelStoreGuard {
public:
  TGLPixelStoreGuard();
  ~TGLPixelStoreGuard();
  TGLPixelStoreGuard(const TGLPixelStoreGuard&) = delete;
  TGLPixelStoreGuard& operator=(const TGLPixelStoreGuard&) = delete;
};

// Remembers the active texture unit and makes it active again on exit.
class TGLActiveTextureGuard {
public:
  TGLActiveTextureGuard();
  ~TGLActiveTextureGuard();
  TGLActiveTextureGuard(const TGLActiveTextureGuard&) = delete;
  TGLActiveTextureGuard& operator=(const TGLActiveTextureGuard&) = delete;

private:
  int FPrevious = 0;
};

}  // namespace Vexaris
