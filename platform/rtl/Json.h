#pragma once
// Stands in for the run-time library's JSON object model with its text reader and writer.
//
// Objects keep their pairs in insertion order, allow a name twice and look names up by first
// match; numbers keep the text they were read or made with, so nothing is lost on a round trip.
// The reader is iterative and nesting is bounded, so outside text cannot exhaust the stack.
//
// Documents hold millions of numbers (mesh data), so a number is small and has no heap text of
// its own, and an array keeps its numbers in blocks it owns rather than one heap object each.
// An array the reader fills with numbers alone keeps them in eight bytes each and makes their
// objects only when they are asked for; readers of mesh data take the values without them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"

namespace Vexaris {

// Malformed JSON text: "<reason> at offset <byte where reading stopped>".
class EJSONParseException : public Exception {
public:
  using Exception::Exception;
  EJSONParseException(const std::string& AReason, std::size_t AOffset)
      : Exception(AReason + " at offset " + std::to_string(AOffset)), FReason(AReason), FOffset(std::int64_t(AOffset)) {}
  const std::string& Reason() const { return FReason; }
  // -1 when the message names no offset.
  std::int64_t Offset() const { return FOffset; }

private:
  std::string FReason;
  std::int64_t FOffset = -1;
};

// A reader's values went beyond the limit it was given (see JSONCharge).
class EJSONLimitExceeded : public Exception {
public:
  using Exception::Exception;
};

// What a reader given a limit charges for each value it makes: the heap the value takes in the
// tree (glibc blocks: the size and an 8-byte header rounded up to 16, at least 32; lists that
// double counted at twice their elements), so that the memory a small text or BSON document
// unfolds to is bounded by the limit, not by its count of values.
struct TJSONCharge {
  static constexpr std::int64_t Block(std::int64_t ASize) { return ASize + 8 <= 32 ? 32 : (ASize + 8 + 15) / 16 * 16; }
  // A std::string's own block, beyond the 15 bytes it keeps inside.
  static constexpr std::int64_t StringHeap(std::size_t ALength) { return ALength <= 15 ? 0 : Block(std::int64_t(ALength) + 1); }

  static constexpr std::int64_t Object = 48;        // its 40-byte object
  static constexpr std::int64_t Array = 128;        // its 112-byte object
  static constexpr std::int64_t Member = 80;        // a 40-byte pair in its object's list, and its name's heap
  static constexpr std::int64_t Text = 64;          // a 48-byte object, and its heap
  static constexpr std::int64_t Scalar = 32;        // null, true, false, a member's number
  static constexpr std::int64_t Element = 16;       // any element of an array that holds more than numbers
  // A number of an array of numbers alone: eight bytes kept, and sixteen in the list it is read into.
  static constexpr std::int64_t ArrayNumber = 24;
  // A number of an array that holds other values too: a 24-byte object in blocks that double.
  static constexpr std::int64_t MixedNumber = 48 + Element;
  // An object in an array may become a definition (a node, a light, a material): an empty one
  // under "Children" makes a mesh node of about 570 bytes.
  static constexpr std::int64_t Definition = 640;
  // The heap a number's object keeps for its text: none up to TJSONNumber::PackedLength
  // characters (a member's number, or one of an array that holds other values too).
  static std::int64_t NumberText(std::string_view AText);
  // The heap a number of an array keeps for its text: none for a plain decimal of at most 17
  // significant digits (eight bytes hold it), else the text (charged at least 24 characters, the
  // longest text a binary body gives a number). Readers keep an array's numbers so
  // until another kind of element comes, so a number of any array is charged this.
  static std::int64_t ArrayNumberText(std::string_view AText);

  static std::int64_t OfText(std::size_t ALength) { return Text + StringHeap(ALength); }
  static std::int64_t OfMember(std::size_t ALength) { return Member + StringHeap(ALength); }
};

// How text is written. Compact: no blanks at all; beautified (Format): one pair or element per
// line, nested levels indented by a fixed number of blanks. Either form can also be written as
// pure ASCII, every character above 127 as a \uXXXX escape (surrogate pairs beyond the BMP).
enum class TJSONOutputOption : std::uint8_t { EncodeAbove127 };

// The class of a value, for the readers and writers that walk millions of them.
enum class TJSONKind : std::uint8_t { Null, Bool, String, Number, Array, Object };

// Takes the next piece of a text written piece by piece.
using TJSONTextFlush = std::function<void(std::string_view)>;

class TJSONValue {
public:
  TJSONKind Kind() const { return FKind; }

  virtual ~TJSONValue() = default;
  TJSONValue(const TJSONValue&) = delete;
  TJSONValue& operator=(const TJSONValue&) = delete;

  // Compact JSON text of the value.
  std::string ToJSON() const;
  std::string ToJSON(std::initializer_list<TJSONOutputOption> AOptions) const;
  // Beautified JSON text: AIndentation blanks per level ("name": value, "{}" and "[]" when empty).
  std::string Format(int AIndentation = 4) const;
  std::string Format(int AIndentation, std::initializer_list<TJSONOutputOption> AOptions) const;
  // The text Format(AIndentation) returns, handed to AWrite in pieces of about a MiB as it is
  // written, for documents too large to hold whole.
  void FormatTo(int AIndentation, const TJSONTextFlush& AWrite) const;
  // The plain value: a string's text, a number's text, "true"/"false", "null"; empty for
  // objects and arrays.
  virtual std::string Value() const { return {}; }
  virtual bool Null() const { return false; }
  virtual std::unique_ptr<TJSONValue> Clone() const = 0;

  // Deepest nesting of arrays and objects the reader accepts.
  static constexpr int MaxDepth = 512;

  // Parses one JSON value (surrounding blanks allowed). Returns nullptr on malformed text,
  // or raises EJSONParseException with the reason and offset when ARaiseExc is set.
  static std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view AData, bool ARaiseExc = false);
  // As above, and the values charged together (JSONCharge) may not exceed ALimit: beyond it
  // reading stops and raises EJSONLimitExceeded, whatever ARaiseExc says.
  static std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view AData, bool ARaiseExc, std::int64_t ALimit);

  virtual void WriteTo(std::string& AOut) const = 0;

protected:
  explicit TJSONValue(TJSONKind AKind) : FKind(AKind) {}

private:
  TJSONKind FKind;
};

class TJSONNull final : public TJSONValue {
public:
  static constexpr TJSONKind ClassKind = TJSONKind::Null;
  TJSONNull() : TJSONValue(ClassKind) {}
  std::string Value() const override { return "null"; }
  bool Null() const override { return true; }
  std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONNull>(); }
  void WriteTo(std::string& AOut) const override;
};

class TJSONBool final : public TJSONValue {
public:
  static constexpr TJSONKind ClassKind = TJSONKind::Bool;
  explicit TJSONBool(bool AValue) : TJSONValue(ClassKind), FValue(AValue) {}
  bool AsBoolean() const { return FValue; }
  std::string Value() const override { return FValue ? "true" : "false"; }
  std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONBool>(FValue); }
  void WriteTo(std::string& AOut) const override;

private:
  bool FValue;
};

class TJSONString final : public TJSONValue {
public:
  static constexpr TJSONKind ClassKind = TJSONKind::String;
  explicit TJSONString(std::string AValue = {}) : TJSONValue(ClassKind), FValue(std::move(AValue)) {}
  std::string Value() const override { return FValue; }
  std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONString>(FValue); }
  void WriteTo(std::string& AOut) const override;

private:
  friend class TJSONTextLength;
  std::string FValue;
};

// A number that keeps its text. Made from a value, the text is the en-US form of it.
// Texts of up to PackedLength characters are kept inside the object, four bits a character
// (JSON number text uses fifteen characters); longer ones on the heap.
class TJSONNumber final : public TJSONValue {
public:
  static constexpr TJSONKind ClassKind = TJSONKind::Number;
  static constexpr std::size_t PackedLength = 28;
  // Room for any text kept inside the object, for Text().
  using TTextBuffer = char[PackedLength];

  explicit TJSONNumber(std::int32_t AValue);
  explicit TJSONNumber(std::int64_t AValue);
  // Up to 15 significant digits, "." as separator; NaN and infinities have no JSON form and
  // raise EConvertError.
  explicit TJSONNumber(double AValue);
  ~TJSONNumber() override;
  // A number from its JSON text; raises EConvertError when the text is not a JSON number.
  static std::unique_ptr<TJSONNumber> FromText(std::string_view AText);

  std::string Value() const override;
  // The text without a heap string: unpacked into AScratch, or where a long text is kept.
  std::string_view Text(TTextBuffer& AScratch) const;
  // Conversions of the text; a text that does not fit raises EConvertError.
  std::int32_t AsInt() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  // True when the text has a fraction or an exponent.
  bool IsFloatText() const;

  std::unique_ptr<TJSONValue> Clone() const override;
  void WriteTo(std::string& AOut) const override;

private:
  friend class TJSONArray;
  friend class TJSONTextLength;
  friend struct TJSONPackedNumber;
  struct TTextTag {};
  TJSONNumber(TTextTag, std::string_view AText);
  void SetText(std::string_view AText);
  // Takes over AOther's text, leaving it empty (arrays move numbers into their blocks).
  void TakeText(TJSONNumber& AOther) noexcept;

  static constexpr std::uint8_t LongText = 0xFF;
  // Packed length, or LongText when FData holds a heap pointer and a 32-bit length.
  std::uint8_t FSize = 0;
  unsigned char FData[(PackedLength + 1) / 2];
};

class TJSONArray;

// An element of an array as its iteration yields it: the value, used like the owning pointer
// it used to be (get(), ->, *).
class TJSONElement {
public:
  explicit TJSONElement(TJSONValue* AValue) : FValue(AValue) {}
  TJSONValue* get() const { return FValue; }
  TJSONValue* operator->() const { return FValue; }
  TJSONValue& operator*() const { return *FValue; }
  explicit operator bool() const { return FValue != nullptr; }

private:
  TJSONValue* FValue;
};

class TJSONArray final : public TJSONValue {
public:
  static constexpr TJSONKind ClassKind = TJSONKind::Array;
  TJSONArray() : TJSONValue(ClassKind) {}
  ~TJSONArray() override;
  // Takes ownership and returns the element for further filling.
  TJSONValue* Add(std::unique_ptr<TJSONValue> AElement);
  // A number made in place, as the TJSONNumber constructors and FromText make it.
  TJSONNumber* AddNumber(std::int32_t AValue);
  TJSONNumber* AddNumber(std::int64_t AValue);
  TJSONNumber* AddNumber(double AValue);
  TJSONNumber* AddNumberText(std::string_view AText);
  // For writers of millions of numbers: ACount numbers at once, each as AddNumber (AddNumberText)
  // makes it. Singles stop before the first value without a number text (NaN, infinities), texts
  // before the first that is no number; each returns how many were added. Arrays of numbers
  // alone keep them packed, as read ones.
  std::size_t AddSingles(const float* AValues, std::size_t ACount);
  std::size_t AddIntegers(const std::int64_t* AValues, std::size_t ACount);
  std::size_t AddNumberTexts(const std::string_view* ATexts, std::size_t ACount);
  // Room for ACount numbers, made at once (no effect once elements are present).
  void Reserve(std::size_t ACount);
  std::size_t Count() const { return FCount; }
  // nullptr when out of range. Safe from several threads at once, as every const call is.
  TJSONValue* Items(std::size_t AIndex) const;
  // For readers of millions of numbers: the values of elements AFirst.. (at most ACount) into
  // AOut, without their objects, as AsDouble / AsInt64 give them. Stops at the first element
  // those would refuse (or that is no number) and returns how many were read; the caller reads
  // that one through Items(). Only arrays the reader filled with numbers alone are read so.
  std::size_t ReadDoubles(std::size_t AFirst, std::size_t ACount, double* AOut) const;
  std::size_t ReadIntegers(std::size_t AFirst, std::size_t ACount, std::int64_t* AOut) const;

  std::unique_ptr<TJSONValue> Clone() const override;
  void WriteTo(std::string& AOut) const override;

  class TIterator {
  public:
    using value_type = TJSONElement;
    using difference_type = std::ptrdiff_t;
    TIterator(const TJSONArray* AArray, std::size_t AIndex) : FArray(AArray), FIndex(AIndex) {}
    TJSONElement operator*() const { return TJSONElement(FArray->Items(FIndex)); }
    TIterator& operator++() { ++FIndex; return *this; }
    bool operator==(const TIterator& AOther) const { return FIndex == AOther.FIndex; }
    bool operator!=(const TIterator& AOther) const { return FIndex != AOther.FIndex; }

  private:
    const TJSONArray* FArray;
    std::size_t FIndex;
  };
  TIterator begin() const { return TIterator(this, 0); }
  TIterator end() const { return TIterator(this, FCount); }

private:
  friend class TJSONTreeBuilder;
  friend class TJSONTextReader;
  friend class TJSONNumberList;
  friend class TJSONTextLength;
  friend struct TJSONPackedNumber;
  // Blocks of numbers: the first holds FFirstCapacity, each next one twice the one before, so
  // the block of an index is found without a search. Blocks never move, so pointers handed
  // out stay valid.
  TJSONNumber* NumberSlot(std::size_t ANumberIndex) const;
  TJSONNumber* NewNumberSlot();
  template <class T, class F>
  std::size_t AddRun(const T* AValues, std::size_t ACount, F&& AFormat);
  void Added(TJSONNumber* ANumber);
  // Moves every number into one block of exactly their count (only before any pointer to them
  // was handed out, and only while the array holds numbers alone).
  void Pack();
  void FreeAll() noexcept;
  // Numbers in eight bytes (see TJSONPackedNumber): the array, empty or packed, takes over ACount
  // of them; they are kept in four bytes while all fit.
  void AppendPacked(const std::uint64_t* ANumbers, std::size_t ACount);
  // Packed numbers added in order: kept packed while the array may keep them so, else each as
  // AddNumberText makes it. Taken over (or freed) once it returns; a failure leaves them the caller's.
  void TakePacked(const std::uint64_t* ANumbers, std::size_t ACount);
  // The objects of packed numbers, made once (by whichever thread asks first).
  TJSONNumber* MadeNumbers() const;
  // Before a change: packed numbers become the array's one block of objects.
  void Unpack();

  // Packed numbers that all fit are kept in four bytes each (indices, small integers).
  bool FNarrow = false;
  std::size_t FCount = 0;        // elements
  std::size_t FNumberCount = 0;  // of them numbers
  // The first block's size; while packed, the room of the list; before any number, the room asked for.
  std::size_t FFirstCapacity = 0;
  std::vector<TJSONNumber*> FBlocks;
  // Every element in order, kept only once an element other than a number is present; until
  // then element i is number i. Elements other than numbers are owned through this list.
  std::vector<TJSONValue*> FMixed;
  // Packed numbers (FCount of them, numbers alone) or nullptr; one number is kept in FOnePacked.
  void* FPacked = nullptr;
  std::uint64_t FOnePacked = 0;
  mutable std::atomic<TJSONNumber*> FMade{nullptr};
};

// For readers of binary documents: numbers gathered in order and handed to an array at once, kept
// there as the text reader keeps numbers it reads. One list serves nested arrays: each hands over
// the numbers gathered since its own first one.
class TJSONNumberList {
public:
  TJSONNumberList() = default;
  ~TJSONNumberList();
  TJSONNumberList(const TJSONNumberList&) = delete;
  TJSONNumberList& operator=(const TJSONNumberList&) = delete;

  // The number as JSONDoubleText writes it; false, adding nothing, for NaN and the infinities.
  bool AddDouble(double AValue);
  void AddInteger(std::int64_t AValue);
  // A number text as the text reader keeps it; raises EConvertError when it is no number.
  void AddText(std::string_view AText);
  std::size_t Count() const { return FNumbers.size(); }
  // Appends the numbers from AFrom on to AArray and drops them from the list.
  void MoveTo(TJSONArray& AArray, std::size_t AFrom);
  // What the texts kept on the heap of every number added so far take (TJSONCharge::NumberText).
  std::int64_t TextCharge() const { return FTextCharge; }

private:
  void Room();
  void Added();
  std::vector<std::uint64_t> FNumbers;
  std::int64_t FTextCharge = 0;
};

// A number text as a double, rounded to nearest. Writers give doubles 15 significant digits, so
// the largest ones come out a little beyond the range (1.79769313486232E308): a text past the
// largest finite double that is not past that text reads as the largest finite double of its
// sign. False for text that is no number or lies further out (or below the smallest denormal).
bool JSONTextToDouble(std::string_view AText, double& AValue);

// Room JSONDoubleText needs.
constexpr std::size_t JSONDoubleTextSize = 400;
// The shortest text that reads back as the finite AValue; whole values within 64 bits as integer
// text (6000000, not 6e+06), as readers of integers expect them, others with a fraction or an
// exponent (-0.0, 9.3e+18), so that they read back as floating point. Returns its length.
std::size_t JSONDoubleText(double AValue, char (&ABuffer)[JSONDoubleTextSize]);

// AValue as a T when it is one (by its kind, without a dynamic cast), else nullptr.
template <class T>
T* JSONCast(TJSONValue* AValue) {
  return AValue && AValue->Kind() == T::ClassKind ? static_cast<T*>(AValue) : nullptr;
}
template <class T>
const T* JSONCast(const TJSONValue* AValue) {
  return AValue && AValue->Kind() == T::ClassKind ? static_cast<const T*>(AValue) : nullptr;
}

class TJSONPair {
public:
  TJSONPair(std::string AName, std::unique_ptr<TJSONValue> AValue)
      : FName(std::move(AName)), FValue(std::move(AValue)) {}
  const std::string& JsonString() const { return FName; }
  TJSONValue* JsonValue() const { return FValue.get(); }

private:
  std::string FName;
  std::unique_ptr<TJSONValue> FValue;
};

class TJSONObject final : public TJSONValue {
public:
  static constexpr TJSONKind ClassKind = TJSONKind::Object;
  TJSONObject() : TJSONValue(ClassKind) {}
  // Appends a pair (a name already present is kept; lookups find the first). Returns the
  // value for further filling.
  TJSONValue* AddPair(std::string AName, std::unique_ptr<TJSONValue> AValue);
  TJSONValue* AddPair(std::string AName, std::string AText);
  std::size_t Count() const { return FPairs.size(); }
  const TJSONPair* Pairs(std::size_t AIndex) const;
  // The value of the first pair of that name, or nullptr.
  TJSONValue* GetValue(std::string_view AName) const;
  // The value of the last pair of that name, or nullptr (for readers that take a repeated
  // name's final value).
  TJSONValue* GetLastValue(std::string_view AName) const;
  // The first such value when it has the type T, else nullptr.
  template <class T>
  T* Get(std::string_view AName) const { return JSONCast<T>(GetValue(AName)); }
  // Room for ACount pairs.
  void Reserve(std::size_t ACount) { FPairs.reserve(ACount); }

  std::unique_ptr<TJSONValue> Clone() const override;
  void WriteTo(std::string& AOut) const override;

  auto begin() const { return FPairs.begin(); }
  auto end() const { return FPairs.end(); }

private:
  std::vector<TJSONPair> FPairs;
};

// What a reader charges for AValue and everything in it (TJSONCharge).
std::int64_t JSONCharge(const TJSONValue& AValue);

// Calls AVisit with every object in AValue (AValue too when it is one), without visiting the
// numbers of arrays that hold numbers alone.
void JSONForEachObject(const TJSONValue& AValue, const std::function<void(const TJSONObject&)>& AVisit);

// Deepest nesting of arrays and objects in AValue, as in its text (0 for a plain value, 1 for a
// flat object); arrays of numbers alone are measured without visiting their numbers.
int JSONDepth(const TJSONValue& AValue);

// Appends AText as a quoted JSON string, escaping what JSON requires.
void JSONQuoteString(std::string& AOut, std::string_view AText);
// As above; with AASCIIOnly every character above 127 becomes a \uXXXX escape.
void JSONQuoteString(std::string& AOut, std::string_view AText, bool AASCIIOnly);

}  // namespace Vexaris
