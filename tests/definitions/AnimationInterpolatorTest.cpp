/*
 * Exercises the keyframe tracks on their own: every track here is built with a null stage, given
 * keys directly, and judged by its blended value, its key list or its JSON. Blending needs two
 * neighbouring keys around the requested time; FindKeys exposes that pair and
 * ComputeInterpolatedKey returns the value between them. Key times start as whatever the caller
 * adds, and NormalizeKeyTimeValues turns them into fractions of Duration. The JSON tests write a
 * track, parse the text again and read it into a second track, then pin the defaults and error
 * messages of reading.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// The tolerance is absolute and applies to each component. Around 10, the largest coordinate used
// here, one float step is about 1e-6, so 1e-5 leaves roughly ten steps for rounding.
void ExpectPoint(const TPoint3D& A, const TPoint3D& B, float ATol = 1e-5f) {
  EXPECT_NEAR(A.X, B.X, ATol);
  EXPECT_NEAR(A.Y, B.Y, ATol);
  EXPECT_NEAR(A.Z, B.Z, ATol);
}

// Allows ten times more error than ExpectPoint, because the matrices come out of a decomposition
// and several multiplications. All 16 cells are compared even after a mismatch, and each failure
// prints its row and column.
void ExpectMatrix(const TMatrix3D& A, const TMatrix3D& B, float ATol = 1e-4f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(A(r, c), B(r, c), ATol) << r << "," << c;
}

// Same rotation (q and -q are one rotation).
void ExpectRotation(const TQuaternion3D& A, const TQuaternion3D& B) {
  // For unit quaternions this sum is the cosine of half the angle between the two rotations: the
  // identity against a quarter turn gives 0.707. It must have magnitude 1 for equal rotations, so
  // both inputs have to be of unit length. Widening to double before multiplying keeps the sum's
  // own rounding out of the result.
  const double dot = double(A.ImagPart.X) * B.ImagPart.X + double(A.ImagPart.Y) * B.ImagPart.Y +
                     double(A.ImagPart.Z) * B.ImagPart.Z + double(A.RealPart) * B.RealPart;
  // The cosine is flat near 1, so this tolerance still accepts rotations up to about 0.009 radians
  // apart.
  EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5);
}

// Turns the outcome into text, so a failing call and a succeeding one can be compared in the same
// way. Only Exception is caught; anything else thrown leaves the helper and fails the test.
std::string Message(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "no error";
}

// The keys ask for Cubic, Bounce and Back, yet the values must lie on straight lines and the
// reported type must be Linear: the interpolation stored in a key does not shape the result.
TEST(AnimationInterpolatorTest, PointTrackInterpolatesLinearlyBetweenNeighbours) {
  TPoint3DInterpolatorDef track(nullptr);
  track.AddKey(0, TPoint3D::Create(0, 0, 0), TInterpolationType::Cubic);
  track.AddKey(0.5f, TPoint3D::Create(10, 0, 0), TInterpolationType::Bounce);
  track.AddKey(1, TPoint3D::Create(10, 10, 0), TInterpolationType::Back);
  // At 0.25 the time is halfway through the pair 0 to 0.5, so X is halfway from 0 to 10. At 0.75
  // it is halfway through 0.5 to 1, where X stays 10 and Y reaches 5.
  struct TCase {
    float Delta;
    TPoint3D Expected;
  } cases[] = {{0, {0, 0, 0}}, {0.25f, {5, 0, 0}}, {0.5f, {10, 0, 0}}, {0.75f, {10, 5, 0}}, {1, {10, 10, 0}}};
  for (const TCase& c : cases) {
    // No key and no case holds -7 or Elastic, so the checks below can pass only if the call wrote
    // both outputs.
    float key = -7;
    TInterpolationType interpolation = TInterpolationType::Elastic;
    TPoint3D value;
    ASSERT_TRUE(track.ComputeInterpolatedKey(c.Delta, key, interpolation, value)) << c.Delta;
    ExpectPoint(value, c.Expected);
    // The returned key is the requested time, not the time of a neighbouring key. Exact comparison
    // is fine, since these times are exact binary fractions.
    EXPECT_EQ(key, c.Delta);
    EXPECT_EQ(interpolation, TInterpolationType::Linear);
  }
  // An inner key's time selects the pair that ends at it.
  TInterpolatorKeyDef<TPoint3D>* start;
  TInterpolatorKeyDef<TPoint3D>* stop;
  // Both pairs touching 0.5 would blend to the same point there, so only the key pointers can tell
  // which one was taken.
  ASSERT_TRUE(track.FindKeys(0.5f, start, stop));
  EXPECT_EQ(start, track.Keys()[0].get());
  EXPECT_EQ(stop, track.Keys()[1].get());
}

// Times outside the keys are refused, neither clamped nor extrapolated. The track with three keys
// is asked at 0.1, before its first key at 0.2, and at 1.5, after its last at 1.0.
TEST(AnimationInterpolatorTest, NoPairLeavesOutputsUntouched) {
  TPoint3DInterpolatorDef single(nullptr);
  single.AddKey(0.5f, TPoint3D::Create(1, 2, 3), TInterpolationType::Linear);
  TPoint3DInterpolatorDef three(nullptr);
  three.AddKey(0.2f, TPoint3D::Create(0, 0, 0), TInterpolationType::Linear);
  three.AddKey(0.6f, TPoint3D::Create(1, 0, 0), TInterpolationType::Linear);
  three.AddKey(1.0f, TPoint3D::Create(2, 0, 0), TInterpolationType::Linear);
  // Two keys at one time have no blend factor.
  TPoint3DInterpolatorDef sameTime(nullptr);
  sameTime.AddKey(0.3f, TPoint3D::Create(0, 0, 0), TInterpolationType::Linear);
  sameTime.AddKey(0.3f, TPoint3D::Create(1, 0, 0), TInterpolationType::Linear);
  // Found is the result of FindKeys alone. The two keys at 0.3 form a pair, but their distance of
  // 0 cannot serve as a divisor, so ComputeInterpolatedKey must still return false.
  struct TCase {
    TPoint3DInterpolatorDef* Track;
    float Delta;
    bool Found;
  } cases[] = {{&single, 0.5f, false}, {&three, 0.1f, false}, {&three, 1.5f, false}, {&sameTime, 0.3f, true}};
  for (const TCase& c : cases) {
    // Both pointers start at a real key, so finding null afterwards proves that a failed search
    // clears them. That differs from ComputeInterpolatedKey, which must leave its outputs alone.
    TInterpolatorKeyDef<TPoint3D>* start = c.Track->Keys()[0].get();
    TInterpolatorKeyDef<TPoint3D>* stop = start;
    EXPECT_EQ(c.Track->FindKeys(c.Delta, start, stop), c.Found);
    if (!c.Found) {
      EXPECT_EQ(start, nullptr);
      EXPECT_EQ(stop, nullptr);
    }
    float key = -7;
    TInterpolationType interpolation = TInterpolationType::Elastic;
    TPoint3D value = TPoint3D::Create(9, 9, 9);
    EXPECT_FALSE(c.Track->ComputeInterpolatedKey(c.Delta, key, interpolation, value));
    EXPECT_EQ(key, -7);
    EXPECT_EQ(interpolation, TInterpolationType::Elastic);
    EXPECT_EQ(value, TPoint3D::Create(9, 9, 9));
  }
}

// Runs the same three rotations through a quaternion track and a vector track, which must agree.
// Time 0.75 lies halfway between the keys at 0.5 and 1, so a turn from 0 to 90 degrees has to
// stand at 45.
TEST(AnimationInterpolatorTest, RotationTracksYieldTheKeysRotation) {
  const TQuaternion3D a = TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), 0.0);
  const TQuaternion3D b = TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), M_PI / 2);
  const TQuaternion3D half = TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), M_PI / 4);
  // An axis with three different components reveals swapped components, which turns about Z alone
  // cannot do because their X and Y are both 0.
  const TQuaternion3D tilted = TQuaternion3D::Create(TPoint3D::Create(1, 2, 3), 0.7);

  TQuaternion3DInterpolatorDef quaternions(nullptr);
  quaternions.AddKey(0, tilted, TInterpolationType::Linear);
  quaternions.AddKey(0.5f, a, TInterpolationType::Linear);
  quaternions.AddKey(1, b, TInterpolationType::Linear);
  TVector3DInterpolatorDef vectors(nullptr);
  // The vector track carries a quaternion as imaginary part in X, Y, Z and real part in W.
  auto asVector = [](const TQuaternion3D& Q) { return TVector3D::Create(Q.ImagPart, Q.RealPart); };
  vectors.AddKey(0, asVector(tilted), TInterpolationType::Linear);
  vectors.AddKey(0.5f, asVector(a), TInterpolationType::Linear);
  vectors.AddKey(1, asVector(b), TInterpolationType::Linear);

  struct TCase {
    float Delta;
    TQuaternion3D Expected;
  } cases[] = {{0, tilted}, {0.75f, half}, {1, b}};
  for (const TCase& c : cases) {
    float key;
    TInterpolationType interpolation;
    TQuaternion3D q;
    ASSERT_TRUE(quaternions.ComputeInterpolatedKey(c.Delta, key, interpolation, q));
    ExpectRotation(q, c.Expected);
    // The rotation itself, not its inverse: it turns X the way the key does.
    ExpectPoint(TPoint3D::Create(1, 0, 0) * TMatrix3D(q), TPoint3D::Create(1, 0, 0) * TMatrix3D(c.Expected));
    TVector3D v;
    // Averaging the four components at 0.75 would give about (0, 0, 0.354, 0.854), whose dot
    // product with the expected rotation is only 0.924. The vector therefore has to be blended as
    // a rotation of unit length.
    ASSERT_TRUE(vectors.ComputeInterpolatedKey(c.Delta, key, interpolation, v));
    // The components go back in as imaginary and real part, not as axis and angle as in the
    // constants above.
    ExpectRotation(TQuaternion3D::Create(TPoint3D::Create(v.X, v.Y, v.Z), v.W), c.Expected);
  }
}

// Blends scale, rotation and translation separately instead of averaging matrix cells. In the
// moving track the top left cell is 1 at the start and 0 at the stop; an average would give 0.5,
// while scale 2 turned by 45 degrees gives 1.414.
TEST(AnimationInterpolatorTest, TransformationTrackDecomposesAndBlends) {
  // Equal keys have no angle between their rotations, the case in which a spherical blend would
  // divide by the sine of 0. The result must still be the identity.
  TTransformationInterpolatorDef identities(nullptr);
  identities.AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
  identities.AddKey(1, TMatrix3D::Identity(), TInterpolationType::Linear);
  const TMatrix3D start = TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, 0));
  // Points stand on the left of a matrix, so the factors act from left to right: scale, turn, then
  // move. The offset (10, 20, 30) is thus neither scaled nor turned, and the same order is needed
  // in the halfway matrix.
  const TMatrix3D stop = TMatrix3D::CreateScaling(TPoint3D::Create(3, 3, 3)) *
                         TMatrix3D(TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), M_PI / 2)) *
                         TMatrix3D::CreateTranslation(TPoint3D::Create(10, 20, 30));
  TTransformationInterpolatorDef moving(nullptr);
  moving.AddKey(0, start, TInterpolationType::Linear);
  moving.AddKey(1, stop, TInterpolationType::Linear);
  // A zero translation is the identity, so the track starts at scale 1, angle 0 and the origin.
  // Halfway to scale 3, 90 degrees and (10, 20, 30) lie scale 2, 45 degrees and (5, 10, 15).
  const TMatrix3D halfway = TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2)) *
                            TMatrix3D(TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), M_PI / 4)) *
                            TMatrix3D::CreateTranslation(TPoint3D::Create(5, 10, 15));
  struct TCase {
    TTransformationInterpolatorDef* Track;
    float Delta;
    TMatrix3D Expected;
  } cases[] = {{&identities, 0, TMatrix3D::Identity()}, {&identities, 0.3f, TMatrix3D::Identity()},
               {&identities, 1, TMatrix3D::Identity()}, {&moving, 0, start},
               {&moving, 0.5f, halfway},                {&moving, 1, stop}};
  for (const TCase& c : cases) {
    float key;
    TInterpolationType interpolation;
    TMatrix3D m;
    ASSERT_TRUE(c.Track->ComputeInterpolatedKey(c.Delta, key, interpolation, m));
    ExpectMatrix(m, c.Expected);
  }
}

// A key that mirrors (negative determinant) stays mirrored between keys.
TEST(AnimationInterpolatorTest, TransformationTrackKeepsAMirror) {
  // The determinant is the product of the scales, AScaleX * 2 * 1, so a negative AScaleX is what
  // makes the key a mirror.
  const auto key = [](float AScaleX, double AAngle, float AX) {
    return TMatrix3D::CreateScaling(TPoint3D::Create(AScaleX, 2, 1)) *
           TMatrix3D(TQuaternion3D::Create(TPoint3D::Create(0, 0, 1), AAngle)) *
           TMatrix3D::CreateTranslation(TPoint3D::Create(AX, 0, 0));
  };
  // The last row goes from X scale 1 to -1 and must pass through 0, a flat matrix. This holds only
  // if the decomposition puts the mirror on X; a negative Z scale with a half turn about Y
  // describes the same stop key but blends differently.
  struct TCase {
    TMatrix3D Start, Stop, Halfway;
  } cases[] = {
      {key(-1, 0, 0), key(-1, 0, 0), key(-1, 0, 0)},
      {key(-1, 0, 0), key(-3, M_PI / 2, 10), key(-2, M_PI / 4, 5)},
      {key(1, 0, 0), key(-1, 0, 0), TMatrix3D::CreateScaling(TPoint3D::Create(0, 2, 1))},
  };
  for (const TCase& c : cases) {
    TTransformationInterpolatorDef track(nullptr);
    track.AddKey(0, c.Start, TInterpolationType::Linear);
    track.AddKey(1, c.Stop, TInterpolationType::Linear);
    float time;
    TInterpolationType interpolation;
    TMatrix3D m;
    ASSERT_TRUE(track.ComputeInterpolatedKey(0.5f, time, interpolation, m));
    ExpectMatrix(m, c.Halfway);
    ASSERT_TRUE(track.ComputeInterpolatedKey(1, time, interpolation, m));
    ExpectMatrix(m, c.Stop);
  }
}

// A mesh track keeps keys and takes part in the JSON round trip, but asking it for a blended value
// throws, here even with no keys. The output arguments are not looked at afterwards.
TEST(AnimationInterpolatorTest, MeshTrackReportsItsInterpolationAsUnsupported) {
  TMeshInterpolatorDef track(nullptr);
  float key = 0;
  TInterpolationType interpolation;
  std::vector<TPoint3D> value;
  EXPECT_EQ(Message([&] { track.ComputeInterpolatedKey(0, key, interpolation, value); }),
            "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

// The latest time becomes the Duration and divides every time: 0, 1.5, 3 turn into 0, 0.5, 1 with
// Duration 3, so time multiplied by Duration still gives the old 1.5. A lone key gets a companion
// at 1, and a Duration of 0 becomes 1. With no keys, or with all of them at 0, there is nothing to
// divide by and the Duration stays.
TEST(AnimationInterpolatorTest, NormalizeKeyTimeValues) {
  struct TCase {
    std::vector<float> Times;
    float Duration;
    std::vector<float> ExpectedTimes;
    float ExpectedDuration;
  } cases[] = {
      {{0, 1.5f, 3.0f}, 1, {0, 0.5f, 1}, 3},
      {{0, 1.0000005f}, 1, {0, 1.0000005f}, 1},
      {{0.25f}, 1, {0.25f, 1}, 1},
      {{0.25f}, 0, {0.25f, 1}, 1},
      {{}, 2, {}, 2},
      {{0, 0}, 2, {0, 0}, 2},
      // Out of order: the latest time is the length, so no time goes beyond 1.
      {{0, 4, 2}, 1, {0, 1, 0.5f}, 4},
  };
  for (const TCase& c : cases) {
    TPoint3DInterpolatorDef track(nullptr);
    track.Duration = c.Duration;
    for (float time : c.Times) track.AddKey(time, TPoint3D::Create(time, 0, 0), TInterpolationType::Quadratic);
    // After the first pass the latest time is already 1 and the lone key already has its
    // companion, so repeating the call must neither stretch the Duration nor add a third key.
    for (int pass = 0; pass < 2; ++pass) {  // a second pass changes nothing
      track.NormalizeKeyTimeValues();
      ASSERT_EQ(track.Keys().size(), c.ExpectedTimes.size());
      for (std::size_t i = 0; i < c.ExpectedTimes.size(); ++i) EXPECT_FLOAT_EQ(track.Keys()[i]->Key, c.ExpectedTimes[i]);
      EXPECT_FLOAT_EQ(track.Duration, c.ExpectedDuration) << pass;
    }
  }
  // The loop above compares times only. The companion key at time 1 must also carry the value and
  // interpolation of the original, so the track holds one value throughout.
  TPoint3DInterpolatorDef single(nullptr);
  single.AddKey(0.25f, TPoint3D::Create(4, 5, 6), TInterpolationType::Cubic);
  single.NormalizeKeyTimeValues();
  EXPECT_EQ(single.Keys()[1]->Value, TPoint3D::Create(4, 5, 6));
  EXPECT_EQ(single.Keys()[1]->Interpolation, TInterpolationType::Cubic);
}

// The list of times decides how many keys are made. With three times the single value A fills all
// of them, while the missing interpolations become Linear rather than repeating Cubic.
TEST(AnimationInterpolatorTest, AddKeys) {
  const TPoint3D A = TPoint3D::Create(1, 2, 3);
  const TPoint3D B = TPoint3D::Create(4, 5, 6);
  TPoint3DInterpolatorDef track(nullptr);
  track.AddKeys({0, 1, 2}, {A}, {TInterpolationType::Cubic});
  // Three values for two times: the third is ignored, so only B and A arrive.
  track.AddKeys({3, 4}, {B, A, B}, {});
  struct TExpected {
    float Key;
    TPoint3D Value;
    TInterpolationType Interpolation;
  } expected[] = {{0, A, TInterpolationType::Cubic}, {1, A, TInterpolationType::Linear}, {2, A, TInterpolationType::Linear},
                  {3, B, TInterpolationType::Linear}, {4, A, TInterpolationType::Linear}};
  ASSERT_EQ(track.Keys().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(track.Keys()[i]->Key, expected[i].Key);
    EXPECT_EQ(track.Keys()[i]->Value, expected[i].Value);
    EXPECT_EQ(track.Keys()[i]->Interpolation, expected[i].Interpolation);
  }
  // With no value at all there is nothing to fill from, so the call throws. The count afterwards
  // shows that it does so before adding a key.
  EXPECT_EQ(Message([&] { track.AddKeys({5, 6}, {}, {}); }), "failed to add multiple interpolator keys - array length differs");
  EXPECT_EQ(track.Keys().size(), std::size(expected));
}

// Sends one track through JSON text and back. The value type T must be the key type of TTrack,
// must compare with == and needs a default constructor for the second key. AQualified and APlain
// are the two spellings of the class name in the output.
template <class TTrack, class T>
void RoundTrip(const T& AValue, const char* AQualified, const char* APlain) {
  TTrack track(nullptr);
  track.Id = "t1";
  track.Duration = 2.5f;
  track.Loop = false;
  track.Path = "Position.Point";
  track.AddKey(0.1f, AValue, TInterpolationType::Bounce);
  track.AddKey(0.7f, T{}, TInterpolationType::Linear);
  const auto json = track.ToJSON();
  std::vector<std::string> names;
  for (const TJSONPair& pair : *json) names.push_back(pair.JsonString());
  // The order of the pairs is part of the expectation. Type occurs twice, so the two checks below
  // reach it by position; a lookup by name could not tell the qualified entry from the plain one.
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "Id", "Type", "Stage", "Duration", "Loop", "Path", "Keys"}));
  EXPECT_EQ(json->Pairs(0)->JsonValue()->Value(), AQualified);
  EXPECT_EQ(json->Pairs(2)->JsonValue()->Value(), APlain);
  EXPECT_TRUE(json->GetValue("Stage")->Null());
  // Reading from printed text rather than from the same objects puts number formatting and parsing
  // under test as well.
  const auto reparsed = ParseObject(json->ToJSON());
  TTrack back(nullptr);
  back.FromJSON(nullptr, reparsed.get());
  EXPECT_EQ(back.Id, "t1");
  EXPECT_EQ(back.Duration, 2.5f);
  EXPECT_FALSE(back.Loop);
  EXPECT_EQ(back.Path, "Position.Point");
  ASSERT_EQ(back.Keys().size(), 2u);
  // 0.1f has no exact decimal form, so this exact comparison demands enough printed digits to get
  // the same float back.
  EXPECT_EQ(back.Keys()[0]->Key, 0.1f);
  EXPECT_EQ(back.Keys()[0]->Interpolation, TInterpolationType::Bounce);
  EXPECT_EQ(back.Keys()[0]->Value, AValue);
  EXPECT_EQ(back.Keys()[1]->Key, 0.7f);
}

TEST(AnimationInterpolatorTest, TracksRoundTripThroughJSON) {
  RoundTrip<TPoint3DInterpolatorDef>(TPoint3D::Create(1.5f, -2, 3.25f), "Vexaris.DefTypes.TPoint3DInterpolatorDef",
                                     "TPoint3DInterpolatorDef");
  RoundTrip<TVector3DInterpolatorDef>(TVector3D::Create(0.5f, -0.5f, 0.25f, 0.75f),
                                      "Vexaris.DefTypes.TVector3DInterpolatorDef", "TVector3DInterpolatorDef");
  RoundTrip<TQuaternion3DInterpolatorDef>(TQuaternion3D::Create(TPoint3D::Create(0.1f, 0.2f, 0.3f), 0.9f),
                                          "Vexaris.DefTypes.TQuaternion3DInterpolatorDef",
                                          "TQuaternion3DInterpolatorDef");
  RoundTrip<TTransformationInterpolatorDef>(TMatrix3D::CreateTranslation(TPoint3D::Create(1, 2, 3)),
                                            "Vexaris.DefTypes.TTransformationInterpolatorDef",
                                            "TTransformationInterpolatorDef");
  RoundTrip<TMeshInterpolatorDef>(std::vector<TPoint3D>{TPoint3D::Create(1, 2, 3), TPoint3D::Create(-4, 5, 6)},
                                  "Vexaris.DefTypes.TMeshInterpolatorDef", "TMeshInterpolatorDef");
}

// Pins the text of one key: the time as a plain number, the interpolation as its ordinal (Linear
// is 0), and the point as one string of three numbers with seven decimals, separated by spaces.
TEST(AnimationInterpolatorTest, KeyValueText) {
  TPoint3DInterpolatorDef track(nullptr);
  track.AddKey(0, TPoint3D::Create(1, 0.5f, -2), TInterpolationType::Linear);
  const auto json = track.ToJSON();
  const auto* key = dynamic_cast<const TJSONObject*>(json->Get<TJSONArray>("Keys")->Items(0));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ToJSON(), R"({"Key":0,"Interpolation":0,"Value":"1.0000000 0.5000000 -2.0000000"})");
}

TEST(AnimationInterpolatorTest, ReadingDefaultsAndErrors) {
  TPoint3DInterpolatorDef defaults(nullptr);
  // Set to something other than the default on purpose: a missing Duration must reset the field to
  // 1 instead of leaving 3 in place.
  defaults.Duration = 3;
  defaults.FromJSON(nullptr, ParseObject(R"({"Path": "Scale.Point"})").get());
  EXPECT_FALSE(defaults.Loop);
  EXPECT_EQ(defaults.Duration, 1.0f);
  EXPECT_TRUE(defaults.Keys().empty());

  // KeysRead shows how far reading got. A key joins the track before its fields are read, so a key
  // with a missing field is counted, while the entry 3 fails the cast to an object first and is
  // not. An empty Path is accepted; a missing or non-text one is an error.
  struct TCase {
    const char* Json;
    const char* Message;
    std::size_t KeysRead;
  } cases[] = {
      {R"({"Keys": []})", "failed to load interpolator path - property path value not found", 0},
      {R"({"Path": 3})", "failed to load interpolator path - property path value not found", 0},
      {R"({"Path": "", "Keys": [{"Key": 0, "Interpolation": 0, "Value": "1 1 1"}, {"Key": 1, "Value": "1 1 1"}]})",
       "failed to load interpolator key - key interpolation method not found", 2},
      {R"({"Path": "", "Keys": [{"Interpolation": 0, "Value": "1 1 1"}]})",
       "failed to load interpolator key - key value not found", 1},
      {R"({"Path": "", "Keys": [{"Key": 0, "Interpolation": 0}]})",
       "failed to load interpolator key - key data value not found", 1},
      {R"({"Path": "", "Keys": [{"Key": "0", "Interpolation": 0, "Value": "1 1 1"}]})", "Invalid class typecast", 1},
      {R"({"Path": "", "Keys": [3]})", "Invalid class typecast", 0},
      {R"({"Path": "", "Keys": {}})", "Invalid class typecast", 0},
      // Numbers a Single cannot hold are refused, not stored as infinities.
      {R"({"Path": "", "Duration": 1e300})", "'1e300' is not a valid floating point value", 0},
      {R"({"Path": "", "Keys": [{"Key": -1e39, "Interpolation": 0, "Value": "1 1 1"}]})",
       "'-1e39' is not a valid floating point value", 1},
  };
  for (const TCase& c : cases) {
    // A new track for each row, because a failed read keeps the keys it had already added.
    TPoint3DInterpolatorDef track(nullptr);
    const auto json = ParseObject(c.Json);
    EXPECT_EQ(Message([&] { track.FromJSON(nullptr, json.get()); }), c.Message) << c.Json;
    EXPECT_EQ(track.Keys().size(), c.KeysRead) << c.Json;
  }
}

// Compares against the size of the empty track, so the test depends on the growth by one key and
// not on the base size.
TEST(AnimationInterpolatorTest, SizeCountsKeys) {
  TPoint3DInterpolatorDef track(nullptr);
  const std::int64_t empty = track.GetSize();
  track.AddEmptyKey();
  EXPECT_EQ(track.GetSize(), empty + std::int64_t(sizeof(TInterpolatorKeyDef<TPoint3D>)));
}

}  // namespace
}  // namespace Vexaris
