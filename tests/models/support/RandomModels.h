/*
 * Draws random model definitions from a stream of choices, saves them as KMD, loads them back and
 * tells the first difference. RandomModel builds a model piece by piece through the Edge and Add
 * functions, which read the two flags of TChoices to know whether Ids must differ and whether
 * unwritable values may occur. RoundTripFault lists what the model holds that its file cannot,
 * saves it, accepts a refusal only when the load limit or the model's content explains it, and
 * otherwise loads the result. It then compares text descriptions of both models, line by line.
 * Each draw moves the stream on, so adding or reordering draws changes the model that a seed or a
 * byte input gives.
 */
#pragma once
// Random model definitions with values at their edges, and the check that one saved in a KMD
// variant either is refused with a clear message or loads back as it was. Shared by the models
// suite (seeded) and the fuzz harness (the fuzzer's bytes choose).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "models/Vexaris.KMD.Exporter.h"
#include "models/Vexaris.KMD.Loader.h"
#include "models/Vexaris.KMD.Types.h"
#include "rtl/Json.h"
#include "rtl/Matrix.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"

namespace Vexaris::Testing {

// Where the choices come from.
class TChoices {
public:
  virtual ~TChoices() = default;
  // The one source of randomness: the helpers below reduce its 64 bits to a range, a yes or no, or
  // an item of a table.
  virtual std::uint64_t Bits() = 0;
  // A number from 0 to ACount - 1; a count of 0 gives 0 and makes no draw.
  std::uint64_t Below(std::uint64_t ACount) { return ACount ? Bits() % ACount : 0; }
  // True for the lowest APercent of the values 0 to 99, so a draw of 0 makes it true for each
  // percentage above 0. That is what a byte input gives once it has run out.
  bool Chance(int APercent) { return Below(100) < std::uint64_t(APercent); }
  template <class T, std::size_t N>
  const T& Pick(const T (&AItems)[N]) { return AItems[Below(N)]; }
  // Ids are then all distinct, so that every reference names its target alone.
  bool UniqueIds = false;
  // Numbers may then be NaN or infinite and property names have blanks at their ends: what the
  // format cannot hold, which a save must refuse, naming it.
  bool Unwritable = false;
  // Goes up with each unique Id and is not set back between models, so models drawn from one
  // object do not share their unique Ids.
  std::uint64_t NextId = 0;
};

// The sequence of mt19937_64 is fixed by the C++ standard, so a seed gives the same Bits with any
// standard library.
class TSeededChoices final : public TChoices {
public:
  explicit TSeededChoices(std::uint64_t ASeed) : FEngine(ASeed) {}
  std::uint64_t Bits() override { return FEngine(); }

private:
  std::mt19937_64 FEngine;
};

// Eight bytes a choice; zeros once they run out, so every input makes a (small) model.
class TByteChoices final : public TChoices {
public:
  TByteChoices(const std::uint8_t* AData, std::size_t ASize) : FData(AData), FSize(ASize) {}
  std::uint64_t Bits() override {
    std::uint64_t Value = 0;
    // The first byte becomes the lowest one: with only 01 02 left, the value is 0x0201 and the
    // upper bytes stay zero.
    for (int I = 0; I < 8 && FAt < FSize; ++I) Value |= std::uint64_t(FData[FAt++]) << (8 * I);
    return Value;
  }

private:
  // Borrowed, not copied: the caller's bytes must outlive the choices.
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

// One draw in four takes the 64 bits as they come, which reaches values no table lists; the others
// pick from the table. Non-finite results come out only under Unwritable.
inline double EdgeDouble(TChoices& AChoices) {
  // NaNs of both signs and with different payload bits, besides the infinities, so that a check
  // which knows just one NaN pattern would show.
  static const double NonFinite[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                     std::bit_cast<double>(0x7FF0000000000001ull), std::bit_cast<double>(0xFFF8DEADBEEF0001ull),
                                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  if (AChoices.Unwritable && AChoices.Chance(5)) return AChoices.Pick(NonFinite);
  // 9007199254740992 is 2^53, from where a double no longer holds each whole number, and
  // 9223372036854775808 is 2^63, the first value past the signed 64-bit range. DescribeRead treats
  // whole numbers below that bound differently for BSON.
  static const double Edges[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
                                 -std::numeric_limits<double>::max(), 9007199254740991.0, 9007199254740992.0,
                                 9007199254740994.0, 0.1, 1.0 / 3.0, 0.30000000000000004, 1e19, -1e100, 1e-300,
                                 9223372036854775808.0, 1.5, -2.0, 123456789.125};
  if (AChoices.Chance(25)) {
    // Raw bits may form a NaN or an infinity. Without Unwritable such a value is dropped and the
    // draw falls through to the table.
    const double Value = std::bit_cast<double>(AChoices.Bits());
    if (std::isfinite(Value) || AChoices.Unwritable) return Value;
  }
  return AChoices.Pick(Edges);
}

// Works as EdgeDouble does, for singles. Most geometry, matrices and key times are drawn through
// here, so a change to its tables reaches nearly the whole model.
inline float EdgeSingle(TChoices& AChoices) {
  static const float NonFinite[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                    std::bit_cast<float>(0x7F800001u), std::bit_cast<float>(0xFFC0BEEFu),
                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  if (AChoices.Unwritable && AChoices.Chance(5)) return AChoices.Pick(NonFinite);
  // 16777217 is 2^24 + 1, which a single cannot hold: the literal is rounded to 16777216.
  static const float Edges[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(), 0.0005f, 1e-30f, 0.1f, 1.0f, -3.5f, 16777217.0f, 1e19f};
  if (AChoices.Chance(25)) {
    // Uses the low 32 bits of the draw; the upper half is thrown away.
    const float Value = std::bit_cast<float>(std::uint32_t(AChoices.Bits()));
    if (std::isfinite(Value) || AChoices.Unwritable) return Value;
  }
  return AChoices.Pick(Edges);
}

// A quarter of the texts are long runs of one letter, 300 to 499 characters, a quarter hold a NUL
// in the middle, and the rest come from the table.
inline std::string EdgeText(TChoices& AChoices) {
  static const char* const Texts[] = {"", "a", "Node", "Grüße, 日本語 😀", "quote \" backslash \\ tab \t line \n ctrl \x01", "Mat0"};
  switch (AChoices.Below(4)) {
    case 0: return std::string(300 + AChoices.Below(200), char('a' + AChoices.Below(26)));  // long
    // The length is given because the text holds a NUL, at which the plain constructor would stop
    // after "zero".
    case 1: return std::string("zero\0byte", 9);
    default: return AChoices.Pick(Texts);
  }
}

inline std::string EdgeId(TChoices& AChoices) {
  // Doubled entries make empty and equal Ids more likely. The others differ from "Same" in case or
  // in blanks at the ends, so they collide for a reader that folds case or trims.
  static const char* const Ids[] = {"", "", "Same", "Same", "same", "SAME", " Same", "Same ", "\tSame\n", "Ünïcödé ✓", "Id"};
  // Returns before any draw, so under UniqueIds an Id takes nothing from the stream: the results
  // are "U0", "U1" and so on.
  if (AChoices.UniqueIds) return "U" + std::to_string(AChoices.NextId++);
  if (AChoices.Chance(30)) return "Id" + std::to_string(AChoices.Below(1000));
  return AChoices.Pick(Ids);
}

// A value of one of fourteen kinds, so that each branch of DescribeRead for integers, floats,
// booleans, records and texts gets its turn.
inline TValue EdgeValue(TChoices& AChoices) {
  static const std::int32_t Ints[] = {0, -1, 1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
  // Values around the borders of 32 bits and of 2^53: 9007199254740993 is 2^53 + 1, which turns
  // into 9007199254740992 when it passes through a double. 2147483648 is the first number too
  // large for a signed 32-bit integer.
  static const std::int64_t Int64s[] = {0, 5, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                        9007199254740993, -9007199254740993, 2147483648, -2147483649};
  // 9223372036854775807 still fits a signed 64-bit integer and 9223372036854775808 does not, so
  // the two read back as different types.
  static const std::uint64_t UInt64s[] = {0, 5, 9007199254740993ull, 9223372036854775807ull, 9223372036854775808ull,
                                          14695981039346656037ull, std::numeric_limits<std::uint64_t>::max()};
  static const std::uint32_t UInt32s[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFF000000u, 0xFFFFFFFFu};
  switch (AChoices.Below(14)) {
    case 12:  // unsigned 32-bit (colours): the edges, or any
      return TValue(AChoices.Chance(50) ? AChoices.Pick(UInt32s) : std::uint32_t(AChoices.Bits()));
    case 13:
      // Integers narrower than 32 bits, signed and unsigned; the cast keeps the low bits of the
      // draw. They are expected back as 32-bit integers.
      switch (AChoices.Below(4)) {
        case 0: return TValue(std::uint8_t(AChoices.Bits()));
        case 1: return TValue(std::uint16_t(AChoices.Bits()));
        case 2: return TValue(std::int8_t(AChoices.Bits()));
        default: return TValue(std::int16_t(AChoices.Bits()));
      }
    case 0: return TValue(AChoices.Pick(Ints));
    case 1: return TValue(AChoices.Pick(Int64s));
    case 2: return TValue(AChoices.Pick(UInt64s));
    case 3: return TValue(EdgeDouble(AChoices));
    case 4: return TValue(EdgeSingle(AChoices));
    case 5: return TValue(AChoices.Chance(50));
    case 6: return TValue(EdgeText(AChoices));
    case 7: return TValue(TPoint(std::int32_t(AChoices.Bits()), AChoices.Pick(Ints)));
    case 8: return TValue(TPoint3D::Create(EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices)));
    case 9: return TValue(TAlphaColorF::Create(EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices)));
    case 10: {
      float M[16];
      // All sixteen entries are drawn, so the matrix need not be a usable transform; only its
      // storage is tested.
      for (float& F : M) F = EdgeSingle(AChoices);
      return TValue(TMatrix3D::Create(std::span<const float, 16>(M, 16)));
    }
    default: return TValue(TPointF(EdgeSingle(AChoices), EdgeSingle(AChoices)));
  }
}

// Property names: empty, repeated, differing in case only, not ASCII, and (where unwritable
// values are drawn) with blanks or control characters at either end.
inline std::string EdgeName(TChoices& AChoices) {
  // These must survive trimming unchanged: the blank in "a b" is inside, and 0x7F lies above the
  // blank, so it is not cut off. A name that a reader would trim belongs in Untrimmed.
  static const char* const Names[] = {"", "P0", "p0", "P1", "speed", "Grüße 日本", "a b", "x\x7F"};
  // Each of these gets shorter when characters up to the blank are cut from its ends, which
  // UnwritablePlaces looks for. The last begins with a NUL, hence the explicit length.
  static const std::string Untrimmed[] = {" speed", "speed ", " a ", "\tP0", "P0\n", std::string("\0P1", 3)};
  if (AChoices.Unwritable && AChoices.Chance(10)) return AChoices.Pick(Untrimmed);
  if (AChoices.Chance(30)) return "P" + std::to_string(AChoices.Below(8));
  return AChoices.Pick(Names);
}

// Up to five draws, but a name drawn twice replaces its earlier value, so fewer properties may
// remain.
inline void AddProperties(TChoices& AChoices, TProperties& AProperties) {
  const std::uint64_t Count = AChoices.Below(6);
  for (std::uint64_t I = 0; I < Count; ++I) AProperties.AddOrSetValue(EdgeName(AChoices), EdgeValue(AChoices));
}

// Builds the node tree by recursion, at most four levels below the model and up to three children
// per node. ABudget is shared by the whole tree and goes down only after a node's subtree is
// finished, so the total can pass it by the levels still open: with 1 left, a node may still get a
// child, which takes the budget to 0, and then the node itself takes it to -1.
inline void AddNodes(TChoices& AChoices, TTransformDef& AParent, int ADepth, int& ABudget,
                     std::vector<TMeshDef*>& AMeshes) {
  static const TVertexFormat Attributes[] = {TVertexFormat::Normal,    TVertexFormat::Color0,   TVertexFormat::ColorF1,
                                             TVertexFormat::TexCoord0, TVertexFormat::TexCoord3, TVertexFormat::Tangent,
                                             TVertexFormat::BiNormal};
  const std::uint64_t Count = ADepth > 3 ? 0 : AChoices.Below(4);
  for (std::uint64_t I = 0; I < Count && ABudget > 0; ++I, --ABudget) {
    TTransformDef* Node;
    if (AChoices.Chance(50)) {
      auto* Mesh = new TMeshDef(&AParent);
      // Positions are always present; each other attribute joins with a chance of 30 percent, so
      // the vertex size differs from mesh to mesh.
      TVertexFormats Format{TVertexFormat::Vertex};
      for (TVertexFormat A : Attributes)
        if (AChoices.Chance(30)) Format.Include(A);
      // At least one vertex, since the indices below and the skin weights in AddSkins are drawn
      // below this count and need a valid one.
      const int Vertices = int(1 + AChoices.Below(6));
      TVertexBuffer Buffer(Format, Vertices);
      // Every attribute is singles (colours four bytes of any value): edge singles throughout.
      for (std::size_t At = 0; At + 4 <= Buffer.Size(); At += 4) {
        const float F = EdgeSingle(AChoices);
        // Copied as bytes because the buffer is untyped; the loop bound keeps the four bytes
        // inside it.
        std::memcpy(Buffer.Buffer() + At, &F, 4);
      }
      Mesh->SetVertices(&Buffer);
      // One to three triangles. Their corners are drawn independently, so a triangle may name one
      // vertex twice.
      std::vector<std::uint32_t> Indices(3 * (1 + AChoices.Below(3)));
      for (std::uint32_t& Index : Indices) Index = std::uint32_t(AChoices.Below(std::uint64_t(Vertices)));
      Mesh->AddIndices(Indices, 0, int(Indices.size()), 0);
      // Collected for the later steps, which put skins and materials on the meshes without walking
      // the tree again.
      AMeshes.push_back(Mesh);
      Node = Mesh;
    } else {
      Node = new TGroupDef(&AParent);
    }
    Node->Id = EdgeId(AChoices);
    Node->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(EdgeSingle(AChoices), EdgeSingle(AChoices), 0));
    AParent.AddChild(Node);
    AddProperties(AChoices, Node->Properties());
    AddNodes(AChoices, *Node, ADepth + 1, ABudget, AMeshes);
  }
}

// Every joint of the model's armatures with its place ("1/0/2": armature 1, then child indices
// down its joint tree), a joint before its children.
template <class TVisit>
void ForEachJoint(const TModelDef& AModel, TVisit&& AVisit) {
  // Goes down with a stack of its own and not by recursion. The armature list may be null, and an
  // armature without a root is passed over but still uses up its number, so paths keep the
  // armature's true index.
  const auto* Armatures = AModel.Armatures();
  for (std::size_t A = 0; Armatures && A < Armatures->size(); ++A) {
    std::vector<std::pair<const TJointDef*, std::string>> Pending;
    if (const TJointDef* Root = (*Armatures)[A]->Root()) Pending.emplace_back(Root, std::to_string(A));
    while (!Pending.empty()) {
      // Copies and no references, because pop_back destroys the element before the visit uses it.
      const auto [Joint, Path] = Pending.back();
      Pending.pop_back();
      AVisit(*Joint, Path);
      if (const auto* Children = Joint->Joints()) {
        // Children are pushed last to first, so that child 0 is popped first. For two children of
        // "1" the stack gets "1/1" and then "1/0", and "1/0" is visited next.
        std::size_t I = Children->size();
        for (auto It = Children->rbegin(); It != Children->rend(); ++It)
          Pending.emplace_back(It->get(), Path + "/" + std::to_string(--I));
      }
    }
  }
}

inline TMatrix3D EdgeMatrix(TChoices& AChoices) {
  // Identity turns up often on purpose of the odds: a full draw would almost never give it.
  if (AChoices.Chance(30)) return TMatrix3D::Identity();
  float M[16];
  for (float& F : M) F = EdgeSingle(AChoices);
  return TMatrix3D::Create(std::span<const float, 16>(M, 16));
}

// A joint tree under ARoot: siblings need distinct Ids (the joint map is keyed by them), ids
// elsewhere may repeat or be empty.
inline void AddJoints(TChoices& AChoices, TArmatureDef& AArmature, TJointDef& AParent, int ADepth, int& ABudget,
                      std::vector<TJointDef*>& AJoints) {
  // At most two children per joint and the same depth bound as for nodes. A joint that is refused
  // below still counts against the budget, because continue goes through the loop's step.
  const std::uint64_t Count = ADepth > 3 ? 0 : AChoices.Below(3);
  for (std::uint64_t I = 0; I < Count && ABudget > 0; ++I, --ABudget) {
    auto Joint = std::make_unique<TJointDef>(&AArmature);
    Joint->Id = EdgeId(AChoices);
    Joint->Transform = EdgeMatrix(AChoices);
    Joint->SetParent(&AParent);
    AddProperties(AChoices, Joint->Properties());
    TJointDef* Added = AParent.AddJoint(std::move(Joint));
    // Null means the parent did not take the joint, as when a sibling already has its Id; nothing
    // may then refer to it.
    if (!Added) continue;
    AJoints.push_back(Added);
    AddJoints(AChoices, AArmature, *Added, ADepth + 1, ABudget, AJoints);
  }
}

inline std::vector<float> EdgeSingles(TChoices& AChoices, std::size_t ACount) {
  std::vector<float> Values(ACount);
  for (float& F : Values) F = EdgeSingle(AChoices);
  return Values;
}

// Armatures of random joint trees, skin controllers on some of AMeshes that bind them to joints
// (weights at their edges on valid vertex indices, limits, inverse bind matrices, bind poses).
inline void AddSkins(TChoices& AChoices, TModelDef& AModel, const std::vector<TMeshDef*>& AMeshes) {
  // Joints of all armatures in one list, so a skin can be bound to joints of several armatures at
  // once.
  std::vector<TJointDef*> Joints;
  for (std::uint64_t I = AChoices.Below(3); I > 0; --I) {
    auto* Armature = new TArmatureDef(&AModel);
    if (AChoices.Chance(70)) Armature->Id = EdgeId(AChoices);
    AModel.AddArmature(Armature);
    // The armature stays in the model without joints, which is a case the save and ForEachJoint
    // have to handle.
    if (AChoices.Chance(10)) continue;  // no root
    auto* Root = new TJointDef(Armature);
    Root->Id = EdgeId(AChoices);
    Root->Transform = EdgeMatrix(AChoices);
    Armature->SetRoot(Root);
    Joints.push_back(Root);
    // Each armature gets its own budget of joints below its root.
    int Budget = 10;
    AddJoints(AChoices, *Armature, *Root, 0, Budget, Joints);
  }
  // A skin needs a joint for its skeleton, and drawing from an empty list would index past its
  // end.
  if (Joints.empty()) return;
  for (TMeshDef* Mesh : AMeshes) {
    if (!AChoices.Chance(50)) continue;
    auto* Controller = new TControllerDef(Mesh);
    Controller->Id = EdgeId(AChoices);
    AModel.AddController(Controller);
    auto* Skin = new TSkinDef(Controller);
    Skin->Id = EdgeId(AChoices);
    Controller->SetSkin(Skin);
    TJointDef* Skeleton = Joints[AChoices.Below(Joints.size())];
    Skin->AddSkeleton(new TJointRefDef(Skeleton, Controller, true));
    // The controller is entered at the armature that owns the skeleton's joint. The linked joints
    // drawn below may belong to another one.
    if (auto* Armature = dynamic_cast<TArmatureDef*>(Skeleton->GetOwnerRef())) Armature->AddController(Controller);
    const std::uint64_t Vertices = std::uint64_t(Mesh->VertexSource()->Length());
    // Up to three links. The joint is drawn anew for each, so one may come up twice.
    for (std::uint64_t J = AChoices.Below(4); J > 0; --J) {
      TJointRefDef* Ref = Skin->LinkJoint(Joints[AChoices.Below(Joints.size())]);
      // Between one entry and as many as the mesh has vertices. The vertex itself is drawn anew
      // each time, so it can appear more than once under a joint.
      for (std::uint64_t K = 1 + AChoices.Below(Vertices); K > 0; --K) {
        Ref->Indices.push_back(std::int32_t(AChoices.Below(Vertices)));
        Ref->Weights.push_back(EdgeSingle(AChoices));
      }
      if (AChoices.Chance(30)) {
        // Three lower limits against zero to three upper ones: the two lists are independent and
        // may differ in length.
        Ref->LowerLimit = EdgeSingles(AChoices, 3);
        Ref->UpperLimit = EdgeSingles(AChoices, AChoices.Below(4));
      }
      if (AChoices.Chance(50)) Ref->SetInvBindMatrix(EdgeMatrix(AChoices));
    }
    Skin->BindShapeMatrix = EdgeMatrix(AChoices);
    // Counts down, so P = 2 sets pose 1 and then pose 0. There are never more poses than linked
    // joints.
    for (std::uint64_t P = AChoices.Below(Skin->LinkedJoints().size() + 1); P > 0; --P)
      Skin->SetBindPose(int(P - 1), EdgeMatrix(AChoices));
  }
}

// Animations of stages (on joints, nodes or nothing) with tracks of every class: durations,
// key times and values at their edges, every easing.
inline void AddAnimations(TChoices& AChoices, TModelDef& AModel, const std::vector<TCustomDef*>& ATargets) {
  for (std::uint64_t I = AChoices.Below(3); I > 0; --I) {
    TAnimationDef* Animation = AModel.AddEmptyAnimation(EdgeId(AChoices));
    static const std::int32_t Rates[] = {1, 24, 60, 1000};
    Animation->SetFrameRate(AChoices.Pick(Rates));
    for (std::uint64_t S = AChoices.Below(3); S > 0; --S) {
      auto* Stage = new TAnimationStageDef(Animation);
      Stage->Id = EdgeId(AChoices);
      // Looked up before the stage is added, since stages of one animation need different Ids; a
      // stage that fails this is deleted here because nothing has taken it yet. RenameSome may
      // still create equal Ids later.
      if (Animation->FindStageById(Stage->Id)) {
        delete Stage;
        continue;
      }
      // One stage in five, and each stage of a model without targets, keeps no reference.
      if (!ATargets.empty() && AChoices.Chance(80)) Stage->SetReference(ATargets[AChoices.Below(ATargets.size())]);
      Animation->AddStage(Stage);
      for (std::uint64_t T = AChoices.Below(4); T > 0; --T) {
        const float Duration = EdgeSingle(AChoices);
        const bool Loop = AChoices.Chance(50);
        const std::string Path = AChoices.Chance(50) ? std::string("Position.Point") : EdgeText(AChoices);
        const std::uint64_t Keys = AChoices.Below(4);
        // Fills a track of any class: the common fields were drawn before the class was chosen,
        // and AValue is called once per key for a value of the class's own type. The track is
        // added to the stage last, when its keys are complete.
        const auto Fill = [&](auto* ATrack, auto AValue) {
          ATrack->Id = EdgeId(AChoices);
          ATrack->Duration = Duration;
          ATrack->Loop = Loop;
          ATrack->Path = Path;
          for (std::uint64_t K = 0; K < Keys; ++K)
            ATrack->AddKey(EdgeSingle(AChoices), AValue(), TInterpolationType(AChoices.Below(11)));
          Stage->AddInterpolator(ATrack);
        };
        switch (AChoices.Below(5)) {
          case 0:
            Fill(new TPoint3DInterpolatorDef(Stage),
                 [&] { return TPoint3D::Create(EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices)); });
            break;
          case 1:
            Fill(new TVector3DInterpolatorDef(Stage), [&] {
              return TVector3D::Create(EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices));
            });
            break;
          case 2:
            Fill(new TQuaternion3DInterpolatorDef(Stage), [&] {
              return TQuaternion3D::Create(TPoint3D::Create(EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices)),
                                           EdgeSingle(AChoices));
            });
            break;
          case 3: Fill(new TTransformationInterpolatorDef(Stage), [&] { return EdgeMatrix(AChoices); }); break;
          default:
            Fill(new TMeshInterpolatorDef(Stage), [&] {
              // Each key draws its own number of points, zero to three, so the keys of one track
              // need not match in length.
              std::vector<TPoint3D> Points(AChoices.Below(4));
              for (TPoint3D& P : Points) P = TPoint3D::Create(EdgeSingle(AChoices), EdgeSingle(AChoices), EdgeSingle(AChoices));
              return Points;
            });
        }
      }
    }
  }
}

// Renames a few of the model's nodes, lights, controllers, armatures, animations, stages,
// tracks, materials and behaviours, as a program may after adding them or after a load: to a new
// Id, to another's, to empty, to its own in another case, away and back, two swapping Ids through
// a third, or one onto another's Id, which then moves on.
inline void RenameSome(TChoices& AChoices, TModelDef& AModel) {
  // Plain pointers to definitions the model keeps; they stay valid because only Ids change below.
  // Joints and cameras are not gathered.
  std::vector<TCustomDef*> Defs;
  AModel.Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    Defs.push_back(AChild);
    return true;
  });
  // The lists come as pointers that may be null, which counts as empty.
  const auto AddAll = [&Defs](const auto* AList) {
    if (AList)
      for (const auto& Item : *AList) Defs.push_back(Item.get());
  };
  AddAll(AModel.Lights());
  AddAll(AModel.Controllers());
  AddAll(AModel.Armatures());
  AddAll(AModel.Animations());
  if (const auto* Animations = AModel.Animations())
    for (const auto& Animation : *Animations)
      for (const auto& Stage : Animation->Stages()) {
        Defs.push_back(Stage.get());
        AddAll(&Stage->Interpolators());
      }
  AddAll(&AModel.Materials());
  AddAll(&AModel.Behaviours());
  if (Defs.empty()) return;
  // One to four renames in a row on the same list, so a later one can meet an Id that an earlier
  // one has just made.
  for (std::uint64_t N = 1 + AChoices.Below(4); N > 0; --N) {
    TCustomDef* Def = Defs[AChoices.Below(Defs.size())];
    TCustomDef* Other = Defs[AChoices.Below(Defs.size())];
    switch (AChoices.Below(7)) {
      case 0: Def->Id = EdgeId(AChoices); break;
      case 1: Def->Id = Defs[AChoices.Below(Defs.size())]->Id; break;
      case 2: Def->Id = std::string(); break;
      case 3: Def->Id = AChoices.Chance(50) ? UpperCase(Def->Id) : LowerCase(Def->Id); break;
      case 4: {
        // Swaps the two Ids by way of "t", so each assignment is a rename of its own. If both are
        // the same definition, it goes to "t", is given "t" again and ends with its old Id.
        const std::string Old = Def->Id;
        Def->Id = "t";
        Def->Id = Other->Id;
        Other->Id = Old;
        break;
      }
      case 5:
        Def->Id = Other->Id;
        // Without this check a definition drawn twice would get a new Id here and not keep its
        // own.
        if (Other != Def) Other->Id = EdgeId(AChoices);
        break;
      default: {
        // The Id ends as it began, but whatever follows Id changes has seen it go and come back.
        const std::string Old = Def->Id;
        Def->Id = EdgeId(AChoices);
        Def->Id = Old;
      }
    }
  }
}

// A model of nodes (groups and meshes of random vertex formats), keyed materials (without an Id
// of their own, under another Id, or their key), lights, armatures with skins on its meshes,
// Every float member that lights, cameras and materials write as a JSON number.
template <class D>
using TFloatMembers = std::vector<std::pair<const char*, float D::*>>;
// One table for three uses: SetFloats draws these members, UnwritablePlaces looks for non-finite
// ones and FloatMemberBits compares them. A member added here is covered by all three. The name
// must be the one the exporter's refusal uses, since it becomes part of the place searched for in
// the message.
inline const TFloatMembers<TLightDef>& LightFloats() {
  static const TFloatMembers<TLightDef> Members = {
      {"Intensity", &TLightDef::Intensity},
      {"ConstantAttenuation", &TLightDef::ConstantAttenuation},
      {"LinearAttenuation", &TLightDef::LinearAttenuation},
      {"QuadraticAttenuation", &TLightDef::QuadraticAttenuation},
      {"ScatteringIntensity", &TLightDef::ScatteringIntensity},
      {"ScatteringExposure", &TLightDef::ScatteringExposure},
      {"ScatteringDecay", &TLightDef::ScatteringDecay},
      {"ScatteringDensity", &TLightDef::ScatteringDensity},
      {"SpotCutOff", &TLightDef::SpotCutOff},
      {"SpotExponent", &TLightDef::SpotExponent}};
  return Members;
}
// Serves cameras as LightFloats serves lights, under the same rule for the names.
inline const TFloatMembers<TCameraDef>& CameraFloats() {
  static const TFloatMembers<TCameraDef> Members = {{"FOV", &TCameraDef::FOV},
                                                    {"AspectRatio", &TCameraDef::AspectRatio},
                                                    {"NearPlane", &TCameraDef::NearPlane},
                                                    {"FarPlane", &TCameraDef::FarPlane}};
  return Members;
}
// Serves materials in the same way. Colours are not in it; UnwritablePlaces checks Diffuse apart.
inline const TFloatMembers<TMaterialDef>& MaterialFloats() {
  static const TFloatMembers<TMaterialDef> Members = {
      {"Opacity", &TMaterialDef::Opacity},
      {"SpecPow", &TMaterialDef::SpecPow},
      {"Brightness", &TMaterialDef::Brightness},
      {"ReflectionPower", &TMaterialDef::ReflectionPower},
      {"RefractionPower", &TMaterialDef::RefractionPower},
      {"Metallic", &TMaterialDef::Metallic},
      {"Roughness", &TMaterialDef::Roughness},
      {"AO", &TMaterialDef::AO},
      {"AlphaCutoff", &TMaterialDef::AlphaCutoff},
      {"NormalIntensity", &TMaterialDef::NormalIntensity},
      {"TonemappingExposure", &TMaterialDef::TonemappingExposure}};
  return Members;
}
// Each float member of ADef an edge value (±0, denormals, the largest and smallest ...) or kept.
template <class D>
void SetFloats(TChoices& AChoices, D& ADef, const TFloatMembers<D>& AMembers) {
  // Four members in ten keep the value the definition was made with, so defaults go through a save
  // as well.
  for (const auto& [Name, Member] : AMembers)
    if (AChoices.Chance(60)) ADef.*Member = EdgeSingle(AChoices);
}

// animations of its nodes and joints, and properties of every value type; in half of the models
// every Id is distinct, in the others Ids may be empty or repeated.
inline std::unique_ptr<TModelDef> RandomModel(TChoices& AChoices) {
  auto Model = std::make_unique<TModelDef>();
  // Both flags come first, because the functions called below read them at each draw.
  AChoices.UniqueIds = AChoices.Chance(50);
  AChoices.Unwritable = AChoices.Chance(40);
  Model->Id = EdgeId(AChoices);
  Model->Filename = "model.kmd";
  AddProperties(AChoices, Model->Properties());
  // Shared by the whole node tree; AddNodes takes it by reference.
  int Budget = 24;
  std::vector<TMeshDef*> Meshes;
  AddNodes(AChoices, *Model, 0, Budget, Meshes);
  // Keys already used: a second material under the same key, or one with an empty key, is skipped.
  std::set<std::string> Keys;
  for (std::uint64_t I = AChoices.Below(4); I > 0; --I) {
    std::string Key = AChoices.Chance(50) ? "Mat" + std::to_string(AChoices.Below(4)) : EdgeId(AChoices);
    if (Key.empty() || !Keys.insert(Key).second) continue;
    // Made for the model (which writes its Id as the material's "Model") but not registered by
    // it: the model takes it under the key.
    auto* Material = new TMaterialDef(Model.get(), std::string());
    // Half of the materials get no Id, a quarter their key and a quarter some other Id.
    Material->Id = AChoices.Chance(50) ? std::string() : AChoices.Chance(50) ? Key : EdgeId(AChoices);
    Material->Diffuse = TAlphaColorF::Create(EdgeSingle(AChoices), 0.5f, 1, 1);
    SetFloats(AChoices, *Material, MaterialFloats());
    Model->AddMaterial(Key, Material);
  }
  for (std::uint64_t I = AChoices.Below(3); I > 0; --I) {
    auto* Light = new TLightDef(Model.get());
    Light->Id = EdgeId(AChoices);
    Light->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(EdgeSingle(AChoices), 1, 2));
    SetFloats(AChoices, *Light, LightFloats());
  }
  // A camera reads its owner from its first "Owner", which names the model by Id: one of a model
  // without Id comes back without owner, so cameras go to models with one.
  for (std::uint64_t I = Model->Id.empty() ? 0 : AChoices.Below(3); I > 0; --I) {
    auto* Camera = new TCameraDef(Model.get());
    Camera->Id = EdgeId(AChoices);
    SetFloats(AChoices, *Camera, CameraFloats());
  }
  // Comes after the nodes, since skins sit on their meshes, and before the targets are gathered,
  // since it makes the joints that animations may move.
  AddSkins(AChoices, *Model, Meshes);
  std::vector<TCustomDef*> Targets;
  Model->Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    Targets.push_back(AChild);
    return true;
  });
  // The visitor hands out const joints, but they belong to the model built here, so taking the
  // const away is legal.
  ForEachJoint(*Model, [&](const TJointDef& AJoint, const std::string&) { Targets.push_back(const_cast<TJointDef*>(&AJoint)); });
  AddAnimations(AChoices, *Model, Targets);
  // Meshes on materials, materials carrying behaviours, segments of nodes.
  const auto& Materials = Model->Materials();
  // The emptiness check comes first, so a model without materials makes no draw per mesh.
  for (TMeshDef* Mesh : Meshes)
    if (!Materials.empty() && AChoices.Chance(60)) Mesh->SetMaterialReference(Materials[AChoices.Below(Materials.size())].get());
  for (std::uint64_t I = AChoices.Below(3); I > 0; --I) {
    TMaterialBehaviourDef* Behaviour = Model->AddNewMaterialBehaviour();
    if (AChoices.Chance(50)) Behaviour->Id = EdgeId(AChoices);
    // The material is drawn anew for each behaviour, so one material may carry two under the same
    // name.
    if (!Materials.empty()) Materials[AChoices.Below(Materials.size())]->AddMaterialBehaviourRef("Shine", Behaviour);
  }
  if (AChoices.Chance(40)) {
    auto* Segment = new TSegmentDef(Model.get());
    Segment->Id = EdgeId(AChoices);
    Model->AddChild(Segment);
    std::vector<TTransformDef*> Nodes;
    Model->Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
      // The segment is already a child of the model, so it has to be left out or it could come to
      // refer to itself.
      if (AChild != Segment) Nodes.push_back(AChild);
      return true;
    });
    // With no other node the segment stays without a reference.
    if (TTransformDef* Node = Nodes.empty() ? nullptr : Nodes[AChoices.Below(Nodes.size())]) {
      // The Id is stored as text beside the pointer. A rename of the node afterwards leaves this
      // text behind while the pointer still leads to the node.
      Segment->ReferenceId = Node->Id;
      Segment->Reference = Node;
    }
  }
  // Last, when the references are in place: they go by pointer, so a save has to write the Ids as
  // they are now and not as they were when the references were made.
  if (AChoices.Chance(50)) RenameSome(AChoices, *Model);
  return Model;
}

// What a typed value reads back as: integers as the narrowest of 32-bit, 64-bit and unsigned
// 64-bit that holds them, floating point as a double; from BSON (which keeps numbers as doubles)
// a whole double below 2^63 but negative zero as an integer of its value.
// Record components have no JSON number for NaN and the infinities: written as null, they read
// back as NaN (AWant: what a written value is expected to read back as).
inline std::string DescribeRead(const TValue& AValue, bool ABson, bool AWant = false) {
  // Writes a record's singles as hex, so -0 and 0 or two neighbouring denormals stay apart, while
  // NaNs become "nan" whatever their payload. On the wanted side an infinity becomes "nan" too: a
  // TPointF of 1 and infinity is wanted as " 3f800000 nan:8".
  const auto Bits = [AWant](const void* AData, std::size_t ASize) {
    std::string Out;
    for (std::size_t At = 0; At + 4 <= ASize; At += 4) {
      float F;
      std::memcpy(&F, static_cast<const std::uint8_t*>(AData) + At, 4);
      if (std::isnan(F) || (AWant && std::isinf(F))) {
        Out += " nan";
        continue;
      }
      char Text[16];
      std::snprintf(Text, sizeof(Text), " %08x", std::bit_cast<std::uint32_t>(F));
      Out += Text;
    }
    return Out + ":" + std::to_string(ASize);
  };
  // Chooses the type by the value and not by the type it was stored in: an Int64 of 5 gives "int32
  // 5", while 2147483648 gives "int64 2147483648".
  const auto Integer = [](std::int64_t AInt) {
    if (AInt >= std::numeric_limits<std::int32_t>::min() && AInt <= std::numeric_limits<std::int32_t>::max())
      return "int32 " + std::to_string(AInt);
    return "int64 " + std::to_string(AInt);
  };
  const TTypeInfo* Type = AValue.TypeInfo();
  if (!Type) return "empty";
  switch (AValue.Kind()) {
    case tkInteger:
      // Unsigned 32-bit values (colours) come back as themselves; narrower integers as 32-bit ones.
      if (Type->Size == 4 && !Type->Signed) return "uint32 " + std::to_string(std::uint32_t(AValue.AsOrdinal()));
      return Integer(std::int32_t(AValue.AsOrdinal()));
    case tkInt64:
      // Only unsigned values above the signed maximum keep the unsigned type; an unsigned 5 goes
      // on to Integer and becomes "int32 5".
      if (!Type->Signed && AValue.AsUInt64() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return "uint64 " + std::to_string(AValue.AsUInt64());
      return Integer(AValue.AsInt64());
    case tkFloat: {
      const double D = AValue.AsExtended();
      // The bound is tested before the cast, because converting a double out of range to an
      // integer is undefined. So -2.0 becomes "int32 -2", 1e19 stays a double, and so does -0.0,
      // whose sign an integer would lose. NaN fails the first comparison and stays a double as
      // well.
      if (ABson && D == std::trunc(D) && std::fabs(D) < 9223372036854775808.0 && !(D == 0 && std::signbit(D)))
        return Integer(std::int64_t(D));
      char Text[64];
      // The hex form %a shows a double exactly, so two values that differ in their last bit give
      // different texts.
      std::snprintf(Text, sizeof(Text), "double %a", D);
      return Text;
    }
    case tkEnumeration:
      // Booleans have the enumeration kind, so they are told apart by their type.
      if (Type == TypeInfo<bool>()) return AValue.AsBoolean() ? "true" : "false";
      return "enum " + AValue.ToString();
    case tkRecord:
      if (Type == TypeInfo<TPoint>()) {
        const TPoint P = AValue.AsType<TPoint>();
        return "TPoint " + std::to_string(P.X) + "," + std::to_string(P.Y);
      }
      if (Type == TypeInfo<TPointF>()) {
        const TPointF P = AValue.AsType<TPointF>();
        return "TPointF " + Bits(&P, sizeof(P));
      }
      if (Type == TypeInfo<TPoint3D>()) {
        const TPoint3D P = AValue.AsType<TPoint3D>();
        return "TPoint3D " + Bits(&P, sizeof(P));
      }
      if (Type == TypeInfo<TAlphaColorF>()) {
        const TAlphaColorF C = AValue.AsType<TAlphaColorF>();
        return "TAlphaColorF " + Bits(&C, sizeof(C));
      }
      if (Type == TypeInfo<TMatrix3D>()) {
        const TMatrix3D M = AValue.AsType<TMatrix3D>();
        return "TMatrix3D " + Bits(&M, sizeof(M));
      }
      return "record " + AValue.ToString();
    default: return "text " + AValue.AsString();
  }
}

// What a fixed-decimal text gives back for a single: the value with seven decimals (four for
// colours), read as a double, then the nearest single; a value that rounds to zero as +0.
inline float FixedDecimal(float AValue, int ADecimals = 7) {
  // With seven decimals 1e-30 prints as 0.0000000 and comes back as 0. A small negative value
  // prints as -0.0000000, which strtod reads as -0; the comparison below holds for both zeros and
  // returns +0.
  char Text[400];
  std::snprintf(Text, sizeof(Text), "%.*f", ADecimals, double(AValue));
  const float Back = float(std::strtod(Text, nullptr));
  return Back == 0 ? 0.0f : Back;
}

// A node's transform: as written (AWant: as its fixed-decimal text gives it back) or as read.
inline std::string DescribeTransform(const TMatrix3D& AMatrix, bool AWant) {
  std::string Out;
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) {
      char Text[16];
      // Only the wanted side is rounded through the text. The side read back is taken as it is, so
      // a loader that returns anything but the rounded single is noticed.
      std::snprintf(Text, sizeof(Text), " %08x", std::bit_cast<std::uint32_t>(AWant ? FixedDecimal(AMatrix(R, C)) : AMatrix(R, C)));
      Out += Text;
    }
  return Out;
}

// Every property of ADef and its nodes as "node path/name = value read back", and each node's
// transform, in tree order (AWant: as written values are expected to read back).
inline void CollectProperties(const TTransformDef& ANode, const std::string& APath, bool ABson, std::vector<std::string>& AOut,
                              bool AWant = false) {
  std::vector<std::pair<std::string, std::string>> Items;
  // Sorted afterwards, so the order in which the two models hold their properties does not count;
  // the order of the children does.
  for (const auto& [Name, Value] : ANode.Properties().Items())
    Items.emplace_back(Name, DescribeRead(Value, ABson, AWant));
  std::sort(Items.begin(), Items.end());
  for (const auto& [Name, Text] : Items) AOut.push_back(APath + "/" + Name + " = " + Text);
  AOut.push_back(APath + " transform" + DescribeTransform(ANode.Transform, AWant));
  // The path is made of child indices and not of Ids, which may be empty or repeated: "/0/2" is
  // the third child of the model's first.
  if (const auto* Children = ANode.Children())
    for (std::size_t I = 0; I < Children->size(); ++I)
      CollectProperties(*(*Children)[I], APath + "/" + std::to_string(I), ABson, AOut, AWant);
}

// The properties of the node tree, then of every armature and joint.
inline void CollectModelProperties(const TModelDef& AModel, bool ABson, std::vector<std::string>& AOut, bool AWant = false) {
  // The prefixes "armature" and "joint" keep these lines apart from the node paths. The order is
  // the same for both models, as FirstDifference compares by position.
  CollectProperties(AModel, "", ABson, AOut, AWant);
  if (const auto* Armatures = AModel.Armatures())
    for (std::size_t A = 0; A < Armatures->size(); ++A)
      CollectProperties(*(*Armatures)[A], "armature " + std::to_string(A), ABson, AOut, AWant);
  ForEachJoint(AModel, [&](const TJointDef& AJoint, const std::string& APath) {
    CollectProperties(AJoint, "joint " + APath, ABson, AOut, AWant);
  });
}

// Every place of the model holding what its file cannot: a NaN or infinite number where a JSON
// number or a fixed-decimal text stands (record properties and vertex data excepted: their null
// reads back as NaN), and a property name with characters up to the blank at its ends, which a
// reader removes. As "<member> of <class> "<Id>"" (keys: "(key <n> of <class> "<Id>")").
inline std::vector<std::string> UnwritablePlaces(const TModelDef& AModel) {
  std::vector<std::string> Out;
  // The wording has to match the exporter's messages, because IsUnwritableRefusal searches them
  // for these very texts.
  const auto Place = [](const TCustomDef& ADef, const std::string& AId) { return ADef.ClassName() + " \"" + AId + "\""; };
  const auto Bad = [](std::initializer_list<float> AValues) {
    for (float F : AValues)
      if (!std::isfinite(F)) return true;
    return false;
  };
  const auto BadMatrix = [](const TMatrix3D& AMatrix) {
    for (int I = 0; I < 16; ++I)
      if (!std::isfinite(AMatrix(I / 4, I % 4))) return true;
    return false;
  };
  const auto BadColor = [&](const TAlphaColorF& AColor) { return Bad({AColor.R, AColor.G, AColor.B, AColor.A}); };
  const auto Node = [&](const TTransformDef& ADef) {
    // Trim stands in for what a reader does to a name: if the length changes, the name would not
    // come back. The kind test covers singles and doubles but leaves records out, whose null is
    // allowed.
    for (const auto& [Name, Value] : ADef.Properties().Items())
      if (Trim(Name).size() != Name.size() || (Value.Kind() == tkFloat && !std::isfinite(Value.AsExtended())))
        Out.push_back("property \"" + Name + "\" of " + Place(ADef, ADef.Id));
    if (BadMatrix(ADef.Transform)) Out.push_back("Transform of " + Place(ADef, ADef.Id));
  };
  // Traverse is not const, but the visitor only reads. It hands out the nodes below the model, so
  // the model itself follows separately.
  const_cast<TModelDef&>(AModel).Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    Node(*AChild);
    return true;
  });
  Node(AModel);
  if (const auto* Lights = AModel.Lights())
    for (const auto& Light : *Lights) {
      Node(*Light);
      if (Bad({Light->Direction.X, Light->Direction.Y, Light->Direction.Z})) Out.push_back("Direction of " + Place(*Light, Light->Id));
      using TColorMember = std::pair<const char*, TAlphaColorF>;
      for (const auto& [Name, Color] : {TColorMember{"Diffuse", Light->Diffuse}, TColorMember{"Ambient", Light->Ambient},
                                        TColorMember{"Specular", Light->Specular}})
        if (BadColor(Color)) Out.push_back(std::string(Name) + " of " + Place(*Light, Light->Id));
      for (const auto& [Name, Member] : LightFloats())
        if (!std::isfinite((*Light).*Member)) Out.push_back(std::string(Name) + " of " + Place(*Light, Light->Id));
    }
  if (const auto* Cameras = AModel.Cameras())
    for (const auto& Camera : *Cameras) {
      Node(*Camera);
      for (const auto& [Name, Member] : CameraFloats())
        if (!std::isfinite((*Camera).*Member)) Out.push_back(std::string(Name) + " of " + Place(*Camera, Camera->Id));
    }
  for (const auto& Material : AModel.Materials()) {
    // Diffuse is the one material colour that RandomModel draws.
    if (BadColor(Material->Diffuse)) Out.push_back("Diffuse of " + Place(*Material, Material->Id));
    for (const auto& [Name, Member] : MaterialFloats())
      if (!std::isfinite((*Material).*Member)) Out.push_back(std::string(Name) + " of " + Place(*Material, Material->Id));
  }
  if (const auto* Armatures = AModel.Armatures())
    for (const auto& Armature : *Armatures) Node(*Armature);
  ForEachJoint(AModel, [&](const TJointDef& AJoint, const std::string&) { Node(AJoint); });
  if (const auto* Controllers = AModel.Controllers())
    for (const auto& Controller : *Controllers) {
      const TSkinDef* Skin = Controller->Skin();
      if (!Skin) continue;
      Node(*Skin);
      if (BadMatrix(Skin->BindShapeMatrix)) Out.push_back("BindShapeMatrix of " + Place(*Skin, Skin->Id));
      for (std::size_t I = 0; I < Skin->BindPoses().size(); ++I)
        if (BadMatrix(Skin->BindPoses()[I])) Out.push_back("BindPoses[" + std::to_string(I) + "] of " + Place(*Skin, Skin->Id));
      for (const auto& Ref : Skin->LinkedJoints()) {
        using TListMember = std::pair<const char*, const std::vector<float>*>;
        for (const auto& [Name, Values] : {TListMember{"Weights", &Ref->Weights}, TListMember{"LowerLimit", &Ref->LowerLimit},
                                           TListMember{"UpperLimit", &Ref->UpperLimit}})
          for (float F : *Values)
            if (!std::isfinite(F)) {
              Out.push_back(std::string(Name) + " of " + Place(*Ref, Ref->Id));
              // One entry per list is enough, since the place names the list and not the element.
              break;
            }
        if (BadMatrix(Ref->InvBindMatrix())) Out.push_back("InvBindMatrix of " + Place(*Ref, Ref->Id));
      }
    }
  // Gets the result of a dynamic_cast, so it does nothing for a track of another class. ABadValue
  // is the test for the class's key values; time and value of a key share one place.
  const auto Track = [&](const TCustomDef& ADef, auto* ATrack, auto ABadValue) {
    if (!ATrack) return;
    if (!std::isfinite(ATrack->Duration)) Out.push_back("Duration of " + Place(ADef, ADef.Id));
    for (std::size_t K = 0; K < ATrack->Keys().size(); ++K)
      if (!std::isfinite(ATrack->Keys()[K]->Key) || ABadValue(ATrack->Keys()[K]->Value))
        Out.push_back("(key " + std::to_string(K) + " of " + Place(ADef, ADef.Id) + ")");
  };
  const auto BadPoint = [&](const TPoint3D& P) { return Bad({P.X, P.Y, P.Z}); };
  if (const auto* Animations = AModel.Animations())
    for (const auto& Animation : *Animations)
      for (const auto& Stage : Animation->Stages())
        for (const auto& Def : Stage->Interpolators()) {
          // Each track is tried against the five value types, and the cast that fits does the
          // work. A new track class needs a line here and in FloatMemberBits, or its keys go
          // unchecked.
          Track(*Def, dynamic_cast<const TInterpolatorDef<TPoint3D>*>(Def.get()), BadPoint);
          Track(*Def, dynamic_cast<const TInterpolatorDef<TVector3D>*>(Def.get()),
                [&](const TVector3D& V) { return Bad({V.X, V.Y, V.Z, V.W}); });
          Track(*Def, dynamic_cast<const TInterpolatorDef<TQuaternion3D>*>(Def.get()),
                [&](const TQuaternion3D& Q) { return BadPoint(Q.ImagPart) || Bad({Q.RealPart}); });
          Track(*Def, dynamic_cast<const TInterpolatorDef<TMatrix3D>*>(Def.get()), BadMatrix);
          Track(*Def, dynamic_cast<const TInterpolatorDef<std::vector<TPoint3D>>*>(Def.get()),
                [&](const std::vector<TPoint3D>& APoints) { return std::any_of(APoints.begin(), APoints.end(), BadPoint); });
        }
  return Out;
}

// The messages a save refuses unwritable values with: each names the place.
inline bool IsUnwritableRefusal(const std::string& AMessage, const std::vector<std::string>& APlaces) {
  // The start of the message tells the kind of refusal, and the search below ties it to a value
  // the model really holds. Any of the places will do, since the save stops at one of them and its
  // order is not assumed.
  if (!AMessage.starts_with("Invalid floating point value for JSON: ") &&
      !AMessage.starts_with("Invalid floating point value for a fixed-decimal text: ") && !AMessage.starts_with("property \""))
    return false;
  for (const std::string& Place : APlaces)
    if (AMessage.find(Place) != std::string::npos) return true;
  return false;
}

// What each reference of the model (controller targets, skinned joints, skeletons, an armature's
// controllers, animation stages) points at, by place: "node /0/2", "joint 1/0/1" (armature 1,
// down its joint tree), "controller 3".
inline std::vector<std::string> References(const TModelDef& AModel) {
  // Maps each definition of this model to its place. Pointers mean nothing across two models, but
  // places do, so the results of both can be compared as text.
  std::unordered_map<const TCustomDef*, std::string> Places;
  // The walk starts at the model with an empty path. The order does not matter here, since it only
  // fills a map.
  std::vector<std::pair<const TTransformDef*, std::string>> Nodes{{&AModel, ""}};
  while (!Nodes.empty()) {
    const auto [Node, Path] = Nodes.back();
    Nodes.pop_back();
    if (const auto* Children = Node->Children())
      for (std::size_t I = 0; I < Children->size(); ++I) {
        const std::string Child = Path + "/" + std::to_string(I);
        Places[(*Children)[I].get()] = "node " + Child;
        Nodes.emplace_back((*Children)[I].get(), Child);
      }
  }
  ForEachJoint(AModel, [&](const TJointDef& AJoint, const std::string& APath) { Places[&AJoint] = "joint " + APath; });
  if (const auto* Controllers = AModel.Controllers())
    for (std::size_t C = 0; C < Controllers->size(); ++C) Places[(*Controllers)[C].get()] = "controller " + std::to_string(C);
  for (std::size_t M = 0; M < AModel.Materials().size(); ++M) Places[AModel.Materials()[M].get()] = "material " + std::to_string(M);
  for (std::size_t B = 0; B < AModel.Behaviours().size(); ++B) Places[AModel.Behaviours()[B].get()] = "behaviour " + std::to_string(B);
  // Null gives "nothing"; a definition that is not in the map gives "elsewhere", as when a loaded
  // reference leads to an object outside the lists above.
  const auto Place = [&](const TCustomDef* ADef) -> std::string {
    if (!ADef) return "nothing";
    const auto It = Places.find(ADef);
    return It == Places.end() ? "elsewhere" : It->second;
  };
  std::vector<std::string> Out;
  if (const auto* Armatures = AModel.Armatures())
    for (std::size_t A = 0; A < Armatures->size(); ++A)
      for (const TControllerDef* Controller : (*Armatures)[A]->Controllers())
        Out.push_back("armature " + std::to_string(A) + " drives " + Place(Controller));
  if (const auto* Controllers = AModel.Controllers())
    for (std::size_t C = 0; C < Controllers->size(); ++C) {
      const TControllerDef& Controller = *(*Controllers)[C];
      const std::string Name = "controller " + std::to_string(C);
      Out.push_back(Name + " targets " + Place(Controller.Target.Get()));
      if (const TSkinDef* Skin = Controller.Skin()) {
        for (const auto& Ref : Skin->LinkedJoints()) Out.push_back(Name + " links " + Place(Ref->Joint()));
        for (const TJointRefDef* Ref : Skin->Skeletons())
          Out.push_back(Name + " skeleton " + Place(Ref ? Ref->Joint() : nullptr));
      }
    }
  if (const auto* Animations = AModel.Animations())
    for (std::size_t A = 0; A < Animations->size(); ++A)
      for (std::size_t S = 0; S < (*Animations)[A]->Stages().size(); ++S)
        Out.push_back("animation " + std::to_string(A) + " stage " + std::to_string(S) + " moves " +
                      Place((*Animations)[A]->Stages()[S]->Reference()));
  // Meshes name their materials and segments their nodes; materials name their behaviours.
  std::vector<std::pair<const TCustomDef*, std::string>> Named;
  // The map is ordered by addresses or hashes, which differ between the two models. Sorting by
  // place gives both the same order; that it is text order, with "node /10" before "node /2", does
  // no harm.
  for (const auto& [Def, Where] : Places) Named.emplace_back(Def, Where);
  std::sort(Named.begin(), Named.end(), [](const auto& A, const auto& B) { return A.second < B.second; });
  for (const auto& [Def, Where] : Named) {
    // A mesh without a material gives no line, while one whose material reference leads nowhere
    // gives "nothing".
    if (const auto* Mesh = dynamic_cast<const TCustomMeshDef*>(Def); Mesh && Mesh->Material())
      Out.push_back(Where + " material " + Place(Mesh->Material()->Reference.Get()));
    if (const auto* Segment = dynamic_cast<const TSegmentDef*>(Def))
      Out.push_back(Where + " segment of " + Place(Segment->Reference.Get()));
    if (const auto* Material = dynamic_cast<const TMaterialDef*>(Def); Material && Material->BehaviourRefs())
      for (const auto& Ref : *Material->BehaviourRefs()) Out.push_back(Where + " behaviour " + Place(Ref->Reference.Get()));
  }
  return Out;
}

// Every float member of the lights, cameras and materials, and every track's duration and key
// times, bit for bit, by place.
inline std::vector<std::string> FloatMemberBits(const TModelDef& AModel) {
  std::vector<std::string> Out;
  // Bits and not decimal text, so a lost sign of zero or a last bit off shows up: an Intensity of
  // 1 gives "light 0 Intensity 3f800000".
  const auto Add = [&](const std::string& APlace, const char* AName, float AValue) {
    char Text[16];
    std::snprintf(Text, sizeof(Text), " %08x", std::bit_cast<std::uint32_t>(AValue));
    Out.push_back(APlace + " " + AName + Text);
  };
  if (const auto* Lights = AModel.Lights())
    for (std::size_t I = 0; I < Lights->size(); ++I)
      for (const auto& [Name, Member] : LightFloats()) Add("light " + std::to_string(I), Name, (*(*Lights)[I]).*Member);
  if (const auto* Cameras = AModel.Cameras())
    for (std::size_t I = 0; I < Cameras->size(); ++I)
      for (const auto& [Name, Member] : CameraFloats()) Add("camera " + std::to_string(I), Name, (*(*Cameras)[I]).*Member);
  for (std::size_t I = 0; I < AModel.Materials().size(); ++I)
    for (const auto& [Name, Member] : MaterialFloats()) Add("material " + std::to_string(I), Name, (*AModel.Materials()[I]).*Member);
  // Takes the duration and the key times only; the key values are left to the comparison of the
  // documents.
  const auto Track = [&](const std::string& APlace, const auto* ATrack) {
    if (!ATrack) return;
    Add(APlace, "Duration", ATrack->Duration);
    for (std::size_t K = 0; K < ATrack->Keys().size(); ++K) Add(APlace + " key " + std::to_string(K), "Key", ATrack->Keys()[K]->Key);
  };
  if (const auto* Animations = AModel.Animations())
    for (std::size_t A = 0; A < Animations->size(); ++A)
      for (std::size_t S = 0; S < (*Animations)[A]->Stages().size(); ++S) {
        const auto& Tracks = (*Animations)[A]->Stages()[S]->Interpolators();
        for (std::size_t T = 0; T < Tracks.size(); ++T) {
          const std::string Place = "animation " + std::to_string(A) + " stage " + std::to_string(S) + " track " + std::to_string(T);
          const TCustomDef* Def = Tracks[T].get();
          Track(Place, dynamic_cast<const TInterpolatorDef<TPoint3D>*>(Def));
          Track(Place, dynamic_cast<const TInterpolatorDef<TVector3D>*>(Def));
          Track(Place, dynamic_cast<const TInterpolatorDef<TQuaternion3D>*>(Def));
          Track(Place, dynamic_cast<const TInterpolatorDef<TMatrix3D>*>(Def));
          Track(Place, dynamic_cast<const TInterpolatorDef<std::vector<TPoint3D>>*>(Def));
        }
      }
  return Out;
}

// The first line where two descriptions differ, empty when they do not.
inline std::string FirstDifference(const std::vector<std::string>& AWant, const std::vector<std::string>& AGot) {
  for (std::size_t I = 0; I < std::max(AWant.size(), AGot.size()); ++I) {
    const std::string W = I < AWant.size() ? AWant[I] : "<none>";
    const std::string G = I < AGot.size() ? AGot[I] : "<none>";
    if (W != G) return "want " + W + ", got " + G;
  }
  return {};
}

// Whether a reference of the model names a definition whose Id is empty or, ignoring ASCII case,
// another node's, joint's or controller's: a reader may then take it for another.
// Two stages of one animation, or two materials, share an Id, by a plain scan.
inline bool HasRepeatedStageId(const TModelDef& AModel) {
  // Each animation has its own set, so equal Ids in two animations do not count. The comparison is
  // exact, and two stages without an Id are a repeat as well.
  if (const auto* Animations = AModel.Animations())
    for (const auto& Animation : *Animations) {
      std::set<std::string> Ids;
      for (const auto& Stage : Animation->Stages())
        if (!Ids.insert(Stage->Id).second) return true;
    }
  return false;
}
// Looks at the materials' Ids, not at the keys they were added under, and compares them exactly.
inline bool HasRepeatedMaterialId(const TModelDef& AModel) {
  std::set<std::string> Ids;
  for (const auto& Material : AModel.Materials())
    if (!Ids.insert(Material->Id).second) return true;
  return false;
}

inline bool HasAmbiguousReference(const TModelDef& AModel) {
  // Nodes, joints and controllers are counted together in lower case: a node "Same" and a joint
  // "SAME" both count under "same", so a stage that moves either of them is ambiguous.
  std::unordered_map<std::string, int> Ids;
  // Gathered first and judged at the end, because the counts are complete only after the
  // controllers have been gone through.
  std::vector<const TCustomDef*> Referred;
  const auto Count = [&](const TCustomDef& ADef) { ++Ids[LowerCase(ADef.Id)]; };
  const_cast<TModelDef&>(AModel).Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    Count(*AChild);
    return true;
  });
  ForEachJoint(AModel, [&](const TJointDef& AJoint, const std::string&) { Count(AJoint); });
  if (const auto* Armatures = AModel.Armatures())
    for (const auto& Armature : *Armatures)
      for (const TControllerDef* Controller : Armature->Controllers()) Referred.push_back(Controller);
  if (const auto* Controllers = AModel.Controllers())
    for (const auto& Controller : *Controllers) {
      Count(*Controller);
      Referred.push_back(Controller->Target.Get());
      if (const TSkinDef* Skin = Controller->Skin()) {
        for (const auto& Ref : Skin->LinkedJoints()) Referred.push_back(Ref->Joint());
        for (const TJointRefDef* Ref : Skin->Skeletons()) Referred.push_back(Ref ? Ref->Joint() : nullptr);
      }
    }
  if (const auto* Animations = AModel.Animations())
    for (const auto& Animation : *Animations)
      for (const auto& Stage : Animation->Stages()) Referred.push_back(Stage->Reference());
  const_cast<TModelDef&>(AModel).Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
    if (const auto* Segment = dynamic_cast<const TSegmentDef*>(AChild)) Referred.push_back(Segment->Reference.Get());
    return true;
  });
  for (const TCustomDef* Def : Referred)
    if (Def && (Def->Id.empty() || Ids[LowerCase(Def->Id)] > 1)) return true;
  // Behaviours are named exactly.
  std::map<std::string, int> Behaviours;
  // Counted apart from the nodes and without folding case. An empty Id is no trouble by itself
  // here, only when two behaviours share it.
  for (const auto& Behaviour : AModel.Behaviours()) ++Behaviours[Behaviour->Id];
  for (const auto& Material : AModel.Materials())
    if (const auto* Refs = Material->BehaviourRefs())
      for (const auto& Ref : *Refs)
        if (const TBehaviourDef* Behaviour = Ref->Reference.Get(); Behaviour && Behaviours[Behaviour->Id] > 1) return true;
  return false;
}

// One way to save and load a model: format, options and the limit, which goes to the exporter and
// to the loader alike.
struct TKmdCase {
  TVexarisKMDFormat Format;
  TVexarisKMDOptions Options;
  std::int64_t LoadLimit;  // 0: the defaults
};

// Empty when ADef saved as ACase asks loads back as it was, or the save was refused (only where
// a limit was set) with the exporter's message; else what went wrong.
inline std::string RoundTripFault(TModelDef& ADef, const TKmdCase& ACase) {
  TVexarisKMDExporter Exporter;
  Exporter.SetFormat(ACase.Format);
  Exporter.SetOptions(ACase.Options);
  if (ACase.LoadLimit > 0) Exporter.SetLoadLimit(ACase.LoadLimit);
  TMemoryStream Stream;
  // Found before the save, as it decides how both outcomes are judged: a refusal must name one of
  // these places, and a save that succeeds although there are some is a fault.
  const std::vector<std::string> Unwritable = UnwritablePlaces(ADef);
  try {
    Exporter.SaveToStream(&ADef, &Stream);
  } catch (const Exception& E) {
    if (!Unwritable.empty() && IsUnwritableRefusal(E.Message(), Unwritable)) return {};
    // With a limit set, a failure under the exporter's general message is accepted without asking
    // whether the model was really too large.
    if (ACase.LoadLimit > 0 && E.Message().starts_with("failed to write KMD file: ")) return {};
    // The message alone does not excuse a refusal: the model is searched independently for such a
    // reference, so an exporter that refuses without cause is reported.
    if (E.Message().starts_with("failed to write KMD file: ") &&
        E.Message().ends_with("which a reader takes for another or none") && HasAmbiguousReference(ADef))
      return {};
    // The same double check for equal Ids of stages or materials.
    if (E.Message().starts_with("failed to write KMD file: ") && E.Message().ends_with("which a reader refuses") &&
        (HasRepeatedStageId(ADef) || HasRepeatedMaterialId(ADef)))
      return {};
    return "save refused: " + E.Message();
  }
  if (!Unwritable.empty()) return "saved what its file cannot hold: " + Unwritable.front();
  // The save leaves the position at the end, from where the loader would find nothing to read.
  Stream.SetPosition(0);
  TVexarisLoadOptions Options = TVexarisLoadOptions::Create("model.kmd");
  Options.LoadLimit = ACase.LoadLimit;
  std::unique_ptr<TModelDef> Back;
  try {
    Back.reset(TVexarisLoaderKMD().LoadModelDefFromStream(&Stream, Options));
  } catch (const Exception& E) {
    // No excuse is looked for here: what the exporter agreed to write under a limit must load
    // under the same limit.
    return "load refused: " + E.Message();
  }
  const bool Bson = ACase.Format == TVexarisKMDFormat::BSONFormat;
  std::vector<std::string> Want, Got;
  // The original is described as expected after a load, with rounded transforms and infinities as
  // NaN, and the loaded model as it is.
  CollectModelProperties(ADef, Bson, Want, true);
  CollectModelProperties(*Back, Bson, Got);
  // The comparisons run from the specific to the general, and the first one that differs is
  // returned, so a broken property is reported as such and not as a difference of the documents.
  if (std::string Diff = FirstDifference(Want, Got); !Diff.empty()) return "property: " + Diff;
  if (std::string Diff = FirstDifference(References(ADef), References(*Back)); !Diff.empty()) return "reference: " + Diff;
  if (std::string Diff = FirstDifference(FloatMemberBits(ADef), FloatMemberBits(*Back)); !Diff.empty()) return "float member: " + Diff;
  // The rest of the document: as written from JSON; from BSON, numbers by value.
  if (!Bson) {
    // Both models are written out again and compared character by character, which covers the
    // members that have no description of their own.
    const std::string W = ADef.ToJSON()->ToJSON(), G = Back->ToJSON()->ToJSON();
    if (W != G) {
      std::size_t At = 0;
      while (At < W.size() && At < G.size() && W[At] == G[At]) ++At;
      // Shows up to 60 characters before the difference and 120 in total: a difference at 100
      // shows 40 to 159. From never passes the end of either text, as At stops at the shorter one.
      const std::size_t From = At > 60 ? At - 60 : 0;
      return "document differs at " + std::to_string(At) + ": want ..." + W.substr(From, 120) + ", got ..." + G.substr(From, 120);
    }
    return {};
  }
  std::vector<std::string> WantLines, GotLines;
  // Flattens a document into one line per value with its path. Stack and Paths are pushed and
  // popped together, so the last entries of both belong to each other.
  const auto Lines = [](const TModelDef& AModel, std::vector<std::string>& AOut) {
    std::unique_ptr<TJSONObject> J = AModel.ToJSON();
    std::vector<const TJSONValue*> Stack{J.get()};
    std::vector<std::string> Paths{""};
    while (!Stack.empty()) {
      const TJSONValue* V = Stack.back();
      const std::string Path = Paths.back();
      Stack.pop_back();
      Paths.pop_back();
      if (const auto* O = JSONCast<TJSONObject>(V)) {
        if (Path.ends_with("/Properties")) continue;  // compared above, by type
        // Pushed from last to first, so that they are popped, and listed, in the document's order.
        for (std::size_t I = O->Count(); I-- > 0;) {
          Stack.push_back(O->Pairs(I)->JsonValue());
          Paths.push_back(Path + "/" + O->Pairs(I)->JsonString());
        }
      } else if (const auto* A = JSONCast<TJSONArray>(V)) {
        if (Path.ends_with("/Properties")) continue;
        // The count gets a line of its own, so an empty array is still seen and a changed length
        // is reported before its items.
        AOut.push_back(Path + " [" + std::to_string(A->Count()) + "]");
        for (std::size_t I = A->Count(); I-- > 0;) {
          Stack.push_back(A->Items(I));
          Paths.push_back(Path + "[" + std::to_string(I) + "]");
        }
      } else if (const auto* N = JSONCast<TJSONNumber>(V)) {
        char Text[64];
        // Compared as doubles, since a number may change its written form on the way through BSON:
        // 1 and 1.0 both give "0x1p+0".
        std::snprintf(Text, sizeof(Text), "%a", N->AsDouble());
        AOut.push_back(Path + " = " + Text);
      } else {
        // Strings, booleans and null, as their JSON text.
        AOut.push_back(Path + " = " + V->ToJSON());
      }
    }
  };
  Lines(ADef, WantLines);
  Lines(*Back, GotLines);
  if (std::string Diff = FirstDifference(WantLines, GotLines); !Diff.empty()) return "document: " + Diff;
  return {};
}

// The six variants: JSON compact and beautified, BSON, each zipped or not.
inline TKmdCase KmdCaseOf(int AVariant, std::int64_t ALoadLimit) {
  using O = TVexarisKMDOption;
  // AVariant runs from 0 to 5. The remainder by 3 chooses compact JSON, beautified JSON or BSON,
  // and from 3 on the same three are zipped: 4 has remainder 1 and is beautified JSON, zipped.
  const bool Zipped = AVariant >= 3;
  TVexarisKMDOptions Options;
  if (Zipped) Options.Include(O::Zipped);
  if (AVariant % 3 == 1) Options.Include(O::Beautified);
  return {AVariant % 3 == 2 ? TVexarisKMDFormat::BSONFormat : TVexarisKMDFormat::JSONFormat, Options, ALoadLimit};
}

}  // namespace Vexaris::Testing
