// The published properties of the platform's form classes.
#include <mutex>

#include "gfx/Controls3D.h"
#include "rtl/ClassRegistry.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

namespace Vexaris {

namespace {
// A program's first form read finds the platform's classes.
[[maybe_unused]] const bool GPlatformRegistrar = (TClassRegistry::AddRegistrar(&RegisterPlatformClasses), true);
}  // namespace

// Fills the two registries that form streaming works from: TReflection gets each class's parent
// and its published properties, with setter, getter and default, and TClassRegistry gets the names
// of classes used in forms. Parents are entered ahead of the classes that build on them, so a
// property published on TControl also serves labels and check boxes. The registrar above hands
// this function to TClassRegistry, and later calls return without adding anything.
void RegisterPlatformClasses() {
  static std::once_flag Once;
  // Threads that arrive during the first run wait until it has finished, so none goes on with
  // half-filled tables. If the block throws, the flag stays unset and the next call runs it again
  // from the top. Nothing inside may call RegisterPlatformClasses, since call_once must not be
  // re-entered on the same flag.
  std::call_once(Once, [] {
    RegisterControls3DReflection();
    // The chain up to TComponent, so every class finds Tag.
    TReflection::RegisterClass<TComponent>().Published("Tag", &TComponent::SetTag, &TComponent::Tag).Default(0);
    TReflection::RegisterClass<TFmxObject, TComponent>();
    TReflection::RegisterClass<TControl3D, TFmxObject>();
    // A timer hangs directly from TComponent, not from TFmxObject: it has an owner but no place in
    // the visual tree. Its own properties follow near the end of the block.
    TReflection::RegisterClass<TTimer, TComponent>();
    TReflection::RegisterClass<TForm, TFmxObject>();

    // Accepted when read and never written: values of the designer that mean nothing here.
    const auto Ignored = [](TRttiClass& AClass, const std::string& AName, auto ASample) {
      using V = decltype(ASample);
      // ASample only supplies the type: false makes V a bool, 0 makes it an int. The setter drops
      // the value and the getter answers V{}, so the object is never touched. Accessors taking
      // TObject let the one helper serve controls and forms alike.
      AClass.PublishedBy<TObject>(AName, [](TObject&, V) {}, [](const TObject&) { return V{}; }).NotStored();
    };

    TRttiClass& LControl = TReflection::RegisterClass<TControl, TFmxObject>();
    // A property equal to its Default is left out when writing, so each Default must match what a
    // newly made control holds, or the value changes on reload. Position.X and Position.Y each
    // keep the other coordinate: at (10, 20), reading X = 35 sets (35, 20), so the two may come in
    // either order. Width and Height reach the same setters as Size.Width and Size.Height;
    // NotStored keeps the size from being written twice.
    LControl
        .PublishedBy<TControl>("Position.X", [](TControl& C, float V) { C.SetPosition(TPointF(V, C.Position().Y)); },
                               [](const TControl& C) { return C.Position().X; })
        .Default(0.0)
        .PublishedBy<TControl>("Position.Y", [](TControl& C, float V) { C.SetPosition(TPointF(C.Position().X, V)); },
                               [](const TControl& C) { return C.Position().Y; })
        .Default(0.0)
        .PublishedBy<TControl>("Size.Width", [](TControl& C, float V) { C.SetWidth(V); },
                               [](const TControl& C) { return C.Width(); })
        .PublishedBy<TControl>("Size.Height", [](TControl& C, float V) { C.SetHeight(V); },
                               [](const TControl& C) { return C.Height(); })
        .Published("Width", &TControl::SetWidth, &TControl::Width).NotStored()
        .Published("Height", &TControl::SetHeight, &TControl::Height).NotStored()
        .Published("Align", &TControl::SetAlign, &TControl::Align).Default(TAlignLayout::None)
        .PublishedBy<TControl>("Margins.Left", [](TControl& C, float V) { C.Margins().SetLeft(V); },
                               [](const TControl& C) { return C.Margins().Left(); })
        .Default(0.0)
        .PublishedBy<TControl>("Margins.Top", [](TControl& C, float V) { C.Margins().SetTop(V); },
                               [](const TControl& C) { return C.Margins().Top(); })
        .Default(0.0)
        .PublishedBy<TControl>("Margins.Right", [](TControl& C, float V) { C.Margins().SetRight(V); },
                               [](const TControl& C) { return C.Margins().Right(); })
        .Default(0.0)
        .PublishedBy<TControl>("Margins.Bottom", [](TControl& C, float V) { C.Margins().SetBottom(V); },
                               [](const TControl& C) { return C.Margins().Bottom(); })
        .Default(0.0)
        .Published("Visible", &TControl::SetVisible, &TControl::Visible).Default(true)
        .Published("Enabled", &TControl::SetEnabled, &TControl::Enabled).Default(true)
        .Published("TabOrder", &TControl::SetTabOrder, &TControl::TabOrder)
        .Published("HitTest", &TControl::SetHitTest, &TControl::HitTest)
        .Published("Opacity", &TControl::SetOpacity, &TControl::Opacity).Default(1.0)
        .Published("OnClick", &TControl::SetOnClick, &TControl::OnClick);
    Ignored(LControl, "Size.PlatformDefault", false);

    // Makes a setter for one field of the text settings out of a small function that changes that
    // field. AChange is captured by copy because the parameter is gone once WithSettings returns,
    // while the setter is called much later.
    const auto WithSettings = [](auto AChange) {
      return [AChange](TTextControl& C, auto V) {
        // Works on a copy and hands the whole record back, so the other fields survive and the
        // control sees the change through its own setter. With size 12 and wrapping on, reading
        // Font.Size = 18 passes on size 18 with wrapping still on.
        TTextSettings S = C.TextSettings();
        AChange(S, V);
        C.SetTextSettings(S);
      };
    };
    TReflection::RegisterClass<TTextControl, TControl>()
        .Published("StyledSettings", &TTextControl::SetStyledSettings, &TTextControl::StyledSettings)
        .Default(TStyledSettings::All())
        .PublishedBy<TTextControl>("TextSettings.FontColor",
                                   WithSettings([](TTextSettings& S, TAlphaColor V) { S.FontColor = V; }),
                                   [](const TTextControl& C) { return C.TextSettings().FontColor; })
        .Default(TAlphaColor(0xFF000000))
        .WithIdents(AlphaColorIdents())
        .PublishedBy<TTextControl>("TextSettings.Font.Size",
                                   WithSettings([](TTextSettings& S, float V) { S.FontSize = V; }),
                                   [](const TTextControl& C) { return C.TextSettings().FontSize; })
        .Default(12.0)
        .PublishedBy<TTextControl>("TextSettings.WordWrap",
                                   WithSettings([](TTextSettings& S, bool V) { S.WordWrap = V; }),
                                   [](const TTextControl& C) { return C.TextSettings().WordWrap; })
        .Default(false)
        .PublishedBy<TTextControl>("TextSettings.HorzAlign",
                                   WithSettings([](TTextSettings& S, TTextAlign V) { S.HorzAlign = V; }),
                                   [](const TTextControl& C) { return C.TextSettings().HorzAlign; })
        .Default(TTextAlign::Leading)
        .PublishedBy<TTextControl>("TextSettings.VertAlign",
                                   WithSettings([](TTextSettings& S, TTextAlign V) { S.VertAlign = V; }),
                                   [](const TTextControl& C) { return C.TextSettings().VertAlign; })
        .Default(TTextAlign::Center)
        .Published("Text", &TTextControl::SetText, &TTextControl::Text).Default(std::string());
    // A label wraps unless told not to: its own default, so a label that does not wrap is written.
    TReflection::RegisterClass<TLabel, TTextControl>()
        .PublishedBy<TTextControl>("TextSettings.WordWrap",
                                   WithSettings([](TTextSettings& S, bool V) { S.WordWrap = V; }),
                                   [](const TTextControl& C) { return C.TextSettings().WordWrap; })
        .Default(true);
    // Text and the text settings come from TTextControl, including its WordWrap default of false,
    // which a check box keeps and a label replaces.
    TReflection::RegisterClass<TCheckBox, TTextControl>()
        .Published("IsChecked", &TCheckBox::SetIsChecked, &TCheckBox::IsChecked).Default(false)
        .Published("OnChange", &TCheckBox::SetOnChange, &TCheckBox::OnChange);

    TRttiClass& LForm = TReflection::RegisterClass<TForm, TFmxObject>();
    // The FormFactor setters write straight into the record that FormFactor() refers to, so no
    // setter of the form runs for them. Their getters cast const away only to call FormFactor(),
    // and change nothing.
    LForm.Published("Left", &TForm::SetLeft, &TForm::Left)
        .Published("Top", &TForm::SetTop, &TForm::Top)
        .Published("Caption", &TForm::SetCaption, &TForm::Caption).Default(std::string())
        .Published("ClientHeight", &TForm::SetClientHeight, &TForm::ClientHeight)
        .Published("ClientWidth", &TForm::SetClientWidth, &TForm::ClientWidth)
        .Published("Fill.Color", &TForm::SetFill, &TForm::Fill)
        .WithIdents(AlphaColorIdents())
        .PublishedBy<TForm>("FormFactor.Width", [](TForm& F, int V) { F.FormFactor().Width = V; },
                            [](const TForm& F) { return const_cast<TForm&>(F).FormFactor().Width; })
        .Default(0)
        .PublishedBy<TForm>("FormFactor.Height", [](TForm& F, int V) { F.FormFactor().Height = V; },
                            [](const TForm& F) { return const_cast<TForm&>(F).FormFactor().Height; })
        .Default(0)
        .PublishedBy<TForm>("FormFactor.Devices", [](TForm& F, TDeviceKinds V) { F.FormFactor().Devices = V; },
                            [](const TForm& F) { return const_cast<TForm&>(F).FormFactor().Devices; })
        .Default(TDeviceKinds())
        .Published("OnCreate", &TForm::SetOnCreate, &TForm::OnCreate);
    Ignored(LForm, "DesignerMasterStyle", 0);

    // A timer that is enabled with an interval of 1000 is written with neither property; an
    // interval of 250 is written.
    TReflection::RegisterClass<TTimer, TComponent>()
        .Published("Enabled", &TTimer::SetEnabled, &TTimer::Enabled).Default(true)
        .Published("Interval", &TTimer::SetInterval, &TTimer::Interval).Default(1000)
        .Published("OnTimer", &TTimer::SetOnTimer, &TTimer::OnTimer);

    // Only classes that a form names itself are entered here; TControl and TTextControl serve as
    // links that carry inherited properties. The names are spelled by hand, so renaming a C++
    // class does not change them.
    TClassRegistry::RegisterClass<TForm>("Vexaris.Forms.TForm");
    TClassRegistry::RegisterClass<TLabel>("Vexaris.StdCtrls.TLabel");
    TClassRegistry::RegisterClass<TCheckBox>("Vexaris.StdCtrls.TCheckBox");
    TClassRegistry::RegisterClass<TTimer>("Vexaris.Timer.TTimer");
  });
}

}  // namespace Vexaris
