/*
 * Keeps linked shader programs in one process-wide list and turns typed shader values into calls
 * that set single variables. SetShaders compiles the stages that have no handle yet;
 * ActivateProgram then reuses the current program, finds a matching one in the list or has
 * ShaderProgramClass link a new one. The list owns its programs while CurrentProgram only points
 * at one of them, so the removal paths clear that pointer before the program is freed. Arrays of
 * structures are set field by field and need a current program first.
 */
#include "context/Vexaris.Context.h"

#include <algorithm>
#include <cstring>

#include "context/Vexaris.Context.Internal.h"
#include "gfx/ContextConsts.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/Text.h"

// The process-wide list of linked programs, the current program, stage compilation and the
// typed shader variables.

namespace Vexaris {

namespace {

using TProgramList = std::vector<TPlatformPtr<TShaderProgram>>;
// Null until the first program is linked and again after ClearProgramList, so code that reads it
// has to test it first.
std::unique_ptr<TProgramList> ProgramList;
// Borrowed from ProgramList, not owned. Null while the platform's default program is in use or
// nothing has been activated.
TShaderProgram* CurrentProgram = nullptr;

// Handle 0 marks a stage that is not compiled; it cannot identify a program.
bool Usable(const TContextShader* AShader) { return AShader && AShader->Handle() != 0; }
// An absent stage and an uncompiled one both give 0, so an optional stage that has no handle is
// matched as if it had not been passed.
std::uintptr_t HandleOf(const TContextShader* AShader) { return AShader ? AShader->Handle() : 0; }

std::string ClassNameOf(const TVexarisContextClass* AClass) {
  return AClass ? AClass->ClassName() : std::string("TVexarisContext");
}

}  // namespace

// Clearing CurrentProgram matters as much as the platform call: otherwise the next ActivateProgram
// for the same stages would take the old program as still current and skip its search.
void ContextDetail::ActivateDefaultProgram() {
  if (!ShaderProgramClass) RaiseAbstractError();
  ShaderProgramClass->ActivateDefault();
  CurrentProgram = nullptr;
}

// ---- programs -------------------------------------------------------------------------------------

TShaderProgram* TVexarisContext::GetCurrentProgram() { return CurrentProgram; }

int TVexarisContext::ProgramCount() { return ProgramList ? int(ProgramList->size()) : 0; }

// When several programs share the pair and differ in another stage, the one linked first is
// returned. Null also means an uncompiled stage or no context, not just that nothing matched.
TShaderProgram* TVexarisContext::GetProgram(TContextShader* AVS, TContextShader* APS) {
  if (!Usable(AVS) || !Usable(APS) || !IsContextAvailable() || !ProgramList) return nullptr;
  // Programs are known by their vertex and pixel stages, whatever other stages they link.
  for (const auto& P : *ProgramList)
    if (P->VS() == AVS->Handle() && P->PS() == APS->Handle()) return P.get();
  return nullptr;
}

// Searches the list by all five stages and links a new program only on a miss. The returned
// pointer belongs to the list and lasts until one of the removal methods or ClearProgramList drops
// the program.
TShaderProgram* TVexarisContext::AcquireProgram(const TVexarisContextClass* AClass, TContextShader* AVS,
                                                TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                                                TContextShader* APS) {
  if (!IsContextAvailable() || !Usable(AVS) || !Usable(APS)) return nullptr;
  // Every stage is part of the key, so programs that differ in any stage are never confused.
  if (ProgramList)
    for (const auto& P : *ProgramList)
      if (P->VS() == AVS->Handle() && P->PS() == APS->Handle() && P->GS() == HandleOf(AGS) &&
          P->TSE() == HandleOf(ATSE) && P->TSC() == HandleOf(ATSC))
        return P.get();
  if (!ShaderProgramClass) RaiseAbstractError();
  TPlatformPtr<TShaderProgram> Program = ShaderProgramClass->Create(AClass, AVS, AGS, ATSE, ATSC, APS);
  if (HasAnyErrors()) {
    // A program whose build failed is not kept.
    Program.reset();
    RaiseContextException(nullptr, SCannotActivateShaderProgram, {ClassNameOf(AClass)});
  }
  if (!ProgramList) ProgramList = std::make_unique<TProgramList>();
  // Growing the vector moves only the owning pointers, not the programs, so CurrentProgram and
  // pointers returned earlier stay valid.
  ProgramList->push_back(std::move(Program));
  return ProgramList->back().get();
}

void TVexarisContext::ActivateProgram(const TVexarisContextClass* AClass, TContextShader* AVS, TContextShader* AGS,
                                      TContextShader* ATSE, TContextShader* ATSC, TContextShader* APS) {
  // An early return leaves the previous program current; it does not switch to the default one.
  if (!IsContextAvailable() || !Usable(AVS) || !Usable(APS)) return;
  // The program current already for these stages (a material drawn again) needs no search.
  TShaderProgram* P = CurrentProgram;
  // All five stages are compared. With the vertex and pixel stages alone, a variant with a
  // geometry stage would pass for the plain program.
  if (!P || P->VS() != AVS->Handle() || P->PS() != APS->Handle() || P->GS() != HandleOf(AGS) ||
      P->TSE() != HandleOf(ATSE) || P->TSC() != HandleOf(ATSC))
    P = AcquireProgram(AClass, AVS, AGS, ATSE, ATSC, APS);
  if (P) {
    CurrentProgram = P;
    P->Use();
  } else {
    // No program could be had, so the platform default replaces the previous one, which belongs to
    // other stages.
    CurrentProgram = nullptr;
    if (!ShaderProgramClass) RaiseAbstractError();
    ShaderProgramClass->ActivateDefault();
  }
}

void TVexarisContext::DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  // Stages that were only loaded are compiled here, as by the five-stage form; a material that
  // sets its pair through the platform's two-stage call would otherwise draw with no program.
  if (IsContextAvailable()) SetShaders(AVertexShader, nullptr, nullptr, nullptr, APixelShader);
}

void TVexarisContext::SetShaders(TContextShader* AVertexShader, TContextShader* AGeometryShader,
                                 TContextShader* ATessEvalShader, TContextShader* ATessCtrlShader,
                                 TContextShader* APixelShader) {
  if (!AVertexShader || !APixelShader) return;
  // Compilation must come before ActivateProgram, which identifies programs by handle. If the
  // vertex or pixel stage still has handle 0 afterwards, that call returns without changing
  // anything.
  for (TContextShader* S : {AVertexShader, APixelShader, AGeometryShader, ATessEvalShader, ATessCtrlShader})
    if (S && S->Handle() == 0) TContextManager::InitializeShader(S);
  // Without a context it activates nothing.
  ActivateProgram(VexarisClass(), AVertexShader, AGeometryShader, ATessEvalShader, ATessCtrlShader, APixelShader);
}

// The argument is only compared by address, so a program that is not in the list is ignored.
void TVexarisContext::RemoveProgram(TShaderProgram* AShaderProgram) {
  if (!AShaderProgram || !ProgramList) return;
  const auto It = std::find_if(ProgramList->begin(), ProgramList->end(),
                               [&](const auto& P) { return P.get() == AShaderProgram; });
  if (It == ProgramList->end()) return;
  if (CurrentProgram == AShaderProgram) CurrentProgram = nullptr;
  // Take it out of the list before freeing it, so the list never holds a dying program.
  TPlatformPtr<TShaderProgram> Doomed = std::move(*It);
  ProgramList->erase(It);
}

// Each round removes the program GetProgram found, so the loop ends once no match is left. Call it
// while both stages still have their handles and the context is available, since GetProgram
// otherwise returns null at once and nothing is removed.
void TVexarisContext::RemoveProgram(TContextShader* AVS, TContextShader* APS) {
  // Every program of the pair goes, also those with geometry or tessellation stages: after the
  // stages are freed their handles may be given to new stages.
  while (TShaderProgram* P = GetProgram(AVS, APS)) RemoveProgram(P);
}

// Drops the programs that use the stage in any of the five positions. It must run before the stage
// gives up its handle, because the handle is all that links the two.
void TVexarisContext::RemoveProgramsOfStage(const TContextShader* AStage) {
  if (!Usable(AStage) || !IsContextAvailable() || !ProgramList) return;
  const std::uintptr_t H = AStage->Handle();
  // Taken out of the list first, freed afterwards: freeing a program must not walk the list.
  TProgramList Doomed;
  for (auto It = ProgramList->begin(); It != ProgramList->end();) {
    const TShaderProgram& P = **It;
    if (P.VS() == H || P.PS() == H || P.GS() == H || P.TSE() == H || P.TSC() == H) {
      if (CurrentProgram == It->get()) CurrentProgram = nullptr;
      Doomed.push_back(std::move(*It));
      // erase returns the entry after the removed one, so the iterator is not advanced here. With
      // matches at positions 0 and 1, an extra step would miss the second.
      It = ProgramList->erase(It);
    } else {
      ++It;
    }
  }
}

void TVexarisContext::ClearProgramList() {
  if (!ProgramList) return;
  CurrentProgram = nullptr;
  // Moving the pointer out leaves ProgramList null, so code that runs while the programs are freed
  // sees no list. The next AcquireProgram that links a program creates a new one.
  auto List = std::move(ProgramList);
  List->clear();
}

// Returns the platform's handle for the compiled stage, or 0 when no context is available; an
// invalid context throws instead. Failure is read from HasAnyErrors, not from the handle, and the
// error carries the full source text.
std::intptr_t TVexarisContext::CompileStageSource(const TVexarisContextClass* AClass, int AKind,
                                                  const std::vector<std::uint8_t>& ASource) {
  if (!Valid()) throw Exception("TVexarisContext.CreateFromTexture failed - invalid context");
  if (!IsContextAvailable()) return 0;
  if (!ShaderProgramClass) RaiseAbstractError();
  const std::intptr_t Result = ShaderProgramClass->BuildShader(AKind, ASource, IsInDesignTime);
  if (HasAnyErrors()) {
    // A failed compile is an error at run time too (RaiseShaderCompileErrors still decides).
    RaiseShaderCompileException(nullptr, true, SCannotCreateShader,
                                {ClassNameOf(AClass), std::string(), std::string(ASource.begin(), ASource.end())});
  }
  return Result;
}

// The match ignores case: "Texture3" gives 3. A name without the prefix, or with a tail that is
// not a number, gives 0, the same answer as "Texture0", so callers cannot tell these apart.
int TVexarisContext::TextureIndexOfVariable(const std::string& AName) const {
  const std::string N = LowerCase(AName);
  if (N.rfind("texture", 0) != 0) return 0;
  std::int32_t Index = 0;
  return TryStrToInt(N.substr(7), Index) ? Index : 0;
}

void TVexarisContext::LogTextureBinding(const std::string& AName, const TObject* AProgram, const TObject* ATexture,
                                        int AIndex) {
  // The low 31 bits of the address serve as a non-negative number for the log. They help to tell
  // objects apart but are not unique identifiers.
  auto Hash = [](const TObject* O) { return std::int32_t(reinterpret_cast<std::uintptr_t>(O) & 0x7FFFFFFF); };
  if (AProgram && ATexture)
    Log::d(Format("%s - Program = %d, Texture = %d, Index = %d", {AName, Hash(AProgram), Hash(ATexture), AIndex}));
  else if (AProgram)
    Log::d(Format("%s - Program = %d, Texture = ?, Index = %d", {AName, Hash(AProgram), AIndex}));
  else if (ATexture)
    Log::d(Format("%s - Program = ?, Texture = %d, Index = %d", {AName, Hash(ATexture), AIndex}));
  else
    Log::d(Format("%s - Program = ?, Texture = ?, Index = %d", {AName, AIndex}));
}

// ---- shader variables -----------------------------------------------------------------------------

void TVexarisContext::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  // After the transpose, the four vectors sent are the columns of AMatrix, not its rows.
  const TMatrix3D T = AMatrix.Transpose();
  DoSetShaderVariable(AName, std::vector<TVector3D>{T.Row(0), T.Row(1), T.Row(2), T.Row(3)});
}

// AAsMat4 has to fit the way the shader declares the variable: the matrix form hands AMatrix on as
// it is, the other sends four vectors after a transpose.
void TVexarisContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4) {
  if (AAsMat4)
    DoSetShaderVariableMatrix4(AName, AMatrix);
  else
    DoSetShaderVariable(AName, AMatrix);
}

void TVexarisContext::SetShaderVariableArrayOfStruct(const std::string& AName, PTypeInfo AType, int ACount,
                                                     const void* AData) {
  // The worker advances the pointer it is given, so it gets a copy.
  const void* Local = AData;
  DoSetShaderVariableArrayOfStruct(AName, AType, ACount, Local);
}

namespace {

// Widens an integer field to 64 bits, with sign extension if asked: the byte 0xFF gives -1 when
// signed and 255 when not. A size other than 1, 2 or 4 is read as eight bytes.
std::int64_t ReadOrdinal(const std::uint8_t* P, std::size_t ASize, bool ASigned) {
  switch (ASize) {
    case 1: { std::uint8_t V; std::memcpy(&V, P, 1); return ASigned ? std::int64_t(std::int8_t(V)) : std::int64_t(V); }
    case 2: { std::uint16_t V; std::memcpy(&V, P, 2); return ASigned ? std::int64_t(std::int16_t(V)) : std::int64_t(V); }
    case 4: { std::uint32_t V; std::memcpy(&V, P, 4); return ASigned ? std::int64_t(std::int32_t(V)) : std::int64_t(V); }
    default: { std::int64_t V; std::memcpy(&V, P, 8); return V; }
  }
}

template <class T>
T ReadAs(const std::uint8_t* P) {
  T V;
  // Copying the bytes avoids any demand on the alignment of P; T must be trivially copyable.
  std::memcpy(&V, P, sizeof(T));
  return V;
}

}  // namespace

// Walks the record's fields by their type information and sets one variable for each, named by its
// path. For AName "Lights" and ACount 2, a field Pos becomes "Lights[0].Pos" and "Lights[1].Pos";
// an array field Spots recurses to names such as "Lights[0].Spots[1].Dir". AData is advanced past
// the last element.
void TVexarisContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, PTypeInfo AType, int ACount,
                                                       const void*& AData) {
  // This comes before the type checks, so an unsuitable AType goes unnoticed while no program is
  // current or the count is not positive.
  if (!IsContextAvailable() || !CurrentProgram || ACount <= 0) return;
  if (!AType || AType->Kind != tkRecord)
    throw Exception("TVexarisContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
  const TRecordTypeData* Record = TRecordTypes::RecordData(AType);
  if (!Record || Record->Fields.empty())
    throw Exception("TVexarisContext.DoSetShaderVariableArrayOfStruct - structure fields missing");

  for (int K = 0; K < ACount; ++K) {
    const auto* Element = static_cast<const std::uint8_t*>(AData);
    for (const TRecordField& Field : Record->Fields) {
      const std::string Name = AName + "[" + std::to_string(K) + "]." + Field.Name;
      const PTypeInfo FT = Field.FieldType;
      const std::uint8_t* P = Element + Field.Offset;
      // It throws on every call, so the code after a check may rely on what was checked. Fields
      // handled before the throw have already been set.
      const auto Unsupported = [&]() {
        throw Exception(Format("structure field \"%s\" - type not supported in shader language!", {Name}));
      };
      if (!FT) Unsupported();
      switch (FT->Kind) {
        case tkInteger:
        case tkInt64:
          // Only the low 32 bits reach the shader: a 64-bit 4294967297 arrives as 1.
          DoSetShaderVariableInt(Name, {std::int32_t(ReadOrdinal(P, FT->Size, FT->Signed))});
          break;
        case tkEnumeration:
          // Any nonzero value becomes 1, so a LongBool stored as -1 does not reach the shader as
          // -1.
          if (FT->Name == "Boolean" || FT->Name == "LongBool")
            DoSetShaderVariableInt(Name, {ReadOrdinal(P, FT->Size, false) != 0 ? 1 : 0});
          else
            DoSetShaderVariableInt(Name, {std::int32_t(ReadOrdinal(P, FT->Size, FT->Signed))});
          break;
        case tkFloat: {
          const double V = FT->Size == 4 ? double(ReadAs<float>(P)) : ReadAs<double>(P);
          DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(float(V), 0, 0, 0)});
          break;
        }
        case tkArray: {
          const TArrayTypeData* A = TRecordTypes::ArrayData(FT);
          if (!A) Unsupported();
          // A separate cursor, so the recursion's advance does not disturb the outer element. The
          // recursion accepts only records as elements; an array of plain numbers throws.
          const void* Inner = P;
          DoSetShaderVariableArrayOfStruct(Name, A->ElementType, A->ElementCount, Inner);
          break;
        }
        case tkRecord:
          // Types are matched by the identity of their type information, not by name. A record
          // other than these five throws, even though the same record as an array element would be
          // expanded.
          if (FT == TypeInfo<TPointF>()) {
            const auto V = ReadAs<TPointF>(P);
            DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(V.X, V.Y, 0, 0)});
          } else if (FT == TypeInfo<TPoint3D>()) {
            const auto V = ReadAs<TPoint3D>(P);
            DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(V.X, V.Y, V.Z, 0)});
          } else if (FT == TypeInfo<TVector3D>()) {
            DoSetShaderVariable(Name, std::vector<TVector3D>{ReadAs<TVector3D>(P)});
          } else if (FT == TypeInfo<TAlphaColorF>()) {
            const auto V = ReadAs<TAlphaColorF>(P);
            DoSetShaderVariable(Name, std::vector<TVector3D>{TVector3D::Create(V.R, V.G, V.B, V.A)});
          } else if (FT == TypeInfo<TMatrix3D>()) {
            DoSetShaderVariableMatrix4(Name, ReadAs<TMatrix3D>(P));
          } else {
            Unsupported();
          }
          break;
        default:
          Unsupported();
      }
    }
    // Steps by the record's full size, padding included: with 40 bytes and three elements, AData
    // ends 120 bytes on.
    AData = static_cast<const std::uint8_t*>(AData) + Record->Size;
  }
  // Errors are tested once after all elements, so the message names the array and not the field
  // that failed.
  if (HasAnyErrors()) RaiseContextException(this, SCannotFindShaderVariable, {AName});
}

}  // namespace Vexaris
