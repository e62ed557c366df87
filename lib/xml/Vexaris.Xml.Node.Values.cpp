// Typed access to values stored as text: the node's value and the element's typed attribute
// forms, converted with the document's number format.
#include <algorithm>

#include "rtl/DateTime.h"
#include "rtl/Format.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

namespace {

// A node made without a document falls back to the general settings. Reading and writing both get
// their format here, so text written by setValue is parsed with the same separators by value(), as
// long as the format stays the same in between.
const TFormatSettings& FormatOf(const TVexarisXmlDocument* pDocument) {
  return pDocument ? pDocument->format() : FormatSettings();
}

// The order of the tests matters: a date-time whose kind is also tkFloat must leave as a date
// before the float branch could write it as a bare number. An empty value becomes empty text.
std::string ValueToText(const TValue& pValue, const TFormatSettings& pFormat) {
  if (pValue.IsEmpty()) return {};
  if (pValue.IsDateTime()) return DateTimeToStr(pValue.AsExtended(), pFormat);
  // The shortest text that reads back as the same number (a single as a single).
  if (pValue.Kind() == tkFloat) {
    // Narrowed back to a single first: 0.1f gives "0.1", where its widened value would need
    // "0.10000000149011612".
    if (pValue.TypeInfo() == TypeInfo<float>()) return FloatToStrExact(static_cast<float>(pValue.AsExtended()), pFormat.DecimalSeparator);
    return FloatToStrExact(static_cast<double>(pValue.AsExtended()), pFormat.DecimalSeparator);
  }
  return pValue.ToString();
}

}  // namespace

// The type is worked out from the text at each call, since the node keeps no record of what was
// set: the string "5" and the integer 5 leave the same text and read back alike.
TValue TVexarisXmlNode::value() const { return XmlStringToValue(rawView(), FormatOf(document())); }

void TVexarisXmlNode::setValue(const TValue& pValue) { setRawValue(ValueToText(pValue, FormatOf(document()))); }

// An attribute already there keeps its object and place, and just its text changes. A new one
// takes pAttr whole as its local name with an empty prefix, whereas setAttributeRaw splits at the
// colon.
void TVexarisXmlElement::addAttribute(std::string_view pAttr, const TValue& pValue) {
  TVexarisXmlAttribute* attr = findAttribute(pAttr);
  if (!attr) attr = TVexarisXmlAttribute::Create(document(), this, "", pAttr);
  attr->setValue(pValue);
}

void TVexarisXmlElement::addAttribute(std::string_view pAttr, std::string_view pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}
void TVexarisXmlElement::addAttribute(std::string_view pAttr, std::int32_t pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}
void TVexarisXmlElement::addAttribute(std::string_view pAttr, bool pValue) { addAttribute(pAttr, TValue::From(pValue)); }
void TVexarisXmlElement::addAttribute(std::string_view pAttr, double pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}
// Kept apart from the double form so that the value still carries its single type when ValueToText
// picks the shortest text.
void TVexarisXmlElement::addAttribute(std::string_view pAttr, float pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}

// The result tells whether the attribute exists; an empty pValue alone does not prove that it is
// missing.
bool TVexarisXmlElement::getAttribute(std::string_view pAttr, TValue& pValue) const {
  const TVexarisXmlAttribute* attr = findAttribute(pAttr);
  pValue = attr ? attr->value() : TValue();
  return attr != nullptr;
}

bool TVexarisXmlElement::getAttribute(std::string_view pAttr, std::string& pValue) const {
  const TVexarisXmlAttribute* attr = findAttribute(pAttr);
  if (attr)
    pValue.assign(attr->rawView());
  else
    pValue.clear();
  return attr != nullptr;
}

// A missing attribute gives false and 0, an empty value true and 0. Any kind but tkInteger raises,
// tkInt64 included, so a wide number is not cut to 32 bits.
bool TVexarisXmlElement::getAttribute(std::string_view pAttr, std::int32_t& pValue) const {
  pValue = 0;
  const TVexarisXmlAttribute* attr = findAttribute(pAttr);
  if (!attr) return false;
  const TValue v = attr->value();
  if (v.IsEmpty()) return true;
  if (v.Kind() != tkInteger) RaiseInvalidCast();
  pValue = v.AsInteger();
  return true;
}

bool TVexarisXmlElement::getAttribute(std::string_view pAttr, bool& pValue) const {
  pValue = false;
  const TVexarisXmlAttribute* attr = findAttribute(pAttr);
  if (!attr) return false;
  const TValue v = attr->value();
  if (v.IsEmpty()) return true;
  // Compares the exact type, not the kind, so a value read as a number raises instead of counting
  // as true or false.
  if (v.TypeInfo() != TypeInfo<bool>()) RaiseInvalidCast();
  pValue = v.AsBoolean();
  return true;
}

// Unlike the integer, bool and single forms, this one reports unusable text by returning false and
// then leaves pValue as the caller had it; a missing attribute sets it to 0.
bool TVexarisXmlElement::getAttribute(std::string_view pAttr, double& pValue) const {
  const TVexarisXmlAttribute* attr = findAttribute(pAttr);
  if (!attr) {
    pValue = 0;
    return false;
  }
  const TValue v = attr->value();
  switch (v.Kind()) {
    case tkInteger:
    case tkInt64:
      pValue = static_cast<double>(v.AsInt64());
      return true;
    case tkFloat:
      pValue = v.AsExtended();
      return true;
    case tkUString: {
      // Hand-edited files may use a decimal comma.
      const std::string text = v.AsString();
      double parsed = 0;
      if (TryStrToFloat(text, parsed, FormatOf(document()))) {
        pValue = parsed;
        return true;
      }
      std::string dotted = text;
      // Every comma is replaced, so "1,5" is retried as "1.5", and a comma meant to group
      // thousands is taken as a decimal point too.
      std::replace(dotted.begin(), dotted.end(), ',', '.');
      if (TryStrToFloat(dotted, parsed, FormatOf(document()))) {
        pValue = parsed;
        return true;
      }
      // NaN and the infinities, as they are written.
      if (TryNonFiniteFloatText(text, parsed)) {
        pValue = parsed;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool TVexarisXmlElement::getAttribute(std::string_view pAttr, float& pValue) const {
  pValue = 0;
  const TVexarisXmlAttribute* attr = findAttribute(pAttr);
  if (!attr) return false;
  const TValue v = attr->value();
  switch (v.Kind()) {
    case tkUnknown:
      return true;
    case tkInteger:
    case tkInt64:
      // Integers beyond 2^24 may be rounded: 16777217 becomes 16777216.
      pValue = static_cast<float>(v.AsInt64());
      return true;
    case tkFloat:
    case tkUString: {
      // The text itself is read as a single: the shortest text of a single reads back as that
      // single, FLT_MAX's included, and a number beyond its range is no silent infinity.
      // Text is a number written in exponent form ("1E20"), NaN or an infinity.
      const std::string text(attr->rawView());
      const TFormatSettings& format = FormatOf(document());
      double wide = 0;
      if (TryStrToFloat(text, pValue, format)) return true;
      if (TryNonFiniteFloatText(text, wide)) {
        pValue = static_cast<float>(wide);
        return true;
      }
      // Reached when the text is neither a single nor non-finite. "1E39" still parses as a double,
      // so the range is at fault; "abc" fails here as well and raises the cast error.
      if (TryStrToFloat(text, wide, format))
        throw EConvertError("'" + std::string(attr->rawView()) + "' is out of the range of a single");
      RaiseInvalidCast();
    }
    default:
      RaiseInvalidCast();
  }
}

// Returns a copy, which later changes to the attribute do not affect; a missing attribute and an
// empty one look the same.
std::string TVexarisXmlElement::getAttribute(std::string_view pIndex) const {
  const TVexarisXmlAttribute* attr = findAttribute(pIndex);
  return attr ? std::string(attr->rawView()) : std::string();
}

}  // namespace Vexaris
