/*
 * Holds helpers for building and loading XML documents, converting singles and positions to and
 * from text, moving collection items and drawing numbers for ids. The text readers do not throw on
 * malformed text themselves: they report false or put zero in its place.
 */
#include "game/Vexaris.Utils.GameFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rtl/Collections.h"
#include "rtl/Format.h"
#include "rtl/Guid.h"
#include "xml/Vexaris.Xml.Document.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

TVexarisXmlElement* AddElement(TVexarisXmlElement* AParent, std::string_view AName) {
  return TVexarisXmlElement::Create(AParent->document(), AParent, "", AName);
}

TVexarisXmlElement* CreateDeclaration(TVexarisXmlDocument& ADocument, bool AStandalone) {
  std::unique_ptr<TVexarisXmlElement> LRoot = TVexarisXmlElement::CreateDetached(&ADocument, nullptr, "", "xml");
  LRoot->setKind(xkDocument);
  LRoot->addAttribute("version", "1.0");
  LRoot->addAttribute("encoding", "UTF-8");
  if (AStandalone) LRoot->addAttribute("standalone", "yes");
  // The plain pointer is taken before the move, since LRoot is empty afterwards and the document
  // owns the node.
  TVexarisXmlElement* LDeclaration = LRoot.get();
  ADocument.setRoot(std::move(LRoot));
  return LDeclaration;
}

bool LoadDeclaredDocument(TVexarisXmlDocument& ADocument, TStream* AStream) {
  // The parser creates the declaration node itself; the root it makes up for a text without
  // one never passes through the hook.
  bool LDeclared = false;
  // The hook refers to a local variable, so it must be taken off again before this function
  // returns, on the error path as well.
  ADocument.setOnCreateNode([&LDeclared](TVexarisXmlDocument*, TVexarisXmlStreamReader*, TVexarisXmlNode* AParent,
                                         std::string_view, std::string_view, TVexarisXmlNodeKind AKind,
                                         std::unique_ptr<TVexarisXmlNode>&) {
    if (!AParent && AKind == xkDocument) LDeclared = true;
  });
  try {
    ADocument.loadFromStream(AStream);
  } catch (...) {
    ADocument.setOnCreateNode(nullptr);
    throw;
  }
  ADocument.setOnCreateNode(nullptr);
  return LDeclared && ADocument.root() && ADocument.root()->kind() == xkDocument;
}

bool TryTextToSingle(std::string_view AText, float& AValue) {
  double LValue = 0;
  // Non-finite words are settled first, so the clamp below never turns an infinity into a finite
  // number.
  if (TryNonFiniteFloatText(AText, LValue)) {
    AValue = float(LValue);
    return true;
  }
  static const TFormatSettings LFormat = TFormatSettings::Create();
  // On failure AValue keeps what the caller put there.
  if (!TryStrToFloat(std::string(AText), LValue, LFormat)) return false;
  constexpr double LMax = std::numeric_limits<float>::max();
  // Clamping before the conversion keeps a number such as 1E39 at the largest single, about
  // 3.4E38, instead of letting it leave the range.
  AValue = float(std::clamp(LValue, -LMax, LMax));
  return true;
}

std::string PositionToText(const TPointF& AValue) {
  return FloatToStrExact(AValue.X) + ";" + FloatToStrExact(AValue.Y);
}

namespace {

// A part as written (NaN and the infinities too), or 0 when it does not parse.
float PositionPart(std::string_view AText) {
  static const TFormatSettings LFormat = TFormatSettings::Create();
  const std::string LText(AText);
  float LValue = 0;
  if (TryStrToFloat(LText, LValue, LFormat)) return LValue;
  double LSpecial = 0;
  if (TryNonFiniteFloatText(LText, LSpecial)) return float(LSpecial);
  return 0;
}

}  // namespace

TPointF TextToPosition(std::string_view AText) {
  const std::size_t LSplit = AText.find(';');
  // "1;2;3" and "1" both give (0, 0), while "1;x" passes this test and gives (1, 0).
  if (LSplit == std::string_view::npos || AText.find(';', LSplit + 1) != std::string_view::npos) return TPointF();
  return TPointF(PositionPart(AText.substr(0, LSplit)), PositionPart(AText.substr(LSplit + 1)));
}

// Taking item 0 each time keeps the order, as a moved item leaves AFrom and the next one takes its
// place. The two collections must differ, or the count would never reach zero.
void MoveCollectionItems(TCollection& AFrom, TCollection& ATo) {
  while (AFrom.Count() > 0) AFrom.Items(0)->SetCollection(&ATo);
}

std::int32_t RandomIdNumber() {
  // The run-time library's random source, which new GUIDs draw from too.
  return std::int32_t(TGUID::NewGuid().D1 % 10000u);
}

}  // namespace Vexaris
