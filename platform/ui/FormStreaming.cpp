/*
 * Turns form text into a tree of TFormObject nodes and writes such a tree back as text. Reading is
 * recursive descent: objects hold properties and child objects, and property values may hold lists
 * or collections that lead back to values and properties. The same grammar code runs twice over
 * the text, and the two runs share a list of container counts that must be filled and used in the
 * same order. Writing is one recursive walk that appends to a single string and tracks depth by
 * the reader's rules. Malformed text ends in EParserError, and a tree nested too deep or holding a
 * non-finite float in EWriteError.
 */
#include "ui/FormStreaming.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "rtl/Text.h"

namespace Vexaris {
namespace {

// The cast is needed because the character functions are undefined for negative values, which a
// plain char may hold for bytes above 0x7F.
bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
bool IsIdentChar(char C) { return IsIdentStart(C) || std::isdigit(static_cast<unsigned char>(C)); }

// The heap bytes a string holds beyond its own object (short strings live inside it).
std::uint64_t HeapBytes(const std::string& AText) { return AText.size() > 15 ? AText.size() + 1 : 0; }

// Reads a text twice: the first pass checks it, counts the items of every container and the
// memory the tree will take, and keeps nothing; the second builds the tree with each container
// sized once. A text whose tree would outgrow its budget is refused before anything is built.
class TFormParser {
public:
  explicit TFormParser(std::string_view AText) : FText(AText) {}

  // Good for one call per parser, as FPos, FCounts and FBytes are not cleared before the first
  // pass. Between the passes the position and the count index go back to zero, while FCounts stays
  // because the building pass reads it. The first pass returns a bare root, which is dropped.
  std::unique_ptr<TFormObject> ReadRoot() {
    if (FText.size() > MaxFormTextSize) Error("Form text too large");
    // Widened first so that the product is computed in 64 bits. The fixed allowance matters for
    // short texts: "object T end" is 12 characters but still costs a whole TFormObject.
    FBudget = std::uint64_t(FText.size()) * FormMemoryPerTextByte + FormMemoryAllowance;
    FCounting = true;
    ReadPass();
    FCounting = false;
    FPos = 0;
    FNextCount = 0;
    return ReadPass();
  }

private:
  std::unique_ptr<TFormObject> ReadPass() {
    auto Root = ReadObject(0);
    // The root has no holder to count it, so it is counted here. A child is counted in ReadObject,
    // together with the pointer that holds it.
    Account(sizeof(TFormObject) + HeapBytes(Root->Name) + HeapBytes(Root->ClassName));
    SkipBlanks();
    if (FPos != FText.size()) Error("Text after the last end");
    return Root;
  }

  // Counting: the memory the tree takes; building: nothing.
  void Account(std::uint64_t ABytes) {
    if (!FCounting) return;
    FBytes += ABytes;
    // Checked at each addition, so the counting pass stops at the piece that exceeds the budget.
    if (FBytes > FBudget) Error("Form text too large");
  }
  // A container begins: counting gives the slot its count will take, building the count found.
  std::size_t BeginContainer() {
    // For "object A: TA P = [x, y] object B: TB end end" the counting pass leaves 1, 1, 2, 0, 0:
    // children and properties of A, items of the set, children and properties of B. The building
    // pass takes them in that order, so both passes must call this at the same points; a call that
    // depended on FCounting would shift all later counts.
    if (FCounting) {
      Account(sizeof(std::uint32_t));
      FCounts.push_back(0);
      return FCounts.size() - 1;
    }
    return FCounts[FNextCount++];
  }
  // Stored by slot rather than appended, since inner containers may have added their own slots in
  // the meantime. While building, ASlot is already a count and is ignored.
  void EndContainer(std::size_t ASlot, std::size_t ACount) {
    if (FCounting) FCounts[ASlot] = std::uint32_t(ACount);
  }

  [[noreturn]] void Error(const std::string& AMessage) const {
    int Line = 1;
    for (std::size_t I = 0; I < FPos && I < FText.size(); ++I)
      if (FText[I] == '\n') ++Line;
    throw EParserError("Line " + std::to_string(Line) + ": " + AMessage);
  }

  void SkipBlanks() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
  }
  bool AtEnd() {
    SkipBlanks();
    return FPos >= FText.size();
  }
  // The end of the text gives '\0', which is none of the characters the callers look for, so
  // Expect and ReadValue fail there instead of reading on.
  char Peek() { return AtEnd() ? '\0' : FText[FPos]; }
  void Expect(char C) {
    if (Peek() != C) Error(std::string("'") + C + "' expected");
    ++FPos;
  }

  std::string ReadIdent() {
    SkipBlanks();
    if (FPos >= FText.size() || !IsIdentStart(FText[FPos])) Error("Identifier expected");
    const std::size_t Start = FPos;
    while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
    return std::string(FText.substr(Start, FPos - Start));
  }
  // An identifier with dotted parts (property paths, unit-qualified class names).
  std::string ReadDottedIdent() {
    // A dot must follow its part directly, but ReadIdent skips blanks after it: "Font. Size" gives
    // "Font.Size", while "Font .Size" stops at "Font".
    std::string S = ReadIdent();
    while (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      S += '.' + ReadIdent();
    }
    return S;
  }
  // Matches a whole word, so "ending" is not "end". FPos stays at the start of the word, and the
  // caller steps over it. SkipBlanks leaves FPos within the text, so the subtraction below can't
  // wrap.
  bool PeekKeyword(std::string_view AWord) {
    SkipBlanks();
    if (FText.size() - FPos < AWord.size() || !SameText(FText.substr(FPos, AWord.size()), AWord)) return false;
    const std::size_t After = FPos + AWord.size();
    return After >= FText.size() || !IsIdentChar(FText[After]);
  }

  // A depth equal to the limit is still accepted. The check bounds the recursion of ReadObject and
  // ReadValue, and with it the stack they use.
  void CheckDepth(int ADepth) const {
    if (ADepth > MaxFormNesting) Error("Nesting too deep");
  }

  std::unique_ptr<TFormObject> ReadObject(int ADepth) {
    CheckDepth(ADepth);
    // Both slots are taken before anything inside the object begins. While building, they are the
    // sizes to reserve.
    const std::size_t LChildSlot = BeginContainer();
    const std::size_t LPropertySlot = BeginContainer();
    std::size_t LChildren = 0, LProperties = 0;
    auto O = std::make_unique<TFormObject>();
    if (!FCounting) {
      O->Children.reserve(LChildSlot);
      O->Properties.reserve(LPropertySlot);
    }
    if (PeekKeyword("object")) O->Kind = "object";
    else if (PeekKeyword("inherited")) O->Kind = "inherited";
    else if (PeekKeyword("inline")) O->Kind = "inline";
    else Error("'object' expected");
    // Kind holds the keyword just matched, so its length is the distance to step.
    FPos += O->Kind.size();
    std::string First = ReadDottedIdent();
    // "object Button1: TButton" gives a name and a class; "object TButton" gives a class and
    // leaves Name empty.
    if (Peek() == ':') {
      ++FPos;
      O->Name = First;
      O->ClassName = ReadDottedIdent();
    } else {
      O->ClassName = First;
    }
    if (Peek() == '[') {  // creation order index of an inherited child
      ++FPos;
      // The index is checked for form and then dropped, so writing the tree does not bring it
      // back.
      ReadInteger();
      Expect(']');
    }
    for (;;) {
      if (AtEnd()) Error("'end' expected");
      if (PeekKeyword("end")) {
        FPos += 3;
        EndContainer(LChildSlot, LChildren);
        EndContainer(LPropertySlot, LProperties);
        return O;
      }
      // Tested before properties, so a property can't be called just "inline", though "InlineText"
      // is fine. Properties and children may alternate in the text, but they go to separate lists
      // and their relative order is lost.
      if (PeekKeyword("object") || PeekKeyword("inherited") || PeekKeyword("inline")) {
        auto C = ReadObject(ADepth + 1);
        Account(sizeof(TFormObject) + sizeof(C) + HeapBytes(C->Name) + HeapBytes(C->ClassName));
        ++LChildren;
        // While counting, the child is freed at the end of this step, so the tree does not pile up
        // in memory.
        if (!FCounting) O->Children.push_back(std::move(C));
        continue;
      }
      TFormProperty P = ReadProperty(ADepth);
      ++LProperties;
      if (!FCounting) O->Properties.push_back(std::move(P));
    }
  }

  // The value is at the level of the property: only the containers in it nest deeper.
  TFormProperty ReadProperty(int ADepth) {
    TFormProperty P;
    P.Name = ReadDottedIdent();
    Expect('=');
    P.Value = ReadValue(ADepth);
    Account(sizeof(TFormProperty) + HeapBytes(P.Name));
    return P;
  }

  std::int64_t ReadInteger() {
    TFormValue V = ReadNumber();
    if (V.Kind != TFormValue::TKind::Integer) Error("Integer expected");
    return V.Integer;
  }

  TFormValue ReadNumber() {
    SkipBlanks();
    // The integer paths below don't set Kind; they rely on a new TFormValue being of kind Integer.
    TFormValue V;
    const std::size_t Start = FPos;
    if (FPos < FText.size() && FText[FPos] == '$') {
      ++FPos;
      const std::size_t HexStart = FPos;
      while (FPos < FText.size() && std::isxdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      std::uint64_t U = 0;
      const auto R = std::from_chars(FText.data() + HexStart, FText.data() + FPos, U, 16);
      if (FPos == HexStart || R.ec != std::errc()) Error("Invalid hexadecimal number");
      // The 64 bits are kept as they are, so $FFFFFFFFFFFFFFFF becomes -1. A larger number has
      // already failed in from_chars.
      V.Integer = std::int64_t(U);
      return V;
    }
    if (FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
    bool IsFloat = false;
    // Gathers characters loosely and leaves the check to from_chars: "1.2.3" is taken whole, then
    // refused because conversion stops at the second dot and R.ptr is not E.
    while (FPos < FText.size()) {
      const char C = FText[FPos];
      if (std::isdigit(static_cast<unsigned char>(C))) {
        ++FPos;
      } else if (C == '.' || C == 'e' || C == 'E') {
        IsFloat = true;
        ++FPos;
        if ((C == 'e' || C == 'E') && FPos < FText.size() && (FText[FPos] == '-' || FText[FPos] == '+')) ++FPos;
      } else {
        break;
      }
    }
    // from_chars takes no leading '+'.
    const std::size_t NumStart = (Start < FText.size() && FText[Start] == '+') ? Start + 1 : Start;
    const char* B = FText.data() + NumStart;
    const char* E = FText.data() + FPos;
    if (IsFloat) {
      V.Kind = TFormValue::TKind::Float;
      const auto R = std::from_chars(B, E, V.Float);
      if (R.ec != std::errc() || R.ptr != E) Error("Invalid number");
    } else {
      const auto R = std::from_chars(B, E, V.Integer);
      if (R.ec != std::errc() || R.ptr != E) Error("Invalid number");
    }
    return V;
  }

  // Joins quoted parts and character codes into one text: 'a'#13#10'b' is a single string of four
  // characters. Inside quotes a doubled quote stands for one, so 'It''s' gives It's.
  std::string ReadString() {
    std::string S;
    for (;;) {
      SkipBlanks();
      if (FPos < FText.size() && FText[FPos] == '\'') {
        ++FPos;
        for (;;) {
          if (FPos >= FText.size() || FText[FPos] == '\n') Error("Unterminated string");
          if (FText[FPos] == '\'') {
            if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
              S += '\'';
              FPos += 2;
              continue;
            }
            ++FPos;
            break;
          }
          S += FText[FPos++];
        }
      } else if (FPos < FText.size() && FText[FPos] == '#') {
        ++FPos;
        const std::int64_t Code = ReadInteger();
        // Surrogates are refused because they have no valid UTF-8 form; a character beyond 0xFFFF
        // must be given as one code.
        if (Code < 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) Error("Invalid character code");
        AppendUtf8(S, std::uint32_t(Code));
      } else {
        Error("String expected");
      }
      // Parts follow each other directly or joined by '+'; a string after blanks is the next
      // value (the next item of a list).
      if (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) continue;
      SkipBlanks();
      if (FPos < FText.size() && FText[FPos] == '+') {
        ++FPos;
        continue;
      }
      return S;
    }
  }

  // The value's own object is counted by what holds it; this counts what it holds.
  TFormValue ReadValue(int ADepth) {
    // The first character after blanks decides the kind of value.
    TFormValue V;
    const char C = Peek();
    if (C == '\'' || C == '#') {
      V.Kind = TFormValue::TKind::String;
      V.Text = ReadString();
      Account(HeapBytes(V.Text));
    } else if (C == '$' || C == '-' || C == '+' || std::isdigit(static_cast<unsigned char>(C))) {
      V = ReadNumber();
    } else if (IsIdentStart(C)) {
      V.Kind = TFormValue::TKind::Ident;
      V.Text = ReadDottedIdent();
      Account(HeapBytes(V.Text));
    } else if (C == '[') {
      ++FPos;
      V.Kind = TFormValue::TKind::Set;
      const std::size_t LSlot = BeginContainer();
      if (!FCounting) V.SetItems.reserve(LSlot);
      std::size_t LCount = 0;
      if (Peek() != ']')
        for (;;) {
          // An identifier must follow each comma, so "[a,]" is an error while "[]" is an empty
          // set.
          std::string LItem = ReadIdent();
          Account(sizeof(std::string) + HeapBytes(LItem));
          ++LCount;
          if (!FCounting) V.SetItems.push_back(std::move(LItem));
          if (Peek() == ',') {
            ++FPos;
            continue;
          }
          break;
        }
      Expect(']');
      EndContainer(LSlot, LCount);
    } else if (C == '(') {
      CheckDepth(ADepth + 1);
      ++FPos;
      V.Kind = TFormValue::TKind::List;
      const std::size_t LSlot = BeginContainer();
      if (!FCounting) V.Items.reserve(LSlot);
      std::size_t LCount = 0;
      // List items have no separator but blanks, so ('a' 'b') holds two strings and ('a' + 'b')
      // holds one.
      while (Peek() != ')') {
        if (AtEnd()) Error("')' expected");
        TFormValue LItem = ReadValue(ADepth + 1);
        Account(sizeof(TFormValue));
        ++LCount;
        if (!FCounting) V.Items.push_back(std::move(LItem));
      }
      ++FPos;
      EndContainer(LSlot, LCount);
    } else if (C == '{') {
      ++FPos;
      V.Kind = TFormValue::TKind::Binary;
      const std::size_t LSlot = BeginContainer();
      if (!FCounting) V.Bytes.reserve(LSlot);
      int Nibbles = 0;
      std::uint8_t Byte = 0;
      for (;;) {
        SkipBlanks();
        if (FPos >= FText.size()) Error("'}' expected");
        const char H = FText[FPos++];
        if (H == '}') break;
        if (!std::isxdigit(static_cast<unsigned char>(H))) Error("Invalid binary value");
        const int D = std::isdigit(static_cast<unsigned char>(H)) ? H - '0' : (std::tolower(H) - 'a' + 10);
        // The cast drops the older digit, so Byte needs no reset. After 4F, the digits A1 give
        // 0xFA and then 0xA1, and the byte is stored on the second digit.
        Byte = std::uint8_t((Byte << 4) | D);
        if (++Nibbles % 2 == 0) {
          Account(1);
          if (!FCounting) V.Bytes.push_back(Byte);
        }
      }
      if (Nibbles % 2 != 0) Error("Invalid binary value");
      EndContainer(LSlot, std::size_t(Nibbles / 2));
    } else if (C == '<') {
      CheckDepth(ADepth + 1);
      ++FPos;
      V.Kind = TFormValue::TKind::Collection;
      const std::size_t LSlot = BeginContainer();
      if (!FCounting) V.Collection.reserve(LSlot);
      std::size_t LCount = 0;
      while (Peek() != '>') {
        if (!PeekKeyword("item")) Error("'item' expected");
        FPos += 4;
        // Each item is a container with its own count, taken after the slot of the collection.
        const std::size_t LItemSlot = BeginContainer();
        std::vector<TFormProperty> Item;
        if (!FCounting) Item.reserve(LItemSlot);
        std::size_t LProperties = 0;
        while (!PeekKeyword("end")) {
          if (AtEnd()) Error("'end' expected");
          TFormProperty P = ReadProperty(ADepth + 1);
          ++LProperties;
          if (!FCounting) Item.push_back(std::move(P));
        }
        FPos += 3;
        EndContainer(LItemSlot, LProperties);
        // Counts just the vector object; ReadProperty has already counted the properties in it.
        Account(sizeof(Item));
        ++LCount;
        if (!FCounting) V.Collection.push_back(std::move(Item));
      }
      ++FPos;
      EndContainer(LSlot, LCount);
    } else {
      Error("Invalid property value");
    }
    return V;
  }

  // A view of the caller's text, which must outlive the parser.
  std::string_view FText;
  std::size_t FPos = 0;
  bool FCounting = false;
  std::vector<std::uint32_t> FCounts;  // the items of each container, in the order they begin
  std::size_t FNextCount = 0;
  // Grows during the counting pass and is left alone while building.
  std::uint64_t FBytes = 0;
  std::uint64_t FBudget = 0;
};

// ---- writer -----------------------------------------------------------------------------------

void WriteString(std::string& AOut, const std::string& AText) {
  if (AText.empty()) {
    AOut += "''";
    return;
  }
  bool InQuotes = false;
  for (const char C : AText) {
    // Unsigned, so that bytes of multi-byte characters are not taken for control characters and
    // stay inside the quotes.
    const auto U = static_cast<unsigned char>(C);
    if (U < 0x20 || U == 0x7F) {
      // Control characters as codes, outside quotes.
      if (InQuotes) AOut += '\'';
      InQuotes = false;
      AOut += '#' + std::to_string(U);
    } else {
      // Reopening the quote also ends a preceding code: a line feed followed by 5 becomes #10'5',
      // not #105.
      if (!InQuotes) AOut += '\'';
      InQuotes = true;
      AOut += C;
      if (C == '\'') AOut += '\'';
    }
  }
  if (InQuotes) AOut += '\'';
}

// Nesting is counted as the reader counts it: objects, lists and collections each one level
// deeper than what holds them, so what is written can always be read.
void CheckWrittenDepth(int ADepth) {
  if (ADepth > MaxFormNesting) throw EWriteError("Nesting too deep");
}

// Declared ahead because WriteValue and WriteProperties call each other for collections.
void WriteValue(std::string& AOut, const TFormValue& V, const std::string& AIndent, int ADepth);

void WriteProperties(std::string& AOut, const std::vector<TFormProperty>& AProps, const std::string& AIndent,
                     int ADepth) {
  for (const TFormProperty& P : AProps) {
    AOut += AIndent + P.Name + " = ";
    WriteValue(AOut, P.Value, AIndent, ADepth);
    AOut += '\n';
  }
}

void WriteValue(std::string& AOut, const TFormValue& V, const std::string& AIndent, int ADepth) {
  switch (V.Kind) {
    case TFormValue::TKind::Integer: AOut += std::to_string(V.Integer); break;
    case TFormValue::TKind::Float: {
      // The format has no words for infinities and NaN.
      if (!std::isfinite(V.Float)) throw EWriteError("Invalid floating point value");
      char Buf[64];
      // Without a precision, to_chars gives the shortest text that reads back to the same value,
      // so 3.0 comes out as "3" and needs the suffix below.
      const auto R = std::to_chars(Buf, Buf + sizeof(Buf), V.Float);
      std::string S(Buf, R.ptr);
      // Stays a float when read back.
      if (S.find_first_of(".eE") == std::string::npos) S += ".0";
      AOut += S;
      break;
    }
    case TFormValue::TKind::String: WriteString(AOut, V.Text); break;
    case TFormValue::TKind::Ident: AOut += V.Text; break;
    case TFormValue::TKind::Set:
      AOut += '[';
      for (std::size_t I = 0; I < V.SetItems.size(); ++I) AOut += (I ? ", " : "") + V.SetItems[I];
      AOut += ']';
      break;
    case TFormValue::TKind::List:
      CheckWrittenDepth(ADepth + 1);
      AOut += '(';
      for (const TFormValue& Item : V.Items) {
        // The line break is also the separator: without blanks between them, two neighbouring
        // strings would be read back as one.
        AOut += '\n' + AIndent + "  ";
        WriteValue(AOut, Item, AIndent + "  ", ADepth + 1);
      }
      AOut += ')';
      break;
    case TFormValue::TKind::Binary: {
      static const char Hex[] = "0123456789ABCDEF";
      AOut += '{';
      for (std::size_t I = 0; I < V.Bytes.size(); ++I) {
        // Starts a new line every 32 bytes, or 64 digits; the reader skips these blanks.
        if (I % 32 == 0) AOut += '\n' + AIndent + "  ";
        AOut += Hex[V.Bytes[I] >> 4];
        AOut += Hex[V.Bytes[I] & 15];
      }
      AOut += '}';
      break;
    }
    case TFormValue::TKind::Collection:
      CheckWrittenDepth(ADepth + 1);
      AOut += '<';
      for (const auto& Item : V.Collection) {
        AOut += '\n' + AIndent + "  item\n";
        // Properties of an item are at the depth of the collection, as in ReadValue.
        WriteProperties(AOut, Item, AIndent + "    ", ADepth + 1);
        AOut += AIndent + "  end";
      }
      AOut += '>';
      break;
  }
}

void WriteObject(std::string& AOut, const TFormObject& O, const std::string& AIndent, int ADepth) {
  CheckWrittenDepth(ADepth);
  AOut += AIndent + O.Kind + ' ';
  if (!O.Name.empty()) AOut += O.Name + ": ";
  AOut += O.ClassName + '\n';
  WriteProperties(AOut, O.Properties, AIndent + "  ", ADepth);
  // Children follow all properties, whatever their order in the text that was read. Child pointers
  // must not be null.
  for (const auto& C : O.Children) WriteObject(AOut, *C, AIndent + "  ", ADepth + 1);
  AOut += AIndent + "end\n";
}

}  // namespace

// The tree holds copies of its strings, so the text need not outlive the call.
std::unique_ptr<TFormObject> ReadFormText(std::string_view AText) { return TFormParser(AText).ReadRoot(); }

std::string WriteFormText(const TFormObject& AObject) {
  // If writing throws, the partial text is lost with this local string and the caller gets none of
  // it.
  std::string S;
  WriteObject(S, AObject, "", 0);
  return S;
}

}  // namespace Vexaris
