// The exporter registry and the exporter's byte buffer.
#include <gtest/gtest.h>

#include "definitions/Vexaris.DefTypes.h"
#include "models/Vexaris.KMD.Exporter.h"
#include "rtl/Streams.h"

namespace Vexaris {
namespace {

// Counts TCountingExporter destructor runs. It is global because the registry deletes the
// exporters, so a test must zero it before counting.
int GFreed = 0;

class TCountingExporter : public TVexarisExporter {
public:
  ~TCountingExporter() override { ++GFreed; }
  void SaveToFile(TModelDef*, const std::string&) override {}
  void SaveToStream(TModelDef*, TStream*) override {}
};

TEST(ExporterRegistry, ExactKeysAndOwnedEntries) {
  // The cast yields null for a missing entry as well as for one of another class, so one check
  // covers both.
  EXPECT_NE(dynamic_cast<TVexarisKMDExporter*>(TVexarisExporter::GetExporter(".kmd")), nullptr);
  EXPECT_EQ(TVexarisExporter::GetExporter(".KMD"), nullptr);

  GFreed = 0;
  TVexarisExporter::RegisterExporter(".tst", ExporterClass<TCountingExporter>());
  // Valid only until the next registration under ".tst" frees it.
  TVexarisExporter* First = TVexarisExporter::GetExporter(".tst");
  ASSERT_NE(First, nullptr);
  TVexarisExporter::RegisterExporter(".tst", ExporterClass<TCountingExporter>());
  EXPECT_EQ(GFreed, 1);  // the replaced one
  TVexarisExporter::UnregisterExporter(".tst");
  EXPECT_EQ(GFreed, 2);
  EXPECT_EQ(TVexarisExporter::GetExporter(".tst"), nullptr);

  // Replacing the KMD entry frees the old exporter; the class brings a fresh one back.
  TVexarisExporter::RegisterExporter(".kmd", ExporterClass<TCountingExporter>());
  EXPECT_NE(dynamic_cast<TCountingExporter*>(TVexarisExporter::GetExporter(".kmd")), nullptr);
  // Frees the counting exporter, the third destructor run, and leaves ".kmd" usable for later
  // tests, since the registry is shared.
  TVexarisExporter::RegisterExporter(".kmd", ExporterClass<TVexarisKMDExporter>());
  EXPECT_EQ(GFreed, 3);
}

TEST(ExporterRegistry, UnknownFormatWritesNothing) {
  TVexarisKMDExporter E;
  E.SetFormat(TVexarisKMDFormat(2));
  TModelDef Def;
  TMemoryStream S;
  try {
    E.SaveToStream(&Def, &S);
    // Reached only when nothing was thrown; without it a silent save would pass.
    ADD_FAILURE();
  } catch (const Exception& X) {
    EXPECT_STREQ(X.what(), "invalid KMD format set");
  }
  EXPECT_EQ(S.Size(), 0);
}

TEST(LargeStringBuilder, GrowsInWholeBlocksByTheNeed) {
  TLargeStringBuilder B;
  B.Append(std::string(5000, 'a'));
  // 5000 bytes need two blocks of 4096.
  EXPECT_EQ(B.Capacity(), 8192);
  EXPECT_EQ(B.Position(), 5000);
  B.Append(std::string(4000, 'b'));
  // The 9000 bytes would fit in 12288, but growth adds three blocks to the old capacity: 8192 +
  // 12288 = 20480.
  EXPECT_EQ(B.Capacity(), 20480);
  EXPECT_EQ(B.ToString(), std::string(5000, 'a') + std::string(4000, 'b'));
  B.Append("\xc3\xa9");  // bytes, not characters
  EXPECT_EQ(B.Position(), 9002);
  B.Clear();
  // Clear gives up the capacity too, not just the position.
  EXPECT_EQ(B.Capacity(), 0);
  EXPECT_EQ(B.ToString(), "");
}

}  // namespace
}  // namespace Vexaris
