#pragma once
// Stands in for the run-time library's JSON object model with its text reader and writer.
//
// Objects keep their pairs in insertion order, allow a name twice and look names up by first
// match; numbers keep the text they were read or made with, so nothing is lost on a round trip.
// Parsing goes through RapidJSON's SAX reader; nesting is bounded so outside text cannot
// exhaust the stack.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"

namespace Vexaris {

VEXARIS_DECLARE_EXCEPTION(EJSONParseException, Exception);

// How text is written. Compact: no blanks at all; beautified (Format): one pair or element per
// line, nested levels indented by a fixed number of blanks. Either form can also be written as
// pure ASCII, every character above 127 as a \uXXXX escape (surrogate pairs beyond the BMP).
enum class TJSONOutputOption : std::uint8_t { EncodeAbove127 };

class TJSONValue {
public:
  virtual ~TJSONValue() = default;
  TJSONValue(const TJSONValue&) = delete;
  TJSONValue& operator=(const TJSONValue&) = delete;

  // Compact JSON text of the value.
  std::string ToJSON() const;
  std::string ToJSON(std::initializer_list<TJSONOutputOption> AOptions) const;
  // Beautified JSON text: AIndentation blanks per level ("name": value, "{}" and "[]" when empty).
  std::string Format(int AIndentation = 4) const;
  std::string Format(int AIndentation, std::initializer_list<TJSONOutputOption> AOptions) const;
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

  virtual void WriteTo(std::string& AOut) const = 0;

protected:
  TJSONValue() = default;
};

class TJSONNull final : public TJSONValue {
public:
  std::string Value() const override { return "null"; }
  bool Null() const override { return true; }
  std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONNull>(); }
  void WriteTo(std::string& AOut) const override;
};

class TJSONBool final : public TJSONValue {
public:
  explicit TJSONBool(bool AValue) : FValue(AValue) {}
  bool AsBoolean() const { return FValue; }
  std::string Value() const override { return FValue ? "true" : "false"; }
  std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONBool>(FValue); }
  void WriteTo(std::string& AOut) const override;

private:
  bool FValue;
};

class TJSONString final : public TJSONValue {
public:
  explicit TJSONString(std::string AValue = {}) : FValue(std::move(AValue)) {}
  std::string Value() const override { return FValue; }
  std::unique_ptr<TJSONValue> Clone() const override { return std::make_unique<TJSONString>(FValue); }
  void WriteTo(std::string& AOut) const override;

private:
  std::string FValue;
};

// A number that keeps its text. Made from a value, the text is the en-US form of it.
class TJSONNumber final : public TJSONValue {
public:
  explicit TJSONNumber(std::int32_t AValue);
  explicit TJSONNumber(std::int64_t AValue);
  // Up to 15 significant digits, "." as separator; NaN and infinities have no JSON form and
  // raise EConvertError.
  explicit TJSONNumber(double AValue);
  // A number from its JSON text; raises EConvertError when the text is not a JSON number.
  static std::unique_ptr<TJSONNumber> FromText(std::string_view AText);

  std::string Value() const override { return FText; }
  // Conversions of the text; a text that does not fit raises EConvertError.
  std::int32_t AsInt() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  // True when the text has a fraction or an exponent.
  bool IsFloatText() const;

  std::unique_ptr<TJSONValue> Clone() const override;
  void WriteTo(std::string& AOut) const override;

private:
  struct TTextTag {};
  TJSONNumber(TTextTag, std::string AText) : FText(std::move(AText)) {}
  std::string FText;
};

class TJSONArray final : public TJSONValue {
public:
  TJSONArray() = default;
  // Takes ownership and returns the element for further filling.
  TJSONValue* Add(std::unique_ptr<TJSONValue> AElement);
  std::size_t Count() const { return FItems.size(); }
  // nullptr when out of range.
  TJSONValue* Items(std::size_t AIndex) const;

  std::unique_ptr<TJSONValue> Clone() const override;
  void WriteTo(std::string& AOut) const override;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<std::unique_ptr<TJSONValue>> FItems;
};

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
  TJSONObject() = default;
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
  T* Get(std::string_view AName) const { return dynamic_cast<T*>(GetValue(AName)); }

  std::unique_ptr<TJSONValue> Clone() const override;
  void WriteTo(std::string& AOut) const override;

  auto begin() const { return FPairs.begin(); }
  auto end() const { return FPairs.end(); }

private:
  std::vector<TJSONPair> FPairs;
};

// Appends AText as a quoted JSON string, escaping what JSON requires.
void JSONQuoteString(std::string& AOut, std::string_view AText);
// As above; with AASCIIOnly every character above 127 becomes a \uXXXX escape.
void JSONQuoteString(std::string& AOut, std::string_view AText, bool AASCIIOnly);

}  // namespace Vexaris
