#include "gfx/opengl/GLDispatch.h"

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "gfx/Context3DTypes.h"

namespace Vexaris {

TGLDispatch gl;
TEGLDispatch egl;

namespace {

using TRawFn = void (*)();
constexpr int GFuncCount = static_cast<int>(TGLFunc::Count);

TGLDispatch GLoaded;
bool GLoadedOnce = false;
std::uint64_t GGeneration = 0;
std::array<bool, GFuncCount> GMissingAtLoad{};
std::array<bool, GFuncCount> GAvailable{};

// The hook state and the names hidden at load live as long as the process: the table is
// unloaded from static destructors of other units (a context the program never unregistered),
// which may run after this unit's statics are gone.
std::set<std::string>& HiddenAtLoad() {
  static auto* const Names = new std::set<std::string>;
  return *Names;
}

const char* const GNames[] = {
#define VEXARIS_GL_NAME(name, type) #name,
    VEXARIS_GL_FUNCTIONS(VEXARIS_GL_NAME)
#undef VEXARIS_GL_NAME
};

void SetSlot(TGLDispatch& ATable, int AIndex, TRawFn AFn) {
  switch (AIndex) {
#define VEXARIS_GL_SET(name, type)    \
  case static_cast<int>(TGLFunc::name): \
    ATable.name = reinterpret_cast<type>(AFn); \
    break;
    VEXARIS_GL_FUNCTIONS(VEXARIS_GL_SET)
#undef VEXARIS_GL_SET
    default: break;
  }
}

// Stands in a slot that has no entry point: a clear error instead of a jump through null.
template <int I, typename F>
struct TMissing;
template <int I, typename R, typename... A>
struct TMissing<I, R (*)(A...)> {
  static R Call(A...) {
    throw EContext3DException(GLoadedOnce ? std::string("OpenGL entry point not available: ") + GNames[I]
                                          : std::string("OpenGL call without an OpenGL context: ") + GNames[I]);
  }
};

void FillMissing(TGLDispatch& ATable) {
#define VEXARIS_GL_STUB(name, type)                                                      \
  GAvailable[static_cast<int>(TGLFunc::name)] = ATable.name != nullptr;                  \
  if (!ATable.name) ATable.name = &TMissing<static_cast<int>(TGLFunc::name), type>::Call;
  VEXARIS_GL_FUNCTIONS(VEXARIS_GL_STUB)
#undef VEXARIS_GL_STUB
}

// The table is never null, not even before the first load.
[[maybe_unused]] const bool GInitialStubs = (FillMissing(gl), true);

// Hook state; touched on the GL thread only, except the counters.
struct THookState {
  bool Counting = false;
  std::array<bool, GFuncCount> Replaced{};
  std::array<TRawFn, GFuncCount> Replacement{};
  std::deque<GLenum> InjectedErrors;
  std::map<GLenum, GLint> FakeIntegers;
  std::map<GLenum, std::string> FakeStrings;
  std::set<std::string> HiddenExtensions;
  std::string ExtensionsAnswer;  // keeps the filtered extension string alive for callers
};
THookState& Hooks() {
  static auto* const State = new THookState;
  return *State;
}
std::array<std::atomic<std::uint64_t>, GFuncCount> GCalls{};
std::array<TRawFn, GFuncCount> GChain{};

template <int I, typename F>
struct TCounting;
template <int I, typename R, typename... A>
struct TCounting<I, R (*)(A...)> {
  static R Call(A... AArgs) {
    GCalls[I].fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<R (*)(A...)>(GChain[I])(AArgs...);
  }
};

GLenum APIENTRY FakeGetError() {
  if (!Hooks().InjectedErrors.empty()) {
    const GLenum code = Hooks().InjectedErrors.front();
    Hooks().InjectedErrors.pop_front();
    return code;
  }
  return GLoaded.glGetError ? GLoaded.glGetError() : GL_NO_ERROR;
}

void APIENTRY FakeGetIntegerv(GLenum APName, GLint* AData) {
  const auto it = Hooks().FakeIntegers.find(APName);
  if (it != Hooks().FakeIntegers.end()) {
    if (AData) AData[0] = it->second;
    return;
  }
  if (GLoaded.glGetIntegerv) GLoaded.glGetIntegerv(APName, AData);
}

const GLubyte* APIENTRY FakeGetString(GLenum AName) {
  const auto it = Hooks().FakeStrings.find(AName);
  const GLubyte* answer = nullptr;
  if (it != Hooks().FakeStrings.end())
    answer = reinterpret_cast<const GLubyte*>(it->second.c_str());
  else if (GLoaded.glGetString)
    answer = GLoaded.glGetString(AName);
  if (AName != GL_EXTENSIONS || Hooks().HiddenExtensions.empty() || !answer) return answer;
  std::istringstream in(reinterpret_cast<const char*>(answer));
  std::string name, kept;
  while (in >> name) {
    if (Hooks().HiddenExtensions.count(name)) continue;
    if (!kept.empty()) kept += ' ';
    kept += name;
  }
  Hooks().ExtensionsAnswer = kept;
  return reinterpret_cast<const GLubyte*>(Hooks().ExtensionsAnswer.c_str());
}

// What TGLBindings knows to be current; GL thread only.
struct TBindingRecord {
  static constexpr GLuint Points = 64;  // higher points are never recorded
  bool ProgramKnown = false;
  GLuint Program = 0;
  // Program 0 is wanted but not sent yet: Program is still what the driver has current.
  bool DefaultPending = false;
  std::uint64_t UniformKnown = 0;  // bit i: UniformBuffer[i] is what point i holds
  std::array<GLuint, Points> UniformBuffer{};
  // Texture units: the active unit, and per unit the target and texture bound last through `gl`.
  // Units every GL 4.3 driver has (so a unit the driver refuses is never recorded); higher units
  // are never recorded.
  static constexpr GLuint Units = 32;
  bool ActiveKnown = false;
  GLuint Active = 0;
  std::uint32_t TextureKnown = 0;  // bit u: Texture[u] on TextureTarget[u] is what unit u holds
  std::array<GLenum, Units> TextureTarget{};
  std::array<GLuint, Units> Texture{};
  // Vertex attribute arrays 0..31: bit l of AttributesKnown says whether bit l of Attributes
  // (array l on) is known.
  std::uint32_t AttributesKnown = 0, Attributes = 0;
  // Arrays a draw left on that are wanted off: the next draw through `gl` turns them off unless
  // something turned them on again before.
  std::uint32_t AttributesLeft = 0;
  // The buffers bound to GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER, when known: client arrays
  // and indices are read from memory only while nothing is bound there.
  bool ArrayBufferKnown = false, ElementBufferKnown = false;
  GLuint ArrayBuffer = 0, ElementBuffer = 0;
};
TBindingRecord GBindings;
// The slots the tracking entries forward to.
TGLDispatch GTracked;

void APIENTRY TrackedUseProgram(GLuint AProgram) {
  GBindings.ProgramKnown = false;
  GBindings.DefaultPending = false;
  GTracked.glUseProgram(AProgram);
}

// Sends a pending switch to program 0.
void SettleProgram() {
  if (!GBindings.DefaultPending) return;
  GBindings.DefaultPending = false;
  GTracked.glUseProgram(0);
  GBindings.Program = 0;
}

// Turns off the arrays a draw left on that are wanted off.
void SettleAttributes() {
  for (GLuint l = 0; GBindings.AttributesLeft != 0 && l < 32; ++l) {
    const std::uint32_t bit = 1u << l;
    if (!(GBindings.AttributesLeft & bit)) continue;
    GBindings.AttributesLeft &= ~bit;
    GTracked.glDisableVertexAttribArray(l);
    GBindings.Attributes &= ~bit;
  }
}

// What draws or reads the current program sees program 0 when it is wanted, and draws see no
// array another draw left on.
void SettleForDraw() {
  SettleProgram();
  SettleAttributes();
}

void APIENTRY TrackedBegin(GLenum AMode) {
  SettleForDraw();
  GTracked.glBegin(AMode);
}

void APIENTRY TrackedDrawArrays(GLenum AMode, GLint AFirst, GLsizei ACount) {
  SettleForDraw();
  GTracked.glDrawArrays(AMode, AFirst, ACount);
}

void APIENTRY TrackedDrawElements(GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices) {
  SettleForDraw();
  GTracked.glDrawElements(AMode, ACount, AType, AIndices);
}

void APIENTRY TrackedDrawElementsInstanced(GLenum AMode, GLsizei ACount, GLenum AType, const void* AIndices,
                                           GLsizei AInstances) {
  SettleForDraw();
  GTracked.glDrawElementsInstanced(AMode, ACount, AType, AIndices, AInstances);
}

void APIENTRY TrackedGetVertexAttribiv(GLuint AIndex, GLenum AName, GLint* AData) {
  if (AName == GL_VERTEX_ATTRIB_ARRAY_ENABLED) SettleAttributes();
  GTracked.glGetVertexAttribiv(AIndex, AName, AData);
}

// A query of the current program, of any type, sees a wanted program 0.
template <auto ASlot, class T>
void APIENTRY TrackedGet(GLenum AName, T* AData) {
  if (AName == GL_CURRENT_PROGRAM) SettleProgram();
  (GTracked.*ASlot)(AName, AData);
}

void APIENTRY TrackedLinkProgram(GLuint AProgram) {
  SettleProgram();
  GTracked.glLinkProgram(AProgram);
}

void APIENTRY TrackedBindBufferBase(GLenum ATarget, GLuint AIndex, GLuint ABuffer) {
  if (ATarget == GL_UNIFORM_BUFFER && AIndex < TBindingRecord::Points)
    GBindings.UniformKnown &= ~(std::uint64_t(1) << AIndex);
  GTracked.glBindBufferBase(ATarget, AIndex, ABuffer);
}

// The record of a vertex-source target, or nullptr for the targets not recorded.
std::pair<bool*, GLuint*> BufferRecord(GLenum ATarget) {
  if (ATarget == GL_ARRAY_BUFFER) return {&GBindings.ArrayBufferKnown, &GBindings.ArrayBuffer};
  if (ATarget == GL_ELEMENT_ARRAY_BUFFER) return {&GBindings.ElementBufferKnown, &GBindings.ElementBuffer};
  return {nullptr, nullptr};
}

void APIENTRY TrackedBindBuffer(GLenum ATarget, GLuint ABuffer) {
  GTracked.glBindBuffer(ATarget, ABuffer);
  if (auto [Known, Buffer] = BufferRecord(ATarget); Known) {
    *Known = true;
    *Buffer = ABuffer;
  }
}

void APIENTRY TrackedActiveTexture(GLenum AUnit) {
  GTracked.glActiveTexture(AUnit);
  // A unit the driver refuses leaves the active one as it was, which is then not known.
  GBindings.ActiveKnown = AUnit >= GL_TEXTURE0 && AUnit - GL_TEXTURE0 < TBindingRecord::Units;
  GBindings.Active = AUnit - GL_TEXTURE0;
}

void APIENTRY TrackedBindTexture(GLenum ATarget, GLuint ATexture) {
  GTracked.glBindTexture(ATarget, ATexture);
  if (!GBindings.ActiveKnown) {
    GBindings.TextureKnown = 0;
    return;
  }
  const GLuint u = GBindings.Active;
  GBindings.TextureTarget[u] = ATarget;
  GBindings.Texture[u] = ATexture;
  GBindings.TextureKnown |= std::uint32_t(1) << u;
}

void APIENTRY TrackedDeleteTextures(GLsizei ACount, const GLuint* ATextures) {
  // Deleting a texture unbinds it from every unit, and its name may come back for another one.
  for (GLsizei i = 0; ATextures && i < ACount; ++i)
    for (GLuint u = 0; u < TBindingRecord::Units; ++u)
      if (GBindings.Texture[u] == ATextures[i]) GBindings.TextureKnown &= ~(std::uint32_t(1) << u);
  GTracked.glDeleteTextures(ACount, ATextures);
}

void APIENTRY TrackedEnableVertexAttribArray(GLuint AIndex) {
  GTracked.glEnableVertexAttribArray(AIndex);
  if (AIndex >= 32) return;
  GBindings.AttributesKnown |= 1u << AIndex;
  GBindings.Attributes |= 1u << AIndex;
  GBindings.AttributesLeft &= ~(1u << AIndex);
}

void APIENTRY TrackedDisableVertexAttribArray(GLuint AIndex) {
  GTracked.glDisableVertexAttribArray(AIndex);
  if (AIndex >= 32) return;
  GBindings.AttributesKnown |= 1u << AIndex;
  GBindings.Attributes &= ~(1u << AIndex);
  GBindings.AttributesLeft &= ~(1u << AIndex);
}

void APIENTRY TrackedDeleteProgram(GLuint AProgram) {
  // The program goes now, not when it stops being current.
  if (GBindings.Program == AProgram) SettleProgram();
  if (GBindings.Program == AProgram) GBindings.ProgramKnown = false;
  GTracked.glDeleteProgram(AProgram);
}

void APIENTRY TrackedDeleteBuffers(GLsizei ACount, const GLuint* ABuffers) {
  // Deleting a buffer unbinds it, and its name may come back for another buffer.
  for (GLsizei i = 0; ABuffers && i < ACount; ++i) {
    for (GLuint p = 0; p < TBindingRecord::Points; ++p)
      if (GBindings.UniformBuffer[p] == ABuffers[i]) GBindings.UniformKnown &= ~(std::uint64_t(1) << p);
    if (GBindings.ArrayBuffer == ABuffers[i]) GBindings.ArrayBufferKnown = false;
    if (GBindings.ElementBuffer == ABuffers[i]) GBindings.ElementBufferKnown = false;
  }
  GTracked.glDeleteBuffers(ACount, ABuffers);
}

void Rebuild() {
  // The new table starts from what the driver has: a wanted program 0 and arrays wanted off are
  // sent first.
  if (GLoadedOnce && GTracked.glUseProgram) SettleProgram();
  if (GLoadedOnce && GTracked.glDisableVertexAttribArray) SettleAttributes();
  GBindings = TBindingRecord{};
  gl = GLoaded;
  if (!GLoadedOnce) {
    FillMissing(gl);
    return;
  }
  if (!Hooks().InjectedErrors.empty()) gl.glGetError = &FakeGetError;
  if (!Hooks().FakeIntegers.empty()) gl.glGetIntegerv = &FakeGetIntegerv;
  if (!Hooks().FakeStrings.empty() || !Hooks().HiddenExtensions.empty()) gl.glGetString = &FakeGetString;
  for (int i = 0; i < GFuncCount; ++i)
    if (Hooks().Replaced[i]) SetSlot(gl, i, Hooks().Replacement[i]);
  FillMissing(gl);
  GTracked = gl;
  gl.glUseProgram = &TrackedUseProgram;
  gl.glBindBufferBase = &TrackedBindBufferBase;
  gl.glBindBuffer = &TrackedBindBuffer;
  gl.glDeleteProgram = &TrackedDeleteProgram;
  gl.glDeleteBuffers = &TrackedDeleteBuffers;
  gl.glActiveTexture = &TrackedActiveTexture;
  gl.glBindTexture = &TrackedBindTexture;
  gl.glDeleteTextures = &TrackedDeleteTextures;
  gl.glBegin = &TrackedBegin;
  gl.glDrawArrays = &TrackedDrawArrays;
  gl.glDrawElements = &TrackedDrawElements;
  gl.glDrawElementsInstanced = &TrackedDrawElementsInstanced;
  gl.glGetIntegerv = &TrackedGet<&TGLDispatch::glGetIntegerv, GLint>;
  gl.glGetFloatv = &TrackedGet<&TGLDispatch::glGetFloatv, GLfloat>;
  gl.glGetBooleanv = &TrackedGet<&TGLDispatch::glGetBooleanv, GLboolean>;
  gl.glGetDoublev = &TrackedGet<&TGLDispatch::glGetDoublev, GLdouble>;
  gl.glLinkProgram = &TrackedLinkProgram;
  gl.glEnableVertexAttribArray = &TrackedEnableVertexAttribArray;
  gl.glDisableVertexAttribArray = &TrackedDisableVertexAttribArray;
  gl.glGetVertexAttribiv = &TrackedGetVertexAttribiv;
  if (!Hooks().Counting) return;
#define VEXARIS_GL_COUNT(name, type)                                            \
  {                                                                             \
    constexpr int i = static_cast<int>(TGLFunc::name);                          \
    GChain[i] = reinterpret_cast<TRawFn>(gl.name);                              \
    if (gl.name) gl.name = &TCounting<i, type>::Call;                           \
  }
  VEXARIS_GL_FUNCTIONS(VEXARIS_GL_COUNT)
#undef VEXARIS_GL_COUNT
}

}  // namespace

int LoadEGLDispatch() {
  int missing = 0;
#define VEXARIS_EGL_LOAD(name, type)                            \
  egl.name = reinterpret_cast<type>(eglGetProcAddress(#name)); \
  if (!egl.name) ++missing;
  VEXARIS_EGL_FUNCTIONS(VEXARIS_EGL_LOAD)
#undef VEXARIS_EGL_LOAD
  return missing;
}

int LoadGLDispatch() {
  int missing = 0;
#define VEXARIS_GL_LOAD(name, type)                                                                    \
  GLoaded.name = HiddenAtLoad().count(#name) ? nullptr : reinterpret_cast<type>(eglGetProcAddress(#name)); \
  GMissingAtLoad[static_cast<int>(TGLFunc::name)] = GLoaded.name == nullptr;                          \
  if (!GLoaded.name) ++missing;
  VEXARIS_GL_FUNCTIONS(VEXARIS_GL_LOAD)
#undef VEXARIS_GL_LOAD
  // A program 0 or arrays wanted on the context before are nothing to this one.
  GBindings.DefaultPending = false;
  GBindings.AttributesLeft = 0;
  GLoadedOnce = true;
  ++GGeneration;
  TGLHooks::Reset();
  return missing;
}

void UnloadGLDispatch() {
  GLoaded = TGLDispatch{};
  GLoadedOnce = false;
  GMissingAtLoad.fill(false);
  TGLHooks::Reset();
}

bool GLDispatchLoaded() { return GLoadedOnce; }

bool GLEntryAvailable(TGLFunc AFunc) {
  const int i = static_cast<int>(AFunc);
  return GLoadedOnce && i >= 0 && i < GFuncCount && GAvailable[i];
}

std::vector<TGLFunc> MissingGLEntries() {
  std::vector<TGLFunc> result;
  for (int i = 0; i < GFuncCount; ++i)
    if (GMissingAtLoad[i]) result.push_back(static_cast<TGLFunc>(i));
  return result;
}

std::uint64_t GLGeneration() { return GGeneration; }

const char* GLFuncName(TGLFunc AFunc) {
  const int i = static_cast<int>(AFunc);
  return i >= 0 && i < GFuncCount ? GNames[i] : "?";
}

void TGLHooks::Reset() {
  Hooks() = THookState{};
  ResetCalls();
  Rebuild();
}

void TGLHooks::SetCounting(bool AOn) {
  Hooks().Counting = AOn;
  Rebuild();
}

std::uint64_t TGLHooks::Calls(TGLFunc AFunc) {
  const int i = static_cast<int>(AFunc);
  return i >= 0 && i < GFuncCount ? GCalls[i].load() : 0;
}

std::uint64_t TGLHooks::Calls(std::string_view AName) {
  for (int i = 0; i < GFuncCount; ++i)
    if (AName == GNames[i]) return GCalls[i].load();
  return 0;
}

void TGLHooks::ResetCalls() {
  for (auto& c : GCalls) c.store(0);
}

void TGLHooks::InjectError(GLenum ACode) {
  Hooks().InjectedErrors.push_back(ACode);
  Rebuild();
}

void TGLHooks::FakeInteger(GLenum APName, GLint AValue) {
  Hooks().FakeIntegers[APName] = AValue;
  Rebuild();
}

void TGLHooks::FakeString(GLenum AName, std::string AValue) {
  Hooks().FakeStrings[AName] = std::move(AValue);
  Rebuild();
}

void TGLHooks::HideExtension(const std::string& AName) {
  Hooks().HiddenExtensions.insert(AName);
  Rebuild();
}

void TGLHooks::ReplaceRaw(TGLFunc AFunc, void (*AFn)()) {
  const int i = static_cast<int>(AFunc);
  if (i < 0 || i >= GFuncCount) return;
  Hooks().Replaced[i] = true;
  Hooks().Replacement[i] = AFn;
  Rebuild();
}

void TGLHooks::Restore(TGLFunc AFunc) {
  const int i = static_cast<int>(AFunc);
  if (i < 0 || i >= GFuncCount) return;
  Hooks().Replaced[i] = false;
  Rebuild();
}

const TGLDispatch& TGLHooks::Loaded() { return GLoaded; }

void TGLBindings::UseProgram(GLuint AProgram) {
  // The driver still has it: a pending switch to program 0 is simply dropped.
  if (GBindings.ProgramKnown && GBindings.Program == AProgram) {
    GBindings.DefaultPending = false;
    return;
  }
  gl.glUseProgram(AProgram);
  GBindings.Program = AProgram;
  GBindings.ProgramKnown = true;
}

bool TGLBindings::ProgramCurrent(GLuint AProgram) {
  return GBindings.ProgramKnown && !GBindings.DefaultPending && GBindings.Program == AProgram;
}

void TGLBindings::ReleaseProgram() {
  if (!GBindings.ProgramKnown) {
    UseProgram(0);
    return;
  }
  if (GBindings.Program != 0) GBindings.DefaultPending = true;
}

void TGLBindings::Settle() { SettleForDraw(); }

void TGLBindings::BindUniformBuffer(GLuint AIndex, GLuint ABuffer) {
  if (AIndex >= TBindingRecord::Points) {
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, AIndex, ABuffer);
    return;
  }
  const std::uint64_t bit = std::uint64_t(1) << AIndex;
  if ((GBindings.UniformKnown & bit) && GBindings.UniformBuffer[AIndex] == ABuffer) return;
  gl.glBindBufferBase(GL_UNIFORM_BUFFER, AIndex, ABuffer);
  GBindings.UniformBuffer[AIndex] = ABuffer;
  GBindings.UniformKnown |= bit;
}

void TGLBindings::BindBuffer(GLenum ATarget, GLuint ABuffer) {
  if (auto [Known, Buffer] = BufferRecord(ATarget); Known && *Known && *Buffer == ABuffer) return;
  gl.glBindBuffer(ATarget, ABuffer);
}

void TGLBindings::BindTexture(GLuint AUnit, GLenum ATarget, GLuint ATexture) {
  if (AUnit < TBindingRecord::Units && (GBindings.TextureKnown >> AUnit & 1) &&
      GBindings.TextureTarget[AUnit] == ATarget && GBindings.Texture[AUnit] == ATexture)
    return;
  if (!GBindings.ActiveKnown || GBindings.Active != AUnit) gl.glActiveTexture(GL_TEXTURE0 + AUnit);
  gl.glBindTexture(ATarget, ATexture);
}

void TGLBindings::SetVertexAttribArrays(std::uint32_t AOn, std::uint32_t ARange) {
  for (GLuint l = 0; l < 32; ++l) {
    const std::uint32_t bit = 1u << l;
    if (!(ARange & bit)) continue;
    GBindings.AttributesLeft &= ~bit;  // claimed: on is kept, off is sent now
    const bool on = AOn & bit;
    if ((GBindings.AttributesKnown & bit) && bool(GBindings.Attributes & bit) == on) continue;
    if (on) gl.glEnableVertexAttribArray(l);
    else gl.glDisableVertexAttribArray(l);
  }
}

void TGLBindings::ReleaseVertexAttribArrays(std::uint32_t ARange) {
  GBindings.AttributesLeft |= GBindings.AttributesKnown & GBindings.Attributes & ARange;
}

void TGLBindings::Forget() { GBindings = TBindingRecord{}; }

void TGLHooks::HideEntryAtLoad(const std::string& AName) {
  if (AName.empty()) HiddenAtLoad().clear();
  else HiddenAtLoad().insert(AName);
}

}  // namespace Vexaris
