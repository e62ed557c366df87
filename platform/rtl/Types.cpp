/*
 * Computes the overlap and the bounding box of two rectangles edge by edge, with the float
 * versions following the same steps as the integer ones.
 */
#include "rtl/Types.h"

#include <algorithm>

namespace Vexaris {

TRect TRect::Intersect(const TRect& A, const TRect& B) {
  TRect R(std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
          std::min(A.Bottom, B.Bottom));
  // Disjoint inputs give crossed edges: 0..10 and 20..30 yield Left 20 and Right 10, replaced here
  // by all zeros.
  return R.IsEmpty() ? TRect() : R;
}

TRect TRect::Union(const TRect& A, const TRect& B) {
  // Otherwise an all-zero rectangle would stretch the result to the origin.
  if (A.IsEmpty()) return B;
  if (B.IsEmpty()) return A;
  return TRect(std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
               std::max(A.Bottom, B.Bottom));
}

TRectF TRectF::Intersect(const TRectF& A, const TRectF& B) {
  TRectF R(std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
           std::min(A.Bottom, B.Bottom));
  return R.IsEmpty() ? TRectF() : R;
}

TRectF TRectF::Union(const TRectF& A, const TRectF& B) {
  if (A.IsEmpty()) return B;
  if (B.IsEmpty()) return A;
  return TRectF(std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
                std::max(A.Bottom, B.Bottom));
}

}  // namespace Vexaris
