// Numbers from outside that a Single field cannot hold, through every reader that stores one.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// 5e84 written out as an integer, as some writers do.
const std::string HugeInteger = "5" + std::string(84, '0');

struct TNumberReader {
  const char* Name;
  // Reads ANumber (a JSON number text) into a definition, writes that definition again and
  // returns the value the field holds.
  std::function<float(const std::string& ANumber)> Read;
  // Where a conversion error says the number stood, after its reason.
  const char* Where = "";
};

const TNumberReader NumberReaders[] = {
    {"light",
     [](const std::string& ANumber) {
       TLightDef light(nullptr);
       light.FromJSON(nullptr, ParseObject(R"({"Intensity": )" + ANumber + "}").get());
       light.ToJSON();
       return light.Intensity;
     }},
    {"camera",
     [](const std::string& ANumber) {
       TCameraDef camera(nullptr);
       camera.FromJSON(nullptr, ParseObject(R"({"FarPlane": )" + ANumber + "}").get());
       camera.ToJSON();
       return camera.FarPlane;
     }},
    {"material",
     [](const std::string& ANumber) {
       TMaterialDef material;
       material.FromJSON(nullptr, ParseObject(R"({"SpecPow": )" + ANumber + "}").get());
       material.ToJSON();
       return material.SpecPow;
     }},
    {"interpolator key",
     [](const std::string& ANumber) {
       TPoint3DInterpolatorDef track(nullptr);
       track.FromJSON(nullptr, ParseObject(R"({"Path": "", "Keys": [{"Key": )" + ANumber +
                                           R"(, "Interpolation": 0, "Value": "1 2 3"}]})")
                                   .get());
       track.ToJSON();
       return track.Keys().front()->Key;
     }},
    {"interpolator duration",
     [](const std::string& ANumber) {
       TPoint3DInterpolatorDef track(nullptr);
       track.FromJSON(nullptr, ParseObject(R"({"Path": "", "Duration": )" + ANumber + "}").get());
       track.ToJSON();
       return track.Duration;
     }},
    {"mesh vertices",
     [](const std::string& ANumber) {
       TMeshDef mesh(nullptr);
       mesh.FromJSON(nullptr, ParseObject(R"({"VertexFormat": "Vertex", "VertexCount": 1, "VerticesDataType": "Values",)"
                                          R"( "Vertices": {"Positions": [)" +
                                          ANumber + ", 0, 0]}}")
                                  .get());
       mesh.ToJSON();
       return mesh.VertexSource()->Vertices(0).X;
     },
     " in \"Positions\" at index 0"},
    {"property record",
     [](const std::string& ANumber) {
       TExtensionDef extension;
       extension.FromJSON(nullptr, ParseObject(R"({"Properties": [{"Name": "P", "Value": {"RecordType": "TPointF", )"
                                               R"("Value": [)" +
                                               ANumber + ", 0]}}]}")
                                       .get());
       extension.ToJSON();
       TValue value;
       EXPECT_TRUE(extension.Properties().TryGetValue("P", value));
       return value.AsType<TPointF>().X;
     },
     " in property \"P\" of a key"},
};

TEST(DefTypesReadersTest, NumbersWithinTheSingleRangeRead) {
  struct TCase {
    std::string Number;
    float Expected;
  };
  const TCase cases[] = {
      {"0.25", 0.25f},
      {"3.4e38", 3.4e38f},
      {"-3.4e38", -3.4e38f},
      // The largest Single as a 15-digit double text (how our writer puts it) lies just above it.
      {"3.40282346638529e38", FLT_MAX},
      {"-3.4028235E+38", -FLT_MAX},
      {"1e-50", 0.0f},
  };
  for (const TNumberReader& reader : NumberReaders) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(reader.Name) + " " + c.Number);
      EXPECT_EQ(reader.Read(c.Number), c.Expected);
    }
  }
}

TEST(DefTypesReadersTest, NumbersBeyondTheSingleRangeAreConversionErrors) {
  const std::string cases[] = {"1e39", "-1e39", "3.5e38", "-3.5e38", HugeInteger, "-" + HugeInteger};
  for (const TNumberReader& reader : NumberReaders) {
    for (const std::string& number : cases) {
      SCOPED_TRACE(std::string(reader.Name) + " " + number);
      try {
        reader.Read(number);
        ADD_FAILURE() << "read";
      } catch (const EConvertError& E) {
        EXPECT_EQ(E.Message(), "'" + number + "' is not a valid floating point value" + reader.Where);
      }
    }
  }
}

TEST(DefTypesReadersTest, LargestSingleSurvivesARoundTrip) {
  TLightDef light(nullptr);
  light.Intensity = FLT_MAX;
  light.ConstantAttenuation = -FLT_MAX;
  TLightDef back(nullptr);
  back.FromJSON(nullptr, ParseObject(light.ToJSON()->ToJSON()).get());
  EXPECT_EQ(back.Intensity, FLT_MAX);
  EXPECT_EQ(back.ConstantAttenuation, -FLT_MAX);
}

TEST(DefTypesReadersTest, DocumentWithAnOutOfRangeNumberFailsAtRead) {
  TModelDef model;
  EXPECT_THROW(model.FromJSON(ParseObject(R"({"Lights": [{"Id": "Sun", "Intensity": )" + HugeInteger + "}]}").get()),
               EConvertError);
  EXPECT_NO_THROW(model.ToJSON());
  // NaN, infinities and numbers beyond even a double have no JSON number form: no document.
  for (const char* text : {R"({"Intensity": NaN})", R"({"Intensity": Infinity})", R"({"Intensity": -inf})",
                           R"({"Intensity": 1e400})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TJSONValue::ParseJSONValue(text), nullptr);
  }
}

// Number texts inside strings go through the text readers, which never fail: a piece that a
// Single cannot hold counts as 0, like any other piece that is no number.
TEST(DefTypesReadersTest, TextPiecesBeyondTheSingleRangeReadAsZero) {
  struct TCase {
    std::string Text;
    TPoint3D Expected;
  };
  const TCase cases[] = {
      {"1e39 2 3", TPoint3D::Create(0, 2, 3)},
      {"-1e39,2,3", TPoint3D::Create(0, 2, 3)},
      {HugeInteger + " 1 1", TPoint3D::Create(0, 1, 1)},
      {"1e400 1 1", TPoint3D::Create(0, 1, 1)},
      {"NaN 1 inf", TPoint3D::Create(0, 1, 0)},
      {"3.4e38 -3.40282346638529e38 1", TPoint3D::Create(3.4e38f, -FLT_MAX, 1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(StringToPoint3D(c.Text), c.Expected);
    const TVector3D vector = StringToVector3D(c.Text);
    EXPECT_EQ(TPoint3D::Create(vector.X, vector.Y, vector.Z), c.Expected);
    const TAlphaColorF colour = StringToAlphaColorF(c.Text);
    EXPECT_EQ(TPoint3D::Create(colour.R, colour.G, colour.B), c.Expected);
  }
  EXPECT_EQ(StringToSingleArray("1e39 -1e39 2 " + HugeInteger), (std::vector<float>{0, 0, 2, 0}));
  const TMatrix3D matrix = StringToMatrix3D("1e39 1");
  EXPECT_EQ(matrix(0, 0), 0.0f);
  EXPECT_EQ(matrix(0, 1), 1.0f);
  EXPECT_EQ(StringToPoint3DArray("1 1e39 1"), (std::vector<TPoint3D>{TPoint3D::Create(1, 0, 1)}));

  // A whole model whose texts hold such pieces reads and writes again.
  TModelDef model;
  model.FromJSON(ParseObject(R"({"Lights": [{"Id": "Sun", "Direction": "1e39 0 -1", "Diffuse": "1e39 1 1 1"}],)"
                             R"( "Transform": "1e39 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"})")
                     .get());
  EXPECT_EQ(model.FindLightById("Sun")->Direction, TPoint3D::Create(0, 0, -1));
  EXPECT_NO_THROW(model.ToJSON()->ToJSON());
}

}  // namespace
}  // namespace Vexaris
