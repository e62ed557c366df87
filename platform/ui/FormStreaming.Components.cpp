// Component streaming: published properties and DefineProperties to and from the form tree.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/ClassRegistry.h"
#include "rtl/Collections.h"
#include "rtl/Colors.h"
#include "rtl/Log.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"
#include "rtl/WorkCount.h"
#include "ui/FmxObject.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

[[noreturn]] void InvalidValue() { throw EReadError("Invalid property value"); }

// The published property of that name, nearest class first.
const TRttiClass::TProperty* FindPublished(const TObject* AObject, const std::string& AName) {
  for (const TRttiClass* C = TReflection::ClassOf(AObject); C; C = C->Parent())
    for (const auto& P : C->DeclaredProperties())
      if (P.Published && P.Kind != TPropertyKind::Field && SameText(P.Name, AName)) return &P;
  return nullptr;
}

const TRttiClass::TProperty* FindField(const TObject* AObject, const std::string& AName) {
  for (const TRttiClass* C = TReflection::ClassOf(AObject); C; C = C->Parent())
    for (const auto& P : C->DeclaredProperties())
      if (P.Kind == TPropertyKind::Field && SameText(P.Name, AName)) return &P;
  return nullptr;
}

// A number that a single holds without becoming infinite: the largest single's own text
// (3.4028235e38) is a little above it and rounds down to it.
bool FitsSingle(double AValue) { return std::fabs(AValue) < 0x1.ffffffp+127; }

bool FitsInteger(const TTypeInfo& AType, std::int64_t AValue) {
  if (AType.Size >= 8) return true;
  const int Bits = AType.Size * 8;
  if (AType.Signed) {
    const std::int64_t Limit = std::int64_t(1) << (Bits - 1);
    return AValue >= -Limit && AValue < Limit;
  }
  return AValue >= 0 && AValue < (std::int64_t(1) << Bits);
}

// Names the value, the property and the component, so the one to mend is found in a large form.
std::string NonFiniteFloatMessage(double AValue, const std::string& AProperty, const TComponent* AComponent) {
  std::string S = "Invalid floating point value (";
  S += std::isnan(AValue) ? "NaN" : AValue > 0 ? "INF" : "-INF";
  S += ") in property " + AProperty;
  if (AComponent) S += " of " + (AComponent->Name().empty() ? std::string("an unnamed ") : "'" + AComponent->Name() + "', a ") + AComponent->ClassName();
  return S;
}

// A component as messages name it: "TClass 'Name'", or "an unnamed TClass".
std::string Described(const TComponent* AComponent) {
  return AComponent->Name().empty() ? "an unnamed " + AComponent->ClassName()
                                    : AComponent->ClassName() + " '" + AComponent->Name() + "'";
}

bool SameValue(const TValue& A, const TValue& B) {
  const auto IsNumber = [](const TValue& V) {
    return V.Kind() == tkInteger || V.Kind() == tkInt64 || V.Kind() == tkFloat;
  };
  if (IsNumber(A) && IsNumber(B)) {
    if (A.Kind() != tkFloat && B.Kind() != tkFloat) return A.AsOrdinal() == B.AsOrdinal();
    // -0 is not the default 0: left out, it would come back as 0.
    return A.AsExtended() == B.AsExtended() && std::signbit(A.AsExtended()) == std::signbit(B.AsExtended());
  }
  if (A.Kind() == tkUString && B.Kind() == tkUString) return A.AsString() == B.AsString();
  if (A.Kind() == tkEnumeration && B.Kind() == tkEnumeration) return A.AsOrdinal() == B.AsOrdinal();
  return false;
}

// The component a dotted path names below AFrom, each name one owned by the component before.
TComponent* FindOwnedByPath(const TComponent* AFrom, std::string_view APath) {
  const TComponent* C = AFrom;
  for (std::size_t LStart = 0;;) {
    const std::size_t LDot = APath.find('.', LStart);
    C = C->FindComponent(std::string(APath.substr(LStart, LDot == std::string_view::npos ? LDot : LDot - LStart)));
    if (!C || LDot == std::string_view::npos) return const_cast<TComponent*>(C);
    LStart = LDot + 1;
  }
}

// What a reference written as AName refers to, read into ARoot: a name or path of names owned
// below the root first, then the root by its name, then a form or data module by its name.
TComponent* ResolveReference(TComponent* ARoot, const std::string& AName) {
  const std::size_t LDot = AName.find('.');
  if (LDot == std::string::npos) {
    if (SameText(AName, ARoot->Name())) return ARoot;
    if (TComponent* C = ARoot->FindComponent(AName)) return C;
    return FindGlobalComponent(AName);
  }
  if (TComponent* C = FindOwnedByPath(ARoot, AName)) return C;
  const std::string LHead = AName.substr(0, LDot);
  const std::string_view LRest = std::string_view(AName).substr(LDot + 1);
  if (SameText(LHead, ARoot->Name()))
    if (TComponent* C = FindOwnedByPath(ARoot, LRest)) return C;
  if (TComponent* LGlobal = FindGlobalComponent(LHead)) return FindOwnedByPath(LGlobal, LRest);
  return nullptr;
}

std::map<std::string, std::string>& FormResources() {
  static auto* LResources = new std::map<std::string, std::string>();
  return *LResources;
}
std::mutex& FormResourcesLock() {
  static auto* LLock = new std::mutex();
  return *LLock;
}

std::atomic<std::uint64_t> GPerTextByte{TFormReadLimits().PerTextByte};
std::atomic<std::uint64_t> GFloor{TFormReadLimits().Floor};

std::string UpperCase(std::string S) {
  for (char& C : S) C = char(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

}  // namespace

// ---- reader -----------------------------------------------------------------------------------

// Told when a component of the read is freed, so nothing keeps pointing at it.
class TReader::TWatcher : public TComponent {
public:
  explicit TWatcher(TReader& AReader) : TComponent(nullptr), FReader(AReader) {}

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove) FReader.Forget(AComponent);
  }

private:
  TReader& FReader;
};

TReader::TReader() : FWatcher(std::make_unique<TWatcher>(*this)) { RegisterPlatformClasses(); }

TReader::~TReader() { FWatcher.reset(); }

void TReader::Forget(TComponent* AComponent) {
  WorkCount::Add(WorkCount::TWork::Comparisons);
  const auto It = FEntries.find(AComponent);
  if (It != FEntries.end()) {
    WorkCount::Add(WorkCount::TWork::NodesVisited, It->second.Loaded.size() + It->second.Created.size());
    for (const std::size_t At : It->second.Loaded)
      if (At < FLoaded.size() && FLoaded[At] == AComponent) FLoaded[At] = nullptr;
    for (const std::size_t At : It->second.Created)
      if (At < FCreated.size() && FCreated[At] == AComponent) FCreated[At] = nullptr;
    ForgetFixupsOf(AComponent);
    FEntries.erase(AComponent);
  }
  if (FCurrent == AComponent) FCurrent = nullptr;
}

void TReader::ForgetFixupsOf(const TObject* AObject) {
  const auto It = FEntries.find(AObject);
  if (It == FEntries.end()) return;
  for (const std::size_t At : It->second.Fixups) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (At >= FFixups.size()) continue;
    TFixup& F = FFixups[At];
    if (F.Component == AObject || F.Instance == AObject) F.Instance = nullptr;
  }
  It->second.Fixups.clear();
}

void TReader::Track(TComponent* AComponent, bool ACreated) {
  AComponent->FComponentState.Include(csLoading);
  AComponent->FComponentState.Include(csReading);
  TEntries& LEntries = FEntries[AComponent];
  LEntries.Loaded.push_back(FLoaded.size());
  FLoaded.push_back(AComponent);
  if (ACreated) {
    LEntries.Created.push_back(FCreated.size());
    FCreated.push_back(AComponent);
  }
  FWatcher->FreeNotification(AComponent);
}

void TReader::AddFixup(TFixup AFixup) {
  FEntries[AFixup.Component].Fixups.push_back(FFixups.size());
  if (AFixup.Instance != AFixup.Component) FEntries[AFixup.Instance].Fixups.push_back(FFixups.size());
  FFixups.push_back(std::move(AFixup));
}

template <class F>
void TReader::Guard(const std::string& APath, F&& AStep) {
  try {
    AStep();
  } catch (Exception& E) {
    if (OnError && OnError(E.Message())) return;
    std::string LName = FCurrent ? FCurrent->Name() : std::string();
    E.SetMessage("Error reading " + LName + (LName.empty() ? "" : ".") + APath + ": " + E.Message());
    throw;
  }
}

void TReader::ReadRootComponent(const TFormObject& AObject, TComponent* ARoot) { Run(AObject, ARoot, false); }

// The read is the thread's running read while it lasts: constructors and setters charge it.
class TReader::TRunning {
public:
  explicit TRunning(TReader& AReader) : FOuter(SetRunningFormRead(&AReader)) {}
  ~TRunning() { SetRunningFormRead(FOuter); }
  TRunning(const TRunning&) = delete;
  TRunning& operator=(const TRunning&) = delete;

private:
  IFormReadCharge* FOuter;
};

void TReader::Run(const TFormObject& AObject, TComponent* ARoot, bool ARootCreated) {
  FRoot = ARoot;
  const TRunning LRunning(*this);
  RunObject(AObject, ARoot, ARootCreated);
}

TComponent* TReader::MakeComponent(const TClassInfo& AInfo, TComponent* AOwner) {
  const TRunning LRunning(*this);
  ChargeRead(std::max<std::uint64_t>(AInfo.InstanceSize, sizeof(TComponent)) + FormObjectOverhead);
  return AInfo.CreateComponent(AOwner);
}

void TReader::RunObject(const TFormObject& AObject, TComponent* ARoot, bool ARootCreated) {
  try {
    Track(ARoot, ARootCreated);
    const std::size_t LRootIndex = FLoaded.size() - 1;
    if (!AObject.Name.empty() && ARoot->Name() != AObject.Name) {
      // A second instance of a form keeps its own name when the stored one is taken.
      try {
        ARoot->SetName(AObject.Name);
      } catch (const EComponentError&) {
        if (ARootCreated) throw;
      }
    }
    ReadObjectInto(AObject, LRootIndex, 0);
    PlaceInOwners();
    ResolveFixups();
  } catch (...) {
    FreeCreated();
    for (TComponent* C : FLoaded) {
      if (!C) continue;
      C->FComponentState.Exclude(csLoading);
      C->FComponentState.Exclude(csReading);
    }
    FLoaded.clear();
    FFixups.clear();
    FEntries.clear();
    FPlaceLater.clear();
    throw;
  }
  // A Loaded that raises (a read's bound reached by what it makes) fails the read like any step.
  try {
    CallLoaded();
  } catch (...) {
    FreeCreated();
    throw;
  }
  FCreated.clear();
}

void TReader::ReadObjectInto(const TFormObject& AObject, std::size_t ALoadedIndex, int ADepth) {
  if (ADepth > MaxFormNesting) throw EReadError("Nesting too deep");
  // The watcher clears the entry when a setter or a child's read frees the component; the rest
  // of its text is then skipped.
  const auto Alive = [&] { return FLoaded[ALoadedIndex] != nullptr; };
  for (const TFormProperty& P : AObject.Properties) {
    if (!Alive()) return;
    TComponent* LComponent = FLoaded[ALoadedIndex];
    FCurrent = LComponent;
    Guard(P.Name, [&] { ReadProperty(LComponent, P); });
  }
  for (const auto& Child : AObject.Children) {
    if (!Alive()) return;
    ReadChild(*Child, FLoaded[ALoadedIndex], ADepth + 1);
  }
}

void TReader::ReadChild(const TFormObject& AObject, TComponent* AParent, int ADepth) {
  if (ADepth > MaxFormNesting) throw EReadError("Nesting too deep");
  TComponent* C = nullptr;
  std::size_t LIndex = 0;  // C's entry in FLoaded
  if (AObject.Kind == "inherited" || AObject.Kind == "inline") {
    C = AObject.Name.empty() ? nullptr : FindOwnedByPath(FRoot, AObject.Name);
    if (!C) throw EReadError("Ancestor for '" + AObject.Name + "' not found");
    Track(C, false);
    LIndex = FLoaded.size() - 1;
  } else {
    const TClassInfo& LInfo = TClassRegistry::FindClass(AObject.ClassName);
    if (!LInfo.CreateComponent) throw EClassNotFound("Class " + AObject.ClassName + " not found");
    // "Owner.Name": a component named in the scope of another that the text holds. Its owner
    // may come later in the text: it is then made unnamed under the root and placed at the end.
    const std::size_t LDot = AObject.Name.rfind('.');
    const std::string LName = LDot == std::string::npos ? AObject.Name : AObject.Name.substr(LDot + 1);
    TComponent* LOwner = FRoot;
    if (LDot != std::string::npos) LOwner = FindOwnedByPath(FRoot, std::string_view(AObject.Name).substr(0, LDot));
    C = MakeComponent(LInfo, LOwner ? LOwner : FRoot);
    Track(C, true);
    LIndex = FLoaded.size() - 1;
    // What is no scene object, inside the object of another below the root, is that one's (a
    // material source a cube owns, also one without a name).
    if (LDot == std::string::npos && AParent && AParent != FRoot && !dynamic_cast<TFmxObject*>(C))
      AParent->InsertComponent(C);
    if (LOwner) C->SetName(LName);
    else FPlaceLater.push_back(TPlacing{LIndex, &AObject.Name});
  }
  auto* LChild = dynamic_cast<TFmxObject*>(C);
  auto* LParent = dynamic_cast<TFmxObject*>(AParent);
  if (LChild && LParent && LChild->Parent() != LParent) LChild->SetParent(LParent);
  // The field of the name the component holds: a component renamed because its stored name was
  // taken is not what that name's field stands for.
  if (!AObject.Name.empty() && C->Owner() == FRoot && SameText(C->Name(), AObject.Name))
    if (const TRttiClass::TProperty* F = FindField(FRoot, AObject.Name)) {
      FCurrent = FRoot;
      Guard(AObject.Name, [&] { F->Setter(FRoot, TValue::From(static_cast<TObject*>(C))); });
    }
  ReadObjectInto(AObject, LIndex, ADepth);
}

void TReader::ReadProperty(TPersistent* AInstance, const TFormProperty& AProperty) {
  TObject* LObject = AInstance;
  std::string LRest = AProperty.Name;
  for (;;) {
    if (const TRttiClass::TProperty* P = FindPublished(LObject, LRest)) {
      SetValue(LObject, *P, AProperty.Value);
      return;
    }
    const std::size_t LDot = LRest.find('.');
    if (LDot == std::string::npos) break;
    const TRttiClass::TProperty* P = FindPublished(LObject, LRest.substr(0, LDot));
    if (!P || P->Kind != TPropertyKind::Object) break;
    TObject* LNext = P->ObjectGetter(LObject);
    if (!LNext) break;
    LObject = LNext;
    LRest = LRest.substr(LDot + 1);
  }
  auto* LPersistent = dynamic_cast<TPersistent*>(LObject);
  if (LRest.find('.') == std::string::npos && LPersistent) {
    // A defined property's reader may read nested properties itself: keep the outer state.
    const std::string LSavedName = std::exchange(FPropName, LRest);
    const TFormValue* LSavedValue = std::exchange(FPropValue, &AProperty.Value);
    const bool LSavedFound = std::exchange(FPropFound, false);
    std::vector<TFrame> LSavedStack = std::exchange(FStack, {});
    const auto LRestore = [&] {
      FPropName = LSavedName;
      FPropValue = LSavedValue;
      FPropFound = LSavedFound;
      FStack = std::move(LSavedStack);
    };
    bool LFound = false;
    try {
      LPersistent->DefineProperties(*this);
      LFound = FPropFound;
    } catch (...) {
      LRestore();
      throw;
    }
    LRestore();
    if (LFound) return;
  }
  throw EReadError("Property " + AProperty.Name + " does not exist");
}

void TReader::DefineProperty(const std::string& AName, const TReaderProc& AReadData, const TWriterProc&, bool) {
  if (FPropFound || !FPropValue || !SameText(AName, FPropName)) return;
  FPropFound = true;
  if (!AReadData) return;
  FStack.assign(1, TFrame{FPropValue, 0});
  AReadData(*this);
}

void TReader::DefineBinaryProperty(const std::string& AName, const TStreamProc& AReadData, const TStreamProc&,
                                   bool) {
  if (FPropFound || !FPropValue || !SameText(AName, FPropName)) return;
  FPropFound = true;
  if (FPropValue->Kind != TFormValue::TKind::Binary) InvalidValue();
  if (!AReadData) return;
  TMemoryStream LStream;
  if (!FPropValue->Bytes.empty()) LStream.WriteBuffer(FPropValue->Bytes.data(), std::int64_t(FPropValue->Bytes.size()));
  LStream.SetPosition(0);
  AReadData(LStream);
}

void TReader::SetValue(TObject* AInstance, const TRttiClass::TProperty& P, const TFormValue& V) {
  using K = TFormValue::TKind;
  switch (P.Kind) {
    case TPropertyKind::Value: {
      if (!P.Setter) throw EReadError("Property " + P.Name + " is read-only");
      TValue LValue;
      const TTypeInfo* T = P.Type;
      if (!T) {
        switch (V.Kind) {
          case K::Integer: LValue = TValue::From(V.Integer); break;
          case K::Float: LValue = TValue::From(V.Float); break;
          case K::String: case K::Ident: LValue = TValue::From(V.Text); break;
          default: InvalidValue();
        }
      } else if (T->Kind == tkInteger || T->Kind == tkInt64) {
        std::int64_t N = 0;
        if (V.Kind == K::Integer) {
          N = V.Integer;
        } else if (V.Kind == K::Ident) {
          const auto It = std::find_if(P.Idents.begin(), P.Idents.end(),
                                       [&](const auto& I) { return SameText(I.first, V.Text); });
          if (It == P.Idents.end()) InvalidValue();
          N = It->second;
        } else {
          InvalidValue();
        }
        if (!FitsInteger(*T, N)) InvalidValue();
        LValue = TValue::FromOrdinal(T, N);
      } else if (T->Kind == tkFloat) {
        double D = 0;
        if (V.Kind == K::Float) D = V.Float;
        else if (V.Kind == K::Integer) D = double(V.Integer);
        else InvalidValue();
        if (!std::isfinite(D) || (T->FloatType == ftSingle && !FitsSingle(D))) InvalidValue();
        LValue = TValue::From(D);
      } else if (T->Kind == tkUString || T->Kind == tkString || T->Kind == tkLString || T->Kind == tkWString) {
        if (V.Kind != K::String) InvalidValue();
        LValue = TValue::From(V.Text);
      } else if (T->Kind == tkEnumeration) {
        if (V.Kind != K::Ident) InvalidValue();
        const auto It = std::find_if(T->EnumNames.begin(), T->EnumNames.end(),
                                     [&](const std::string& N) { return SameText(N, V.Text); });
        if (It == T->EnumNames.end()) InvalidValue();
        LValue = TValue::FromOrdinal(T, It - T->EnumNames.begin());
      } else {
        InvalidValue();
      }
      P.Setter(AInstance, LValue);
      return;
    }
    case TPropertyKind::Set: {
      if (V.Kind != K::Set || !P.Type || !P.SetFromBits || !P.Setter) InvalidValue();
      std::uint64_t LBits = 0;
      for (const std::string& N : V.SetItems) {
        const auto& Names = P.Type->EnumNames;
        const auto It = std::find_if(Names.begin(), Names.end(), [&](const std::string& M) { return SameText(M, N); });
        if (It == Names.end() || It - Names.begin() >= 64) InvalidValue();
        LBits |= std::uint64_t(1) << (It - Names.begin());
      }
      P.Setter(AInstance, P.SetFromBits(LBits));
      return;
    }
    case TPropertyKind::Reference: {
      if (V.Kind != K::Ident || !P.Setter) InvalidValue();
      if (SameText(V.Text, "nil")) {
        P.Setter(AInstance, TValue::From(static_cast<TObject*>(nullptr)));
        return;
      }
      AddFixup(TFixup{AInstance, FCurrent, &P, V.Text, P.Name});
      return;
    }
    case TPropertyKind::Event: {
      if (V.Kind != K::Ident || !P.EventSetter) InvalidValue();
      if (SameText(V.Text, "nil")) {
        P.EventSetter(AInstance, nullptr);
        return;
      }
      const TRttiClass::TMethod* M = TReflection::FindMethod(FRoot, V.Text);
      if (!M) throw EReadError("Method " + V.Text + " not found");
      const TMethodBinding LBinding{FRoot, M->Name};
      P.EventSetter(AInstance, &LBinding);
      return;
    }
    case TPropertyKind::Object: {
      if (V.Kind != K::Collection || !P.ObjectGetter) InvalidValue();
      ReadCollection(P.ObjectGetter(AInstance), V);
      return;
    }
    case TPropertyKind::Field: InvalidValue();
  }
}

void TReader::ReadCollection(TObject* AObject, const TFormValue& AValue) {
  auto* LCollection = dynamic_cast<TCollection*>(AObject);
  if (!LCollection) InvalidValue();
  if (FDepth >= MaxFormNesting) throw EReadError("Nesting too deep");
  ++FDepth;
  TryFinally(
      [&] {
        LCollection->BeginUpdate();
        TryFinally(
            [&] {
              // References read into the old items go with them.
              for (int I = 0; I < LCollection->Count(); ++I) ForgetFixupsOf(LCollection->Items(I));
              LCollection->Clear();
              for (const auto& LProps : AValue.Collection) {
                ChargeRead(FormObjectOverhead);  // the item's class charges its size
                TCollectionItem* LItem = LCollection->Add();
                for (const TFormProperty& P : LProps) ReadProperty(LItem, P);
              }
            },
            [&] { LCollection->EndUpdate(); });
      },
      [&] { --FDepth; });
}

// The bound counts what the read makes, not the heap: the program's allocator may count nothing,
// and other threads allocate meanwhile.
std::uint64_t TFormReadLimits::Bound(std::uint64_t ATextSize) const {
  constexpr std::uint64_t LMax = std::numeric_limits<std::uint64_t>::max();
  if (PerTextByte != 0 && ATextSize > (LMax - Floor) / PerTextByte) return LMax;
  return ATextSize * PerTextByte + Floor;
}

TFormReadLimits FormReadLimits() {
  TFormReadLimits L;
  L.PerTextByte = GPerTextByte.load();
  L.Floor = GFloor.load();
  return L;
}

void SetFormReadLimits(const TFormReadLimits& ALimits) {
  GPerTextByte = ALimits.PerTextByte;
  GFloor = ALimits.Floor;
}

namespace {

// What a refusal says: what was counted, and the limit with what it is made of.
std::string TooLarge(std::uint64_t ACounted, std::uint64_t ATextSize, const TFormReadLimits& ALimits) {
  return "Form text too large: its objects and what they hold take " + std::to_string(ACounted) +
         " bytes, more than the limit of " + std::to_string(ALimits.Bound(ATextSize)) + " (" +
         std::to_string(ALimits.PerTextByte) + " per byte of " + std::to_string(ATextSize) + " bytes of text and " +
         std::to_string(ALimits.Floor) + ")";
}

}  // namespace

void TReader::LimitMemory(std::size_t ATextSize, const TFormReadLimits& ALimits) {
  FLimited = true;
  FTextSize = ATextSize;
  FLimits = ALimits;
  FChargeLimit = ALimits.Bound(ATextSize);
}

void TReader::ChargeRead(std::uint64_t ABytes) {
  if (!FLimited) return;
  if (ABytes > FChargeLimit - FCharged) {
    const std::uint64_t LCounted = ABytes > std::numeric_limits<std::uint64_t>::max() - FCharged
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : FCharged + ABytes;
    throw EReadError(TooLarge(LCounted, FTextSize, FLimits));
  }
  FCharged += ABytes;
}

const TFormValue& TReader::Current() const {
  if (FStack.empty()) InvalidValue();
  const TFrame& F = FStack.back();
  if (FStack.size() == 1) {
    if (F.Index != 0) InvalidValue();
    return *F.Value;
  }
  if (F.Index >= F.Value->Items.size()) InvalidValue();
  return F.Value->Items[F.Index];
}

const TFormValue& TReader::Take() {
  const TFormValue& V = Current();
  ++FStack.back().Index;
  return V;
}

TFormValue::TKind TReader::NextValue() const { return Current().Kind; }
const TFormValue& TReader::ReadValue() { return Take(); }

std::string TReader::ReadString() {
  const TFormValue& V = Current();
  if (V.Kind != TFormValue::TKind::String) InvalidValue();
  return Take().Text;
}

std::string TReader::ReadIdent() {
  const TFormValue& V = Current();
  if (V.Kind != TFormValue::TKind::Ident) InvalidValue();
  return Take().Text;
}

std::int64_t TReader::ReadInt64() {
  const TFormValue& V = Current();
  if (V.Kind != TFormValue::TKind::Integer) InvalidValue();
  return Take().Integer;
}

std::int32_t TReader::ReadInteger() {
  const TFormValue& V = Current();
  if (V.Kind != TFormValue::TKind::Integer || V.Integer < std::numeric_limits<std::int32_t>::min() ||
      V.Integer > std::numeric_limits<std::int32_t>::max())
    InvalidValue();
  return std::int32_t(Take().Integer);
}

double TReader::ReadFloat() {
  const TFormValue& V = Current();
  if (V.Kind == TFormValue::TKind::Float) return Take().Float;
  if (V.Kind == TFormValue::TKind::Integer) return double(Take().Integer);
  InvalidValue();
}

float TReader::ReadSingle() {
  const double D = ReadFloat();
  if (!std::isfinite(D) || !FitsSingle(D)) InvalidValue();
  return float(D);
}

bool TReader::ReadBoolean() {
  const TFormValue& V = Current();
  if (V.Kind != TFormValue::TKind::Ident) InvalidValue();
  if (SameText(V.Text, "True")) {
    Take();
    return true;
  }
  if (SameText(V.Text, "False")) {
    Take();
    return false;
  }
  InvalidValue();
}

std::vector<std::string> TReader::ReadSet() {
  const TFormValue& V = Current();
  if (V.Kind != TFormValue::TKind::Set) InvalidValue();
  return Take().SetItems;
}

void TReader::ReadListBegin() {
  const TFormValue& V = Current();
  if (V.Kind != TFormValue::TKind::List) InvalidValue();
  if (FStack.size() > std::size_t(MaxFormNesting)) throw EReadError("Nesting too deep");
  Take();
  FStack.push_back(TFrame{&V, 0});
}

bool TReader::EndOfList() const {
  if (FStack.size() < 2) InvalidValue();
  return FStack.back().Index >= FStack.back().Value->Items.size();
}

void TReader::ReadListEnd() {
  if (!EndOfList()) InvalidValue();
  FStack.pop_back();
}

void TReader::PlaceInOwners() {
  // Owners before what they own: a shorter path is placed first.
  const auto Depth = [](const std::string& AName) { return std::count(AName.begin(), AName.end(), '.'); };
  std::stable_sort(FPlaceLater.begin(), FPlaceLater.end(),
                   [&](const TPlacing& A, const TPlacing& B) { return Depth(*A.Name) < Depth(*B.Name); });
  for (const TPlacing& P : FPlaceLater) {
    TComponent* C = FLoaded[P.LoadedIndex];
    if (!C) continue;  // freed meanwhile
    const std::size_t LDot = P.Name->rfind('.');
    TComponent* LOwner = FindOwnedByPath(FRoot, std::string_view(*P.Name).substr(0, LDot));
    if (!LOwner) throw EReadError("Owner of '" + *P.Name + "' not found");
    FCurrent = C;
    LOwner->InsertComponent(C);
    C->SetName(P.Name->substr(LDot + 1));
  }
  FPlaceLater.clear();
}

void TReader::ResolveFixups() {
  // A reference to nothing the read finds (a name mistyped, another form's component that does not
  // exist yet) stays nil and is logged, one line for the read: the rest of the text still reads.
  constexpr std::size_t Named = 5;
  std::size_t LMissing = 0;
  std::string LLine;
  // A setter may free components of the read: the watcher then clears their fixups' instances.
  for (std::size_t I = 0; I < FFixups.size(); ++I) {
    const TFixup F = FFixups[I];
    if (!F.Instance) continue;
    TComponent* LTarget = ResolveReference(FRoot, F.Name);
    if (!LTarget) {
      if (++LMissing <= Named)
        LLine += (LMissing > 1 ? ", " : "") + (F.Component ? Described(F.Component) : std::string("?")) + "." +
                 F.Path + " = " + F.Name;
      continue;
    }
    FCurrent = F.Component;
    Guard(F.Path, [&] { F.Property->Setter(F.Instance, TValue::From(static_cast<TObject*>(LTarget))); });
  }
  FFixups.clear();
  if (LMissing > Named) LLine += " and " + std::to_string(LMissing - Named) + " more";
  if (LMissing) Log::d("unresolved references in form text of %s, left nil: %s", {Described(FRoot), LLine});
}

void TReader::CallLoaded() {
  for (TComponent* C : FLoaded)
    if (C) C->FComponentState.Exclude(csReading);
  std::exception_ptr LFirst;
  // Loaded may free components of the list; the watcher clears their entries.
  for (std::size_t I = 0; I < FLoaded.size(); ++I) {
    TComponent* C = FLoaded[I];
    if (!C || !C->FComponentState.Contains(csLoading)) continue;
    try {
      C->Loaded();
    } catch (...) {
      C = FLoaded[I];
      if (C) C->FComponentState.Exclude(csLoading);
      if (!LFirst) LFirst = std::current_exception();
    }
  }
  FLoaded.clear();
  FEntries.clear();
  if (LFirst) std::rethrow_exception(LFirst);
}

void TReader::FreeCreated() noexcept {
  for (std::size_t I = FCreated.size(); I-- > 0;) {
    TComponent* C = FCreated[I];
    if (C) delete C;  // the watcher clears it and whatever it takes along
  }
  FCreated.clear();
}

// ---- writer -----------------------------------------------------------------------------------

std::unique_ptr<TFormObject> TWriter::WriteRootComponent(const TComponent* ARoot) {
  RegisterPlatformClasses();
  FRoot = const_cast<TComponent*>(ARoot);
  FCharged = 0;
  // What the text will hold, so that names and references say where the read finds them.
  FWritten.clear();
  FScopes.clear();
  FPathOf.clear();
  std::vector<const TComponent*> LTodo{ARoot};
  while (!LTodo.empty()) {
    const TComponent* C = LTodo.back();
    LTodo.pop_back();
    FWritten.insert(C);
    ForEachWrittenChild(C, [&](const TComponent* AChild) { LTodo.push_back(AChild); });
  }
  auto LOut = std::make_unique<TFormObject>();
  WriteComponent(ARoot, *LOut, 0);
  return LOut;
}

template <class F>
void TWriter::ForEachWrittenChild(const TComponent* AComponent, F&& AVisit) const {
  if (const auto* LFmx = dynamic_cast<const TFmxObject*>(AComponent)) {
    for (TFmxObject* C : LFmx->ChildrenList())
      if (C->Stored() && !C->IsSubComponent()) AVisit(C);
  }
  if (AComponent != FRoot) {
    // What it owns outside the scene (a material source a cube owns, a pass its viewport owns) is
    // written inside it: a read makes it there, under the same owner. A scene object it owns that
    // no parent holds would be read back into the scene, under its owner: refused instead.
    for (int I = 0; I < AComponent->ComponentCount(); ++I) {
      const TComponent* C = AComponent->Components(I);
      if (C->GetParentComponent() || C->IsSubComponent()) continue;
      if (const auto* LFmx = dynamic_cast<const TFmxObject*>(C)) {
        if (!LFmx->Stored()) continue;
        throw EWriteError(Described(C) + " cannot be written: it has no parent, and a read would put it in the scene "
                          "under its owner " + Described(AComponent));
      }
      AVisit(C);
    }
    return;
  }
  // The reader puts an object of the scene that the root lists and no parent holds under the
  // root, after the children read before it: written next to them, it is read back where it
  // will be written again. The rest follow in the order the root owns them.
  const bool LRootHolds = dynamic_cast<const TFmxObject*>(AComponent) != nullptr;
  for (const bool LHeld : {true, false}) {
    if (LHeld && !LRootHolds) continue;
    for (int I = 0; I < AComponent->ComponentCount(); ++I) {
      const TComponent* C = AComponent->Components(I);
      if (C->GetParentComponent() || C->IsSubComponent()) continue;
      const auto* LFmx = dynamic_cast<const TFmxObject*>(C);
      if (LFmx && !LFmx->Stored()) continue;
      if (LRootHolds && (LFmx != nullptr) != LHeld) continue;
      AVisit(C);
    }
  }
}

// Where a read of the text finds AComponent by name: "" for the root's own names, the dotted path
// of its owners below the root otherwise. An owner is named in the text when it is written or made
// again by one that is (a part its owner makes). Nothing (nullopt) when the component lies outside
// the root or an owner cannot be named: a written one is then read back as the root's.
std::optional<std::string> TWriter::OwnerPath(const TComponent* AComponent) {
  // Up to the root, or to an owner whose path is known; then down, each owner's path from the one
  // above (no recursion: owners may nest deeply).
  std::vector<const TComponent*> LUp;
  std::optional<std::string> LPath;
  for (const TComponent* O = AComponent->Owner();; O = O->Owner()) {
    if (O == FRoot) {
      LPath = std::string();
      break;
    }
    if (!O) break;  // outside the root
    if (const auto It = FPathOf.find(O); It != FPathOf.end()) {
      LPath = It->second;
      break;
    }
    LUp.push_back(O);
  }
  for (std::size_t I = LUp.size(); I-- > 0;) {
    const TComponent* O = LUp[I];
    const auto* LFmx = dynamic_cast<const TFmxObject*>(O);
    const bool LNamed = !O->Name().empty() && (FWritten.count(O) || O->IsSubComponent() || (LFmx && !LFmx->Stored()));
    if (LPath && LNamed) LPath = (LPath->empty() ? std::string() : *LPath + ".") + O->Name();
    else LPath.reset();
    FPathOf.emplace(O, LPath);
  }
  return LPath;
}

// The name a written component's object carries: "Owner.Name" where its owner is below the root.
// A component read back as the root's beside another of its name would not read back as
// written: the write is refused, naming it.
std::string TWriter::HeaderName(const TComponent* AComponent) {
  if (AComponent == FRoot || AComponent->Name().empty()) return AComponent->Name();
  const std::optional<std::string> LPath = OwnerPath(AComponent);
  // Read back under its own owner, whose names it cannot meet.
  if (!LPath && KeptByOwner(AComponent)) return AComponent->Name();
  const std::string LName = LPath && !LPath->empty() ? *LPath + "." + AComponent->Name() : AComponent->Name();
  std::string LKey = LName;
  for (char& Ch : LKey) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
  const auto [It, LAdded] = FScopes.emplace(std::move(LKey), AComponent);
  if (!LAdded && It->second != AComponent) {
    const std::string LRoot = FRoot->Name().empty() ? std::string("the root") : "'" + FRoot->Name() + "'";
    throw EWriteError(AComponent->ClassName() + " '" + AComponent->Name() + "' cannot be written: its owner cannot be " +
                      "named in form text, and read back as a component of " + LRoot + " it would meet another " +
                      It->second->ClassName() + " named " + It->second->Name());
  }
  return LName;
}

// What reading AInstance back charges: its size, what the read keeps for it and what it charges.
void TWriter::Written(std::size_t AInstanceSize, const TPersistent* AInstance) {
  FCharged += AInstanceSize + FormObjectOverhead + AInstance->FormReadCharge();
}

// What the read charges for making a component of its class. A component below the root whose
// class a read cannot find by the name written is refused as the read would refuse it.
std::size_t TWriter::InstanceSize(const TComponent* AComponent) {
  const std::type_index LType = typeid(*AComponent);
  for (const auto& [LSeen, LSize] : FSizes)
    if (LSeen == LType) {
      if (LSize == 0 && AComponent != FRoot) throw EWriteError("Class " + AComponent->ClassName() + " not found");
      return LSize;
    }
  const TClassInfo* LInfo = TClassRegistry::GetClass(AComponent->ClassName());
  const bool LReadable = LInfo && LInfo->Type == LType && LInfo->CreateComponent;
  FSizes.emplace_back(LType, LReadable ? std::max(LInfo->InstanceSize, sizeof(TComponent)) : 0);
  return InstanceSize(AComponent);
}

void TWriter::WriteComponent(const TComponent* AComponent, TFormObject& AOut, int ADepth) {
  if (ADepth > MaxFormNesting) throw EWriteError("Nesting too deep");
  // The root too: a read that makes it (CreateComponentFromText) charges it.
  Written(std::max(InstanceSize(AComponent), sizeof(TComponent)), AComponent);
  AOut.Kind = "object";
  AOut.Name = HeaderName(AComponent);
  AOut.ClassName = AComponent->ClassName();
  const TComponent* const LOuter = std::exchange(FWriting, AComponent);
  WritePropertiesAt(AComponent, "", AOut.Properties, 0);
  FWriting = LOuter;
  ForEachWrittenChild(AComponent, [&](const TComponent* C) {
    AOut.Children.push_back(std::make_unique<TFormObject>());
    WriteComponent(C, *AOut.Children.back(), ADepth + 1);
  });
}

void TWriter::WriteProperties(const TPersistent* AInstance, const std::string& APrefix,
                              std::vector<TFormProperty>& AOut) {
  WritePropertiesAt(AInstance, APrefix, AOut, 0);
}

bool TWriter::KeptByOwner(const TComponent* AComponent) const {
  return AComponent != FRoot && AComponent->Owner() != FRoot && !dynamic_cast<const TFmxObject*>(AComponent) &&
         FWritten.count(AComponent);
}

std::string TWriter::ReferenceName(const TComponent* AComponent, const std::string& AProperty) {
  // What the text cannot name would read back nil: refused, naming the referrer, the property
  // and the component.
  const auto Refuse = [&](const std::string& AWhy) {
    throw EWriteError("The reference to " + Described(AComponent) + " in property " + AProperty + " of " +
                      (FWriting ? Described(FWriting) : std::string("a component")) + " cannot be written: " + AWhy);
  };
  if (AComponent->Name().empty()) Refuse("it has no name");
  if (AComponent == FRoot) return AComponent->Name();
  std::string LName;
  if (const std::optional<std::string> LPath = OwnerPath(AComponent)) {
    LName = LPath->empty() ? AComponent->Name() : *LPath + "." + AComponent->Name();
  } else if (KeptByOwner(AComponent)) {
    Refuse("an owner of it below " + Described(FRoot) + " has no name");
  } else if (FWritten.count(AComponent) || !AComponent->Owner()) {
    LName = AComponent->Name();  // read back as the root's, or one without owner
  } else {
    // Another form's or data module's.
    if (AComponent->Owner()->Name().empty()) Refuse("its owner " + Described(AComponent->Owner()) + " has no name");
    LName = AComponent->Owner()->Name() + "." + AComponent->Name();
  }
  // A name that a read would take for another component is refused rather than written.
  const TComponent* LFound = ResolveReference(FRoot, LName);
  if (LFound && LFound != AComponent)
    Refuse(LName + " names " + LFound->ClassName() + " '" + LFound->Name() + "' where the text is read");
  if (!LFound && !FWritten.count(AComponent))
    Refuse("it is not in the text, and a read would not find " + LName);
  return LName;
}

void TWriter::WritePropertiesAt(const TPersistent* AInstance, const std::string& APrefix,
                                std::vector<TFormProperty>& AOut, int ADepth) {
  if (ADepth > MaxFormNesting) throw EWriteError("Nesting too deep");
  using K = TFormValue::TKind;
  for (const TRttiClass::TProperty* P : TReflection::AllProperties(AInstance)) {
    if (!P->Published || P->Kind == TPropertyKind::Field) continue;
    if (P->IsStored && !P->IsStored(AInstance)) continue;
    const std::string LName = APrefix + P->Name;
    TFormValue V;
    switch (P->Kind) {
      case TPropertyKind::Value: {
        if (!P->Getter) continue;
        const TValue LValue = P->Getter(AInstance);
        if (!P->Default.IsEmpty() && SameValue(LValue, P->Default)) continue;
        switch (LValue.Kind()) {
          case tkInteger: case tkInt64: {
            const std::int64_t N = LValue.AsOrdinal();
            const auto It = std::find_if(P->Idents.begin(), P->Idents.end(), [&](const auto& I) { return I.second == N; });
            if (It != P->Idents.end()) {
              V.Kind = K::Ident;
              V.Text = It->first;
            } else {
              V.Kind = K::Integer;
              V.Integer = N;
            }
            break;
          }
          case tkFloat:
            V.Kind = K::Float;
            V.Float = LValue.AsExtended();
            if (!std::isfinite(V.Float)) throw EWriteError(NonFiniteFloatMessage(V.Float, LName, FWriting));
            break;
          case tkUString: case tkString: case tkLString: case tkWString:
            V.Kind = K::String;
            V.Text = LValue.AsString();
            break;
          case tkEnumeration: {
            const auto& Names = LValue.TypeInfo()->EnumNames;
            const std::int64_t N = LValue.AsOrdinal();
            if (N < 0 || std::size_t(N) >= Names.size()) throw EWriteError("Invalid property value");
            V.Kind = K::Ident;
            V.Text = Names[std::size_t(N)];
            break;
          }
          default: throw EWriteError("Invalid property value");
        }
        break;
      }
      case TPropertyKind::Set: {
        if (!P->Getter || !P->SetToBits || !P->Type) continue;
        const std::uint64_t LBits = P->SetToBits(P->Getter(AInstance));
        if (!P->Default.IsEmpty() && P->SetToBits(P->Default) == LBits) continue;
        V.Kind = K::Set;
        for (std::size_t I = 0; I < P->Type->EnumNames.size() && I < 64; ++I)
          if (LBits & (std::uint64_t(1) << I)) V.SetItems.push_back(P->Type->EnumNames[I]);
        break;
      }
      case TPropertyKind::Reference: {
        if (!P->Getter) continue;
        const auto* C = dynamic_cast<const TComponent*>(P->Getter(AInstance).AsObject());
        if (!C) continue;
        const std::string LRef = ReferenceName(C, LName);
        V.Kind = K::Ident;
        V.Text = LRef;
        break;
      }
      case TPropertyKind::Event: {
        if (!P->EventGetter) continue;
        const std::optional<TMethodBinding> LBinding = P->EventGetter(AInstance);
        if (!LBinding) continue;
        V.Kind = K::Ident;
        V.Text = LBinding->MethodName;
        break;
      }
      case TPropertyKind::Object: {
        TObject* O = P->ObjectGetter ? P->ObjectGetter(AInstance) : nullptr;
        if (const auto* LCollection = dynamic_cast<const TCollection*>(O)) {
          // Empty, it is left out unless its property says it is stored (the reader then empties
          // the collection).
          if (LCollection->Count() == 0 && !P->IsStored) continue;
          V.Kind = K::Collection;
          for (int I = 0; I < LCollection->Count(); ++I) {
            Written(LCollection->ItemClass().Size, LCollection->Items(I));
            V.Collection.emplace_back();
            WritePropertiesAt(LCollection->Items(I), "", V.Collection.back(), ADepth + 1);
          }
          break;
        }
        if (const auto* LPersistent = dynamic_cast<const TPersistent*>(O))
          WritePropertiesAt(LPersistent, LName + ".", AOut, ADepth + 1);
        continue;
      }
      case TPropertyKind::Field: continue;
    }
    AOut.push_back(TFormProperty{LName, std::move(V)});
  }
  // Defined properties, each as one value.
  std::vector<TFormProperty>* LSavedOut = std::exchange(FOut, &AOut);
  std::string LSavedPrefix = std::exchange(FPrefix, APrefix);
  TryFinally([&] { const_cast<TPersistent*>(AInstance)->DefineProperties(*this); },
             [&] {
               FOut = LSavedOut;
               FPrefix = LSavedPrefix;
             });
}

void TWriter::DefineProperty(const std::string& AName, const TReaderProc&, const TWriterProc& AWriteData,
                             bool AHasData) {
  if (!AHasData || !AWriteData || !FOut) return;
  FLists.clear();
  FHasValue = false;
  FResult = TFormValue();
  AWriteData(*this);
  if (!FLists.empty()) throw EWriteError("Invalid property value");
  if (!FHasValue) return;
  FOut->push_back(TFormProperty{FPrefix + AName, std::move(FResult)});
  FHasValue = false;
}

void TWriter::DefineBinaryProperty(const std::string& AName, const TStreamProc&, const TStreamProc& AWriteData,
                                   bool AHasData) {
  if (!AHasData || !AWriteData || !FOut) return;
  TMemoryStream LStream;
  AWriteData(LStream);
  TFormValue V;
  V.Kind = TFormValue::TKind::Binary;
  const auto* LBytes = static_cast<const std::uint8_t*>(LStream.Memory());
  if (LBytes) V.Bytes.assign(LBytes, LBytes + LStream.Size());
  FOut->push_back(TFormProperty{FPrefix + AName, std::move(V)});
}

void TWriter::WriteValue(TFormValue AValue) {
  if (!FLists.empty()) {
    FLists.back().Items.push_back(std::move(AValue));
    return;
  }
  if (FHasValue) throw EWriteError("Invalid property value");
  FResult = std::move(AValue);
  FHasValue = true;
}

void TWriter::WriteString(const std::string& AValue) {
  TFormValue V;
  V.Kind = TFormValue::TKind::String;
  V.Text = AValue;
  WriteValue(std::move(V));
}

void TWriter::WriteIdent(const std::string& AValue) {
  if (!IsValidIdent(AValue)) throw EWriteError("Invalid property value");
  TFormValue V;
  V.Kind = TFormValue::TKind::Ident;
  V.Text = AValue;
  WriteValue(std::move(V));
}

void TWriter::WriteInteger(std::int64_t AValue) {
  TFormValue V;
  V.Kind = TFormValue::TKind::Integer;
  V.Integer = AValue;
  WriteValue(std::move(V));
}

void TWriter::WriteFloat(double AValue) {
  if (!std::isfinite(AValue)) throw EWriteError("Invalid floating point value");
  TFormValue V;
  V.Kind = TFormValue::TKind::Float;
  V.Float = AValue;
  WriteValue(std::move(V));
}

void TWriter::WriteSingle(float AValue) { WriteFloat(double(AValue)); }

void TWriter::WriteBoolean(bool AValue) { WriteIdent(AValue ? "True" : "False"); }

void TWriter::WriteSet(const std::vector<std::string>& AMembers) {
  TFormValue V;
  V.Kind = TFormValue::TKind::Set;
  for (const std::string& M : AMembers)
    if (!IsValidIdent(M)) throw EWriteError("Invalid property value");
  V.SetItems = AMembers;
  WriteValue(std::move(V));
}

void TWriter::WriteListBegin() {
  if (FLists.size() > std::size_t(MaxFormNesting)) throw EWriteError("Nesting too deep");
  TFormValue V;
  V.Kind = TFormValue::TKind::List;
  FLists.push_back(std::move(V));
}

void TWriter::WriteListEnd() {
  if (FLists.empty()) throw EWriteError("Invalid property value");
  TFormValue V = std::move(FLists.back());
  FLists.pop_back();
  WriteValue(std::move(V));
}

// ---- entry points -----------------------------------------------------------------------------

std::string WriteComponentText(const TComponent* ARoot) { return WriteComponentText(ARoot, FormReadLimits()); }

std::string WriteComponentText(const TComponent* ARoot, const TFormReadLimits& ALimits) {
  TWriter LWriter;
  std::string LText = WriteFormText(*LWriter.WriteRootComponent(ARoot));
  // What is written reads back under the same limits.
  if (LWriter.Charged() > ALimits.Bound(LText.size()))
    throw EWriteError(TooLarge(LWriter.Charged(), LText.size(), ALimits));
  return LText;
}

void LoadComponentFromText(TComponent* ARoot, std::string_view AText) {
  LoadComponentFromText(ARoot, AText, FormReadLimits());
}

void LoadComponentFromText(TComponent* ARoot, std::string_view AText, const TFormReadLimits& ALimits) {
  const std::unique_ptr<TFormObject> LObject = ReadFormText(AText);
  TReader LReader;
  LReader.LimitMemory(AText.size(), ALimits);
  LReader.ReadRootComponent(*LObject, ARoot);
}

TComponent* CreateComponentFromText(std::string_view AText, TComponent* AOwner) {
  return CreateComponentFromText(AText, AOwner, FormReadLimits());
}

TComponent* CreateComponentFromText(std::string_view AText, TComponent* AOwner, const TFormReadLimits& ALimits) {
  const std::unique_ptr<TFormObject> LObject = ReadFormText(AText);
  // The reader registers the platform's classes: made first, it lets the root's class be found.
  TReader LReader;
  const TClassInfo& LInfo = TClassRegistry::FindClass(LObject->ClassName);
  if (!LInfo.CreateComponent) throw EClassNotFound("Class " + LObject->ClassName + " not found");
  LReader.LimitMemory(AText.size(), ALimits);
  TComponent* LRoot = LReader.MakeComponent(LInfo, AOwner);
  // The reader frees the root with the rest on an error.
  LReader.Run(*LObject, LRoot, true);
  return LRoot;
}

void RegisterFormResource(const std::string& AName, std::string_view AText) {
  std::lock_guard LGuard(FormResourcesLock());
  FormResources()[UpperCase(AName)] = std::string(AText);
}

bool InitInheritedComponent(TComponent* AInstance) {
  std::string LText;
  {
    std::lock_guard LGuard(FormResourcesLock());
    const auto It = FormResources().find(UpperCase(AInstance->ClassName()));
    if (It == FormResources().end()) return false;
    LText = It->second;
  }
  LoadComponentFromText(AInstance, LText);
  return true;
}

const std::vector<std::pair<std::string, std::int64_t>>& AlphaColorIdents() {
  static const std::vector<std::pair<std::string, std::int64_t>> LIdents = {
      {"claNull", 0x00000000},   {"claBlack", 0xFF000000}, {"claWhite", 0xFFFFFFFF}, {"claRed", 0xFFFF0000},
      {"claLime", 0xFF00FF00},   {"claBlue", 0xFF0000FF},  {"claYellow", 0xFFFFFF00}, {"claAqua", 0xFF00FFFF},
      {"claFuchsia", 0xFFFF00FF}, {"claGray", 0xFF808080}, {"claSilver", 0xFFC0C0C0}, {"claGreen", 0xFF008000},
      {"claMaroon", 0xFF800000}, {"claNavy", 0xFF000080},  {"claOlive", 0xFF808000}, {"claPurple", 0xFF800080},
      {"claTeal", 0xFF008080}};
  return LIdents;
}

}  // namespace Vexaris
