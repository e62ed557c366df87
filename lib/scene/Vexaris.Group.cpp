/*
 * Gives a group node its text form of the time stamp and copies its descriptive fields from and to
 * a TGroupDef. Both copies run the transform's part first; a definition of another type gets no
 * further than that.
 */
#include "scene/Vexaris.Group.h"

#include <cstdio>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

namespace Vexaris {

std::string TVexarisGroup::Timestamp() const { return FormatDateTime("yyyy-mm-dd hh:nn:ss", FTimestamp); }

void TVexarisGroup::SetTimestamp(const std::string& AValue) {
  // Exactly the form Timestamp writes, with the en-US separators.
  int Y, Mo, D, H, Mi, S;
  char LRest;
  const bool LShape = AValue.size() == 19 && AValue[4] == '-' && AValue[7] == '-' && AValue[10] == ' ' &&
                      AValue[13] == ':' && AValue[16] == ':';
  TDateTime LDate, LTime;
  // The trailing %c must find nothing, so exactly six conversions count as success. %2d also
  // accepts a minus sign, so negative times are refused before the cast, where -1 would become
  // 65535.
  if (!LShape || std::sscanf(AValue.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &Y, &Mo, &D, &H, &Mi, &S, &LRest) != 6 ||
      Y < 1 || !TryEncodeDate(std::uint16_t(Y), std::uint16_t(Mo), std::uint16_t(D), LDate) || H < 0 || Mi < 0 ||
      S < 0 || !TryEncodeTime(std::uint16_t(H), std::uint16_t(Mi), std::uint16_t(S), 0, LTime))
    throw EConvertError("'" + AValue + "' is not a valid date and time");
  // Before the epoch the time of day counts away from it.
  FTimestamp = LDate < 0 ? LDate - LTime : LDate + LTime;
}

void TVexarisGroup::LoadFromDefinition(TCustomDef* ADef) {
  TVexarisTransform::LoadFromDefinition(ADef);
  if (auto* D = dynamic_cast<TGroupDef*>(ADef)) {
    FAuthor = D->Author;
    FTimestamp = D->Timestamp;
    FVersion = D->Version;
    FLicense = D->License;
    FLink = D->Link;
    FDescr = D->Descr;
  }
}

void TVexarisGroup::StoreToDefinition(TCustomDef* ADef) {
  TVexarisTransform::StoreToDefinition(ADef);
  if (auto* D = dynamic_cast<TGroupDef*>(ADef)) {
    D->Author = FAuthor;
    D->Timestamp = FTimestamp;
    D->Version = FVersion;
    D->License = FLicense;
    D->Link = FLink;
    D->Descr = FDescr;
  }
}

}  // namespace Vexaris
