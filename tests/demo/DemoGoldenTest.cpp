// The demo program run headless, its last frame compared with golden pictures that were checked
// by eye; plus checks that do not depend on the golden files (what changed where).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Unit1.h"
#include "ui/Bitmap.h"
#include "support/Launcher.h"

namespace Vexaris {
namespace {

namespace fs = std::filesystem;

struct TCase {
  const char* Name;
  int Frames;
  const char* Script;
};

// Frames are 16 ms of simulated time each.
const TCase Cases[] = {
    {"start", 3, ""},
    {"key_a", 8, "2:key:A"},
    // Four hot keys within the sequence's 500 ms, then 0.5 s of scale animation and some more.
    {"sequence", 60, "2:key:A 4:key:D 6:key:W 8:key:S"},
    {"gamepad", 40, "2:pad:B 4:stick:0.6;0.8"},
    {"cleared", 12, "1:click:Keyboard 2:click:Gamepad 4:key:A 6:pad:B"},
};

fs::path OutDir() {
  const fs::path P = fs::temp_directory_path() / ("quorvin-demo-" + std::to_string(::getpid()));
  fs::create_directories(P);
  return P;
}

fs::path Golden(const std::string& AName) { return fs::path(VEXARIS_TEST_DATA) / "demo" / (AName + ".png"); }

std::string ReadText(const fs::path& P) {
  std::ifstream In(P);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Runs a command whose standard error goes to AErrFile. The leak checker's own tracer now and then
// crashes while it stops the driver's threads at exit; that says nothing of the run, so such a run
// is made again (a leak it finds is kept).
int RunDemoCommand(const std::string& ACommand, const fs::path& AErrFile) {
  int Status = -1;
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    Status = Testing::RunProgram(ACommand);
    const std::string Err = ReadText(AErrFile);
    if (Err.find("Tracer caught signal") == std::string::npos ||
        Err.find("LeakSanitizer has encountered a fatal error") == std::string::npos)
      break;
  }
  return Status;
}

// Runs the demo headless; the picture is loaded into AOut.
void RunDemo(const TCase& ACase, TBitmap& AOut) {
  const fs::path Png = OutDir() / (std::string(ACase.Name) + ".png");
  std::string Command = std::string("\"") + QUORVIN_BINARY + "\" --headless --frames " + std::to_string(ACase.Frames);
  if (*ACase.Script) Command += std::string(" --script \"") + ACase.Script + "\"";
  Command += " \"" + Png.string() + "\" > \"" + Png.string() + ".log\" 2>&1";
  const int Status = RunDemoCommand(Command, Png.string() + ".log");
  ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Command;
  AOut.LoadFromFile(Png.string());
  // Refreshing the golden files is a deliberate act: look at each one before committing it.
  if (std::getenv("QUORVIN_UPDATE_GOLDEN")) fs::copy_file(Png, Golden(ACase.Name), fs::copy_options::overwrite_existing);
}

// Channel differences over two same-sized pictures (B, G, R; alpha ignored).
struct TDiff {
  int Max = 0;
  double Mean = 0;
};

TDiff Compare(const TBitmap& A, const TBitmap& B, const TRect& ARect) {
  TDiff D;
  double Sum = 0;
  long Count = 0;
  for (int Y = ARect.Top; Y < ARect.Bottom; ++Y) {
    const auto* PA = A.Bits() + std::size_t(Y) * A.BytesPerLine();
    const auto* PB = B.Bits() + std::size_t(Y) * B.BytesPerLine();
    for (int X = ARect.Left; X < ARect.Right; ++X)
      for (int C = 0; C < 3; ++C) {
        const int Delta = std::abs(int(PA[X * 4 + C]) - int(PB[X * 4 + C]));
        D.Max = std::max(D.Max, Delta);
        Sum += Delta;
        ++Count;
      }
  }
  D.Mean = Count ? Sum / double(Count) : 0;
  return D;
}

TRect Whole(const TBitmap& B) { return TRect::Create(0, 0, B.Width(), B.Height()); }
// The lower label's line and the middle of the viewport, where the cube is.
const TRect Label2Area = TRect::Create(0, 425, 640, 450);
const TRect CubeArea = TRect::Create(120, 60, 520, 420);

// Width of the run of lit pixels across the picture's middle row.
int LitWidth(const TBitmap& B) {
  const auto* P = B.Bits() + std::size_t(B.Height() / 2) * B.BytesPerLine();
  int First = -1, Last = -1;
  for (int X = 0; X < B.Width(); ++X)
    if (P[X * 4 + 1] > 40) {
      if (First < 0) First = X;
      Last = X;
    }
  return First < 0 ? 0 : Last - First + 1;
}

class DemoGolden : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Start = new TBitmap();
    RunDemo(Cases[0], *Start);
  }
  static void TearDownTestSuite() {
    delete Start;
    Start = nullptr;
  }
  static TBitmap* Start;
};

TBitmap* DemoGolden::Start = nullptr;

TEST_F(DemoGolden, EveryCaseMatchesItsGoldenPicture) {
  for (const TCase& C : Cases) {
    TBitmap Frame;
    RunDemo(C, Frame);
    TBitmap Expected;
    Expected.LoadFromFile(Golden(C.Name).string());
    ASSERT_EQ(Frame.Width(), Expected.Width()) << C.Name;
    ASSERT_EQ(Frame.Height(), Expected.Height()) << C.Name;
    const TDiff D = Compare(Frame, Expected, Whole(Frame));
    EXPECT_LE(D.Max, 8) << C.Name;
    EXPECT_LE(D.Mean, 0.5) << C.Name;
  }
}

// Without the golden files: a hot key changes the label and the cube, the cleared boxes change
// neither, the sequence doubles the cube's size.
TEST_F(DemoGolden, InputChangesWhatItShould) {
  TBitmap KeyA, Cleared, Sequence;
  RunDemo(Cases[1], KeyA);
  RunDemo(Cases[4], Cleared);
  RunDemo(Cases[2], Sequence);
  EXPECT_GT(Compare(KeyA, *Start, Label2Area).Max, 100) << "the lower label shows the hot key";
  EXPECT_GT(Compare(KeyA, *Start, CubeArea).Max, 8) << "the cube turned";
  EXPECT_EQ(Compare(Cleared, *Start, CubeArea).Max, 0) << "nothing turns with both boxes cleared";
  EXPECT_EQ(Compare(Cleared, *Start, Label2Area).Max, 0) << "no hot key fired";
  const int Before = LitWidth(*Start), After = LitWidth(Sequence);
  ASSERT_GT(Before, 50);
  EXPECT_GT(After, Before * 17 / 10) << "scaled to 2";
}

struct TStickCase {
  TPointF Stick;
  TPoint3D Turn;
};

TEST(StickTurn, DeadZoneProportionalAndFinite) {
  const float Inf = INFINITY, NaN = NAN;
  const float Half = (0.5f - StickDeadZone) / (1.0f - StickDeadZone) * MaxStickTurn;
  const TStickCase Cases[] = {
      {TPointF(0, 0), TPoint3D::Zero()},
      {TPointF(0.1f, -0.1f), TPoint3D::Zero()},            // inside the dead zone
      {TPointF(0, 1), TPoint3D::Create(MaxStickTurn, 0, 0)},  // full up
      {TPointF(-1, 0), TPoint3D::Create(0, 0, MaxStickTurn)},
      {TPointF(0, -0.5f), TPoint3D::Create(-Half, 0, 0)},
      {TPointF(3, 0), TPoint3D::Create(0, 0, -MaxStickTurn)},  // out of range counts as full
      {TPointF(NaN, 0.5f), TPoint3D::Zero()},
      {TPointF(Inf, -Inf), TPoint3D::Zero()},
  };
  for (const TStickCase& C : Cases) {
    const TPoint3D T = StickTurn(C.Stick);
    EXPECT_NEAR(T.X, C.Turn.X, 1e-4) << C.Stick.X << "," << C.Stick.Y;
    EXPECT_EQ(T.Y, 0.0f);
    EXPECT_NEAR(T.Z, C.Turn.Z, 1e-4) << C.Stick.X << "," << C.Stick.Y;
  }
}

// What a run prints: its standard output and error, read back from files.
struct TOutput {
  int Status = -1;
  std::string Out, Err;
};

TOutput RunQuorvin(const std::string& AName, const std::string& AArgs) {
  const fs::path Base = OutDir() / AName;
  const std::string Command = std::string("\"") + QUORVIN_BINARY + "\" --headless " + AArgs + " \"" +
                              Base.string() + ".png\" > \"" + Base.string() + ".out\" 2> \"" + Base.string() + ".err\"";
  TOutput O;
  const int Status = RunDemoCommand(Command, Base.string() + ".err");
  O.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  O.Out = ReadText(Base.string() + ".out");
  O.Err = ReadText(Base.string() + ".err");
  return O;
}

// A plain run says what it rendered and where, and nothing of the context; --verbose adds the
// context's details.
TEST(DemoOutput, PlainRunSaysWhatItRenderedAndVerboseAddsTheContext) {
  const TOutput Plain = RunQuorvin("plain", "--frames 2");
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  EXPECT_NE(Plain.Out.find("rendered 2 frames of 640x480 to " + (OutDir() / "plain.png").string()), std::string::npos)
      << Plain.Out;
  EXPECT_EQ(Plain.Err, "");
  EXPECT_LT(Plain.Out.size(), 300u) << Plain.Out;
  EXPECT_EQ(Plain.Out.find("OpenGL"), std::string::npos);

  const TOutput Verbose = RunQuorvin("verbose", "--frames 2 --verbose");
  ASSERT_EQ(Verbose.Status, 0) << Verbose.Err;
  EXPECT_NE(Verbose.Err.find("OpenGL version: "), std::string::npos);
  EXPECT_NE(Verbose.Err.find("OpenGL extensions: "), std::string::npos);
}

// The README's script: without --frames the run lasts until its last event; with too few frames
// the run names the events it drops.
TEST(DemoOutput, FramesCoverTheScriptOrTheDroppedEventsAreNamed) {
  const std::string Script = "--script \"2:key:A 4:pad:B 6:stick:0.5;0 8:click:Keyboard\"";
  const TOutput Covered = RunQuorvin("covered", Script);
  ASSERT_EQ(Covered.Status, 0) << Covered.Err;
  EXPECT_NE(Covered.Out.find("rendered 9 frames"), std::string::npos) << Covered.Out;
  EXPECT_NE(Covered.Out.find("hot keys fired: 2"), std::string::npos) << Covered.Out;
  EXPECT_EQ(Covered.Err.find("dropped"), std::string::npos) << Covered.Err;

  const TOutput Short = RunQuorvin("short", "--frames 5 " + Script);
  ASSERT_EQ(Short.Status, 0) << Short.Err;
  EXPECT_NE(Short.Out.find("rendered 5 frames"), std::string::npos) << Short.Out;
  EXPECT_NE(Short.Err.find("dropped: 6:stick:0.5;0 8:click:Keyboard"), std::string::npos) << Short.Err;
  EXPECT_NE(Short.Out.find("hot keys fired: 2"), std::string::npos) << Short.Out;
}

// A stick item waits for the position the input reports for its values: 0 for an axis inside the
// dead zone (both inside), the values themselves once one axis is outside it. Every value the
// script accepts ends the run normally, whatever the stick held before.
TEST(DemoOutput, StickValuesInAndOutOfTheDeadZoneEndTheRunNormally) {
  const TOutput O = RunQuorvin(
      "sticks", "--script \"2:stick:0.1;0 4:stick:0.2;0.2 6:stick:0.3;0.1 8:stick:-0.2;0.1 10:stick:0;-0.23 "
                "12:stick:-1;1 14:stick:0.05;-0.05\"");
  EXPECT_EQ(O.Status, 0) << O.Err;
  EXPECT_EQ(O.Err, "");
  EXPECT_NE(O.Out.find("rendered 15 frames"), std::string::npos) << O.Out;
}

// Script items that name nothing of the form, or values outside the stick's range, are refused
// before anything runs; an event that cannot fire (no hot key for it, or its hot key still
// locked by the press before: 300 ms for a key, 250 ms for a button, at 16 ms a frame) is named
// as the run reaches it and the run fails, instead of waiting for a trigger that never comes.
TEST(DemoOutput, ScriptEventsThatCannotFireAreNamedAndFailTheRun) {
  struct TScriptCase {
    const char* Script;
    int Status;
    const char* Err;  // in standard error
    const char* Out;  // in standard output (empty: not checked)
  } Cases[] = {
      {"2:click:Nothing", 2, "bad script item: 2:click:Nothing", ""},
      {"2:stick:5;-7", 2, "bad script item: 2:stick:5;-7", ""},
      {"2:stick:-1;1.01", 2, "bad script item: 2:stick:-1;1.01", ""},
      {"2:key:Z", 1, "script event 2:key:Z cannot fire: no hot key takes it", ""},
      {"2:key:A 20:key:A", 1, "script event 20:key:A cannot fire: KEY_A fired 288 ms before and is locked for 300 ms", ""},
      {"2:pad:B 17:pad:B", 1, "script event 17:pad:B cannot fire: GAMEPAD_B fired 240 ms before and is locked for 250 ms", ""},
      // Just past the lock time, and a key whose device kind is switched off (it fires nothing
      // and locks nothing).
      {"2:key:A 21:key:A 40:pad:B 56:pad:B", 0, "", "hot keys fired: 4"},
      {"1:click:Keyboard 2:key:A 3:click:Keyboard 4:key:A 6:stick:-1;1", 0, "", "hot keys fired: 1"},
  };
  int Index = 0;
  for (const TScriptCase& C : Cases) {
    const TOutput O = RunQuorvin("script" + std::to_string(Index++), std::string("--script \"") + C.Script + "\"");
    EXPECT_EQ(O.Status, C.Status) << C.Script << "\n" << O.Err;
    if (*C.Err) {
      EXPECT_NE(O.Err.find(C.Err), std::string::npos) << C.Script << "\n" << O.Err;
    } else {
      EXPECT_EQ(O.Err, "") << C.Script;
    }
    if (*C.Out) {
      EXPECT_NE(O.Out.find(C.Out), std::string::npos) << C.Script << "\n" << O.Out;
    }
  }
}

}  // namespace
}  // namespace Vexaris
