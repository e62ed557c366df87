// The GLSL text blocks of the sky box's five programs.
#include <string>

namespace Vexaris::SkyBoxShaders {

// GLSL wants the version directive ahead of all other code, so the builders below start with this
// block. Version 430 also covers the binding qualifier that UniformBlock uses, which needs 420 or
// later.
const char* const Version = "#version 430\r\n\r\n\r\n";

// Bit flags that computeFog tests with &. A mode bit has no effect without the enabled bit: linear
// fog is 1 | 2 = 3, while 2 alone leaves fog off.
const char* const FogDefines =
    "#define GLI_FOG_ENABLED        1\r\n"
    "#define GLI_FOG_MODE_LINEAR    2\r\n"
    "#define GLI_FOG_MODE_EXP       4\r\n"
    "#define GLI_FOG_MODE_EXP2      8\r\n";

// The wrappers take the sampler as a parameter, so this block can stand ahead of CubeSampler,
// which declares the actual texture.
const char* const Sampling =
    "vec4 tex2D(sampler2D s, vec2 c) { return texture(s, c); }\r\n"
    "vec4 tex2DProj(sampler2D s, vec4 c) { return textureProj(s, c); }\r\n"
    "vec4 tex3D(sampler3D s, vec3 c) { return texture(s, c); }\r\n"
    "vec4 texCube(samplerCube s, vec3 c) { return texture(s, c); }\r\n";

// All five programs include this same block, and std140 derives the byte offsets from member order
// and type. Code that fills the buffer must match them, padding included: the four matrices take
// 256 bytes, so _TimeInfo starts at 256. _MieZenithLength ends at 376, but the vec4
// _MieKCoefficient is aligned up to 384. _NumMolecules fits into the fourth slot of _Primaries, at
// 412. Inserting or reordering a member shifts what follows it. The two structs are plain argument
// bundles outside the buffer, filled in ProcSkyRest.
const char* const UniformBlock =
    "layout (binding=0, std140) uniform SkyBoxShaderData{\r\n"
    "  mat4 _ModelViewProjMatrix;\r\n"
    "  mat4 _ModelMatrix;\r\n"
    "  mat4 _ViewMatrix;\r\n"
    "  mat4 _ProjMatrix;\r\n"
    "  vec4 _TimeInfo;\r\n"
    "  vec4 _EyePos;\r\n"
    "  vec4 _Diffuse;\r\n"
    "  vec4 _Emissive;\r\n"
    "  vec4 _Resolution;\r\n"
    "  vec2 _CrescentOfs;\r\n"
    "  float _CrescentMoon;\r\n"
    "  float _MoonSurface;\r\n"
    "  float _DepolarizationFactor;\r\n"
    "  float _Luminance;\r\n"
    "  float _MieCoefficient;\r\n"
    "  float _MieDirectionalG;\r\n"
    "  float _MieV;\r\n"
    "  float _MieZenithLength;\r\n"
    "  vec4 _MieKCoefficient;\r\n"
    "  vec3 _Primaries;\r\n"
    "  float _NumMolecules;\r\n"
    "  float _Rayleigh;\r\n"
    "  float _RayleighZenithLength;\r\n"
    "  float _RefractiveIndex;\r\n"
    "  float _SunAngularDiameterDegrees;\r\n"
    "  float _SunIntensityFactor;\r\n"
    "  float _SunIntensityFalloffSteepness;\r\n"
    "  float _TonemapWeighting;\r\n"
    "  float _Turbidity;\r\n"
    "  float _Inclination;\r\n"
    "  float _Azimuth;\r\n"
    "  float _StarDensity;\r\n"
    "  float _StarProbe;\r\n"
    "  float _StarSize;\r\n"
    "  float _StarSpark;\r\n"
    "  float _StarBrightness;\r\n"
    "  vec4 _StarColor;\r\n"
    "  vec4 _CloudColor;\r\n"
    "  int _CloudIterations;\r\n"
    "  float _CloudFrequency;\r\n"
    "  float _CloudAmplitude;\r\n"
    "  int _FogMode;\r\n"
    "  float _FogDensity;\r\n"
    "  float _FogStart;\r\n"
    "  float _FogEnd;\r\n"
    "  vec4 _FogColor;\r\n"
    "  vec4 _Settings;\r\n"
    "};\r\n"
    "struct TCloudParams {\r\n"
    "  vec3 EyeVertPos;\r\n"
    "  vec3 Fade;\r\n"
    "  vec4 CloudColor;\r\n"
    "  int CloudIterations;\r\n"
    "  float CloudFrequency;\r\n"
    "  float CloudAmplitude;\r\n"
    "};\r\n"
    "struct TStarsParams {\r\n"
    "  vec3 EyeVertPos;\r\n"
    "  vec2 TexCoord;\r\n"
    "  float TimeInfo;\r\n"
    "  float StarDensity;\r\n"
    "  float StarProbe;\r\n"
    "  float StarSize;\r\n"
    "  float StarSpark;\r\n"
    "  float StarBrightness;\r\n"
    "  vec4 StarColor;\r\n"
    "};\r\n";

// A sampler is an opaque type and can't be a member of a uniform block, so it stands alone. With
// no binding given, it reads texture unit 0 unless the application sets another.
const char* const CubeSampler = "uniform samplerCube _CubeMap;\r\n";

// Returns how much of the surface stays visible: 1.0 is clear, 0.0 is fully fogged. Callers
// therefore use 1.0 minus the result as the weight of _FogColor. Linear fog from 10 to 50 at
// distance 20 gives (50 - 20) / (50 - 10) = 0.75, so a quarter fog colour. The linear mode needs
// different start and end values, since their difference is the divisor. Linear is tested first
// and wins if several mode bits are set; with neither the linear nor the EXP bit, the squared
// exponential applies. The clamp handles distances outside the linear range.
const char* const FogFunction =
    "float computeFog(int p_FogMode, float p_FogStart, float p_FogEnd, float p_FogDensity, vec3 p_VertPos, vec3 p_EyePos)\r\n"
    "{\r\n"
    "  if ((p_FogMode & GLI_FOG_ENABLED) == 0) return 1.0;\r\n"
    "  float d = length(p_VertPos - p_EyePos);\r\n"
    "  float f;\r\n"
    "  if ((p_FogMode & GLI_FOG_MODE_LINEAR) != 0) f = (p_FogEnd - d) / (p_FogEnd - p_FogStart);\r\n"
    "  else if ((p_FogMode & GLI_FOG_MODE_EXP) != 0) f = exp(-(d * p_FogDensity));\r\n"
    "  else f = exp(-((d * p_FogDensity) * (d * p_FogDensity)));\r\n"
    "  return clamp(f, 0.0, 1.0);\r\n"
    "}\r\n";

// The inputs must agree in name and type with VertexOutputs, or the program won't link. The
// location numbers select the draw buffers, so the framebuffer's attachment order depends on them.
// The three fragment mains write all five outputs, because an output left unwritten has an
// undefined value.
const char* const FragmentOutputs =
    "in vec3 v_TexCoord0;\r\n"
    "in vec4 v_Position;\r\n"
    "in vec4 v_EyeVertPos;\r\n"
    "in vec3 v_Normal;\r\n"
    "layout(location = 0) out vec4 o_Albedo;\r\n"
    "layout(location = 1) out float o_Alpha;\r\n"
    "layout(location = 2) out vec4 o_Position;\r\n"
    "layout(location = 3) out vec3 o_Normals;\r\n"
    "layout(location = 4) out vec3 o_Emissive;\r\n";

// Shared by both vertex programs, which gives them the same interface towards the fragment stage.
// Change it together with the inputs in FragmentOutputs.
const char* const VertexOutputs =
    "out vec3 v_TexCoord0;\r\n"
    "out vec4 v_Position;\r\n"
    "out vec4 v_EyeVertPos;\r\n"
    "out vec3 v_Normal;\r\n";

// No texture coordinate is needed here: the cube's object-space position serves as the lookup
// direction. The attributes carry no location, so it has to be bound before linking or queried
// afterwards.
const char* const CubeVertexInputs = "in vec3 a_Position;\r\nin vec3 a_Normal;\r\n";
const char* const ProcVertexInputs = "in vec3 a_Position;\r\nin vec2 a_TexCoord0;\r\nin vec3 a_Normal;\r\n";

// Normals are directions: the model matrix's translation must not reach them. The sky lands on
// the far plane (depth z = w), so it lies behind everything the far plane keeps, whatever the
// size of its cube and whenever it is drawn (the depth test passes on equal).
const char* const CubeVertexMain =
    "void main()\r\n"
    "{\r\n"
    "  vec4 p = vec4(a_Position, 1.0);\r\n"
    "  v_TexCoord0 = a_Position;\r\n"
    "  v_Position = _ModelViewProjMatrix * p;\r\n"
    "  v_EyeVertPos = _ModelMatrix * p;\r\n"
    "  v_Normal = (_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n"
    "  gl_Position = v_Position.xyww;\r\n"
    "}\r\n";

// v_Position keeps the real clip-space position, while gl_Position gets w copied into z. The
// fragment programs store v_Position.z in o_Position.w, so that value is not the flattened depth.
// The normal is normalized per vertex and is not normalized again after interpolation.
const char* const ProcVertexMain =
    "void main()\r\n"
    "{\r\n"
    "  vec4 p = vec4(a_Position, 1.0);\r\n"
    "  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 0.0)).xyz);\r\n"
    "  v_TexCoord0 = vec3(a_TexCoord0.xy, 1.0);\r\n"
    "  v_Position = _ModelViewProjMatrix * p;\r\n"
    "  v_EyeVertPos = _ModelMatrix * p;\r\n"
    "  gl_Position = v_Position.xyww;\r\n"
    "}\r\n";

// The texture is tinted by _Diffuse first and fogged afterwards, so the tint doesn't touch the fog
// colour. Emission is computed from the unfogged albedo, with _Emissive.a as a strength factor: an
// alpha of 0 switches it off, and fog doesn't dim it.
const char* const CubeFragmentBody =
    "void main()\r\n"
    "{\r\n"
    "  float fog = 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz);\r\n"
    "  vec4 albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;\r\n"
    "  o_Albedo = mix(albedo, _FogColor, fog);\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);\r\n"
    "  o_Normals = v_Normal;\r\n"
    "  o_Emissive = albedo.rgb * (_Emissive.rgb * _Emissive.a);\r\n"
    "}\r\n";

// Paints plain _Diffuse with the same fog as the textured sky and needs no sampler. Emission is
// written as zero so that the buffer holds a defined value.
const char* const BlankFragmentMain =
    "void main()\r\n"
    "{\r\n"
    "  float fog = 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz);\r\n"
    "  o_Albedo = mix(_Diffuse, _FogColor, fog);\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);\r\n"
    "  o_Normals = v_Normal;\r\n"
    "  o_Emissive = vec3(0.0, 0.0, 0.0);\r\n"
    "}\r\n";

// The sky's up direction is negative y. A view ray along (0, -1, 0) has a dot product of 1 with UP
// and so a zenith angle of 0. The sun position in ProceduralSky negates y to match, so changing
// one sign means changing both.
const char* const ProcConstants =
    "const float SB_PI = 3.141592653589793238462643383279502884197169;\r\n"
    "const vec3 UP = vec3(0.0, -1.0, 0.0);\r\n";

// rand yields values from 0 up to 1, but hash is shifted to run from -0.5 up to 0.5. grad3D and
// the star sparkle both receive these signed values.
const char* const ProcHashes =
    "float rand(vec2 st)\r\n"
    "{\r\n"
    "  return fract(sin(dot(st, vec2(12.9898, 78.233))) * 43758.5453123);\r\n"
    "}\r\n"
    "float hash(vec3 p)\r\n"
    "{\r\n"
    "  return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;\r\n"
    "}\r\n";

// Finds the two nearest feature points among the 27 cells around x, with one hashed point per
// cell. res.x holds the smallest squared distance times density and res.y the second smallest; the
// 0/1 factors cond and cond2 replace branches. From (100, 100), d = 4 gives (4, 100), then d = 9
// gives (4, 9). A tie with the nearest goes to res.y, because sign(0) is 0. The starting 100 is
// also a ceiling: larger distances are ignored. The result's x grows towards the nearest point, y
// is the second distance and z the cell's id.
const char* const ProcCellular =
    "vec3 hash3(vec3 p)\r\n"
    "{\r\n"
    "  return fract(sin(vec3(dot(p, vec3(1.0, 57.0, 113.0)), dot(p, vec3(57.0, 113.0, 1.0)), dot(p, vec3(113.0, 1.0, 57.0)))) * 43758.5453);\r\n"
    "}\r\n"
    "vec3 voronoi3(vec3 x, float density, float probe, float size)\r\n"
    "{\r\n"
    "  vec3 p = floor(x);\r\n"
    "  vec3 f = fract(x);\r\n"
    "  float id = 0.0;\r\n"
    "  vec2 res = vec2(100.0, 100.0);\r\n"
    "  for (int k = -1; k <= 1; k++)\r\n"
    "    for (int j = -1; j <= 1; j++)\r\n"
    "      for (int i = -1; i <= 1; i++)\r\n"
    "      {\r\n"
    "        vec3 b = vec3(float(i), float(j), float(k));\r\n"
    "        vec3 r = b - f + hash3(p + b);\r\n"
    "        float d = dot(r, r) * density;\r\n"
    "        float cond = max(sign(res.x - d), 0.0);\r\n"
    "        float nCond = 1.0 - cond;\r\n"
    "        float cond2 = nCond * max(sign(res.y - d), 0.0);\r\n"
    "        float nCond2 = 1.0 - cond2;\r\n"
    "        id = (dot(p + b, vec3(1.0, 57.0, 113.0)) * cond) + (id * nCond);\r\n"
    "        res = vec2(d, res.x) * cond + res * nCond;\r\n"
    "        res.y = cond2 * d + nCond2 * res.y;\r\n"
    "      }\r\n"
    "  return vec3(pow(1.0 / sqrt(res.x), size * probe), sqrt(res.y), abs(id));\r\n"
    "}\r\n";

// Gradient noise: hashed gradients at the eight cell corners are blended with fade weights, which
// run from 0 to 1 with zero slope at both ends, so cells join smoothly. grad3D uses the low four
// bits, so a negative hash still gives 0 to 15; n = 5 selects -x + z. fbm adds octaves at double
// frequency and half amplitude: three iterations from amplitude 1 weigh 1, 0.5 and 0.25. The noise
// is signed, so clouds can darken the sky as well as brighten it. Zero iterations or a nearly
// transparent colour skip the work.
const char* const ProcGradient =
    "float fade(float t)\r\n"
    "{\r\n"
    "  return t * t * t * (t * (6.0 * t - 15.0) + 10.0);\r\n"
    "}\r\n"
    "float grad3D(float h, vec3 pos)\r\n"
    "{\r\n"
    "  int n = int(10000.0 * h) & 15;\r\n"
    "  float u = n < 8 ? pos.x : pos.y;\r\n"
    "  float v = n < 4 ? pos.y : ((n == 12 || n == 14) ? pos.x : pos.z);\r\n"
    "  return ((n & 1) == 0 ? u : -u) + ((n & 2) == 0 ? v : -v);\r\n"
    "}\r\n"
    "float perlinNoise3D(vec3 pos)\r\n"
    "{\r\n"
    "  vec3 cell = floor(pos);\r\n"
    "  vec3 q = pos - cell;\r\n"
    "  float u = fade(q.x);\r\n"
    "  float v = fade(q.y);\r\n"
    "  float w = fade(q.z);\r\n"
    "  float g000 = grad3D(hash(cell), q);\r\n"
    "  float g100 = grad3D(hash(cell + vec3(1.0, 0.0, 0.0)), q - vec3(1.0, 0.0, 0.0));\r\n"
    "  float g010 = grad3D(hash(cell + vec3(0.0, 1.0, 0.0)), q - vec3(0.0, 1.0, 0.0));\r\n"
    "  float g110 = grad3D(hash(cell + vec3(1.0, 1.0, 0.0)), q - vec3(1.0, 1.0, 0.0));\r\n"
    "  float g001 = grad3D(hash(cell + vec3(0.0, 0.0, 1.0)), q - vec3(0.0, 0.0, 1.0));\r\n"
    "  float g101 = grad3D(hash(cell + vec3(1.0, 0.0, 1.0)), q - vec3(1.0, 0.0, 1.0));\r\n"
    "  float g011 = grad3D(hash(cell + vec3(0.0, 1.0, 1.0)), q - vec3(0.0, 1.0, 1.0));\r\n"
    "  float g111 = grad3D(hash(cell + vec3(1.0, 1.0, 1.0)), q - vec3(1.0, 1.0, 1.0));\r\n"
    "  float x00 = mix(g000, g100, u);\r\n"
    "  float x10 = mix(g010, g110, u);\r\n"
    "  float x01 = mix(g001, g101, u);\r\n"
    "  float x11 = mix(g011, g111, u);\r\n"
    "  return mix(mix(x00, x10, v), mix(x01, x11, v), w);\r\n"
    "}\r\n"
    "float fbm(TCloudParams params)\r\n"
    "{\r\n"
    "  float sum = 0.0;\r\n"
    "  float frequency = params.CloudFrequency;\r\n"
    "  float amplitude = params.CloudAmplitude;\r\n"
    "  for (int i = 0; i < params.CloudIterations; i++)\r\n"
    "  {\r\n"
    "    sum += perlinNoise3D(params.EyeVertPos * frequency) * amplitude;\r\n"
    "    amplitude *= 0.5;\r\n"
    "    frequency *= 2.0;\r\n"
    "  }\r\n"
    "  return sum;\r\n"
    "}\r\n"
    "vec3 clouds(TCloudParams params)\r\n"
    "{\r\n"
    "  if (params.CloudIterations <= 0 || params.CloudColor.a <= 0.0001) return vec3(0.0);\r\n"
    "  return params.CloudColor.rgb * fbm(params) * params.Fade * params.CloudColor.a;\r\n"
    "}\r\n";

// Rayleigh scattering falls with the fourth power of the wavelength, so half the wavelength
// scatters 16 times as much. The medium's density N must not be zero, and pn must stay below 6/7
// to keep the divisor positive. In sunIntensity z is a cosine: the light reaches zero at SB_PI /
// 1.95, about 92.3 degrees from the zenith, just below the horizon. The tone curve maps 0 to 0,
// since D * E / (D * F) cancels E / F, so black stays black. A to F are global names in the
// finished shader.
const char* const ProcScattering =
    "vec3 totalRayleigh(vec3 lambda, float n, float pn, float N)\r\n"
    "{\r\n"
    "  return (8.0 * pow(SB_PI, 3.0) * pow(pow(n, 2.0) - 1.0, 2.0) * (6.0 + 3.0 * pn)) / (3.0 * N * pow(lambda, vec3(4.0)) * (6.0 - 7.0 * pn));\r\n"
    "}\r\n"
    "vec3 totalMie(vec3 lambda, vec3 K, float T, float v)\r\n"
    "{\r\n"
    "  float c = 0.2 * T * 10e-18;\r\n"
    "  return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / lambda, vec3(v - 2.0)) * K;\r\n"
    "}\r\n"
    "float rayleighPhase(float c)\r\n"
    "{\r\n"
    "  return (3.0 / (16.0 * SB_PI)) * (1.0 + pow(c, 2.0));\r\n"
    "}\r\n"
    "float henyeyGreensteinPhase(float c, float g)\r\n"
    "{\r\n"
    "  return (1.0 / (4.0 * SB_PI)) * ((1.0 - pow(g, 2.0)) / pow(1.0 - 2.0 * g * c + pow(g, 2.0), 1.5));\r\n"
    "}\r\n"
    "float sunIntensity(float z, float factor, float steepness)\r\n"
    "{\r\n"
    "  float cutoff = SB_PI / 1.95;\r\n"
    "  return factor * max(0.0, 1.0 - exp(-((cutoff - acos(z)) / steepness)));\r\n"
    "}\r\n"
    "const float A = 0.15;\r\n"
    "const float B = 0.50;\r\n"
    "const float C = 0.10;\r\n"
    "const float D = 0.20;\r\n"
    "const float E = 0.02;\r\n"
    "const float F = 0.30;\r\n"
    "const float SunCoeff = 450000.0;\r\n"
    "vec3 Uncharted2Tonemap(vec3 W)\r\n"
    "{\r\n"
    "  return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;\r\n"
    "}\r\n";

// StarDensity is inverted into a distance multiplier: 900 gives 100, and higher values shrink the
// scaled distances, which makes stars brighter. It must stay below 1000, where the multiplier
// reaches zero and voronoi3 would divide by it. A smaller StarSize enlarges the lookup coordinates
// and packs in more, smaller cells: 10 gives a scale of 1, 5 gives 2. The hash shifts the sparkle
// phase by position, and the floor of 0.1 keeps the exponent in voronoi3 positive.
const char* const ProcStars =
    "vec3 stars(TStarsParams params)\r\n"
    "{\r\n"
    "  if (params.StarDensity < 1.0 || params.StarSize < 0.0001) return vec3(0.0);\r\n"
    "  float density = 1000.0 - params.StarDensity;\r\n"
    "  float probe = params.StarProbe;\r\n"
    "  float size = 1.0 / (params.StarSize * 0.1);\r\n"
    "  float sparkle = sin((params.TimeInfo * params.StarSpark + hash(params.EyeVertPos)) * 4.0);\r\n"
    "  if (sparkle < 0.1) sparkle = 0.1;\r\n"
    "  vec3 intensity = voronoi3(params.EyeVertPos * size, density, probe, sparkle);\r\n"
    "  return params.StarColor.rgb * (intensity.x * params.StarBrightness);\r\n"
    "}\r\n";

// Opens ProceduralSky, whose body continues in ProcSkyRest with the locals set here. With the eye
// at the origin, _Inclination 0 and _Azimuth 0.25 give a sun y of -400000, which is overhead;
// _Inclination 0.5 puts it on the horizon. sunfade is 1 at the horizon and about 0.41 overhead.
// Limiting the zenith angle to 90 degrees keeps the base of pow at 3.885 or more. For a moon, a
// second disc of 0.98 size is shifted by _CrescentOfs: a positive _CrescentMoon cuts it out of the
// first, a negative one keeps the overlap.
const char* const ProcSkySun =
    "vec3 ProceduralSky(inout vec3 emissive)\r\n"
    "{\r\n"
    "  vec3 viewDir = normalize(v_EyeVertPos.xyz - _EyePos.xyz);\r\n"
    "  float theta = SB_PI * (_Inclination - _EyePos.y * (1.0 / _Resolution.y) - 0.5);\r\n"
    "  float phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x * (1.0 / _Resolution.x) - 0.5);\r\n"
    "  float sunDistance = 400000.0;\r\n"
    "  vec3 sunPosition = vec3(sunDistance * cos(phi), -(sunDistance * sin(phi) * sin(theta)), -(sunDistance * sin(phi) * cos(theta)));\r\n"
    "  float sunfade = 1.0 - clamp(1.0 - exp(sunPosition.y / SunCoeff), 0.0, 1.0);\r\n"
    "  float rayleighCoefficient = _Rayleigh - (1.0 * (1.0 - sunfade));\r\n"
    "  vec3 betaR = totalRayleigh(_Primaries, _RefractiveIndex, _DepolarizationFactor, _NumMolecules) * rayleighCoefficient;\r\n"
    "  vec3 betaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity, _MieV) * _MieCoefficient;\r\n"
    "  float zenithAngle = acos(max(0.0, dot(UP, viewDir)));\r\n"
    "  float denom = cos(zenithAngle) + 0.15 * pow(93.885 - ((zenithAngle * 180.0) / SB_PI), -1.253);\r\n"
    "  float sR = _RayleighZenithLength / denom;\r\n"
    "  float sM = _MieZenithLength / denom;\r\n"
    "  vec3 Fex = exp(-(betaR * sR + betaM * sM));\r\n"
    "  vec3 sunDirection = normalize(sunPosition);\r\n"
    "  float cosTheta = dot(viewDir, sunDirection);\r\n"
    "  vec3 betaRTheta = betaR * rayleighPhase(cosTheta * 0.5 + 0.5);\r\n"
    "  vec3 betaMTheta = betaM * henyeyGreensteinPhase(cosTheta, _MieDirectionalG);\r\n"
    "  float sunE = sunIntensity(dot(sunDirection, UP), _SunIntensityFactor, _SunIntensityFalloffSteepness);\r\n"
    "  vec3 ratio = (betaRTheta + betaMTheta) / (betaR + betaM);\r\n"
    "  vec3 Lin = pow(sunE * ratio * (1.0 - Fex), vec3(1.5));\r\n"
    "  Lin *= mix(vec3(1.0), pow(sunE * ratio * Fex, vec3(0.5)), clamp(pow(1.0 - dot(UP, sunDirection), 5.0), 0.0, 1.0));\r\n"
    "  float diameterCos = cos(_SunAngularDiameterDegrees);\r\n"
    "  float sundisk = smoothstep(diameterCos, diameterCos + 0.00002, cosTheta);\r\n"
    "  if (abs(_CrescentMoon) > 0.0001)\r\n"
    "  {\r\n"
    "    if (_MoonSurface > 0.0)\r\n"
    "    {\r\n"
    "      float s = perlinNoise3D(v_EyeVertPos.xyz);\r\n"
    "      s = 1.0 - clamp(smoothstep(s, s + 1.0, _MoonSurface), 0.0, 1.0);\r\n"
    "      sundisk *= s;\r\n"
    "    }\r\n"
    "    diameterCos = cos(_SunAngularDiameterDegrees * 0.98);\r\n"
    "    vec3 shadowDirection = normalize(sunPosition + vec3((sunDistance / 10.0) * _CrescentOfs.xy, 0.0));\r\n"
    "    float cosShadow = dot(viewDir, shadowDirection);\r\n"
    "    float sunshadow = (sundisk * _CrescentMoon) * 0.005;\r\n"
    "    float k = smoothstep(diameterCos, diameterCos + 0.00002, cosShadow);\r\n"
    "    if (_CrescentMoon > 0.0) sundisk = mix(sundisk, 0.0, k) + sunshadow;\r\n"
    "    else sundisk = mix(0.0, sundisk, k) + sunshadow;\r\n"
    "  }\r\n";

// Closes the function begun in ProcSkySun. Stars and clouds are added before tone mapping, so
// exposure affects them too, while emissive keeps the raw star colour. Clouds fade with 1 -
// sunfade and vanish when the sun is at the horizon. Dividing by the curve's value at
// _TonemapWeighting maps that level to 1. _Luminance must be above 0 and below about 1.19 for a
// positive exposure; 1 gives log2(2) = 1.
const char* const ProcSkyRest =
    "  vec3 L0 = vec3(0.1) * Fex;\r\n"
    "  L0 += sunE * 19000.0 * Fex * sundisk;\r\n"
    "  vec3 color = (Lin + L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;\r\n"
    "  if (_Settings.x > 0.1)\r\n"
    "  {\r\n"
    "    TStarsParams sp;\r\n"
    "    sp.EyeVertPos = v_EyeVertPos.xyz;\r\n"
    "    sp.TexCoord = v_TexCoord0.xy;\r\n"
    "    sp.TimeInfo = _TimeInfo.x;\r\n"
    "    sp.StarDensity = _StarDensity;\r\n"
    "    sp.StarProbe = _StarProbe;\r\n"
    "    sp.StarSize = _StarSize;\r\n"
    "    sp.StarSpark = _StarSpark;\r\n"
    "    sp.StarBrightness = _StarBrightness;\r\n"
    "    sp.StarColor = _StarColor;\r\n"
    "    emissive = stars(sp);\r\n"
    "    color += emissive;\r\n"
    "  }\r\n"
    "  if (_Settings.y > 0.1)\r\n"
    "  {\r\n"
    "    TCloudParams cp;\r\n"
    "    cp.EyeVertPos = v_EyeVertPos.xyz;\r\n"
    "    cp.Fade = vec3(1.0 - sunfade);\r\n"
    "    cp.CloudColor = _CloudColor;\r\n"
    "    cp.CloudIterations = _CloudIterations;\r\n"
    "    cp.CloudFrequency = _CloudFrequency;\r\n"
    "    cp.CloudAmplitude = _CloudAmplitude;\r\n"
    "    color += clouds(cp);\r\n"
    "  }\r\n"
    "  vec3 whiteScale = 1.0 / Uncharted2Tonemap(vec3(_TonemapWeighting));\r\n"
    "  vec3 curr = Uncharted2Tonemap((log2(2.0 / pow(_Luminance, 4.0))) * color);\r\n"
    "  return pow(curr * whiteScale, vec3(1.0 / (1.2 + (1.2 * sunfade))));\r\n"
    "}\r\n";

// ProceduralSky assigns emissive when stars are switched on, so it starts at zero here and is read
// after the call. Fog goes over the finished sky colour but leaves the emission alone.
const char* const ProcMain =
    "void main()\r\n"
    "{\r\n"
    "  vec3 emissive = vec3(0.0);\r\n"
    "  o_Albedo = vec4(ProceduralSky(emissive), 1.0) * _Diffuse;\r\n"
    "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz));\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);\r\n"
    "  o_Normals = v_Normal.xyz;\r\n"
    "  o_Emissive = emissive * (_Emissive.rgb * _Emissive.a);\r\n"
    "}\r\n";

std::string CubeVertex() {
  // The first operand must be a std::string, because + can't join two character pointers. Vertex
  // stages compute no fog and so leave out the fog blocks.
  return std::string(Version) + CubeVertexInputs + UniformBlock + VertexOutputs + CubeVertexMain;
}
std::string ProcVertex() {
  return std::string(Version) + ProcVertexInputs + UniformBlock + VertexOutputs + ProcVertexMain;
}
std::string CubeFragment() {
  // GLSL resolves names from top to bottom: the fog defines come before computeFog, and the
  // sampler and uniforms before the main that reads them.
  return std::string(Version) + FogDefines + Sampling + UniformBlock + CubeSampler + FogFunction + FragmentOutputs +
         CubeFragmentBody;
}
std::string ProcFragment() {
  // The order carries dependencies. ProceduralSky reads the stage inputs directly, so
  // FragmentOutputs precedes it; the hashes come before the noise and stars that call them, and
  // the constants before the scattering. ProcSkySun and ProcSkyRest must stay adjacent, as they
  // form one function.
  return std::string(Version) + FogDefines + Sampling + UniformBlock + FogFunction + ProcConstants + FragmentOutputs +
         ProcHashes + ProcCellular + ProcGradient + ProcScattering + ProcStars + ProcSkySun + ProcSkyRest + ProcMain;
}
std::string BlankFragment() {
  // Its inputs match VertexOutputs, so it can link with either vertex program.
  return std::string(Version) + FogDefines + Sampling + UniformBlock + FogFunction + FragmentOutputs + BlankFragmentMain;
}

}  // namespace Vexaris::SkyBoxShaders
