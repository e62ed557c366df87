#pragma once
// What the game units' files and entries share: building and reading their XML documents,
// the "X;Y" position text, handing loaded entries over, and the random numbers in new ids.
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/Types.h"

namespace Vexaris {

class TCollection;
class TStream;
class TVexarisXmlDocument;
class TVexarisXmlElement;

// A new element appended to AParent's children.
TVexarisXmlElement* AddElement(TVexarisXmlElement* AParent, std::string_view AName);

// Makes the declaration node ("xml", version 1.0, encoding UTF-8, and standalone="yes" when
// asked) the document's root and returns it.
TVexarisXmlElement* CreateDeclaration(TVexarisXmlDocument& ADocument, bool AStandalone);

// Loads AStream into ADocument; true when the text had an XML declaration of its own (the XML
// library makes up a root for a text without one, which the game files do not accept).
bool LoadDeclaredDocument(TVexarisXmlDocument& ADocument, TStream* AStream);

// A Single stored as text: "NAN", "INF" and "-INF" as FloatToStrExact writes them, en-US numbers, also in the exponent form
// without a decimal point ("3E30") that the XML library's typed reading takes for a word;
// finite numbers are kept within the Single range. False for any other text.
bool TryTextToSingle(std::string_view AText, float& AValue);

// "X;Y", each the shortest text that reads back as the same single, "." as separator whatever
// the locale; NaN and the infinities as "NAN", "INF" and "-INF".
std::string PositionToText(const TPointF& AValue);
// Reads what PositionToText writes (and the 15-digit texts of older files). Anything but exactly
// two parts gives (0, 0); a part that does not parse gives 0.
TPointF TextToPosition(std::string_view AText);

// Moves every item of AFrom, in order, to the end of ATo: a file is read into staging
// objects of its own and handed over only once it has been read completely.
void MoveCollectionItems(TCollection& AFrom, TCollection& ATo);

// 0 to 9999, for the numbered default names and ids of new objects.
std::int32_t RandomIdNumber();

}  // namespace Vexaris
