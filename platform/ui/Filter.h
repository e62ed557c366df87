#pragma once
// Stands in for the platform's image effects: a filter is a one- or two-pass full-screen
// fragment program over an input texture with named parameter values; the filter manager keeps
// the filter classes by category and name and owns the shared filter context, which draws the
// quads into its render targets; an effect, a child of a control, processes the control's picture
// while it paints (TFilterEffect through the filter it finds by name).
//
// Texture orientation of the filter programs: TEX0 = (0, 0) is the bottom-left corner of the
// image and (1, 1) its top-right one (bitmaps are uploaded bottom row first and read back top row
// first); point values reach the programs as (x / width, y / height) of the input, y counted down.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/ContextShader.h"
#include "gfx/Texture.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/Exceptions.h"
#include "rtl/Types.h"
#include "ui/FmxObject.h"

namespace Vexaris {

class TBitmap;
class TContext3D;
class TFilter;

VEXARIS_DECLARE_EXCEPTION(EFilterException, Exception);

enum class TFilterValueType : std::uint8_t { Float, Point, Color, Bitmap };

// One value of any filter value type; the member that counts follows the type.
struct TFilterValue {
  float Float = 0;
  TPointF Point;
  TAlphaColor Color = 0;
  TBitmap* Bitmap = nullptr;  // not owned
};

struct TFilterValueRec {
  std::string Name;
  std::string Desc;
  TFilterValueType ValueType = TFilterValueType::Float;
  TFilterValue Value;  // the default
  TFilterValue Min;
  TFilterValue Max;

  static TFilterValueRec Float(std::string AName, std::string ADesc, float ADefault, float AMin, float AMax);
  static TFilterValueRec Point(std::string AName, std::string ADesc, TPointF ADefault, TPointF AMin, TPointF AMax);
  static TFilterValueRec Color(std::string AName, std::string ADesc, TAlphaColor ADefault);
  static TFilterValueRec Bitmap(std::string AName, std::string ADesc);
};

struct TFilterRec {
  std::string Name;
  std::string Desc;
  std::vector<TFilterValueRec> Values;
};

// A filter class: its attribute record and its virtual constructor.
struct TFilterClassInfo {
  std::string ClassName;
  TFilterRec (*FilterAttr)() = nullptr;
  std::unique_ptr<TFilter> (*Create)() = nullptr;
};
using TFilterClass = const TFilterClassInfo*;

template <class T>
TFilterClass FilterClassOf(const char* AClassName) {
  static const TFilterClassInfo Info{AClassName, &T::FilterAttr,
                                     []() -> std::unique_ptr<TFilter> { return std::make_unique<T>(); }};
  return &Info;
}

// The shared drawing state of the filters: a pair of render targets of one size, each with the
// context that draws into it, used in turn by the passes of a filter.
class TFilterContext {
public:
  TFilterContext() = default;
  ~TFilterContext();
  TFilterContext(const TFilterContext&) = delete;
  TFilterContext& operator=(const TFilterContext&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // A new size drops the render targets; they are made again at the next draw.
  void Resize(int AWidth, int AHeight);
  int ContextCount() const { return static_cast<int>(FTargets.size()); }
  // Fewer contexts drop the targets beyond the count (0 drops them all).
  void SetContextCount(int AValue);
  int CurrentContext() const { return FCurrent; }
  void SetCurrentContext(int AValue) { FCurrent = AValue < 0 ? 0 : AValue; }

  // Makes the current target ready and begins drawing into it (cleared to transparent).
  void BeginPass();
  void SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader);
  void SetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData);
  void SetShaderVariable(const std::string& AName, TTexture* ATexture);
  // Draws the full-screen quad; AEnlarged draws it one pixel larger on every side.
  void DrawQuad(bool AEnlarged);
  void EndPass();
  // The current target's texture (nullptr before the first pass).
  TTexture* CurrentTexture() const;
  // Every pass draws a picture with a number of its own, never used again in the process (also
  // not by a context made later): a result is found by it while its target still holds it.
  std::uint64_t CurrentPicture() const;
  // The texture of target AIndex while it still holds picture APicture, else nullptr.
  TTexture* PictureTexture(int AIndex, std::uint64_t APicture) const;

  // Textures the filters make: inputs (filled by UploadBitmap) and render targets. The default
  // makes plain platform textures; a context library installs one that suits its textures.
  using TTextureFactory = std::function<std::unique_ptr<TTexture>(int AWidth, int AHeight, bool ARenderTarget)>;
  static void SetTextureFactory(TTextureFactory AFactory);
  static std::unique_ptr<TTexture> MakeTexture(int AWidth, int AHeight, bool ARenderTarget);
  // Uploads ABitmap into ATexture (resized to fit), bottom row first.
  static void UploadBitmap(TTexture* ATexture, const TBitmap& ABitmap);

private:
  struct TTarget {
    std::unique_ptr<TTexture> Texture;
    std::unique_ptr<TContext3D> Context;
    std::uint64_t Picture = 0;
  };
  void DropTargets(std::size_t AKeep);

  int FWidth = 0;
  int FHeight = 0;
  int FCurrent = 0;
  std::vector<TTarget> FTargets;
  TContext3D* FDrawing = nullptr;
};

// The most the shared filter context's two render targets may take together (BGRA, 4 bytes a
// pixel): outputs beyond it are refused rather than kept alive between filters.
constexpr std::int64_t FilterMemoryBudget = std::int64_t(256) << 20;

class TFilter {
public:
  TFilter() = default;
  virtual ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  // Every filter class answers its record through a static FilterAttr; this is its instance view.
  virtual TFilterRec Attr() const = 0;

  // Values by name (case-insensitive). Floats and points are kept within the value's range.
  // An unknown name, or one of another type, raises EFilterException.
  float GetFilterValuesAsFloat(const std::string& AName) const;
  TPointF GetFilterValuesAsPoint(const std::string& AName) const;
  TAlphaColor GetFilterValuesAsColor(const std::string& AName) const;
  TBitmap* GetFilterValuesAsBitmap(const std::string& AName) const;
  void SetFilterValuesAsFloat(const std::string& AName, float AValue);
  void SetFilterValuesAsPoint(const std::string& AName, TPointF AValue);
  void SetFilterValuesAsColor(const std::string& AName, TAlphaColor AValue);
  // Not owned; read when the filter is applied.
  void SetFilterValuesAsBitmap(const std::string& AName, TBitmap* AValue);

  // The input: a bitmap (uploaded) or a texture the caller keeps alive while applying.
  void SetInput(const TBitmap* ABitmap);
  void SetInputTexture(TTexture* ATexture);
  // The second image of transitions ("Target").
  void SetTarget(const TBitmap* ABitmap);
  int InputWidth() const { return FInputWidth; }
  int InputHeight() const { return FInputHeight; }

  // Runs the passes into the filter manager's context. Nothing without an input. An output
  // larger than the context's textures or than FilterMemoryBudget (for the context's pair of
  // targets) raises EFilterException, drawing and keeping nothing.
  virtual void Apply();
  // The result of the last Apply: a render target of the shared context, so only while that
  // target still holds this filter's picture; nullptr once another filter drew over it, the
  // context was resized or dropped, or when nothing was drawn.
  TTexture* OutputTexture() const;
  // The size of the last Apply's result (0 when nothing was drawn).
  int OutputWidth() const { return FOutputWidth; }
  int OutputHeight() const { return FOutputHeight; }
  // The result as a bitmap (top row first); empty whenever OutputTexture is nullptr.
  std::unique_ptr<TBitmap> OutputBitmap() const;

  // The layer's vertex program of every filter quad.
  static TContextShader* FilterVertexShader();
  // Registers a fragment program of a filter, or returns the one already registered under the
  // name with the same kind and sources (a filter made again reuses its programs).
  static TContextShader* RegisterShader(const std::string& AName, std::vector<TContextShaderSource> ASources);

protected:
  // Default: the output has the input's size.
  virtual void CalcSize(int& AWidth, int& AHeight);
  // Default: the vertex program with the pass's shader, and every value as a variable of its name.
  virtual void LoadShaders();
  // Default: "Input" (the input, or the previous pass's result), "Target" and every bitmap value.
  virtual void LoadTextures();
  virtual void Render(int AWidth, int AHeight);

  TFilterContext& FilterContext() const;
  TTexture* InputTexture() const { return FInputTexture; }
  // The filter's unprocessed input, also in later passes.
  TTexture* OriginalInput() const { return FInputTexture; }

  int FPassCount = 1;
  int FPass = 0;
  TContextShader* FShaders[2] = {nullptr, nullptr};
  // Draws the quad one pixel larger on every side.
  bool FAntiAlise = false;
  // The name under which the context's previous pass result is bound in later passes.
  std::string FInputName = "Input";

private:
  static void CheckOutputSize(int AWidth, int AHeight);
  TFilterValueRec& Find(const std::string& AName, TFilterValueType AType);
  const TFilterValueRec& Find(const std::string& AName, TFilterValueType AType) const;
  void EnsureValues() const;
  TTexture* BitmapTexture(const std::string& AName, TBitmap* ABitmap);

  mutable std::vector<TFilterValueRec> FValues;
  mutable bool FValuesReady = false;
  std::unique_ptr<TTexture> FOwnedInput;
  TTexture* FInputTexture = nullptr;
  int FInputWidth = 0;
  int FInputHeight = 0;
  std::unique_ptr<TTexture> FTargetTexture;
  std::vector<std::pair<std::string, std::unique_ptr<TTexture>>> FBitmapTextures;
  TTexture* FPrevious = nullptr;
  int FOutputTarget = 0;
  std::uint64_t FOutputPicture = 0;
  int FOutputWidth = 0;
  int FOutputHeight = 0;
};

// The registry of filter classes by category, and the shared filter context.
class TFilterManager {
public:
  // Drops every registered class and the shared context with its render targets.
  static void UnInitialize();
  // A class whose filter name is registered already (case-insensitive) takes that entry's place.
  static void RegisterFilter(const std::string& ACategory, TFilterClass AClass);
  // Drops the class registered under that filter name; nothing when there is none.
  static void UnregisterFilter(const std::string& AName);
  // A new filter of the class with that name (case-insensitive); nullptr when none has it.
  static std::unique_ptr<TFilter> FilterByName(const std::string& AName);
  static TFilterClass FilterClassByName(const std::string& AName);
  // Categories in the order they first appeared, and the filter names of one category.
  static std::vector<std::string> FilterCategories();
  static std::vector<std::string> FiltersByCategory(const std::string& ACategory);
  static int FilterCount();
  static TFilterContext& FilterContext();
};

// An effect of a control: a child of the control that, while enabled, turns the control's picture
// (the control and its children painted into the control's effect bitmap) into the picture the
// control paints instead, stretched over the control's rectangle.
class TEffect : public TFmxObject {
public:
  explicit TEffect(TComponent* AOwner) : TFmxObject(AOwner) {}
  bool Enabled() const { return FEnabled; }
  // The parent control paints again.
  void SetEnabled(bool AValue);
  // Replaces ABitmap by the effect's picture; false (and ABitmap unchanged) when there is none.
  virtual bool ProcessEffect(TBitmap& ABitmap) = 0;

protected:
  void ParentChanged() override;

private:
  void RepaintParent();
  bool FEnabled = true;
};

// An effect through the filter it names, looked up in the filter manager when first needed.
class TFilterEffect : public TEffect {
public:
  TFilterEffect(TComponent* AOwner, std::string AFilterName) : TEffect(AOwner), FFilterName(std::move(AFilterName)) {}
  explicit TFilterEffect(std::string AFilterName) : TFilterEffect(nullptr, std::move(AFilterName)) {}
  const std::string& FilterName() const { return FFilterName; }
  // nullptr when no registered filter has the name.
  TFilter* Filter();
  // Replaces ABitmap by the filter's result; false (and ABitmap unchanged) without a filter.
  bool ProcessEffect(TBitmap& ABitmap) override;

private:
  std::string FFilterName;
  std::unique_ptr<TFilter> FFilter;
  bool FLookedUp = false;
};

}  // namespace Vexaris
