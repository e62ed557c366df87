#pragma once
// A linked GPU program of up to five stages with the uniform blocks that materials and passes
// register on it. The platform class (ShaderProgramClass) links, uses and builds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/Vexaris.Context.Buffers.h"
#include "context/Vexaris.Context.Types.h"
#include "gfx/ContextShader.h"

namespace Vexaris {

class TVexarisContextClass;

struct TUniformBufferStruct {
  std::string Name;
  int Binding = -1;
  const void* Data = nullptr;  // the caller's CPU copy, not owned
  std::int64_t Size = 0;
  TPlatformPtr<TBufferObject> Buffer;  // owned
  std::vector<std::uint8_t> Pushed;     // what the GPU block holds since the last upload
  // Set by a holder that knows which bytes of its CPU copy may have changed since it was last
  // pushed here: the next push compares only [ChangedFirst, ChangedEnd) (an empty span: nothing)
  // and then forgets the hint.
  bool ChangedSpanKnown = false;
  std::size_t ChangedFirst = 0, ChangedEnd = 0;
};
// Stays valid until this entry is unregistered or the program's blocks are cleared.
using PUniformBufferStruct = TUniformBufferStruct*;

class TShaderProgram : public TPlatformObject {
public:
  explicit TShaderProgram(const TVexarisContextClass* AContextClass) : FContextClass(AContextClass) {}
  ~TShaderProgram() override;

  const TVexarisContextClass* ContextClass() const { return FContextClass; }
  std::uintptr_t VS() const { return FVS; }
  std::uintptr_t GS() const { return FGS; }
  std::uintptr_t TSE() const { return FTSE; }
  std::uintptr_t TSC() const { return FTSC; }
  std::uintptr_t PS() const { return FPS; }
  std::uintptr_t Prog() const { return FProg; }
  std::map<std::string, TContextShaderVariable>& Variables() { return FVariables; }
  bool UniformBuffersModified() const { return FUniformBuffersModified; }
  int UniformBufferCount() const;

  void LinkStages(TContextShader* AVS, TContextShader* APS) { LinkStages(AVS, nullptr, nullptr, nullptr, APS); }
  // Records the stage handles, links the program and fills Variables.
  virtual void LinkStages(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                          TContextShader* APS) = 0;
  // Detaches the block from its binding point, frees its buffer and clears the record.
  virtual void ReleaseUniformBuffer(TUniformBufferStruct& AStruct) = 0;
  virtual bool Available() = 0;
  virtual void Use() = 0;

  // Returns the entry of AName (an existing one unchanged); nullptr when the platform allows no
  // blocks. Raises when a platform limit would be exceeded.
  PUniformBufferStruct RegisterUniformBuffer(const std::string& AName, const void* AData, std::int64_t ASize);
  void UnregisterUniformBufferByName(const std::string& AName);
  void UnregisterUniformBufferByIdx(int AIdx);
  void ClearUniformBuffers();
  int IndexOfUniformBuffer(const std::string& AName) const;
  PUniformBufferStruct GetUniformBufferByName(const std::string& AName) const;
  // Binds every block to its current index and uploads the bytes of its CPU copy that differ
  // from what the GPU block holds, so afterwards the two are equal.
  void PushUniformBuffers();
  // Uploads made by registration and pushes, and their bytes (a draw that changed nothing adds none).
  std::int64_t UniformUploadCount() const { return FUniformUploadCount; }
  std::int64_t UniformUploadBytes() const { return FUniformUploadBytes; }
  // Changes whenever a block is removed; unique across programs, so a holder that registered a
  // block sees from one compare whether the block is still there (also on a program made anew
  // at the same address).
  std::uint64_t BlocksVersion() const { return FBlocksVersion; }

  static void AppendShaderVariables(TContextShaderSource& ASource, const std::vector<TContextShaderVariable>& AVariables);

  // Expires when the program is freed. The context frees its programs whoever still points at
  // them (ClearProgramList, context teardown): holders of a plain pointer check this first.
  std::weak_ptr<const void> Lifetime() const { return FLifetime; }

protected:
  // Uses the program and releases its blocks while the platform object still exists.
  void DoBeforeDestruction() override;

  const TVexarisContextClass* FContextClass;
  std::uintptr_t FVS = 0, FGS = 0, FTSE = 0, FTSC = 0, FPS = 0;
  std::uintptr_t FProg = 0;
  std::map<std::string, TContextShaderVariable> FVariables;
  // nullptr until the first registration and after ClearUniformBuffers; entries are held by
  // pointer so an entry's address survives later registrations. No lock: every operation on the
  // list but the lookups calls GL, so all of them run on the thread the context is current on.
  std::unique_ptr<std::vector<std::unique_ptr<TUniformBufferStruct>>> FUniformBuffers;
  bool FUniformBuffersModified = false;

private:
  void ReleaseEntry(TUniformBufferStruct& AEntry);
  void Upload(TUniformBufferStruct& AEntry);
  static std::uint64_t NextBlocksVersion();
  std::int64_t FUniformUploadCount = 0, FUniformUploadBytes = 0;
  std::uint64_t FBlocksVersion = NextBlocksVersion();
  std::shared_ptr<const void> FLifetime = std::make_shared<char>(0);
};

class TShaderProgramClass {
public:
  virtual ~TShaderProgramClass() = default;
  // Makes a program and links the stages (the constructors of the original).
  TPlatformPtr<TShaderProgram> Create(const TVexarisContextClass* AContextClass, TContextShader* AVS,
                                      TContextShader* APS) const {
    return Create(AContextClass, AVS, nullptr, nullptr, nullptr, APS);
  }
  TPlatformPtr<TShaderProgram> Create(const TVexarisContextClass* AContextClass, TContextShader* AVS,
                                      TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                                      TContextShader* APS) const;
  // Compiles one stage (AType is the platform's stage kind) and returns its handle.
  virtual std::intptr_t BuildShader(int AType, const TContextShaderCode& ACode, bool AIsInDesignTime) const = 0;
  // Makes no program (the platform default) current.
  virtual void ActivateDefault() const = 0;

protected:
  virtual TShaderProgram* NewInstance(const TVexarisContextClass* AContextClass) const = 0;
};

template <class T>
class TShaderProgramClassOf : public TShaderProgramClass {
protected:
  TShaderProgram* NewInstance(const TVexarisContextClass* AContextClass) const override { return new T(AContextClass); }
};

extern const TShaderProgramClass* ShaderProgramClass;

}  // namespace Vexaris
