#pragma once
// The text form format: a tree of objects with their stored properties, as forms and components
// are saved; and component streaming on it: writing a component tree with its published
// properties (rtl/Reflection.h) and reading it back into objects of registered classes
// (rtl/ClassRegistry.h).
//
// Component streaming in use:
//   // once, from the unit's initialisation function:
//   TClassRegistry::RegisterClass<TMyCube>("Vexaris.MyUnit.TMyCube");
//   TReflection::RegisterClass<TMyCube, TControl3D>()
//       .Published("Subdivisions", &TMyCube::SetSubdivisions, &TMyCube::Subdivisions).Default(1);
//   std::string Text = WriteComponentText(Form);          // the form and everything it holds
//   LoadComponentFromText(Form2, Text);                   // into an existing root (a form)
//   TComponent* C = CreateComponentFromText(Text, Owner); // a new root of the text's class
// Streamed properties that are not published are declared in DefineProperties:
//   void TMyCube::DefineProperties(TFiler& AFiler) {
//     TControl3D::DefineProperties(AFiler);
//     AFiler.DefineProperty("Extra", [this](TReader& R) { FExtra = R.ReadString(); },
//                           [this](TWriter& W) { W.WriteString(FExtra); }, !FExtra.empty());
//     AFiler.DefineBinaryProperty("Data", [this](TStream& S) { ... }, [this](TStream& S) { ... }, true);
//   }
//
//   object Dummy1: TDummy
//     Position.X = 1.5
//     Caption = 'It''s'#13#10'two lines'
//     Items = ( 'a' 'b' )
//     Options = [ soA, soB ]
//     Data = { 0A1B }
//     Entries = < item Value = 1 end >
//     object Child: TDummy
//     end
//   end
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rtl/ClassRegistry.h"
#include "rtl/Components.h"
#include "rtl/Exceptions.h"
#include "rtl/Reflection.h"
#include "rtl/Streams.h"

namespace Vexaris {

// Text that is not a form; the message starts with "Line <n>: ".
VEXARIS_DECLARE_EXCEPTION(EParserError, EReadError);

struct TFormProperty;

struct TFormValue {
  enum class TKind : std::uint8_t { Integer, Float, String, Ident, Set, List, Binary, Collection };
  TKind Kind = TKind::Integer;
  std::int64_t Integer = 0;
  double Float = 0;
  std::string Text;                                     // String (UTF-8) and Ident
  std::vector<std::string> SetItems;                    // Set
  std::vector<TFormValue> Items;                        // List
  std::vector<std::uint8_t> Bytes;                      // Binary
  std::vector<std::vector<TFormProperty>> Collection;   // Collection: the properties of each item
};

struct TFormProperty {
  std::string Name;  // dotted path, e.g. "Position.X"
  TFormValue Value;
};

struct TFormObject {
  std::string Kind = "object";  // "object", "inherited" or "inline"
  std::string Name;             // may be empty
  std::string ClassName;
  std::vector<TFormProperty> Properties;
  std::vector<std::unique_ptr<TFormObject>> Children;
};

// Objects, lists and collections nest at most this deep: the root object is level 0, and each
// child object, list or collection is one level deeper than what holds it (a plain value is at
// the level of its object). Reader and writer count alike.
constexpr int MaxFormNesting = 200;
// A longer text is refused.
constexpr std::size_t MaxFormTextSize = std::size_t(64) << 20;
// The tree read from a text may take this many bytes per byte of text, and the allowance more;
// a text of more items is refused before the tree is built.
constexpr std::uint64_t FormMemoryPerTextByte = 32;
constexpr std::uint64_t FormMemoryAllowance = std::uint64_t(1) << 20;
// What one read of form text into components may make, never the heap (which belongs to the
// program's allocator and to every thread): each object it creates (component or collection
// item) is charged its class's size and FormObjectOverhead for what the read and its owner keep
// for it; what constructors and setters take beyond that they charge through ChargeFormRead
// (rtl/Components.h). All of it together stays within PerTextByte bytes per byte of text and
// Floor more; beyond that the read stops with EReadError "Form text too large: ..." naming what
// it counted and the limit. The writer refuses (EWriteError, the same text) a tree whose read
// under the same limits would be refused.
struct TFormReadLimits {
  std::uint64_t PerTextByte = 32;
  std::uint64_t Floor = std::uint64_t(384) << 20;
  // The bound of a read of ATextSize bytes of text (at most the largest 64-bit number).
  std::uint64_t Bound(std::uint64_t ATextSize) const;
};
constexpr std::uint64_t FormObjectOverhead = 1024;
// The limits of reads and writes that are given none: the program's to set, on any thread; a
// read keeps the limits it started with.
TFormReadLimits FormReadLimits();
void SetFormReadLimits(const TFormReadLimits& ALimits);

// Raises EParserError for anything that is not exactly one object (surrounding blanks allowed),
// and "Form text too large" for a text beyond the bounds above.
std::unique_ptr<TFormObject> ReadFormText(std::string_view AText);
// Raises EWriteError "Invalid floating point value" for an infinite or NaN float and "Nesting too
// deep" beyond MaxFormNesting.
std::string WriteFormText(const TFormObject& AObject);

// ---- component streaming -----------------------------------------------------------------------

class TReader;
class TWriter;

// What DefineProperties talks to: the reader or the writer of the object being streamed.
class TFiler {
public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  virtual ~TFiler() = default;
  // A property written as one value by AWriteData (only when AHasData) and read by AReadData.
  virtual void DefineProperty(const std::string& AName, const TReaderProc& AReadData, const TWriterProc& AWriteData,
                              bool AHasData) = 0;
  // A property held as bytes ({ hex }): AWriteData fills a stream, AReadData gets one at 0.
  virtual void DefineBinaryProperty(const std::string& AName, const TStreamProc& AReadData,
                                    const TStreamProc& AWriteData, bool AHasData) = 0;
  // The component at the top of what is streamed.
  TComponent* Root() const { return FRoot; }

protected:
  TComponent* FRoot = nullptr;
};

// Reads form text into components. Errors of a property raise the error's own class with the
// message prefixed "Error reading <Object>.<Property>: "; the reader's own errors are
// EReadError: "Property <name> does not exist", "Invalid property value",
// "Method <name> not found"; unknown classes EClassNotFound "Class <name> not found".
class TReader : public TFiler, private IFormReadCharge {
public:
  // Asked on an error of one property (with its message); true skips the property and goes on.
  std::function<bool(const std::string& AMessage)> OnError;

  // Reads AObject's properties and children into ARoot (which keeps its class).
  void ReadRootComponent(const TFormObject& AObject, TComponent* ARoot);

  // The value of the property being read (inside DefineProperty's read procedure). Each raises
  // EReadError "Invalid property value" for a value of another kind.
  TFormValue::TKind NextValue() const;
  const TFormValue& ReadValue();
  std::string ReadString();
  std::string ReadIdent();
  std::int64_t ReadInt64();
  std::int32_t ReadInteger();
  double ReadFloat();  // an integer too
  float ReadSingle();
  bool ReadBoolean();
  std::vector<std::string> ReadSet();
  // A list ( ... ): ReadListBegin, then values until EndOfList, then ReadListEnd.
  void ReadListBegin();
  bool EndOfList() const;
  void ReadListEnd();

  void DefineProperty(const std::string& AName, const TReaderProc& AReadData, const TWriterProc& AWriteData,
                      bool AHasData) override;
  void DefineBinaryProperty(const std::string& AName, const TStreamProc& AReadData, const TStreamProc& AWriteData,
                            bool AHasData) override;

  // Sets a property path ("Position.X") of AInstance from a form value: published properties
  // first, then the instance's DefineProperties. Used for collection items too.
  void ReadProperty(TPersistent* AInstance, const TFormProperty& AProperty);

public:
  TReader();
  ~TReader() override;
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

private:
  class TWatcher;
  friend class TWatcher;
  struct TFixup {
    TObject* Instance;
    TComponent* Component;  // the component whose property this is
    const TRttiClass::TProperty* Property;
    std::string Name;
    std::string Path;  // for messages
  };
  struct TFrame {
    const TFormValue* Value;
    std::size_t Index;  // a list: the next item; the property's value: 1 once read
  };
  friend TComponent* CreateComponentFromText(std::string_view AText, TComponent* AOwner,
                                             const TFormReadLimits& ALimits);
  friend void LoadComponentFromText(TComponent* ARoot, std::string_view AText, const TFormReadLimits& ALimits);
  class TRunning;
  // Bounds what the read makes by the size of the text it came from (see TFormReadLimits).
  void LimitMemory(std::size_t ATextSize, const TFormReadLimits& ALimits);
  // Charges what the read makes; raises "Form text too large: ..." beyond its bound.
  void ChargeRead(std::uint64_t ABytes) override;
  // A component of a registered class, its size charged first.
  TComponent* MakeComponent(const TClassInfo& AInfo, TComponent* AOwner);
  void Run(const TFormObject& AObject, TComponent* ARoot, bool ARootCreated);
  void RunObject(const TFormObject& AObject, TComponent* ARoot, bool ARootCreated);
  void ReadObjectInto(const TFormObject& AObject, std::size_t ALoadedIndex, int ADepth);
  void ReadChild(const TFormObject& AObject, TComponent* AParent, int ADepth);
  void SetValue(TObject* AInstance, const TRttiClass::TProperty& AProperty, const TFormValue& AValue);
  void ReadCollection(TObject* ACollection, const TFormValue& AValue);
  const TFormValue& Current() const;
  const TFormValue& Take();
  // Puts the components whose owners the text held only after them into those owners.
  void PlaceInOwners();
  void ResolveFixups();
  void Track(TComponent* AComponent, bool ACreated);
  void AddFixup(TFixup AFixup);
  void Forget(TComponent* AComponent);
  // Clears the instance of every fixup of AObject (or of its component).
  void ForgetFixupsOf(const TObject* AObject);
  void CallLoaded();
  void FreeCreated() noexcept;
  // Runs a property step; an error gets the property's path in its message or, when OnError
  // agrees, is skipped.
  template <class F>
  void Guard(const std::string& APath, F&& AStep);

  std::unique_ptr<TComponent> FWatcher;  // told when a component of this read is freed
  std::vector<TFixup> FFixups;
  std::vector<TComponent*> FLoaded;
  std::vector<TComponent*> FCreated;
  // Where each object has entries in the three lists, so that a component freed during the read
  // (a refused read frees them all) is forgotten without a search of every list. A position may
  // be stale once a list is cleared: it is checked before use.
  struct TEntries {
    std::vector<std::size_t> Loaded, Created, Fixups;
  };
  std::unordered_map<const TObject*, TEntries> FEntries;
  // Components made before the owner their text names ("Owner.Name"): their entry in FLoaded
  // and that name.
  struct TPlacing {
    std::size_t LoadedIndex;
    const std::string* Name;
  };
  std::vector<TPlacing> FPlaceLater;
  TComponent* FCurrent = nullptr;  // the component whose properties are read
  std::vector<TFrame> FStack;
  std::string FPropName;  // the defined property asked for
  const TFormValue* FPropValue = nullptr;
  bool FPropFound = false;
  int FDepth = 0;
  bool FLimited = false;  // false: no bound (a tree given without its text)
  std::uint64_t FTextSize = 0;
  TFormReadLimits FLimits;
  std::uint64_t FCharged = 0, FChargeLimit = 0;
};

// Writes components as form text.
class TWriter : public TFiler {
public:
  // The tree of ARoot: its published and defined properties, its stored children (the objects
  // parented to it) and the components it owns that have no parent; below the root, each object
  // holds the components it owns that are no scene objects.
  std::unique_ptr<TFormObject> WriteRootComponent(const TComponent* ARoot);
  // What reading the objects written back charges to the read: their sizes, FormObjectOverhead
  // each and their FormReadCharge.
  std::uint64_t Charged() const { return FCharged; }
  // The properties of one persistent (a collection item, a nested object) under APrefix.
  void WriteProperties(const TPersistent* AInstance, const std::string& APrefix, std::vector<TFormProperty>& AOut);

  // One value for the property being defined (inside DefineProperty's write procedure); a second
  // value outside a list raises EWriteError "Invalid property value".
  void WriteValue(TFormValue AValue);
  void WriteString(const std::string& AValue);
  void WriteIdent(const std::string& AValue);
  void WriteInteger(std::int64_t AValue);
  void WriteFloat(double AValue);
  void WriteSingle(float AValue);
  void WriteBoolean(bool AValue);
  void WriteSet(const std::vector<std::string>& AMembers);
  void WriteListBegin();
  void WriteListEnd();

  void DefineProperty(const std::string& AName, const TReaderProc& AReadData, const TWriterProc& AWriteData,
                      bool AHasData) override;
  void DefineBinaryProperty(const std::string& AName, const TStreamProc& AReadData, const TStreamProc& AWriteData,
                            bool AHasData) override;

private:
  void WriteComponent(const TComponent* AComponent, TFormObject& AOut, int ADepth);
  void WritePropertiesAt(const TPersistent* AInstance, const std::string& APrefix, std::vector<TFormProperty>& AOut,
                         int ADepth);
  // How a reference to AComponent in property AProperty is written; EWriteError, naming both,
  // when a read of the text would not find it.
  std::string ReferenceName(const TComponent* AComponent, const std::string& AProperty);
  // Written inside the object of its owner below the root (what no parent holds): a read makes it
  // there, under that owner.
  bool KeptByOwner(const TComponent* AComponent) const;
  template <class F>
  void ForEachWrittenChild(const TComponent* AComponent, F&& AVisit) const;
  std::optional<std::string> OwnerPath(const TComponent* AComponent);
  std::string HeaderName(const TComponent* AComponent);
  // The components the text holds; the written names, folded, with their components; the owner
  // paths found so far.
  std::unordered_set<const TComponent*> FWritten;
  std::unordered_map<std::string, const TComponent*> FScopes;
  std::unordered_map<const TComponent*, std::optional<std::string>> FPathOf;
  std::vector<TFormProperty>* FOut = nullptr;
  std::string FPrefix;
  // The component whose properties are being written, named by what the writer refuses.
  const TComponent* FWriting = nullptr;
  // Adds what reading one written object back charges.
  void Written(std::size_t AInstanceSize, const TPersistent* AInstance);
  std::size_t InstanceSize(const TComponent* AComponent);
  std::vector<TFormValue> FLists;  // lists being written; they nest
  std::uint64_t FCharged = 0;  // what reading the written objects back charges
  std::vector<std::pair<std::type_index, std::size_t>> FSizes;  // instance sizes of classes seen
  TFormValue FResult;
  bool FHasValue = false;
};

// The whole tree of ARoot as form text. A tree whose read under the limits (the process's when
// none are given) would be refused raises EWriteError "Form text too large: ...".
std::string WriteComponentText(const TComponent* ARoot);
std::string WriteComponentText(const TComponent* ARoot, const TFormReadLimits& ALimits);
// Reads form text into an existing root (a form made by its constructor): its properties,
// its children (made from their registered class names, owned by ARoot), references resolved
// at the end, handlers bound to ARoot's methods by name, named components stored in ARoot's
// fields, and Loaded on every component read. On an error the components made by this read are
// freed and the error passes on.
void LoadComponentFromText(TComponent* ARoot, std::string_view AText);
void LoadComponentFromText(TComponent* ARoot, std::string_view AText, const TFormReadLimits& ALimits);
// A new component of the text's (registered) class owned by AOwner, read from the text; on an
// error nothing is left behind.
TComponent* CreateComponentFromText(std::string_view AText, TComponent* AOwner);
TComponent* CreateComponentFromText(std::string_view AText, TComponent* AOwner, const TFormReadLimits& ALimits);

// Form texts built into the program, by resource name (the class name in upper case: "TFORM1").
void RegisterFormResource(const std::string& AName, std::string_view AText);
// Reads the resource of AInstance's class (LoadComponentFromText); false when there is none.
bool InitInheritedComponent(TComponent* AInstance);

// Registers the platform's classes that forms hold (TForm, TControl, TLabel, TCheckBox, TTimer,
// the 3D controls) with their published properties; the reader and the writer call it.
void RegisterPlatformClasses();

// The named colours ("claBlack") for colour properties (TRttiClass::WithIdents).
const std::vector<std::pair<std::string, std::int64_t>>& AlphaColorIdents();

}  // namespace Vexaris
