// Component streaming: published properties of every kind, defined properties, references,
// handlers and the platform's form classes written as form text and read back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx/Controls3D.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Collections.h"
#include "rtl/Log.h"
#include "support/HeapCount.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

namespace Vexaris {

// The name list and the set type below depend on this enum: the names repeat the enumerators in
// the same order, and the 3 in TThingKinds is their count. A new kind has to be added in all three
// places.
enum class TThingKind : std::uint8_t { tkSmall, tkLarge, tkHuge };
VEXARIS_ENUM_NAMES(TThingKind, "tkSmall", "tkLarge", "tkHuge");
using TThingKinds = TEnumSet<TThingKind, 3>;

namespace {

// Declared ahead because the two classes refer to each other: TThingItem holds a pointer to a
// TThing, while TThing's constructor names TThingItem as its item class.
class TThing;

// A collection item that streams in two ways: Caption and Link are published in RegisterThings,
// while Numbers goes through DefineProperties. Link points at a component elsewhere in the tree
// that the item does not own. In form text it is a name, so it is set once that component has been
// found, not when the item is read.
class TThingItem : public TCollectionItem {
public:
  explicit TThingItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  std::string Caption() const { return FCaption; }
  void SetCaption(const std::string& A) { FCaption = A; }
  TThing* Link() const { return FLink; }
  void SetLink(TThing* A) { FLink = A; }
  // A list of numbers kept through a defined property.
  std::vector<std::int64_t> Numbers;

  // One call serves both directions: the filer uses the first function when reading and the second
  // when writing. The last argument says whether there is anything to write, so an item with no
  // numbers leaves no "Numbers" entry in the text.
  void DefineProperties(TFiler& AFiler) override {
    AFiler.DefineProperty(
        "Numbers",
        [this](TReader& R) {
          // Clearing first makes a value read into an item that already has numbers replace them
          // rather than add to them.
          Numbers.clear();
          // The list marks have to pair up with those of the writer below. The loop relies on the
          // end mark to stop, since the text holds no count; {1, -2, 3} is written as three
          // integers between the marks.
          R.ReadListBegin();
          while (!R.EndOfList()) Numbers.push_back(R.ReadInt64());
          R.ReadListEnd();
        },
        [this](TWriter& W) {
          W.WriteListBegin();
          for (std::int64_t N : Numbers) W.WriteInteger(N);
          W.WriteListEnd();
        },
        !Numbers.empty());
  }

private:
  std::string FCaption;
  TThing* FLink = nullptr;
};

// The component under test, with a property for each kind of value the streaming handles: integers
// of three widths, both floating types, text, boolean, enum, set, colour, a nested object, a
// collection, a component reference and an event. Blob and Extra are defined properties instead.
// It also records what Loaded saw, so a test can check the order in which a read finishes its
// work.
class TThing : public TFmxObject {
public:
  // Giving the collection TThingItem as its item class is what makes Items().Add() return that
  // type. The static_casts in BuildSample depend on it.
  explicit TThing(TComponent* AOwner) : TFmxObject(AOwner), FItems(this, TCollection::ItemClassOf<TThingItem>()) {}

  int Count() const { return FCount; }
  // 666 makes the thing free itself (a setter that frees its caller's object).
  void SetCount(int A) {
    // Thrown before FCount is touched, so a refused value leaves the old one.
    // PropertyErrorsNameTheObjectAndProperty expects this message after the reader's prefix, and
    // ASetterErrorKeepsItsClass expects EConvertError to survive.
    if (A < 0) throw EConvertError("negative count");
    // The return has to follow the delete at once: falling through to the assignment would write
    // to freed memory. The caller is left with a dead pointer too, which is the situation
    // AnObjectFreedByItsOwnSetterEndsItsPartOfTheRead puts the reader in.
    if (A == 666) {
      delete this;
      return;
    }
    FCount = A;
  }
  std::uint8_t Small() const { return FSmall; }
  void SetSmall(std::uint8_t A) { FSmall = A; }
  std::int64_t Big() const { return FBig; }
  void SetBig(std::int64_t A) { FBig = A; }
  float Ratio() const { return FRatio; }
  void SetRatio(float A) { FRatio = A; }
  double Precise() const { return FPrecise; }
  void SetPrecise(double A) { FPrecise = A; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& A) { FCaption = A; }
  bool Flag() const { return FFlag; }
  void SetFlag(bool A) { FFlag = A; }
  TThingKind Kind() const { return FKind; }
  void SetKind(TThingKind A) { FKind = A; }
  TThingKinds Kinds() const { return FKinds; }
  void SetKinds(TThingKinds A) { FKinds = A; }
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor A) { FColor = A; }
  // Returned by reference so that the streaming and the tests change the thing's own position. In
  // form text its parts appear as properties of the thing, such as Offset.Y.
  TPosition3D& Offset() { return FOffset; }
  TCollection& Items() { return FItems; }
  TThing* Buddy() const { return FBuddy; }
  // Moves the free notification from the old buddy to the new one, so that Notification hears when
  // the current buddy is destroyed and can clear the pointer. Passing nullptr just unregisters.
  // Setting the same buddy again removes the registration and puts it back.
  void SetBuddy(TThing* A) {
    if (FBuddy) FBuddy->RemoveFreeNotification(this);
    FBuddy = A;
    if (FBuddy) FBuddy->FreeNotification(this);
  }
  const TNotifyEvent& OnPing() const { return FOnPing; }
  void SetOnPing(TNotifyEvent A) { FOnPing = std::move(A); }
  // Blob and Extra are plain members with no setter. They reach the text through DefineProperties
  // below, not through the published list.
  std::vector<std::uint8_t> Blob;
  std::string Extra;

  // What Loaded saw: set by the state of the whole tree, not of the text read so far.
  int LoadedCalls = 0;
  // Taken inside Loaded. True means the Buddy reference had already been resolved when Loaded ran,
  // even where the buddy comes later in the text.
  bool BuddyKnownAtLoaded = false;
  bool LoadingDuringRead = false;
  // Runs at the end of Loaded with the thing itself as argument, so that a test can act in the
  // middle of the reader's round of Loaded calls, for example by freeing another component.
  std::function<void(TThing*)> OnLoaded;

  // The base class defines its own properties first, then Extra is added as a text value and Blob
  // as raw bytes. Both pass a flag that is false when they are empty, so a thing left at its
  // defaults writes neither.
  void DefineProperties(TFiler& AFiler) override {
    TFmxObject::DefineProperties(AFiler);
    AFiler.DefineProperty(
        "Extra", [this](TReader& R) { Extra = R.ReadString(); }, [this](TWriter& W) { W.WriteString(Extra); },
        !Extra.empty());
    AFiler.DefineBinaryProperty(
        "Blob",
        [this](TStream& S) {
          // The stream's size gives the length of the blob, so the vector is sized from it before
          // the bytes are copied in. An empty blob skips the read, because data() of an empty
          // vector may be null.
          Blob.resize(std::size_t(S.Size()));
          if (!Blob.empty()) S.ReadBuffer(Blob.data(), std::int64_t(Blob.size()));
        },
        [this](TStream& S) {
          if (!Blob.empty()) S.WriteBuffer(Blob.data(), std::int64_t(Blob.size()));
        },
        !Blob.empty());
  }

protected:
  // The count and the buddy state are recorded before the hook runs, because the hook is a test's
  // own code and may change the tree. LoadedCalls has to end at 1 after one read.
  void Loaded() override {
    TFmxObject::Loaded();
    ++LoadedCalls;
    BuddyKnownAtLoaded = FBuddy != nullptr;
    if (OnLoaded) OnLoaded(this);
  }
  // The other half of SetBuddy: when the buddy is removed the pointer goes to nullptr, so a later
  // SetBuddy does not call RemoveFreeNotification on a dead object.
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TFmxObject::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FBuddy) FBuddy = nullptr;
  }

private:
  // These initial values have to equal the defaults given in RegisterThings. The writer leaves out
  // a property that holds its default, so a new thing must start with that value or the property
  // would read back different.
  int FCount = 0;
  std::uint8_t FSmall = 0;
  std::int64_t FBig = 0;
  float FRatio = 0;
  double FPrecise = 0;
  std::string FCaption;
  bool FFlag = false;
  TThingKind FKind = TThingKind::tkSmall;
  TThingKinds FKinds;
  TAlphaColor FColor = 0;
  TPosition3D FOffset;
  TOwnedCollection FItems;
  TThing* FBuddy = nullptr;
  TNotifyEvent FOnPing;
};

// A form with fields for its components and handlers found by name.
class TThingForm : public TForm {
public:
  explicit TThingForm(TComponent* AOwner) : TForm(AOwner) {}
  // Both fields are filled by the reader when it makes a component of the same name, and are
  // borrowed: the form owns the component as its owner, not through the field. A field goes back
  // to nullptr when its component is freed, as the test with the count of 666 checks.
  TThing* Thing1 = nullptr;
  TCheckBox* CheckBox1 = nullptr;
  std::vector<std::string> Calls;
  void FormCreate(TObject*) { Calls.push_back("FormCreate"); }
  // The sender's name goes into the entry so a test can tell which component raised the event. The
  // cast result is used unchecked, so the sender has to be a TComponent.
  void ThingPing(TObject* Sender) { Calls.push_back("ThingPing:" + dynamic_cast<TComponent*>(Sender)->Name()); }
  void CheckBox1Change(TObject* Sender) {
    Calls.push_back("CheckBox1Change:" + dynamic_cast<TComponent*>(Sender)->Name());
  }
};

// An item that holds 16 KiB of its own: a text of items that say nothing builds far more than
// the text.
// What a program's class takes in its constructor it charges to the read, and says so.
class TBulkyItem : public TCollectionItem {
public:
  // Both the charge and the allocation use this constant. With 1,000 items the payloads come to
  // 16,384,000 bytes, and with 40,000 to 655,360,000.
  static constexpr std::size_t PayloadSize = 16384;
  // The comma expression charges the read before the base class is built and before the payload is
  // allocated, then hands ACollection on. If the charge goes past the limit it throws at that
  // point, so the 16 KiB for the refused item is not taken.
  explicit TBulkyItem(TCollection* ACollection) : TCollectionItem((ChargeFormRead(PayloadSize), ACollection)), Payload(PayloadSize, 'x') {}
  // Reports the same amount that the constructor charges. If one changes the other has to change
  // with it.
  std::uint64_t FormReadCharge() const override { return PayloadSize; }
  std::vector<char> Payload;
};

// A buffer whose size a property sets: a few bytes of text that multiply memory.
class TBuffered : public TFmxObject {
public:
  explicit TBuffered(TComponent* AOwner) : TFmxObject(AOwner) {}
  int BufferSize() const { return int(Buffer.size()); }
  void SetBufferSize(int A) {
    // Charges the growth alone, and does so before the memory is taken. Going from 100 to 150
    // charges 50, while shrinking or keeping the size charges nothing. The test also calls this
    // outside a read, where the charge has no effect.
    if (A > BufferSize()) ChargeFormRead(std::uint64_t(A - BufferSize()));
    Buffer.assign(std::size_t(A), 1);
  }
  std::vector<char> Buffer;
};

// Holds nothing but a collection of TBulkyItem, so that what a read of it costs is almost entirely
// its items.
class TBulkyThing : public TFmxObject {
public:
  explicit TBulkyThing(TComponent* AOwner)
      : TFmxObject(AOwner), FItems(this, TCollection::ItemClassOf<TBulkyItem>()) {}
  TCollection& Items() { return FItems; }

private:
  TOwnedCollection FItems;
};

// Makes the test classes known in two registries. TReflection holds what can be streamed of a
// class: properties with their defaults, fields and methods. TClassRegistry lets a class be
// created from its name in the text; the texts use the last part of the registered name, such as
// TThing. The items are not entered there, because their collection creates them.
void RegisterThings() {
  // SetUp calls this before each test of the suite, so the flag keeps a class from being
  // registered twice in one process.
  static bool Done = false;
  if (Done) return;
  Done = true;
  // No defaults are given for the item's two properties, unlike those of TThing below.
  TReflection::RegisterClass<TThingItem>()
      .Published("Caption", &TThingItem::SetCaption, &TThingItem::Caption)
      .Published("Link", &TThingItem::SetLink, &TThingItem::Link);
  // The order here is setter, then getter. Each Default repeats the initial value of the field in
  // TThing. Color also accepts names such as claWhite, through WithIdents. Offset and Items are
  // published as objects without a setter: the reader fills the existing object in place and does
  // not replace it.
  TReflection::RegisterClass<TThing>()
      .Published("Count", &TThing::SetCount, &TThing::Count).Default(0)
      .Published("Small", &TThing::SetSmall, &TThing::Small).Default(0)
      .Published("Big", &TThing::SetBig, &TThing::Big).Default(0)
      .Published("Ratio", &TThing::SetRatio, &TThing::Ratio).Default(0.0)
      .Published("Precise", &TThing::SetPrecise, &TThing::Precise).Default(0.0)
      .Published("Caption", &TThing::SetCaption, &TThing::Caption).Default(std::string())
      .Published("Flag", &TThing::SetFlag, &TThing::Flag).Default(false)
      .Published("Kind", &TThing::SetKind, &TThing::Kind).Default(TThingKind::tkSmall)
      .Published("Kinds", &TThing::SetKinds, &TThing::Kinds).Default(TThingKinds())
      .Published("Color", &TThing::SetColor, &TThing::Color).Default(TAlphaColor(0)).WithIdents(AlphaColorIdents())
      .PublishedObject<TThing>("Offset", [](TThing& T) -> TPersistent& { return T.Offset(); })
      .PublishedObject<TThing>("Items", [](TThing& T) { return &T.Items(); })
      .Published("Buddy", &TThing::SetBuddy, &TThing::Buddy)
      .Published("OnPing", &TThing::SetOnPing, &TThing::OnPing);
  // TForm is named as the ancestor so that the form's own properties, such as Caption and
  // OnCreate, are found for this class too. The Field names have to match the component names in
  // the text, and the Method names are what an event property such as OnPing = ThingPing is looked
  // up by.
  TReflection::RegisterClass<TThingForm, TForm>()
      .Field("Thing1", &TThingForm::Thing1)
      .Field("CheckBox1", &TThingForm::CheckBox1)
      .Method("FormCreate", &TThingForm::FormCreate)
      .Method("ThingPing", &TThingForm::ThingPing)
      .Method("CheckBox1Change", &TThingForm::CheckBox1Change);
  // Registered with no properties, because the text of these items is just "item end". What they
  // cost comes from their constructor.
  TReflection::RegisterClass<TBulkyItem>();
  TReflection::RegisterClass<TBulkyThing>().PublishedObject<TBulkyThing>(
      "Items", [](TBulkyThing& T) { return &T.Items(); });
  TClassRegistry::RegisterClass<TBulkyThing>("Vexaris.StreamingTest.TBulkyThing");
  TReflection::RegisterClass<TBuffered>().Published("BufferSize", &TBuffered::SetBufferSize, &TBuffered::BufferSize).Default(0);
  TClassRegistry::RegisterClass<TBuffered>("Vexaris.StreamingTest.TBuffered");
  TClassRegistry::RegisterClass<TThing>("Vexaris.StreamingTest.TThing");
  TClassRegistry::RegisterClass<TThingForm>("Vexaris.StreamingTest.TThingForm");
}

class ComponentStreaming : public ::testing::Test {
protected:
  void SetUp() override {
    // Registration comes first because reading looks up classes and properties by name. The tests
    // run in no promised order, so each one makes sure of it here.
    RegisterThings();
    RegisterPlatformClasses();
  }
  // Gives nullptr both when the name is not found and when the component is of another class, so
  // callers check the result before using it. It searches what ARoot owns, so a thing nested under
  // another one is found as well.
  static TThing* ThingOf(TComponent* ARoot, const std::string& AName) {
    return dynamic_cast<TThing*>(ARoot->FindComponent(AName));
  }
};

// A root with two things; the first refers to the second (which comes later in the text).
void BuildSample(TThingForm& AForm) {
  // AForm has to be newly made, since the names set here must be free in it. The values below
  // differ from the defaults on purpose: a property at its default is not written, and its round
  // trip would prove nothing.
  AForm.SetName("ThingForm1");
  AForm.SetCaption("Things");
  // The handler is given as an object and a method name, not as a lambda, so that the writer has a
  // name to put in the text. OnPing below is bound the same way.
  AForm.SetOnCreate(TMethodBinding{&AForm, "FormCreate"});
  auto* A = new TThing(&AForm);
  A->SetName("Thing1");
  A->SetParent(&AForm);
  A->SetCount(7);
  // These values sit where a narrower type would lose them: 255 is the largest a byte holds, -(1
  // << 40) does not fit 32 bits, 0.1f has no exact binary form, and 1e-300 would become zero as a
  // single.
  A->SetSmall(255);
  A->SetBig(-(std::int64_t(1) << 40));
  A->SetRatio(0.1f);
  A->SetPrecise(1e-300);
  // The quote and the line break have to be escaped in form text, so this caption tests both sides
  // of the escaping.
  A->SetCaption("It's\r\nthere");
  A->SetFlag(true);
  A->SetKind(TThingKind::tkHuge);
  // Takes the first and the last kind and leaves out the one between, so the set cannot be
  // mistaken for a range or a single value.
  A->SetKinds({TThingKind::tkSmall, TThingKind::tkHuge});
  A->SetColor(0xFFFFFFFF);
  A->Offset().SetPoint(TPoint3D::Create(1.5f, 0, -2));
  auto* I0 = static_cast<TThingItem*>(A->Items().Add());
  I0->SetCaption("first");
  I0->Numbers = {1, -2, 3};
  static_cast<TThingItem*>(A->Items().Add())->SetCaption("second");
  // Starts with a zero byte, so a blob handled as zero-terminated text would come back empty.
  A->Blob = {0x00, 0xFF, 0x10};
  A->Extra = "more";
  A->SetOnPing(TMethodBinding{&AForm, "ThingPing"});
  // The second thing is owned by the form but has the first as its parent. Owner and parent are
  // separate relations: the text nests by parent, while the lookup by name goes through the owner.
  auto* B = new TThing(&AForm);
  B->SetName("Thing2");
  B->SetParent(A);  // nested
  B->SetCount(3);
  // Both references point forward in the text: Thing2 is written inside Thing1, after Buddy and
  // the items that name it. Reading them back therefore needs the reader to put references off
  // until the components exist.
  A->SetBuddy(B);
  I0->SetLink(B);
}

// Writes the sample, reads it into an empty form and compares value by value, then writes the copy
// again. The comparison of texts at the end also covers properties that have no check of their own
// here.
TEST_F(ComponentStreaming, EveryPropertyKindSurvivesARoundTrip) {
  TThingForm Source(nullptr);
  BuildSample(Source);
  const std::string Text = WriteComponentText(&Source);

  TThingForm Copy(nullptr);
  LoadComponentFromText(&Copy, Text);
  EXPECT_EQ(Copy.Name(), "ThingForm1");
  EXPECT_EQ(Copy.Caption(), "Things");
  TThing* A = ThingOf(&Copy, "Thing1");
  TThing* B = ThingOf(&Copy, "Thing2");
  ASSERT_TRUE(A && B);
  EXPECT_EQ(A->Parent(), &Copy);
  EXPECT_EQ(B->Parent(), A);
  EXPECT_EQ(A->Count(), 7);
  EXPECT_EQ(A->Small(), 255);
  EXPECT_EQ(A->Big(), -(std::int64_t(1) << 40));
  EXPECT_EQ(A->Ratio(), 0.1f);
  EXPECT_EQ(A->Precise(), 1e-300);
  EXPECT_EQ(A->Caption(), "It's\r\nthere");
  EXPECT_TRUE(A->Flag());
  EXPECT_EQ(A->Kind(), TThingKind::tkHuge);
  EXPECT_EQ(A->Kinds(), (TThingKinds{TThingKind::tkSmall, TThingKind::tkHuge}));
  EXPECT_EQ(A->Color(), 0xFFFFFFFFu);
  EXPECT_EQ(A->Offset().Point(), TPoint3D::Create(1.5f, 0, -2));
  ASSERT_EQ(A->Items().Count(), 2);
  auto* I0 = A->Items().ItemAs<TThingItem>(0);
  EXPECT_EQ(I0->Caption(), "first");
  EXPECT_EQ(I0->Numbers, (std::vector<std::int64_t>{1, -2, 3}));
  EXPECT_EQ(I0->Link(), B);
  EXPECT_EQ(A->Items().ItemAs<TThingItem>(1)->Caption(), "second");
  EXPECT_EQ(A->Blob, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(A->Extra, "more");
  EXPECT_EQ(A->Buddy(), B);
  EXPECT_EQ(Copy.Thing1, A);  // the form's field

  // Handlers are bound to the new form's methods.
  ASSERT_TRUE(A->OnPing());
  // Calling the handler shows where it is bound. The entries must turn up in Copy.Calls while
  // Source.Calls stays empty, which a handler still bound to the source form would fail.
  A->OnPing()(A);
  ASSERT_TRUE(Copy.OnCreate());
  Copy.OnCreate()(&Copy);
  EXPECT_EQ(Copy.Calls, (std::vector<std::string>{"ThingPing:Thing1", "FormCreate"}));
  EXPECT_TRUE(Source.Calls.empty());

  // Written again, the copy gives the same text.
  EXPECT_EQ(WriteComponentText(&Copy), Text);
}

// Offset is changed in one coordinate, so the text must hold the single entry Offset.Y: neither X
// and Z, nor the many properties still at their defaults. The name and the parent do not count as
// properties, since the object's header line and its nesting carry them.
TEST_F(ComponentStreaming, WritesOnlyWhatDiffersFromTheDefaults) {
  TThingForm Form(nullptr);
  Form.SetName("F");
  auto* T = new TThing(&Form);
  T->SetName("T");
  T->SetParent(&Form);
  T->Offset().SetY(2);
  const auto Object = ReadFormText(WriteComponentText(&Form));
  ASSERT_EQ(Object->Children.size(), 1u);
  std::vector<std::string> Names;
  for (const auto& P : Object->Children[0]->Properties) Names.push_back(P.Name);
  EXPECT_EQ(Names, std::vector<std::string>{"Offset.Y"});
}

// Thing1 names a buddy that the text has not reached yet, which fixes the order of work: build the
// tree, resolve references, then call Loaded once on each component.
TEST_F(ComponentStreaming, LoadedRunsOnceAfterTheWholeTreeAndItsReferences) {
  const std::string Text = R"(object F: TThingForm
  object Thing1: TThing
    Buddy = Thing2
  end
  object Thing2: TThing
    Count = 1
  end
end
)";
  TThingForm Form(nullptr);
  std::vector<bool> StateDuringSetter;
  LoadComponentFromText(&Form, Text);
  TThing* A = ThingOf(&Form, "Thing1");
  TThing* B = ThingOf(&Form, "Thing2");
  ASSERT_TRUE(A && B);
  EXPECT_EQ(A->LoadedCalls, 1);
  EXPECT_EQ(B->LoadedCalls, 1);
  EXPECT_TRUE(A->BuddyKnownAtLoaded);  // resolved before any Loaded
  EXPECT_EQ(A->Buddy(), B);
  // The form was made by the test and the things by the reader. The loading and reading states
  // have to be gone from both kinds once the read returns.
  for (TComponent* C : {static_cast<TComponent*>(&Form), static_cast<TComponent*>(A), static_cast<TComponent*>(B)}) {
    EXPECT_FALSE(C->ComponentState().Contains(csLoading));
    EXPECT_FALSE(C->ComponentState().Contains(csReading));
  }
}

struct TBadText {
  const char* Body;     // the properties of Thing1
  const char* Message;  // the whole message
};

// Puts one bad property at a time into Thing1 and compares the whole message. Numbers out of range
// must be refused, not cut down: 4294967296 is 2 to the power 32, and its low 32 bits alone would
// give a count of 0, just as 256 would give 0 in a byte. An error inside an item names the
// collection, Thing1.Items, and not the item.
TEST_F(ComponentStreaming, PropertyErrorsNameTheObjectAndProperty) {
  const TBadText Cases[] = {
      {"Nothing = 1", "Error reading Thing1.Nothing: Property Nothing does not exist"},
      {"Count = 'seven'", "Error reading Thing1.Count: Invalid property value"},
      {"Count = 1.5", "Error reading Thing1.Count: Invalid property value"},
      {"Count = 4294967296", "Error reading Thing1.Count: Invalid property value"},
      {"Small = 256", "Error reading Thing1.Small: Invalid property value"},
      {"Small = -1", "Error reading Thing1.Small: Invalid property value"},
      {"Ratio = 1e300", "Error reading Thing1.Ratio: Invalid property value"},
      {"Ratio = 'x'", "Error reading Thing1.Ratio: Invalid property value"},
      {"Caption = 12", "Error reading Thing1.Caption: Invalid property value"},
      {"Flag = Maybe", "Error reading Thing1.Flag: Invalid property value"},
      {"Kind = tkTiny", "Error reading Thing1.Kind: Invalid property value"},
      {"Kinds = [tkSmall, tkTiny]", "Error reading Thing1.Kinds: Invalid property value"},
      {"Color = claNoSuchColour", "Error reading Thing1.Color: Invalid property value"},
      {"Offset.W = 1", "Error reading Thing1.Offset.W: Property Offset.W does not exist"},
      {"Offset.X = 'a'", "Error reading Thing1.Offset.X: Invalid property value"},
      {"Items = 3", "Error reading Thing1.Items: Invalid property value"},
      {"Items = < item Nothing = 1 end >", "Error reading Thing1.Items: Property Nothing does not exist"},
      {"Buddy = 5", "Error reading Thing1.Buddy: Invalid property value"},
      {"OnPing = NoSuchMethod", "Error reading Thing1.OnPing: Method NoSuchMethod not found"},
      {"Blob = 'text'", "Error reading Thing1.Blob: Invalid property value"},
      {"Extra = 1", "Error reading Thing1.Extra: Invalid property value"},
      // The setter's own error keeps its class and message.
      {"Count = -1", "Error reading Thing1.Count: negative count"},
  };
  for (const TBadText& C : Cases) {
    SCOPED_TRACE(C.Body);
    const std::string Text = std::string("object F: TThingForm\n  object Thing1: TThing\n    ") + C.Body +
                             "\n  end\nend\n";
    // A new form for each case, so that one failed read cannot affect the next and the component
    // count afterwards speaks for this read alone.
    TThingForm Form(nullptr);
    try {
      LoadComponentFromText(&Form, Text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    // What the failed read made is gone again.
    EXPECT_EQ(Form.ComponentCount(), 0);
    EXPECT_EQ(Form.ChildrenCount(), 0);
    EXPECT_FALSE(Form.ComponentState().Contains(csLoading));
  }
}

// A reference to nothing the read finds reads nil and the rest of the text reads; one log line
// for the read names each object and property with the name it looked for, the first five of
// them.
TEST_F(ComponentStreaming, UnresolvedReferencesReadNilAndAreLoggedNamingTheObjectAndProperty) {
  struct TCase {
    const char* Body;   // inside Thing1, beside Thing2
    const char* Line;   // the log's line after its start; nullptr: none
  };
  // The body with eight items has seven links that lead nowhere, and one, Thing2, that resolves.
  // The first five unresolved ones, A to E, are named, and H and G make up "and 2 more". A link in
  // an item is logged under the name of the thing that holds the collection.
  const TCase Cases[] = {
      {"Buddy = Thing2", nullptr},
      {"Buddy = NoSuchThing", "TThing 'Thing1'.Buddy = NoSuchThing"},
      {"Buddy = Thing2.Nothing\n    Items = < item Link = NoSuchThing end >",
       "TThing 'Thing1'.Buddy = Thing2.Nothing, TThing 'Thing1'.Link = NoSuchThing"},
      {"Items = < item Link = A end item Link = B end item Link = C end item Link = D end item Link = E end "
       "item Link = H end item Link = Thing2 end item Link = G end >",
       "TThing 'Thing1'.Link = A, TThing 'Thing1'.Link = B, TThing 'Thing1'.Link = C, TThing 'Thing1'.Link = D, "
       "TThing 'Thing1'.Link = E and 2 more"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Body);
    const std::string Text = std::string("object F: TThingForm\n  object Thing1: TThing\n    ") + C.Body +
                             "\n  end\n  object Thing2: TThing\n    Count = 2\n  end\nend\n";
    TThingForm Form(nullptr);
    // Has to exist before the load, because it collects what is logged while it lives.
    TLogCapture Log;
    LoadComponentFromText(&Form, Text);
    TThing* T2 = ThingOf(&Form, "Thing2");
    ASSERT_NE(T2, nullptr);
    EXPECT_EQ(T2->Count(), 2);
    const std::string Start = "unresolved references in form text of TThingForm 'F', left nil: ";
    std::vector<std::string> Lines;
    for (const std::string& L : Log.Lines())
      if (L.rfind("unresolved", 0) == 0) Lines.push_back(L);
    if (!C.Line) {
      // Lines.front() is evaluated when the expectation fails, and then there is a line to show.
      // In the passing case the list is empty and the call is not made.
      EXPECT_TRUE(Lines.empty()) << Lines.front();
      EXPECT_EQ(ThingOf(&Form, "Thing1")->Buddy(), T2);
      continue;
    }
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], Start + C.Line);
    EXPECT_EQ(ThingOf(&Form, "Thing1")->Buddy(), nullptr);
  }
}

// A single is read as a single or refused with the property named, whether the property is a
// plain one (Height), a coordinate (Position.X) or defined (ReadSingle): no infinity the writer
// could not write comes in, and the largest single's own text reads as the largest single.
TEST_F(ComponentStreaming, SinglesBeyondTheirRangeAreRefusedAndTheLargestReads) {
  constexpr float Refused = 0.5f;  // marks a refused case
  struct TCase {
    const char* Property;
    const char* Value;
    float Read;
  };
  // The cases near the top of the range turn on rounding. The largest single is about
  // 3.40282347e38, and values below roughly 3.40282357e38 round to it: 3.4028235e38 and
  // 3.40282356e38 therefore read, while 3.4028236e38 would round to infinity and is refused. At
  // the other end 1e-45 rounds to the smallest denormal, about 1.4e-45, and -1e-50 to negative
  // zero.
  const TCase Cases[] = {
      {"Height", "3.3e40", Refused},
      {"Height", "-1e39", Refused},
      {"Height", "1e308", Refused},
      {"Height", "3.4028236e38", Refused},
      {"Position.X", "3.3e40", Refused},
      {"Position.X", "-1e39", Refused},
      {"Position.X", "1e308", Refused},
      {"Scale.Y", "-3.4028236e38", Refused},
      {"Height", "3.4028235e38", FLT_MAX},
      {"Height", "-3.4028235e38", -FLT_MAX},
      {"Position.X", "3.4028235e38", FLT_MAX},
      {"Scale.Y", "-3.40282356e38", -FLT_MAX},
      {"Depth", "1e-45", std::numeric_limits<float>::denorm_min()},
      {"Depth", "-1e-50", -0.0f},
  };
  // Maps the property path of a case to its getter. A path that is not listed falls through to
  // Scale.Y, so a case with a new property needs a line here.
  const auto ValueOf = [](TDummy& D, const std::string& AProperty) {
    if (AProperty == "Height") return D.Height();
    if (AProperty == "Depth") return D.Depth();
    if (AProperty == "Position.X") return D.Position().X();
    return D.Scale().Y();
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Property) + " = " + C.Value);
    const std::string Text =
        std::string("object Root: TDummy\n  object D: TDummy\n    ") + C.Property + " = " + C.Value + "\n  end\nend\n";
    // Compares with the marker value, which works because no case expects to read 0.5.
    if (C.Read == Refused) {
      try {
        // Deleting the result keeps a read that wrongly succeeds from leaking its tree before the
        // failure is reported.
        delete CreateComponentFromText(Text, nullptr);
        ADD_FAILURE() << "read";
      } catch (const EReadError& E) {
        EXPECT_EQ(E.Message(), std::string("Error reading D.") + C.Property + ": Invalid property value");
      }
      continue;
    }
    std::unique_ptr<TComponent> Read(CreateComponentFromText(Text, nullptr));
    auto* D = dynamic_cast<TDummy*>(Read->FindComponent("D"));
    ASSERT_NE(D, nullptr);
    const float V = ValueOf(*D, C.Property);
    EXPECT_EQ(V, C.Read);
    // Needed beside the comparison of values, because 0.0f == -0.0f holds and the last case is
    // about the sign of zero.
    EXPECT_EQ(std::signbit(V), std::signbit(C.Read));
    // Written, read and written again alike.
    const std::string Written = WriteComponentText(Read.get());
    std::unique_ptr<TComponent> Again(CreateComponentFromText(Written, nullptr));
    EXPECT_EQ(WriteComponentText(Again.get()), Written);
  }
}

// A wrong value, an unknown class and a property without a value have to arrive as three different
// exception classes. The form can be used for all three reads because a failed one leaves nothing
// in it.
TEST_F(ComponentStreaming, ASetterErrorKeepsItsClass) {
  TThingForm Form(nullptr);
  EXPECT_THROW(LoadComponentFromText(&Form, "object F: TThingForm\n object T: TThing\n Count = -1\n end\nend"),
               EConvertError);
  EXPECT_THROW(LoadComponentFromText(&Form, "object F: TThingForm\n object T: TNoSuchClass\n end\nend"),
               EClassNotFound);
  EXPECT_THROW(LoadComponentFromText(&Form, "object F: TThingForm\n object T: TThing\n Count = \nend"),
               EParserError);
}

TEST_F(ComponentStreaming, ErrorsCanBeSkippedThroughOnError) {
  const auto Object = ReadFormText(R"(object F: TThingForm
  object Thing1: TThing
    Nothing = 1
    Count = 5
    Kind = tkTiny
  end
end)");
  TThingForm Form(nullptr);
  TReader Reader;
  std::vector<std::string> Errors;
  // Returning true tells the reader to drop the property and go on. The handler gets the bare
  // message, without the "Error reading Thing1.Nothing" prefix that the thrown error has. Count
  // stands between the two bad properties, so its value of 5 shows that reading went on after the
  // first.
  Reader.OnError = [&](const std::string& M) {
    Errors.push_back(M);
    return true;
  };
  Reader.ReadRootComponent(*Object, &Form);
  ASSERT_NE(ThingOf(&Form, "Thing1"), nullptr);
  EXPECT_EQ(ThingOf(&Form, "Thing1")->Count(), 5);
  EXPECT_EQ(Errors, (std::vector<std::string>{"Property Nothing does not exist", "Invalid property value"}));
}

// The new root belongs to the owner that was passed in, while the objects inside the text belong
// to the new root. That is why the owner counts one component, though two were made.
TEST_F(ComponentStreaming, CreatesARootOfTheTextsClassOrLeavesNothing) {
  TComponent Owner(nullptr);
  TComponent* C = CreateComponentFromText("object Made: TThing\n  Count = 2\n  object Inner: TThing\n  end\nend", &Owner);
  auto* T = dynamic_cast<TThing*>(C);
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->Owner(), &Owner);
  EXPECT_EQ(T->Name(), "Made");
  EXPECT_EQ(T->Count(), 2);
  ASSERT_EQ(T->ChildrenCount(), 1);
  EXPECT_EQ(T->Children(0)->Owner(), T);  // the root owns what the text holds

  // The name x is not an integer, so the read fails after Made2 has been created. The count below
  // must still be 1, for the first object alone.
  EXPECT_THROW(CreateComponentFromText("object Made2: TThing\n  Count = x\nend", &Owner), EReadError);
  EXPECT_EQ(Owner.ComponentCount(), 1);
}

// The bytes of a gzip file ("" when it cannot be read).
std::string GunzipFile(const std::string& APath) {
  // Reads in blocks until gzread returns 0 at the end of the file or -1 on an error. An error part
  // of the way through therefore gives the bytes read so far, and the caller checks the size of
  // the result.
  gzFile File = ::gzopen(APath.c_str(), "rb");
  if (!File) return std::string();
  std::string Bytes;
  char Buffer[65536];
  for (int N; (N = ::gzread(File, Buffer, sizeof Buffer)) > 0;) Bytes.append(Buffer, std::size_t(N));
  ::gzclose(File);
  return Bytes;
}

// The process's read limits, set for the object's lifetime.
class TProcessReadLimits {
public:
  // The member initializer runs before the body, so the old limits are saved before the new ones
  // replace them. Copying is disabled because two objects would both restore the limits, the later
  // one perhaps undoing a change made in between.
  explicit TProcessReadLimits(const TFormReadLimits& ALimits) : FSaved(FormReadLimits()) { SetFormReadLimits(ALimits); }
  ~TProcessReadLimits() { SetFormReadLimits(FSaved); }
  TProcessReadLimits(const TProcessReadLimits&) = delete;
  TProcessReadLimits& operator=(const TProcessReadLimits&) = delete;

private:
  TFormReadLimits FSaved;
};

// A floor the program sets for the bulk reads below: the same bounds at an eighth of the default's
// memory, so the test process stays small under every sanitizer.
const TFormReadLimits SmallFloor{32, std::uint64_t(48) << 20};

// What a read makes is bounded by what it charges, whatever allocator the program has: the
// hostile form of 40,000 items that take 16 KiB each in their constructor (625 MiB), from 360 KB
// of text, stops within its bound (about 59 MB) with an error that names what it counted and the
// limit, and nothing of it stays; 1,000 of them read whole.
TEST_F(ComponentStreaming, WhatAReadBuildsIsBoundedByWhatItCharges) {
  // Set before the bound is computed, because FormReadLimits() returns the process's current
  // limits and the expected message is built from them.
  const TProcessReadLimits Limits(SmallFloor);
  const auto Text = [](int ACount) {
    std::string Result = "object Bulky: TBulkyThing\n  Items = <";
    for (int I = 0; I < ACount; ++I) Result += " item end";
    return Result + " >\nend\n";
  };
  const std::string Large = Text(40000);
  const std::string Refused = "Error reading Bulky.Items: Form text too large: its objects and what they hold take ";
  // Large is 360,044 bytes, so the bound is 32 * 360,044 + 50,331,648 = 61,853,056 bytes. The
  // payloads alone pass that before the 3,776th item. The 32 and the 50331648 in this string
  // repeat SmallFloor and have to change with it.
  const std::string Limit = ", more than the limit of " + std::to_string(FormReadLimits().Bound(Large.size())) +
                            " (32 per byte of " + std::to_string(Large.size()) + " bytes of text and 50331648)";
  TComponent Owner(nullptr);
  const Testing::THeapUse Use = Testing::HeapUseOf([&] {
    try {
      CreateComponentFromText(Large, &Owner);
      ADD_FAILURE() << "the read built it all";
    } catch (const EReadError& E) {
      const std::string Message = E.what();
      EXPECT_EQ(Message.substr(0, Refused.size()), Refused);
      // The min keeps the start position from wrapping below zero when the message is shorter than
      // the expected ending. It then compares the whole message and fails normally, where substr
      // would otherwise throw.
      EXPECT_EQ(Message.substr(Message.size() - std::min(Message.size(), Limit.size())), Limit);
    }
  });
  EXPECT_EQ(Owner.ComponentCount(), 0);
  // The same refusal when the root exists already and the read merely fills it.
  TBulkyThing Into(nullptr);
  EXPECT_THROW(LoadComponentFromText(&Into, Large), EReadError);
#ifdef VEXARIS_TEST_HEAP_HOOKS
  // The 32 MiB on top leave room for memory the bound does not count, as the message speaks of
  // objects and what they hold. Once the read has failed, less than 64 KiB may remain.
  EXPECT_LE(Use.Peak, std::int64_t(FormReadLimits().Bound(Large.size()) + (std::uint64_t(32) << 20)));
  EXPECT_LE(Use.Held, 64 * 1024);
#else
  (void)Use;
#endif

  // The payloads of 1,000 items take 16,384,000 bytes, well inside the 48 MiB floor, so this read
  // has to succeed under the same limits.
  std::unique_ptr<TComponent> Read(CreateComponentFromText(Text(1000), nullptr));
  EXPECT_EQ(dynamic_cast<TBulkyThing&>(*Read).Items().Count(), 1000);
}

// A read charges each object it makes its class's size and FormObjectOverhead, and what
// constructors and setters charge; the limits are the program's, for one read or for the
// process. The writer refuses exactly what a read under the same limits refuses.
TEST_F(ComponentStreaming, OneReadMakesWhatItsLimitsAllow) {
  // These three sums repeat how the reader charges an object. They use sizeof, so they follow the
  // classes when a field is added.
  const std::uint64_t Root = sizeof(TThing) + FormObjectOverhead;
  const std::uint64_t Item = sizeof(TThingItem) + FormObjectOverhead;
  const std::uint64_t Child = sizeof(TThing) + FormObjectOverhead;
  struct TCase {
    std::uint64_t Items, Children, Floor;
    bool Reads;
  };
  // The cases come in pairs: a limit equal to the exact cost, which reads, and one byte less,
  // which does not. This pins the comparison as well as the sums: a cost equal to the limit is
  // allowed.
  const TCase Cases[] = {
      {1000, 0, Root + 1000 * Item, true},
      {1000, 0, Root + 1000 * Item - 1, false},
      {998, 2, Root + 998 * Item + 2 * Child, true},
      {998, 2, Root + 998 * Item + 2 * Child - 1, false},
      {0, 0, Root, true},
      {0, 0, Root - 1, false},
  };
  const auto TextOf = [](const TCase& C) {
    std::string Text = "object Many: TThing\n";
    if (C.Items > 0) {
      Text += "  Items = <";
      for (std::uint64_t I = 0; I < C.Items; ++I) Text += " item end";
      Text += " >\n";
    }
    for (std::uint64_t I = 0; I < C.Children; ++I) Text += "  object TThing end\n";
    return Text + "end\n";
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Items) + " items, " + std::to_string(C.Children) + " children, limit " +
                 std::to_string(C.Floor));
    TFormReadLimits Limits;
    // With nothing granted per byte of text, the bound is the floor alone, and the length of the
    // generated text does not shift the result.
    Limits.PerTextByte = 0;
    Limits.Floor = C.Floor;
    const std::string Text = TextOf(C);
    // Runs one read and checks it against the case: either the full counts come back or the error
    // names the exact limit. It handles the refusal itself, so the code after a refused read still
    // runs, including the restoring of the process's limits.
    const auto Read = [&](const std::function<TComponent*()>& ARead) {
      try {
        std::unique_ptr<TComponent> Back(ARead());
        EXPECT_TRUE(C.Reads);
        auto& Many = dynamic_cast<TThing&>(*Back);
        EXPECT_EQ(std::uint64_t(Many.Items().Count()), C.Items);
        EXPECT_EQ(std::uint64_t(Many.ChildrenCount()), C.Children);
      } catch (const EReadError& E) {
        EXPECT_FALSE(C.Reads) << E.what();
        EXPECT_NE(std::string(E.what()).find("Form text too large: its objects and what they hold take "),
                  std::string::npos) << E.what();
        EXPECT_NE(std::string(E.what()).find("more than the limit of " + std::to_string(C.Floor) + " (0 per byte of "),
                  std::string::npos) << E.what();
      }
    };
    // Limits given to the read, then the process's.
    Read([&] { return CreateComponentFromText(Text, nullptr, Limits); });
    const TFormReadLimits Saved = FormReadLimits();
    SetFormReadLimits(Limits);
    Read([&] { return CreateComponentFromText(Text, nullptr); });
    SetFormReadLimits(Saved);

    // What reads back is written; what a read refuses is not.
    TThing Many(nullptr);
    // Builds in code the same tree that the text describes, since the writer has to reach its
    // verdict from live objects.
    for (std::uint64_t I = 0; I < C.Items; ++I) Many.Items().Add();
    for (std::uint64_t I = 0; I < C.Children; ++I) (new TThing(&Many))->SetParent(&Many);
    try {
      const std::string Written = WriteComponentText(&Many, Limits);
      EXPECT_TRUE(C.Reads);
      // Closes the loop: text that the writer accepted under these limits must read under the same
      // limits.
      Read([&] { return CreateComponentFromText(Written, nullptr, Limits); });
    } catch (const EWriteError& E) {
      EXPECT_FALSE(C.Reads) << E.what();
      EXPECT_NE(std::string(E.what()).find("Form text too large: its objects and what they hold take "),
                std::string::npos) << E.what();
    }
  }
  // With the default limits, many small objects read: 50,000 items from 9 bytes of text each.
  TThing Many(nullptr);
  for (int I = 0; I < 50000; ++I) Many.Items().Add();
  std::unique_ptr<TComponent> Back(CreateComponentFromText(WriteComponentText(&Many), nullptr));
  EXPECT_EQ(dynamic_cast<TThing&>(*Back).Items().Count(), 50000);
}

// 50,000 nodes as a program builds them in code write and read back with the default limits, and
// so does the text an earlier writer, which had no cap of objects, wrote for 20,000 of them.
// A suite (a process) of its own: beside the bulk reads of the others the thread sanitizer's
// allocator, which keeps what each size of block ever took, held 1.9 GiB.
class ComponentStreamingScenes : public ComponentStreaming {};

TEST_F(ComponentStreamingScenes, ScenesOfManyNodesReadBack) {
  TDummy Scene(nullptr);
  Scene.SetName("Scene");
  constexpr int Nodes = 50000;
  for (int I = 0; I < Nodes; ++I) {
    // Each node has the scene as both owner and parent. The parent puts it into the written tree,
    // and the owner is what FindComponent searches after the read.
    auto* Node = new TDummy(&Scene);
    Node->SetName("Node" + std::to_string(I));
    Node->SetParent(&Scene);
    // Lays the nodes out in rows of 100, which gives each its own pair of coordinates. Node 12345
    // is at X 45 and Z 123, so a node that came back with another's values would show.
    Node->Position().SetX(float(I % 100));
    Node->Position().SetZ(float(I / 100));
  }
  std::unique_ptr<TComponent> Back(CreateComponentFromText(WriteComponentText(&Scene), nullptr));
  auto& Read = dynamic_cast<TDummy&>(*Back);
  ASSERT_EQ(Read.ChildrenCount(), Nodes);
  for (const int I : {0, 1, 12345, Nodes - 1}) {
    auto* Node = dynamic_cast<TDummy*>(Read.FindComponent("Node" + std::to_string(I)));
    ASSERT_NE(Node, nullptr) << I;
    EXPECT_EQ(Node->Position().X(), float(I % 100));
    EXPECT_EQ(Node->Position().Z(), float(I / 100));
  }

  const std::string Earlier = GunzipFile(std::string(VEXARIS_TEST_DATA) + "/forms/dummies-20000-earlier-writer.txt.gz");
  // GunzipFile returns an empty string when the file cannot be opened, so this stops the test with
  // a clear reason before the reader is blamed.
  ASSERT_GT(Earlier.size(), 1000000u);
  std::unique_ptr<TComponent> Old(CreateComponentFromText(Earlier, nullptr));
  ASSERT_EQ(dynamic_cast<TDummy&>(*Old).ChildrenCount(), 20000);
  auto* Last = dynamic_cast<TDummy*>(Old->FindComponent("Node19999"));
  ASSERT_NE(Last, nullptr);
  EXPECT_EQ(Last->Position().X(), 99.0f);
  EXPECT_EQ(Last->Position().Z(), 199.0f);
}

// Memory a property multiplies is charged where its setter takes it: a few buffer sizes in a
// small text stop the read once they pass the text's share and the allowance; outside a read
// the setter charges nothing.
TEST_F(ComponentStreaming, PropertiesThatMultiplyMemoryAreChargedToTheRead) {
  const TProcessReadLimits Limits(SmallFloor);
  // Three of them and their objects fit the floor; four do not.
  const int Third = int((FormReadLimits().Floor - (std::uint64_t(64) << 10)) / 3);
  // Third is (50,331,648 - 65,536) / 3 = 16,755,370 bytes. Three buffers take 50,266,110 and leave
  // about 64 KiB for the objects themselves. Four take 67,021,480, and the 32 bytes granted per
  // byte of such a short text cannot make up the difference.
  const auto Text = [&](int ACount) {
    std::string Result = "object Root: TThing\n";
    for (int I = 0; I < ACount; ++I) Result += "  object TBuffered\n    BufferSize = " + std::to_string(Third) + "\n  end\n";
    return Result + "end\n";
  };
  std::unique_ptr<TComponent> Read(CreateComponentFromText(Text(2), nullptr));
  ASSERT_EQ(Read->ComponentCount(), 2);
  EXPECT_EQ(dynamic_cast<TBuffered&>(*Read->Components(1)).BufferSize(), Third);
  TComponent Owner(nullptr);
  try {
    CreateComponentFromText(Text(4), &Owner);
    ADD_FAILURE() << "the read built it all";
  } catch (const EReadError& E) {
    // The objects in this text have no names, so the message starts with the property alone, where
    // a named one would give "D.Height".
    EXPECT_EQ(std::string(E.what()).rfind("Error reading BufferSize: Form text too large: ", 0), 0u) << E.what();
  }
  EXPECT_EQ(Owner.ComponentCount(), 0);
  // Each read pays for its own, on its own thread; no read runs here.
  const auto ReadsWhole = [&] {
    std::unique_ptr<TComponent> Again(CreateComponentFromText(Text(3), nullptr));
    EXPECT_EQ(Again->ComponentCount(), 3);
  };
  ReadsWhole();
  ReadsWhole();
  // Repeats the read on a new thread and waits for it. If the charges of the earlier reads were
  // carried over, or shared between threads, three more buffers would not fit.
  std::thread(ReadsWhole).join();
  TBuffered Free(nullptr);
  // One byte more than the floor, set while no read is running. The charge must not throw here,
  // because there is no read to charge.
  Free.SetBufferSize(int(FormReadLimits().Floor) + 1);
  EXPECT_EQ(std::uint64_t(Free.BufferSize()), FormReadLimits().Floor + 1);
}

// The bound counts what the read builds, not the process's heap: a small form of many items reads
// every time while another thread allocates and frees blocks far beyond the bound.
TEST_F(ComponentStreaming, WhatOtherThreadsAllocateNeverFailsARead) {
  std::string Text = "object Many: TThing\n  Items = <";
  for (int I = 0; I < 200; ++I) Text += " item Caption = 'c' end";
  Text += " >\nend\n";
  // The block has to be larger than the default bound for this text, which the next line asserts.
  // Otherwise a read that wrongly measured the process's heap could still pass.
  constexpr std::size_t Block = std::size_t(448) << 20;
  ASSERT_GT(Block, TFormReadLimits().Bound(Text.size()));

  std::atomic<bool> Stop{false};
  std::atomic<int> Held{0};
  std::atomic<char*> Published{nullptr};  // the block escapes, so no compiler drops it
  std::thread Allocator([&] {
    while (!Stop) {
      std::unique_ptr<char[]> Bytes(new char[Block]);
      Bytes[0] = 1;  // untouched beyond: the block need not be resident
      Published = Bytes.get();
      // Counted while the block is still held. The pause after it gives the reads time to overlap
      // with the allocation, and the second pause, after the block is freed, lets them see the
      // heap fall again.
      ++Held;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Withdrawn before the block is freed, so that Published does not keep a dangling pointer.
      Published = nullptr;
      Bytes.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int Reads = 0;
  int Failures = 0;
  std::string FirstError;
  // Two seconds, longer on a busy machine until the other thread has allocated a few times.
  const auto Start = std::chrono::steady_clock::now();
  // Goes on for two seconds or 5,000 reads, whichever ends first, but longer if the other thread
  // has allocated fewer than three times. The 30 second cap is tested first, so a stalled thread
  // cannot keep the loop running.
  const auto Going = [&] {
    const auto Now = std::chrono::steady_clock::now();
    if (Now > Start + std::chrono::seconds(30)) return false;
    return (Now < Start + std::chrono::seconds(2) && Reads < 5000) || Held < 3;
  };
  while (Going()) {
    try {
      std::unique_ptr<TComponent> Read(CreateComponentFromText(Text, nullptr));
      if (dynamic_cast<TThing&>(*Read).Items().Count() != 200) ++Failures;
    } catch (const Exception& E) {
      // The increment inside the condition counts each error while keeping the text of the first
      // failure alone. Errors are counted rather than let out, because leaving the test with the
      // thread still joinable would end the process.
      if (Failures++ == 0) FirstError = E.what();
    }
    ++Reads;
  }
  // Has to be set before the join, as the thread's loop ends on nothing else.
  Stop = true;
  Allocator.join();
  EXPECT_GE(Held.load(), 3) << "the other thread hardly allocated";
  EXPECT_EQ(Failures, 0) << "in " << Reads << " reads, first: " << FirstError;
}

TEST_F(ComponentStreaming, ReferencesIntoItemsReadTwiceDoNotOutliveThem) {
  // The first Items value is replaced by the second one; its reference must not be set on an
  // item that no longer exists.
  TThingForm Form(nullptr);
  // The link of the first list waits to be resolved while the second list replaces its item. The
  // item that remains must have its caption and no link, which shows that the waiting reference
  // was dropped and not moved to the new item.
  LoadComponentFromText(&Form, R"(object F: TThingForm
  object Thing1: TThing
    Items = < item Link = Thing2 end >
    Items = < item Caption = 'kept' end >
  end
  object Thing2: TThing
  end
end)");
  TThing* A = ThingOf(&Form, "Thing1");
  ASSERT_EQ(A->Items().Count(), 1);
  EXPECT_EQ(A->Items().ItemAs<TThingItem>(0)->Caption(), "kept");
  EXPECT_EQ(A->Items().ItemAs<TThingItem>(0)->Link(), nullptr);
}

TEST_F(ComponentStreaming, LoadedMayFreeOtherComponentsOfTheRead) {
  // Thing1 exists before the read (an inherited object); its Loaded frees Thing2, whose own
  // Loaded is due after it.
  TThingForm Form(nullptr);
  auto* Pre = new TThing(&Form);
  Pre->SetName("Thing1");
  // Found through the owner, because the hook knows nothing but the thing it is called on. When
  // Thing1's Loaded runs, Thing2 has been built and still waits for its own call.
  Pre->OnLoaded = [](TThing* T) { delete T->Owner()->FindComponent("Thing2"); };
  LoadComponentFromText(&Form, R"(object F: TThingForm
  inherited Thing1: TThing
    Count = 4
  end
  object Thing2: TThing
  end
end)");
  EXPECT_EQ(Form.FindComponent("Thing2"), nullptr);
  // One call shows that the rest of the round ran on properly after the deletion. The form's field
  // holds the object that existed before, so "inherited" filled that one and did not make a second
  // Thing1.
  EXPECT_EQ(Pre->LoadedCalls, 1);
  EXPECT_EQ(Pre->Count(), 4);
  EXPECT_EQ(Form.Thing1, Pre);
}

TEST_F(ComponentStreaming, AnObjectFreedByItsOwnSetterEndsItsPartOfTheRead) {
  TThingForm Form(nullptr);
  // The count of 666 makes the setter delete Thing1 in the middle of its own block. By then a
  // reference for Buddy is waiting, and a caption and a child are still to come. The reader has to
  // drop all three and go on with Thing2.
  LoadComponentFromText(&Form, R"(object F: TThingForm
  object Thing1: TThing
    Buddy = Thing2
    Count = 666
    Caption = 'never set'
    object Inner: TThing
    end
  end
  object Thing2: TThing
    Count = 2
  end
end)");
  EXPECT_EQ(Form.FindComponent("Thing1"), nullptr);
  EXPECT_EQ(Form.FindComponent("Inner"), nullptr);
  EXPECT_EQ(Form.Thing1, nullptr);  // the form's field forgets the freed component
  ASSERT_NE(ThingOf(&Form, "Thing2"), nullptr);
  EXPECT_EQ(ThingOf(&Form, "Thing2")->Count(), 2);
}

TEST_F(ComponentStreaming, AFormReadsTheResourceOfItsClass) {
  // The resource is stored under the class name, and InitInheritedComponent finds it from the
  // class of the object it is given. The form takes its name from the text, ThingForm7. For a
  // class with no resource the call returns false and does not fail.
  RegisterFormResource("TThingForm", "object ThingForm7: TThingForm\n  object Thing1: TThing\n  end\nend\n");
  TThingForm Form(nullptr);
  EXPECT_TRUE(InitInheritedComponent(&Form));
  EXPECT_EQ(Form.Name(), "ThingForm7");
  EXPECT_NE(Form.Thing1, nullptr);
  TThing NoResource(nullptr);
  EXPECT_FALSE(InitInheritedComponent(&NoResource));
}

TEST_F(ComponentStreaming, DefinedPropertiesWriteOneValue) {
  struct TTwice : TThing {
    using TThing::TThing;
    void DefineProperties(TFiler& AFiler) override {
      // The reading function may be null here because the test does nothing but write. A defined
      // property has room for one value, so the second WriteInteger has to end in an error. A
      // property with several values wraps them in a list, as Numbers does in TThingItem.
      AFiler.DefineProperty("Twice", nullptr, [](TWriter& W) {
        W.WriteInteger(1);
        W.WriteInteger(2);
      }, true);
    }
  };
  TThingForm Form(nullptr);
  auto* T = new TTwice(&Form);
  T->SetParent(&Form);
  EXPECT_THROW(WriteComponentText(&Form), EWriteError);
}

// ---- the platform's classes -------------------------------------------------------------------


// A control that fills its parent unless told otherwise, as a 3D view does.
class TFillPanel : public TControl {
public:
  // The alignment is set in the constructor and declared as the default in RegisterFillPanel. The
  // two have to agree: a panel that fills its parent writes no Align, while a fixed one writes
  // Align = None.
  explicit TFillPanel(TComponent* AOwner) : TControl(AOwner) { SetAlign(TAlignLayout::Client); }
};

void RegisterFillPanel() {
  static bool Done = false;
  if (Done) return;
  Done = true;
  TReflection::RegisterClass<TFillPanel, TControl>()
      .Published("Align", &TControl::SetAlign, &TControl::Align)
      .Default(TAlignLayout::Client);
  TClassRegistry::RegisterClass<TFillPanel>("Vexaris.StreamingTest.TFillPanel");
}

// Size comes before Align in the text: laying out while reading would give the fixed controls
// their parent's size.
const char* const LayoutText = R"(object F: TThingForm
  ClientHeight = 300
  ClientWidth = 400
  object Holder: TFillPanel
    Position.X = 10
    Position.Y = 20
    Size.Width = 200
    Size.Height = 100
    Align = None
    object Fixed: TFillPanel
      Position.X = 5
      Position.Y = 6
      Size.Width = 50
      Size.Height = 40
      Align = None
    end
    object Filler: TFillPanel
      Size.Width = 1
      Size.Height = 1
      Margins.Left = 4
    end
  end
  object Rest: TFillPanel
    Size.Width = 1
    Size.Height = 1
  end
  object Footer: TFillPanel
    Size.Width = 1
    Size.Height = 30
    Align = Bottom
  end
end
)";

TEST_F(ComponentStreaming, ControlsAreLaidOutOnceTheReadEnds) {
  RegisterFillPanel();
  struct TCase {
    const char* Name;
    TRectF Bounds;  // in the parent
  };
  // The form is 400 by 300. Footer takes the bottom 30, which leaves 270 for Rest. Filler gets
  // Holder's 200 by 100 less a left margin of 4. The sizes of 1 that the text gives Filler and
  // Rest must not survive, since their alignment decides.
  const TCase Cases[] = {
      {"Holder", TRectF(10, 20, 210, 120)},  // fixed on the form
      {"Fixed", TRectF(5, 6, 55, 46)},       // fixed inside a fixed parent
      {"Filler", TRectF(4, 0, 200, 100)},    // fills the parent, less its margin
      {"Rest", TRectF(0, 0, 400, 270)},      // fills what the footer leaves, though read before it
      {"Footer", TRectF(0, 270, 400, 300)},
  };
  TThingForm Form(nullptr);
  LoadComponentFromText(&Form, LayoutText);
  // The copy is read from text that was written after the layout, so it starts from laid out
  // sizes. It has to arrive at the same bounds.
  const std::string Text = WriteComponentText(&Form);
  TThingForm Copy(nullptr);
  LoadComponentFromText(&Copy, Text);
  for (TThingForm* F : {&Form, &Copy})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(F == &Form ? "read: " : "read back: ") + C.Name);
      auto* P = dynamic_cast<TControl*>(F->FindComponent(C.Name));
      ASSERT_NE(P, nullptr);
      // Position and size are combined into one rectangle, for instance 10 + 200 = 210 for the
      // right edge of Holder. A mistake in either shows up in the same comparison.
      EXPECT_EQ(TRectF(P->Position(), P->Width(), P->Height()), C.Bounds);
    }
  // Laid out as usual after the read.
  Form.SetClientWidth(500);
  // Rest follows the form to 500 because it fills it, and Holder keeps 200 because its Align is
  // None.
  EXPECT_EQ(dynamic_cast<TControl*>(Form.FindComponent("Rest"))->Width(), 500.0f);
  EXPECT_EQ(dynamic_cast<TControl*>(Form.FindComponent("Holder"))->Width(), 200.0f);
}

// A form as a program would declare it. The reader fills the component pointers by name, and the
// three handlers add to Calls so that a test can check which ran and in what order. Names have to
// agree in three places: here, in the fixture's registration and in DemoLikeText.
class TDemoLikeForm : public TForm {
public:
  explicit TDemoLikeForm(TComponent* AOwner) : TForm(AOwner) {}
  TCheckBox* CheckBox1 = nullptr;
  TCheckBox* CheckBox2 = nullptr;
  TLabel* Label2 = nullptr;
  TTimer* Timer1 = nullptr;
  TDummy* Dummy1 = nullptr;
  TCamera* Camera1 = nullptr;
  TLight* Light1 = nullptr;
  std::vector<std::string> Calls;
  void FormCreate(TObject*) { Calls.push_back("FormCreate"); }
  void Timer1Timer(TObject*) { Calls.push_back("Timer1Timer"); }
  void CheckBox1Change(TObject* Sender) { Calls.push_back("Change:" + dynamic_cast<TComponent*>(Sender)->Name()); }
};

// The platform classes of the demo's form, as a form designer writes them.
const char* const DemoLikeText = R"(object Form1: TDemoLikeForm
  Left = 0
  Top = 0
  Caption = 'Form1'
  ClientHeight = 480
  ClientWidth = 640
  FormFactor.Width = 320
  FormFactor.Height = 480
  FormFactor.Devices = [Desktop]
  OnCreate = FormCreate
  DesignerMasterStyle = 0
  object Dummy1: TDummy
    Width = 1.000000000000000000
    Height = 1.000000000000000000
    Depth = 1.000000000000000000
    object Camera1: TCamera
      AngleOfView = 45.000000000000000000
      Position.Z = -5.000000000000000000
      Width = 1.000000000000000000
      Height = 1.000000000000000000
      Depth = 1.000000000000000000
      object Light1: TLight
        Color = claWhite
        LightType = Directional
        SpotCutOff = 180.000000000000000000
        RotationAngle.X = 30
        Width = 1.000000000000000000
        Height = 1.000000000000000000
        Depth = 1.000000000000000000
      end
    end
  end
  object Label2: TLabel
    Align = Bottom
    StyledSettings = [Family, Size, Style]
    Margins.Left = 8.000000000000000000
    Margins.Right = 8.000000000000000000
    Margins.Bottom = 8.000000000000000000
    Position.X = 8.000000000000000000
    Position.Y = 430.000000000000000000
    Size.Width = 624.000000000000000000
    Size.Height = 17.000000000000000000
    Size.PlatformDefault = False
    TextSettings.FontColor = claWhite
    Text = '...'
    TabOrder = 0
  end
  object CheckBox1: TCheckBox
    StyledSettings = [Family, Size, Style]
    IsChecked = True
    Position.X = 8.000000000000000000
    Position.Y = 8.000000000000000000
    TabOrder = 3
    Text = 'Keyboard'
    TextSettings.FontColor = claWhite
    OnChange = CheckBox1Change
  end
  object CheckBox2: TCheckBox
    StyledSettings = [Family, Size, Style]
    IsChecked = True
    Position.X = 112.000000000000000000
    Position.Y = 8.000000000000000000
    TabOrder = 2
    Text = 'Gamepad'
    TextSettings.FontColor = claWhite
    OnChange = CheckBox1Change
  end
  object Timer1: TTimer
    Enabled = False
    Interval = 100
    OnTimer = Timer1Timer
    Tag = 5
  end
end
)";

class PlatformFormStreaming : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterPlatformClasses();
    // Registers the fields and methods with TReflection but does not enter the form in
    // TClassRegistry. The tests make the form themselves and load into it, so the class of the
    // root does not have to be created by name.
    TReflection::RegisterClass<TDemoLikeForm, TForm>()
        .Field("CheckBox1", &TDemoLikeForm::CheckBox1)
        .Field("CheckBox2", &TDemoLikeForm::CheckBox2)
        .Field("Label2", &TDemoLikeForm::Label2)
        .Field("Timer1", &TDemoLikeForm::Timer1)
        .Field("Dummy1", &TDemoLikeForm::Dummy1)
        .Field("Camera1", &TDemoLikeForm::Camera1)
        .Field("Light1", &TDemoLikeForm::Light1)
        .Method("FormCreate", &TDemoLikeForm::FormCreate)
        .Method("Timer1Timer", &TDemoLikeForm::Timer1Timer)
        .Method("CheckBox1Change", &TDemoLikeForm::CheckBox1Change);
  }
};

TEST_F(PlatformFormStreaming, LoadsADesignedFormAndBindsItsHandlers) {
  TDemoLikeForm Form(nullptr);
  LoadComponentFromText(&Form, DemoLikeText);
  EXPECT_EQ(Form.Name(), "Form1");
  EXPECT_EQ(Form.Caption(), "Form1");
  EXPECT_EQ(Form.ClientWidth(), 640);
  EXPECT_EQ(Form.ClientHeight(), 480);
  EXPECT_EQ(Form.FormFactor().Width, 320);
  EXPECT_EQ(Form.FormFactor().Devices, TDeviceKinds{TDeviceKind::Desktop});
  // Checks the seven fields together before they are used, so a component that was not bound ends
  // the test here and is not dereferenced below.
  ASSERT_TRUE(Form.CheckBox1 && Form.CheckBox2 && Form.Label2 && Form.Timer1 && Form.Dummy1 && Form.Camera1 &&
              Form.Light1);
  EXPECT_EQ(Form.Camera1->Parent(), Form.Dummy1);
  EXPECT_EQ(Form.Light1->Parent(), Form.Camera1);
  EXPECT_EQ(Form.Camera1->Position().Z(), -5.0f);
  EXPECT_EQ(Form.Light1->RotationAngle().X(), 30.0f);
  EXPECT_EQ(Form.Light1->Color(), 0xFFFFFFFFu);
  EXPECT_EQ(Form.Label2->Align(), TAlignLayout::Bottom);
  EXPECT_EQ(Form.Label2->Margins().Left(), 8.0f);
  EXPECT_EQ(Form.Label2->Text(), "...");
  EXPECT_EQ(Form.Label2->TextSettings().FontColor, 0xFFFFFFFFu);
  EXPECT_EQ(Form.Label2->StyledSettings(),
            (TStyledSettings{TStyledSetting::Family, TStyledSetting::Size, TStyledSetting::Style}));
  EXPECT_EQ(Form.CheckBox2->Position().X, 112.0f);
  EXPECT_TRUE(Form.CheckBox1->IsChecked());
  EXPECT_FALSE(Form.Timer1->Enabled());
  EXPECT_EQ(Form.Timer1->Interval(), 100u);
  EXPECT_EQ(Form.Timer1->Tag(), 5);

  Form.OnCreate()(&Form);
  // The value has to change for OnChange to run, and the box was read as checked. Calls shows
  // nothing from the load itself, although both boxes read IsChecked = True there.
  Form.CheckBox2->SetIsChecked(false);  // a change calls OnChange
  // The timer was read with Enabled = False, so its handler is called by hand to check the binding
  // without waiting for it to fire.
  Form.Timer1->OnTimer()(Form.Timer1);
  EXPECT_EQ(Form.Calls, (std::vector<std::string>{"FormCreate", "Change:CheckBox2", "Timer1Timer"}));
}

TEST_F(PlatformFormStreaming, AFormWithEveryPlatformClassIsWrittenAndReadBack) {
  TDemoLikeForm Source(nullptr);
  LoadComponentFromText(&Source, DemoLikeText);
  auto* Proxy = new TProxyObject(&Source);
  Proxy->SetName("Proxy1");
  Proxy->SetParent(&Source);
  // The source and the camera's target are references between components. They are written as
  // names and have to lead to the copy's own objects, which the comparisons with Copy.Light1 and
  // Copy.Dummy1 check.
  Proxy->SetSourceObject(Source.Light1);
  Proxy->Scale().SetX(2);
  Source.Camera1->SetTarget(Source.Dummy1);
  Source.Light1->SetLightType(TLightType::Spot);
  Source.Light1->SetColor(0xFF123456);
  Source.Dummy1->SetOpaque(true);
  Source.Dummy1->SetProjection(TProjection::Screen);
  Source.Label2->SetVisible(false);
  const std::string Text = WriteComponentText(&Source);

  TDemoLikeForm Copy(nullptr);
  LoadComponentFromText(&Copy, Text);
  // Comparing the two texts covers the properties that the checks below do not name. Those checks
  // are still needed, since a property missing from both texts would go unnoticed.
  EXPECT_EQ(WriteComponentText(&Copy), Text);
  auto* CopyProxy = dynamic_cast<TProxyObject*>(Copy.FindComponent("Proxy1"));
  ASSERT_NE(CopyProxy, nullptr);
  EXPECT_EQ(CopyProxy->SourceObject(), Copy.Light1);
  // Only X was set on the proxy's scale, so Y and Z are expected to keep 1.
  EXPECT_EQ(CopyProxy->Scale().Point(), TPoint3D::Create(2, 1, 1));
  EXPECT_EQ(Copy.Camera1->Target(), Copy.Dummy1);
  EXPECT_EQ(Copy.Light1->LightType(), TLightType::Spot);
  EXPECT_EQ(Copy.Light1->Color(), 0xFF123456u);
  EXPECT_TRUE(Copy.Dummy1->Opaque());
  EXPECT_EQ(Copy.Dummy1->Projection(), TProjection::Screen);
  EXPECT_FALSE(Copy.Label2->Visible());
  EXPECT_EQ(Copy.Label2->Margins().Bottom(), 8.0f);
  EXPECT_EQ(Copy.Light1->RotationAngle().X(), 30.0f);
  // The timer is written with the form's non-visual components, after the visual tree.
  EXPECT_NE(Text.find("object Timer1: TTimer"), std::string::npos);
  EXPECT_LT(Text.find("object CheckBox2"), Text.find("object Timer1"));
}

}  // namespace
}  // namespace Vexaris
