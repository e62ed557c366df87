// The "X;Y" position text the dialogue and skill-system files share: every single comes back
// bit for bit, whatever the locale, and the texts of earlier files still read.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "rtl/Streams.h"
#include "support/TestSupport.h"
#include "game/Vexaris.Utils.SkillSystem.h"

namespace Vexaris {
namespace {

// Comparing bits tells -0.0 from 0.0, which == would treat as equal. Any two NaNs match, because
// the text NAN does not say which NaN it was.
bool Same(float A, float B) {
  return std::bit_cast<std::uint32_t>(A) == std::bit_cast<std::uint32_t>(B) || (std::isnan(A) && std::isnan(B));
}

// The long poll interval keeps the levelling thread out of the way while the tests save and load.
std::unique_ptr<TVexarisSkillSystem> MakeSystem() {
  auto s = std::make_unique<TVexarisSkillSystem>(nullptr);
  s->Leveling()->SetPollInterval(60000);
  return s;
}

// The limits of the type, values with no short decimal form, and 16777217, which is 2^24 + 1 and
// already rounds to 16777216 as a single.
const float Values[] = {FLT_MAX, -FLT_MAX, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(), -0.0f, std::numeric_limits<float>::denorm_min(), FLT_MIN,
                        0.1f, 1.0f / 3, 3e38f, 16777217.0f};
constexpr std::size_t Count = std::size(Values);

TEST(PositionText, SkillSystemPositionsComeBackBitForBit) {
  auto system = MakeSystem();
  system->SetPosition(TPointF(Values[0], Values[4]));
  for (std::size_t i = 0; i < Count; ++i) {
    TVexarisSkillGroup* group = system->AddGroup();
    group->SetDisplayName("g" + std::to_string(i));
    // Value i is paired with its mirror, so FLT_MAX at index 0 meets the last value at index 11.
    // The skill below gets the same pair swapped, which takes each value through both X and Y.
    group->SetPosition(TPointF(Values[i], Values[Count - 1 - i]));
    TVexarisSkill* skill = group->AddSkill();
    skill->SetDisplayName("s" + std::to_string(i));
    skill->SetPosition(TPointF(Values[Count - 1 - i], Values[i]));
  }
  TStringStream saved;
  {
    // The comma locale covers the saving alone, and the block ends it before the text is searched
    // and loaded.
    Testing::TCommaDecimalLocale German;
    system->SaveToStream(&saved);
  }
  EXPECT_NE(saved.DataString().find("position=\"3.4028235E38;NAN\""), std::string::npos) << saved.DataString();
  auto back = MakeSystem();
  // Writing left the stream at its end, so without this the load would find nothing to read.
  saved.SetPosition(0);
  back->LoadFromStream(&saved);
  EXPECT_TRUE(Same(back->Position().X, FLT_MAX));
  EXPECT_TRUE(std::isnan(back->Position().Y));
  // A wrong count must end the test here, before the loop indexes the groups.
  ASSERT_EQ(back->Groups()->Count(), static_cast<int>(Count));
  for (std::size_t i = 0; i < Count; ++i) {
    const TVexarisSkillGroup* group = back->Groups()->Items(static_cast<int>(i));
    EXPECT_TRUE(Same(group->Position().X, Values[i])) << Values[i] << " read as " << group->Position().X;
    EXPECT_TRUE(Same(group->Position().Y, Values[Count - 1 - i])) << group->Position().Y;
    ASSERT_EQ(group->Skills()->Count(), 1);
    const TVexarisCustomSkillEntity* skill = group->Skills()->Items(0);
    EXPECT_TRUE(Same(skill->Position().X, Values[Count - 1 - i])) << skill->Position().X;
    EXPECT_TRUE(Same(skill->Position().Y, Values[i])) << skill->Position().Y;
  }
}

TEST(PositionText, EarlierTextsStillRead) {
  // 15 digits, as files of the earlier writer hold them; FLT_MAX's text rounds to it.
  auto system = MakeSystem();
  system->SetPosition(TPointF(FLT_MAX, 0.1f));
  TStringStream saved;
  system->SaveToStream(&saved);
  std::string text = saved.DataString();
  const std::string written = "position=\"3.4028235E38;0.1\"";
  const std::size_t at = text.find(written);
  // If the writer's text changed, the replacement below would have nothing to replace, so the test
  // stops and shows the text.
  ASSERT_NE(at, std::string::npos) << text;
  // The longer text for X lies slightly above FLT_MAX, so a reader that refused anything larger,
  // instead of rounding to the nearest single, would fail here.
  text.replace(at, written.size(), "position=\"3.40282346638529E38;0.100000001490116\"");
  TStringStream previous(text);
  auto back = MakeSystem();
  back->LoadFromStream(&previous);
  EXPECT_EQ(back->Position(), TPointF(FLT_MAX, 0.1f));
}

}  // namespace
}  // namespace Vexaris
