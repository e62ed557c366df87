#pragma once
// The text form format: a tree of objects with their stored properties, as forms and components
// are saved. Only the format lives here (reading text into a TFormObject tree and writing it
// back); binding the tree to component classes is separate.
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"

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

// Objects, lists and collections nest at most this deep.
constexpr int MaxFormNesting = 200;

// Raises EParserError for anything that is not exactly one object (surrounding blanks allowed).
std::unique_ptr<TFormObject> ReadFormText(std::string_view AText);
// Raises EWriteError "Invalid floating point value" for an infinite or NaN float.
std::string WriteFormText(const TFormObject& AObject);

}  // namespace Vexaris
