/*
 * Walks two trees in step and reports differences as gtest failures. The tree walk follows
 * ownership and pairs components by name, handing each pair to the property walk, which picks a
 * way of comparing by the property's kind. Nested objects and collection items go back through the
 * property walk with a longer path, so a failure names the exact spot, such as
 * "Root.Items[2].Width".
 */
#pragma once
// Compares two component trees property by property through their published properties, so a
// value that the writer drops and the reader never sets shows as a difference.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rtl/Collections.h"
#include "rtl/Components.h"
#include "rtl/Reflection.h"

namespace VexarisTest {

// References are compared through this name, not by pointer, because a copied tree refers to its
// own objects. Null gives "<nil>", so it differs from an object that is no component.
inline std::string ComponentName(const Vexaris::TObject* AObject) {
  const auto* C = dynamic_cast<const Vexaris::TComponent*>(AObject);
  return C ? C->Name() : std::string(AObject ? "<unnamed>" : "<nil>");
}

// Every published property of A equals B's; APath names the place in failure messages.
inline void ExpectSameProperties(const Vexaris::TObject* A, const Vexaris::TObject* B, const std::string& APath) {
  using namespace Vexaris;
  // A failed ASSERT returns from this call only; the caller carries on with its next property or
  // component.
  ASSERT_NE(A, nullptr) << APath;
  ASSERT_NE(B, nullptr) << APath;
  ASSERT_EQ(TReflection::ClassOf(A), TReflection::ClassOf(B)) << APath;
  for (const TRttiClass::TProperty* P : TReflection::AllProperties(A)) {
    if (!P->Published) continue;
    const std::string Where = APath + "." + P->Name;
    switch (P->Kind) {
      case TPropertyKind::Value: {
        if (!P->Getter) break;
        const TValue VA = P->Getter(A), VB = P->Getter(B);
        if (VA.Kind() == tkFloat) {
          const double X = VA.AsExtended(), Y = VB.AsExtended();
          // The tolerance is relative above 1 and absolute below: 2000 allows 0.002, while 0.5
          // allows 0.000001.
          EXPECT_NEAR(X, Y, 1e-6 * std::max(1.0, std::fabs(X))) << Where;
        } else if (VA.Kind() == tkUString || VA.Kind() == tkString) {
          EXPECT_EQ(VA.AsString(), VB.AsString()) << Where;
        } else {
          EXPECT_EQ(VA.AsOrdinal(), VB.AsOrdinal()) << Where;
        }
        break;
      }
      case TPropertyKind::Set:
        if (P->Getter && P->SetToBits) {
          EXPECT_EQ(P->SetToBits(P->Getter(A)), P->SetToBits(P->Getter(B))) << Where;
        }
        break;
      case TPropertyKind::Reference:
        if (P->Getter) {
          EXPECT_EQ(ComponentName(P->Getter(A).AsObject()), ComponentName(P->Getter(B).AsObject())) << Where;
        }
        break;
      case TPropertyKind::Event:
        if (P->EventGetter) {
          const auto EA = P->EventGetter(A), EB = P->EventGetter(B);
          EXPECT_EQ(EA.has_value(), EB.has_value()) << Where;
          if (EA && EB) {
            EXPECT_EQ(EA->MethodName, EB->MethodName) << Where;
          }
        }
        break;
      case TPropertyKind::Object: {
        const TObject* OA = P->ObjectGetter ? P->ObjectGetter(A) : nullptr;
        const TObject* OB = P->ObjectGetter ? P->ObjectGetter(B) : nullptr;
        // Two nulls pass and one null fails; neither case may reach the recursion below.
        if (!OA || !OB) {
          EXPECT_EQ(OA == nullptr, OB == nullptr) << Where;
          break;
        }
        if (const auto* CA = dynamic_cast<const TCollection*>(OA)) {
          const auto* CB = dynamic_cast<const TCollection*>(OB);
          ASSERT_NE(CB, nullptr) << Where;
          // Items are paired by index, so unequal counts must stop here before Items(I) runs past
          // the shorter collection.
          ASSERT_EQ(CA->Count(), CB->Count()) << Where;
          for (int I = 0; I < CA->Count(); ++I)
            ExpectSameProperties(CA->Items(I), CB->Items(I), Where + "[" + std::to_string(I) + "]");
        } else {
          ExpectSameProperties(OA, OB, Where);
        }
        break;
      }
      case TPropertyKind::Field: break;
    }
  }
}

// The same for every component AOriginal owns, found in ACopy by name (the copy may hold more).
inline void ExpectSameTree(const Vexaris::TComponent* AOriginal, const Vexaris::TComponent* ACopy) {
  ExpectSameProperties(AOriginal, ACopy, AOriginal->Name());
  for (int I = 0; I < AOriginal->ComponentCount(); ++I) {
    const Vexaris::TComponent* C = AOriginal->Components(I);
    // An unnamed component cannot be looked up in the copy, so it is skipped together with
    // everything it owns.
    if (C->Name().empty()) continue;
    const Vexaris::TComponent* D = ACopy->FindComponent(C->Name());
    ASSERT_NE(D, nullptr) << C->Name() << " was not read back";
    ExpectSameTree(C, D);
  }
}

}  // namespace VexarisTest
