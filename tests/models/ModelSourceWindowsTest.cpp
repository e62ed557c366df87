// Setting a model's Source loads the file under the progress window where a display exists, after
// the load-options dialog at design time; headless neither window opens and nothing waits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "models/ModelsTestSupport.h"
#include "models/SkinnedModelFixture.h"
#include "models/Vexaris.Utils.Dialogs.h"
#include "rtl/Clock.h"
#include "rtl/Exceptions.h"
#include "support/TestSupport.h"
#include "support/UIDriving.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"

namespace Vexaris {
namespace {

using namespace Testing;

// Runs AStep on the topmost modal form once it is a T (a form closing meanwhile is passed over).
template <class T>
void WhenModalIs(std::function<void(T&)> AStep) {
  TThread::ForceQueue(nullptr, [AStep] {
    TForm* F = TForm::TopModalForm();
    if (auto* X = dynamic_cast<T*>(F)) AStep(*X);
    else if (F) WhenModalIs<T>(AStep);
    else ADD_FAILURE() << "no modal form is showing";
  });
}

class ModelSourceWindows : public testing::Test {
protected:
  void SetUp() override {
    App = std::make_unique<TApplication>();
    App->SetHeadless(true);
    std::unique_ptr<TModelDef> Puppet(BuildSkinnedModel());
    Path = Dir.File("puppet.kmd");
    TVexarisKMDExporter::SaveModelDefToFile(Puppet.get(), Path, TVexarisKMDFormat::JSONFormat, {});
  }
  void TearDown() override {
    App.reset();
    PumpPending();
  }
  TAnimationBufferingState WaveState(TVexarisModel& M) {
    TAnimationDef* A = M.ModelDef() ? M.ModelDef()->FindAnimationById("Wave") : nullptr;
    return A ? A->BufferingState() : TAnimationBufferingState::None;
  }

  TManualClock Clock;  // a window that waited for its timer would wait for ever
  TTempDir Dir;
  std::string Path;
  std::unique_ptr<TApplication> App;
};

TEST_F(ModelSourceWindows, HeadlessNoWindowOpensAndTheModelLoadsAtOnce) {
  for (const bool WithApplication : {true, false}) {
    SCOPED_TRACE(WithApplication ? "headless application" : "no application");
    if (!WithApplication) App.reset();
    // Any window that opens anyway is counted and closed, so the test ends either way.
    int Windows = 0;
    std::function<void()> Guard = [&] {
      if (TForm* F = TForm::TopModalForm()) {
        ++Windows;
        F->Close();
        TThread::ForceQueue(nullptr, Guard);
      }
    };
    const auto Guarded = [&](const std::function<void()>& ACall) {
      TThread::ForceQueue(nullptr, Guard);
      ACall();
      PumpPending();
    };
    TVexarisModel Model(nullptr);
    Model.SetDesigning(true);
    Guarded([&] { Model.SetSource(Path); });
    EXPECT_EQ(Windows, 0);
    ASSERT_NE(Model.ModelDef(), nullptr);
    EXPECT_NE(Model.AnimationManager()->GetAnimation("Wave"), nullptr);
    EXPECT_NE(Model.GetBinaryData(), nullptr);
    // A failure still reaches the caller.
    Guarded([&] { EXPECT_THROW(Model.SetSource(Dir.File("missing.kmd")), Exception); });
    EXPECT_EQ(Windows, 0);
  }
}

// With a display, at design time: the options dialog shows the file and its choices reach the
// load (the animation is baked), which runs inside the progress window.
TEST_F(ModelSourceWindows, AtDesignTimeTheOptionsDialogThenTheProgressWindowRunTheLoad) {
  App->SetHeadless(false);
  if (!App->VideoAvailable()) GTEST_SKIP() << "no SDL video driver";
  TVexarisModel Model(nullptr);
  Model.SetDesigning(true);
  std::string FileShown;
  WhenModalIs<TLoadOptionsForm>([&](TLoadOptionsForm& D) {
    FileShown = D.FFilename->Text();
    PickComboItem(D.FCaching, 2);  // "VertexPosition Only"
    WhenModalIs<TProgressForm>([&](TProgressForm& P) {
      EXPECT_EQ(P.Caption(), "Loading model ...");
      EXPECT_EQ(Model.ModelDef(), nullptr) << "not loaded before the step";
      Clock.AdvanceMs(TProgressForm::StepDelayMs);
    });
    Click(D.FOKButton);
  });
  Model.SetSource(Path);
  EXPECT_EQ(FileShown, Path);
  ASSERT_NE(Model.ModelDef(), nullptr);
  EXPECT_EQ(WaveState(Model), TAnimationBufferingState::Ready);
  EXPECT_NE(Model.GetBinaryData(), nullptr);
  EXPECT_EQ(TForm::TopModalForm(), nullptr);

  // Outside design time only the progress window shows; a failing load still reaches the caller.
  TVexarisModel Runtime(nullptr);
  int ProgressWindows = 0;
  WhenModalIs<TProgressForm>([&](TProgressForm&) {
    ++ProgressWindows;
    Clock.AdvanceMs(TProgressForm::StepDelayMs);
  });
  EXPECT_THROW(Runtime.SetSource(Dir.File("missing.kmd")), Exception);
  EXPECT_EQ(ProgressWindows, 1);
  EXPECT_EQ(Runtime.ModelDef(), nullptr);
}

}  // namespace
}  // namespace Vexaris
