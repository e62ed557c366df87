/*
 * Checks the form text reader and writer against fixed expectations and against each other. Text
 * goes through ReadFormText into a tree of TFormObject nodes and back through WriteFormText, and
 * round trips are judged by comparing the two written texts. Small helpers build values, nested
 * trees and the matching hand-written text, so the reader can also be tried on input the writer
 * did not make. The later tests cover the nesting limit, real components and the memory a read
 * takes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "gfx/Controls3D.h"
#include "ui/FormStreaming.h"

#include "support/HeapCount.h"

namespace Vexaris {
namespace {

// Kind and the payload are separate members, so a value must set both; the same holds for
// StringValue below.
TFormValue FloatValue(double A) {
  TFormValue V;
  V.Kind = TFormValue::TKind::Float;
  V.Float = A;
  return V;
}

TFormValue StringValue(const std::string& A) {
  TFormValue V;
  V.Kind = TFormValue::TKind::String;
  V.Text = A;
  return V;
}

// The tests below look properties up by position (Caption is 0, Scale 3, Data 7), so an entry
// added in the middle shifts their indexes.
const char* const SceneText = R"(object Form1: TForm1
  Caption = 'It''s'#13#10'two' + ' lines'
  Tag = -5
  Color = $FF00FF00
  Scale = 2.5
  Items = (
    'a'
    1.5e3)
  Options = [soA, soB]
  Empty = []
  Data = {0A1b
          FF}
  Entries = <
    item
      Value = 1
    end
    item
    end>
  object Dummy1: TDummy
    Position.X = -0.25
    Visible = False
  end
  inherited Base: Vexaris.Unit.TBase [2]
  end
end
)";

// Checks what each syntax becomes in the tree, before any class or component is involved.
TEST(FormText, ReadsEveryKindOfValue) {
  auto F = ReadFormText(SceneText);
  EXPECT_EQ(F->Kind, "object");
  EXPECT_EQ(F->Name, "Form1");
  EXPECT_EQ(F->ClassName, "TForm1");
  // The count is asserted, not just expected, because the lines below index up to P[8].
  ASSERT_EQ(F->Properties.size(), 9u);
  const auto& P = F->Properties;
  using K = TFormValue::TKind;
  EXPECT_EQ(P[0].Value.Kind, K::String);
  // The doubled quote gives one quote, #13#10 gives CR and LF, and the plus joins the next literal
  // to the same string.
  EXPECT_EQ(P[0].Value.Text, "It's\r\ntwo lines");
  EXPECT_EQ(P[1].Value.Integer, -5);
  EXPECT_EQ(P[2].Value.Integer, 0xFF00FF00);
  EXPECT_EQ(P[3].Value.Kind, K::Float);
  EXPECT_EQ(P[3].Value.Float, 2.5);
  ASSERT_EQ(P[4].Value.Items.size(), 2u);
  EXPECT_EQ(P[4].Value.Items[0].Text, "a");
  EXPECT_EQ(P[4].Value.Items[1].Float, 1500.0);
  EXPECT_EQ(P[5].Value.SetItems, (std::vector<std::string>{"soA", "soB"}));
  // An empty set still has to say it is a set; its Kind is all that tells [] from other values
  // without elements.
  EXPECT_EQ(P[6].Value.Kind, K::Set);
  EXPECT_TRUE(P[6].Value.SetItems.empty());
  // The digits mix upper and lower case and run across a line break: 0A1b and then FF make three
  // bytes.
  EXPECT_EQ(P[7].Value.Bytes, (std::vector<std::uint8_t>{0x0A, 0x1B, 0xFF}));
  ASSERT_EQ(P[8].Value.Collection.size(), 2u);
  EXPECT_EQ(P[8].Value.Collection[0][0].Name, "Value");
  EXPECT_TRUE(P[8].Value.Collection[1].empty());
  ASSERT_EQ(F->Children.size(), 2u);
  EXPECT_EQ(F->Children[0]->Properties[0].Name, "Position.X");
  EXPECT_EQ(F->Children[0]->Properties[0].Value.Float, -0.25);
  // False stays an identifier at this level; the tree holds the word, not a boolean.
  EXPECT_EQ(F->Children[0]->Properties[1].Value.Kind, K::Ident);
  EXPECT_EQ(F->Children[0]->Properties[1].Value.Text, "False");
  EXPECT_EQ(F->Children[1]->Kind, "inherited");
  // The dotted name is kept whole, and the [2] after it does not become part of it.
  EXPECT_EQ(F->Children[1]->ClassName, "Vexaris.Unit.TBase");
}

// Equal texts alone would not show a value lost in the first reading, so a few values are also
// checked directly.
TEST(FormText, WrittenTextReadsBackToTheSameTree) {
  auto F = ReadFormText(SceneText);
  const std::string Written = WriteFormText(*F);
  auto Again = ReadFormText(Written);
  EXPECT_EQ(WriteFormText(*Again), Written);
  EXPECT_EQ(Again->Properties[0].Value.Text, "It's\r\ntwo lines");
  EXPECT_EQ(Again->Properties[3].Value.Kind, TFormValue::TKind::Float);  // 2.5 stays a float
  // Whole floats stay floats, and non-ASCII text survives as it is.
  TFormObject O;
  O.ClassName = "TX";
  // Written as a bare 3 this would be an integer on the way back, so the Kind is checked below as
  // well as the number.
  O.Properties.push_back({"F", FloatValue(3.0)});
  O.Properties.push_back({"S", StringValue("\xCE\xBB x")});
  O.Properties.push_back({"E", StringValue("")});
  auto R = ReadFormText(WriteFormText(O));
  EXPECT_EQ(R->Properties[0].Value.Kind, TFormValue::TKind::Float);
  EXPECT_EQ(R->Properties[0].Value.Float, 3.0);
  EXPECT_EQ(R->Properties[1].Value.Text, "\xCE\xBB x");
  EXPECT_EQ(R->Properties[2].Value.Text, "");
  // The code is a decimal code point stored as UTF-8: 955 is hex 3BB, which gives the two bytes CE
  // BB.
  EXPECT_EQ(ReadFormText("object X: TX S = #955 end")->Properties[0].Value.Text, "\xCE\xBB");
}

// The tree itself accepts an infinity; the refusal comes when it is written.
TEST(FormText, NonFiniteFloatsCannotBeWritten) {
  TFormObject O;
  O.ClassName = "TX";
  O.Properties.push_back(
      {"F", FloatValue(std::numeric_limits<double>::infinity())});
  EXPECT_THROW(WriteFormText(O), EWriteError);
}

// Each message names the line where the reader stopped. Some inputs sit at a range edge: 55296 is
// hex D800, the first surrogate and so no character, 1e999 is beyond a double, and {ABC} has an
// odd number of hex digits.
TEST(FormText, MalformedTextRaisesWithTheLine) {
  struct TCase {
    const char* Text;
    const char* Message;
  } Cases[] = {
      {"", "Line 1: 'object' expected"},
      {"object A: TA", "Line 1: 'end' expected"},
      {"object A: TA\n  X = 'open\nend", "Line 2: Unterminated string"},
      {"object A: TA\n  X = ;\nend", "Line 2: Invalid property value"},
      {"object A: TA X = 1.2.3 end", "Line 1: Invalid number"},
      {"object A: TA X = 99999999999999999999 end", "Line 1: Invalid number"},
      {"object A: TA X = 1e999 end", "Line 1: Invalid number"},
      {"object A: TA X = {ABC} end", "Line 1: Invalid binary value"},
      {"object A: TA X = {AZ} end", "Line 1: Invalid binary value"},
      {"object A: TA X = #55296 end", "Line 1: Invalid character code"},
      {"object A: TA\n  S = #955#", "Line 2: Invalid number"},
      {"object A: TA X = [a, ] end", "Line 1: Identifier expected"},
      {"object A: TA X = (1 2", "Line 1: ')' expected"},
      {"object A: TA X = < Y = 1 > end", "Line 1: 'item' expected"},
      {"object A: TA end end", "Line 1: Text after the last end"},
      {"object A: TA X 1 end", "Line 1: '=' expected"},
  };
  for (const TCase& C : Cases) {
    try {
      ReadFormText(C.Text);
      ADD_FAILURE() << "no error for: " << C.Text;
    } catch (const EParserError& E) {
      // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
      // addresses.
      EXPECT_STREQ(E.what(), C.Message) << C.Text;
    }
  }
}

// Goes far past the limit only; the exact border and the message are checked in
// WriterAndReaderAgreeOnNesting.
TEST(FormText, NestingIsBounded) {
  std::string Deep = "object A: TA X = ";
  Deep += std::string(100000, '(');
  EXPECT_THROW(ReadFormText(Deep), EParserError);
  std::string Objects;
  // An object may start right after another's header, so headers without an end nest one level
  // each.
  for (int I = 0; I < 5000; ++I) Objects += "object A: TA\n";
  EXPECT_THROW(ReadFormText(Objects), EParserError);
  // Nesting up to the limit is fine.
  std::string Ok = "object A: TA X = " + std::string(100, '(') + std::string(100, ')') + " end";
  EXPECT_NO_THROW(ReadFormText(Ok));
}

// ---- nesting: what the writer writes, the reader reads --------------------------------------

// AObjects objects nested in each other; the innermost holds X = 1 in ALists lists and, with
// ACollection, the list sits in a collection item's property.
std::unique_ptr<TFormObject> NestedTree(int AObjects, int ALists, bool ACollection) {
  // AObjects counts the root, which is why the loop below starts at 1.
  auto Root = std::make_unique<TFormObject>();
  // O only walks down to the innermost object; each node is owned by its parent's Children, and
  // the whole tree by Root.
  TFormObject* O = Root.get();
  O->ClassName = "TA";
  for (int I = 1; I < AObjects; ++I) {
    O->Children.push_back(std::make_unique<TFormObject>());
    O = O->Children.back().get();
    O->ClassName = "TA";
  }
  TFormValue V;
  V.Integer = 1;
  for (int I = 0; I < ALists; ++I) {
    TFormValue L;
    L.Kind = TFormValue::TKind::List;
    // Lists are wrapped from the inside out: with ALists at 2, V goes from 1 to (1) to ((1)).
    L.Items.push_back(std::move(V));
    V = std::move(L);
  }
  if (ACollection) {
    TFormValue C;
    C.Kind = TFormValue::TKind::Collection;
    C.Collection.push_back({TFormProperty{"X", std::move(V)}});
    V = std::move(C);
  }
  O->Properties.push_back(TFormProperty{"X", std::move(V)});
  return Root;
}

// The same as text, written by hand.
std::string NestedText(int AObjects, int ALists, bool ACollection) {
  // For two objects and one list this gives two lines "object TA", then "X = (1)", then two lines
  // "end". The objects have no name, so the header has no colon.
  std::string T;
  for (int I = 0; I < AObjects; ++I) T += "object TA\n";
  T += "X = ";
  if (ACollection) T += "< item X = ";
  T += std::string(std::size_t(ALists), '(') + "1" + std::string(std::size_t(ALists), ')');
  if (ACollection) T += " end >";
  T += "\n";
  for (int I = 0; I < AObjects; ++I) T += "end\n";
  return T;
}

TEST(FormText, WriterAndReaderAgreeOnNesting) {
  struct TCase {
    int Objects, Lists;
    // Each fitting case ends exactly at level 200 and each other one at 201. With 151 objects the
    // innermost is at level 150, so 50 lists fit, or one collection and 49 lists.
    bool Collection, Fits;
  };
  // The root object is level 0; each object, list and collection one level deeper.
  const TCase Cases[] = {
      {201, 0, false, true},  {202, 0, false, false}, {1, 200, false, true},  {1, 201, false, false},
      {151, 50, false, true}, {151, 51, false, false}, {151, 49, true, true}, {151, 50, true, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Objects) + " objects, " + std::to_string(C.Lists) + " lists" +
                 (C.Collection ? ", a collection" : ""));
    const auto Tree = NestedTree(C.Objects, C.Lists, C.Collection);
    if (C.Fits) {
      const std::string Written = WriteFormText(*Tree);
      EXPECT_EQ(WriteFormText(*ReadFormText(Written)), Written);
      // Reading the hand-written text tests the reader's limit apart from what the writer
      // produces.
      EXPECT_NO_THROW(ReadFormText(NestedText(C.Objects, C.Lists, C.Collection)));
    } else {
      EXPECT_THROW(WriteFormText(*Tree), EWriteError);
      try {
        ReadFormText(NestedText(C.Objects, C.Lists, C.Collection));
        ADD_FAILURE() << "read";
      } catch (const EParserError& E) {
        // Searched for within the message, because the line number in front of it differs from
        // case to case.
        EXPECT_NE(std::string(E.what()).find("Nesting too deep"), std::string::npos) << E.what();
      }
    }
  }
}

// Components as deep as the component writer goes, each with a property, read back.
TEST(FormText, DeepestComponentTreeTheWriterWritesReadsBack) {
  // The reader creates components by class name, so TDummy has to be registered before the text is
  // read back.
  RegisterPlatformClasses();
  for (const int Levels : {200, 201}) {
    SCOPED_TRACE(Levels);
    TComponent Owner(nullptr);
    // Owner owns every dummy directly, while SetParent makes the nesting; the depth comes from the
    // parents alone.
    auto* Root = new TDummy(&Owner);
    Root->SetName("D0");
    TDummy* Parent = Root;
    for (int I = 1; I <= Levels; ++I) {
      auto* D = new TDummy(&Owner);
      D->SetName("D" + std::to_string(I));
      D->SetParent(Parent);
      D->Position().SetX(float(I));
      Parent = D;
    }
    if (Levels == 200) {
      const std::string Text = WriteComponentText(Root);
      std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
      EXPECT_EQ(WriteComponentText(Back.get()), Text);
    } else {
      EXPECT_THROW(WriteComponentText(Root), EWriteError);
    }
    // Frees all the dummies of this pass, which is why none is deleted singly.
    Owner.DestroyComponents();
  }
}

// ---- size and memory ----------------------------------------------------------------------

TEST(FormText, SizeAndItemsAreBoundedAndMemoryStaysNearTheText) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // Two bytes an item: a tree of them would take far more than the text.
  std::string Tags = "object A: TA\n  Tag = (";
  for (int I = 0; I < 2000000; ++I) Tags += "1 ";
  Tags += ")\nend\n";
  // The exception is caught inside the measured function, so the peak covers the whole refused
  // read.
  const std::int64_t Refused = Testing::HeapUseOf([&] {
    try {
      ReadFormText(Tags);
      ADD_FAILURE() << "no error";
    } catch (const EParserError& E) {
      EXPECT_STREQ(E.what(), "Line 2: Form text too large");
    }
  }).Peak;
  // Two million items take about four million bytes of text; the peak stays below that only if the
  // read gives up before a full tree exists.
  EXPECT_LT(Refused, std::int64_t(Tags.size()));

  // What the writer writes of a long list is read, in a tree within the bound.
  auto Tree = std::make_unique<TFormObject>();
  Tree->ClassName = "TA";
  TFormValue L;
  L.Kind = TFormValue::TKind::List;
  for (int I = 0; I < 200000; ++I) {
    TFormValue V;
    V.Integer = I % 10;
    L.Items.push_back(V);
  }
  Tree->Properties.push_back(TFormProperty{"Tag", std::move(L)});
  const std::string Written = WriteFormText(*Tree);
  // Declared outside the measured function so that the tree outlives it and its items can be
  // counted.
  std::unique_ptr<TFormObject> Back;
  const std::int64_t Read = Testing::HeapUseOf([&] { Back = ReadFormText(Written); }).Peak;
  ASSERT_EQ(Back->Properties.at(0).Value.Items.size(), 200000u);
  EXPECT_LE(std::uint64_t(Read), std::uint64_t(Written.size()) * FormMemoryPerTextByte + FormMemoryAllowance);
#endif
  // A text beyond the size bound is refused before it is read.
  const std::string Huge = "object A: TA" + std::string(MaxFormTextSize, ' ') + "end";
  try {
    ReadFormText(Huge);
    ADD_FAILURE() << "no error";
  } catch (const EParserError& E) {
    // The text is well formed and exceeds the bound by the 15 characters around the blanks, so
    // size is the only reason to refuse it.
    EXPECT_STREQ(E.what(), "Line 1: Form text too large");
  }
}

}  // namespace
}  // namespace Vexaris
