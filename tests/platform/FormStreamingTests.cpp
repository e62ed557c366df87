#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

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

TEST(FormText, ReadsEveryKindOfValue) {
  auto F = ReadFormText(SceneText);
  EXPECT_EQ(F->Kind, "object");
  EXPECT_EQ(F->Name, "Form1");
  EXPECT_EQ(F->ClassName, "TForm1");
  ASSERT_EQ(F->Properties.size(), 9u);
  const auto& P = F->Properties;
  using K = TFormValue::TKind;
  EXPECT_EQ(P[0].Value.Kind, K::String);
  EXPECT_EQ(P[0].Value.Text, "It's\r\ntwo lines");
  EXPECT_EQ(P[1].Value.Integer, -5);
  EXPECT_EQ(P[2].Value.Integer, 0xFF00FF00);
  EXPECT_EQ(P[3].Value.Kind, K::Float);
  EXPECT_EQ(P[3].Value.Float, 2.5);
  ASSERT_EQ(P[4].Value.Items.size(), 2u);
  EXPECT_EQ(P[4].Value.Items[0].Text, "a");
  EXPECT_EQ(P[4].Value.Items[1].Float, 1500.0);
  EXPECT_EQ(P[5].Value.SetItems, (std::vector<std::string>{"soA", "soB"}));
  EXPECT_EQ(P[6].Value.Kind, K::Set);
  EXPECT_TRUE(P[6].Value.SetItems.empty());
  EXPECT_EQ(P[7].Value.Bytes, (std::vector<std::uint8_t>{0x0A, 0x1B, 0xFF}));
  ASSERT_EQ(P[8].Value.Collection.size(), 2u);
  EXPECT_EQ(P[8].Value.Collection[0][0].Name, "Value");
  EXPECT_TRUE(P[8].Value.Collection[1].empty());
  ASSERT_EQ(F->Children.size(), 2u);
  EXPECT_EQ(F->Children[0]->Properties[0].Name, "Position.X");
  EXPECT_EQ(F->Children[0]->Properties[0].Value.Float, -0.25);
  EXPECT_EQ(F->Children[0]->Properties[1].Value.Kind, K::Ident);
  EXPECT_EQ(F->Children[0]->Properties[1].Value.Text, "False");
  EXPECT_EQ(F->Children[1]->Kind, "inherited");
  EXPECT_EQ(F->Children[1]->ClassName, "Vexaris.Unit.TBase");
}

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
  O.Properties.push_back({"F", FloatValue(3.0)});
  O.Properties.push_back({"S", StringValue("\xCE\xBB x")});
  O.Properties.push_back({"E", StringValue("")});
  auto R = ReadFormText(WriteFormText(O));
  EXPECT_EQ(R->Properties[0].Value.Kind, TFormValue::TKind::Float);
  EXPECT_EQ(R->Properties[0].Value.Float, 3.0);
  EXPECT_EQ(R->Properties[1].Value.Text, "\xCE\xBB x");
  EXPECT_EQ(R->Properties[2].Value.Text, "");
  EXPECT_EQ(ReadFormText("object X: TX S = #955 end")->Properties[0].Value.Text, "\xCE\xBB");
}

TEST(FormText, NonFiniteFloatsCannotBeWritten) {
  TFormObject O;
  O.ClassName = "TX";
  O.Properties.push_back(
      {"F", FloatValue(std::numeric_limits<double>::infinity())});
  EXPECT_THROW(WriteFormText(O), EWriteError);
}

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
      EXPECT_STREQ(E.what(), C.Message) << C.Text;
    }
  }
}

TEST(FormText, NestingIsBounded) {
  std::string Deep = "object A: TA X = ";
  Deep += std::string(100000, '(');
  EXPECT_THROW(ReadFormText(Deep), EParserError);
  std::string Objects;
  for (int I = 0; I < 5000; ++I) Objects += "object A: TA\n";
  EXPECT_THROW(ReadFormText(Objects), EParserError);
  // Nesting up to the limit is fine.
  std::string Ok = "object A: TA X = " + std::string(100, '(') + std::string(100, ')') + " end";
  EXPECT_NO_THROW(ReadFormText(Ok));
}

}  // namespace
}  // namespace Vexaris
