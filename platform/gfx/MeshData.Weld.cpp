// The weld of positions within a distance, shared by the mesh data's and the mesh definitions'
// smooth normals.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/MeshData.h"
#include "rtl/WorkCount.h"

namespace Vexaris {

namespace {

struct TCellKey {
  std::int64_t X, Y, Z;
  friend bool operator==(const TCellKey&, const TCellKey&) = default;
};

struct TCellHash {
  std::size_t operator()(const TCellKey& K) const {
    std::size_t H = 1469598103934665603ull;
    for (std::int64_t V : {K.X, K.Y, K.Z}) {
      H = (H ^ std::size_t(std::uint64_t(V))) * 1099511628211ull;
      H ^= H >> 29;
    }
    return H;
  }
};

bool IsFinite(const TPoint3D& P) { return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z); }

// A box of points with their sum; a leaf holds its points, an inner node its two halves.
struct TNode {
  double Lo[3], Hi[3];
  TPoint3D Sum;
  int Begin, End;
  int Left = -1, Right = -1;
};

constexpr int LeafSize = 8;

class TWeld {
public:
  TWeld(const std::vector<TPoint3D>& APoints, const std::vector<TPoint3D>& AValues, float ARadius) {
    FExact = !(ARadius > 0);
    FRadius = FExact ? 0.0 : double(ARadius);
    FRadius2 = FRadius * FRadius;
    // Cells in order of first appearance, their points in input order: the same input always
    // makes the same trees and sums in the same order.
    const std::size_t N = std::min(APoints.size(), AValues.size());
    std::vector<int> CellOfPoint(N, -1);
    std::vector<int> Counts;
    std::vector<TCellKey> Keys;
    std::unordered_map<TCellKey, int, TCellHash> Index;
    for (std::size_t I = 0; I < N; ++I) {
      if (!IsFinite(APoints[I])) continue;
      const TCellKey K = KeyOf(APoints[I]);
      const auto [It, Added] = Index.try_emplace(K, int(Counts.size()));
      if (Added) {
        Counts.push_back(0);
        Keys.push_back(K);
      }
      CellOfPoint[I] = It->second;
      ++Counts[std::size_t(It->second)];
    }
    std::vector<int> Starts(Counts.size() + 1, 0);
    for (std::size_t C = 0; C < Counts.size(); ++C) Starts[C + 1] = Starts[C] + Counts[C];
    FPoints.resize(std::size_t(Starts.back()));
    FValues.resize(FPoints.size());
    std::vector<int> Fill(Starts.begin(), Starts.end() - 1);
    for (std::size_t I = 0; I < N; ++I) {
      if (CellOfPoint[I] < 0) continue;
      const int At = Fill[std::size_t(CellOfPoint[I])]++;
      FPoints[std::size_t(At)] = APoints[I];
      FValues[std::size_t(At)] = AValues[I];
    }
    FOrder.resize(FPoints.size());
    for (std::size_t I = 0; I < FOrder.size(); ++I) FOrder[I] = int(I);
    FNodes.reserve(FPoints.size() / 2 + Counts.size());
    for (std::size_t C = 0; C < Counts.size(); ++C) FCells.emplace(Keys[C], Build(Starts[C], Starts[C + 1]));
    // The points in tree order, so a leaf's points lie side by side.
    std::vector<TPoint3D> Points(FPoints.size()), Values(FPoints.size());
    for (std::size_t I = 0; I < FOrder.size(); ++I) {
      Points[I] = FPoints[std::size_t(FOrder[I])];
      Values[I] = FValues[std::size_t(FOrder[I])];
    }
    FPoints = std::move(Points);
    FValues = std::move(Values);
    FOrder = {};
  }

  TPoint3D Sum(const TPoint3D& AQuery) const {
    TPoint3D Result = TPoint3D::Zero();
    if (!IsFinite(AQuery)) return Result;
    const TCellKey Home = KeyOf(AQuery);
    const int Reach = FExact ? 0 : 1;
    for (int DX = -Reach; DX <= Reach; ++DX)
      for (int DY = -Reach; DY <= Reach; ++DY)
        for (int DZ = -Reach; DZ <= Reach; ++DZ) {
          const auto It = FCells.find(TCellKey{Home.X + DX, Home.Y + DY, Home.Z + DZ});
          if (It != FCells.end()) Visit(It->second, AQuery, Result);
        }
    return Result;
  }

private:
  TCellKey KeyOf(const TPoint3D& P) const {
    if (FExact) {
      // Bit patterns, with -0 as 0: equal positions share a key, unequal ones never do.
      auto Bits = [](float V) { return std::int64_t(std::bit_cast<std::uint32_t>(V == 0 ? 0.0f : V)); };
      return TCellKey{Bits(P.X), Bits(P.Y), Bits(P.Z)};
    }
    auto Cell = [&](float V) {
      const double C = std::floor(double(V) / FRadius);
      constexpr double Limit = 4e18;
      if (!(C > -Limit)) return std::int64_t(-Limit);
      if (!(C < Limit)) return std::int64_t(Limit);
      return std::int64_t(C);
    };
    return TCellKey{Cell(P.X), Cell(P.Y), Cell(P.Z)};
  }

  // A tree over FOrder[ABegin, AEnd): halves split at the median of the box's longest side.
  int Build(int ABegin, int AEnd) {
    const int Id = int(FNodes.size());
    FNodes.push_back(TNode{});
    TNode N{};
    N.Begin = ABegin;
    N.End = AEnd;
    for (int A = 0; A < 3; ++A) {
      N.Lo[A] = HUGE_VAL;
      N.Hi[A] = -HUGE_VAL;
    }
    for (int I = ABegin; I < AEnd; ++I) {
      const TPoint3D& P = FPoints[std::size_t(FOrder[std::size_t(I)])];
      const double C[3] = {P.X, P.Y, P.Z};
      for (int A = 0; A < 3; ++A) {
        N.Lo[A] = std::min(N.Lo[A], C[A]);
        N.Hi[A] = std::max(N.Hi[A], C[A]);
      }
    }
    if (AEnd - ABegin <= LeafSize) {
      N.Sum = TPoint3D::Zero();
      for (int I = ABegin; I < AEnd; ++I) N.Sum += FValues[std::size_t(FOrder[std::size_t(I)])];
    } else {
      int Axis = 0;
      for (int A = 1; A < 3; ++A)
        if (N.Hi[A] - N.Lo[A] > N.Hi[Axis] - N.Lo[Axis]) Axis = A;
      auto Coordinate = [&](int I) {
        const TPoint3D& P = FPoints[std::size_t(I)];
        return Axis == 0 ? P.X : Axis == 1 ? P.Y : P.Z;
      };
      const int Mid = ABegin + (AEnd - ABegin) / 2;
      std::nth_element(FOrder.begin() + ABegin, FOrder.begin() + Mid, FOrder.begin() + AEnd, [&](int L, int R) {
        const float CL = Coordinate(L), CR = Coordinate(R);
        return CL < CR || (CL == CR && L < R);
      });
      N.Left = Build(ABegin, Mid);
      N.Right = Build(Mid, AEnd);
      N.Sum = FNodes[std::size_t(N.Left)].Sum + FNodes[std::size_t(N.Right)].Sum;
    }
    FNodes[std::size_t(Id)] = N;
    return Id;
  }

  void Visit(int ANode, const TPoint3D& Q, TPoint3D& ASum) const {
    const TNode& N = FNodes[std::size_t(ANode)];
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    const double C[3] = {Q.X, Q.Y, Q.Z};
    // Nearest and farthest squared distance from Q to the box, rounded the same way as the
    // distance to each point, so "all within" and "none within" agree with the points.
    double Near = 0, Far = 0;
    for (int A = 0; A < 3; ++A) {
      const double L = C[A] - N.Lo[A], H = N.Hi[A] - C[A];
      const double Out = std::max({L < 0 ? -L : 0.0, H < 0 ? -H : 0.0});
      Near += Out * Out;
      const double Most = std::max(std::fabs(L), std::fabs(H));
      Far += Most * Most;
    }
    if (Near > FRadius2) return;
    if (Far <= FRadius2) {
      ASum += N.Sum;
      return;
    }
    if (N.Left >= 0) {
      Visit(N.Left, Q, ASum);
      Visit(N.Right, Q, ASum);
      return;
    }
    WorkCount::Add(WorkCount::TWork::Comparisons, std::uint64_t(N.End - N.Begin));
    for (int I = N.Begin; I < N.End; ++I) {
      const TPoint3D& P = FPoints[std::size_t(I)];
      const double DX = double(P.X) - C[0], DY = double(P.Y) - C[1], DZ = double(P.Z) - C[2];
      if (DX * DX + DY * DY + DZ * DZ <= FRadius2) ASum += FValues[std::size_t(I)];
    }
  }

  bool FExact;
  double FRadius, FRadius2;
  std::vector<TPoint3D> FPoints, FValues;
  std::vector<int> FOrder;  // while the trees are built
  std::vector<TNode> FNodes;
  std::unordered_map<TCellKey, int, TCellHash> FCells;
};

}  // namespace

std::vector<TPoint3D> SumWithinDistance(const std::vector<TPoint3D>& APoints, const std::vector<TPoint3D>& AValues,
                                        const std::vector<TPoint3D>& AQueries, float ARadius) {
  const TWeld Weld(APoints, AValues, ARadius);
  std::vector<TPoint3D> Result(AQueries.size());
  // Queries at one spot meet the same points: each spot is summed once.
  std::unordered_map<TCellKey, TPoint3D, TCellHash> Spots;
  for (std::size_t I = 0; I < AQueries.size(); ++I) {
    const TPoint3D& Q = AQueries[I];
    const TCellKey Spot{std::int64_t(std::bit_cast<std::uint32_t>(Q.X)), std::int64_t(std::bit_cast<std::uint32_t>(Q.Y)),
                        std::int64_t(std::bit_cast<std::uint32_t>(Q.Z))};
    const auto [It, Added] = Spots.try_emplace(Spot);
    if (Added) It->second = Weld.Sum(Q);
    Result[I] = It->second;
  }
  return Result;
}

}  // namespace Vexaris
