// try/finally, atomic saves and the ASCII text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rtl/AtomicFile.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"
#include "support/TestSupport.h"

namespace Vexaris::Testing {
namespace {

TEST(TryFinally, CleanupRunsOnceOnEveryExitAndItsErrorPropagatesWhenTheBodySucceeded) {
  int Cleanups = 0;
  EXPECT_EQ(TryFinally([] { return 7; }, [&] { ++Cleanups; }), 7);
  EXPECT_EQ(Cleanups, 1);

  // A failing cleanup after a good body: its exception reaches the caller, the cleanup ran once.
  Cleanups = 0;
  EXPECT_THROW(TryFinally([] {}, [&] { ++Cleanups; throw std::runtime_error("end failed"); }), std::runtime_error);
  EXPECT_EQ(Cleanups, 1);
  Cleanups = 0;
  EXPECT_THROW(TryFinally([] { return 1; }, [&] { ++Cleanups; throw std::runtime_error("end failed"); }),
               std::runtime_error);
  EXPECT_EQ(Cleanups, 1);

  // Both fail: the body's exception wins, the cleanup's is logged, nothing terminates.
  TLogCapture Capture;
  Cleanups = 0;
  try {
    TryFinally([] { throw std::logic_error("body failed"); },
               [&] { ++Cleanups; throw std::runtime_error("end failed"); });
    FAIL() << "no exception";
  } catch (const std::logic_error& E) {
    EXPECT_STREQ(E.what(), "body failed");
  }
  EXPECT_EQ(Cleanups, 1);
  EXPECT_TRUE(Capture.Contains("end failed"));
}

TEST(SaveFileAtomically, ReplacesTheTargetOnlyWhenTheWriteSucceeds) {
  TTempDir Dir;
  const std::string Target = Dir.File("data.bin");
  SaveFileAtomically(Target, std::string("old"));
  EXPECT_EQ(ReadFileBytes(Target), "old");

  EXPECT_THROW(SaveFileAtomically(Target,
                                  [](TStream& S) {
                                    S.WriteBuffer("partial", 7);
                                    throw std::runtime_error("writer failed");
                                  }),
               std::runtime_error);
  EXPECT_EQ(ReadFileBytes(Target), "old");

  // Missing folder: a clear error, nothing left behind.
  EXPECT_THROW(SaveFileAtomically(Dir.File("no/such/dir.bin"), std::string("x")), EFCreateError);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

// A writer with its own I/O layer writes the temporary file by name.
TEST(SaveFileAtomically, ByNameKeepsTheOldFileUnlessTheWriterSucceeds) {
  TTempDir Dir;
  const std::string Target = Dir.File("data.bin");
  SaveFileAtomically(Target, std::string("old"));
  auto Write = [](const std::string& AName, const char* ABytes) {
    FILE* F = std::fopen(AName.c_str(), "wb");
    ASSERT_NE(F, nullptr);
    std::fputs(ABytes, F);
    std::fclose(F);
  };
  EXPECT_FALSE(SaveFileAtomicallyByName(Target, [&](const std::string& ATemp) {
    Write(ATemp, "abandoned");
    return false;
  }));
  EXPECT_THROW(SaveFileAtomicallyByName(Target,
                                        [&](const std::string& ATemp) -> bool {
                                          Write(ATemp, "partial");
                                          throw std::runtime_error("writer failed");
                                        }),
               std::runtime_error);
  EXPECT_EQ(ReadFileBytes(Target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);

  EXPECT_TRUE(SaveFileAtomicallyByName(Target, [&](const std::string& ATemp) {
    EXPECT_NE(ATemp, Target);
    Write(ATemp, "new");
    return true;
  }));
  EXPECT_EQ(ReadFileBytes(Target), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

TEST(SaveFileAtomically, ConcurrentSavesOfOneTargetNeverCollideOnTheTemporaryName) {
  TTempDir Dir;
  const std::string Target = Dir.File("shared.txt");
  std::vector<std::thread> Threads;
  std::atomic<int> Failures{0};
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      const std::string Bytes(1000, static_cast<char>('a' + T));
      for (int I = 0; I < 20; ++I) try {
          SaveFileAtomically(Target, Bytes);
        } catch (...) {
          ++Failures;
        }
    });
  for (auto& Th : Threads) Th.join();
  EXPECT_EQ(Failures.load(), 0);
  const std::string Final = ReadFileBytes(Target);
  ASSERT_EQ(Final.size(), 1000u);
  EXPECT_EQ(Final, std::string(1000, Final[0]));  // one writer's bytes, never a mix
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);
}

TEST(Text, CaseFoldingIsAsciiOnlyWhateverTheLocale) {
  EXPECT_EQ(LowerCase("Ab-Z\xC3\x84"), "ab-z\xC3\x84");  // UTF-8 bytes pass through unchanged
  EXPECT_EQ(UpperCase("ab-z\xC3\xA4"), "AB-Z\xC3\xA4");
  EXPECT_TRUE(SameText("Texture.DDS", "texture.dds"));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("abc", "ab"));
  EXPECT_TRUE(StartsText("GL_ARB", "gl_arb_shader"));
  EXPECT_FALSE(StartsText("GL_ARB_x", "GL_ARB"));
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("\xC3\xA4 "), "\xC3\xA4");  // bytes above 127 are text, not blanks
}

}  // namespace
}  // namespace Vexaris::Testing
