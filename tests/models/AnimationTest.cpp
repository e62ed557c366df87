/*
 * Checks that a model has an animation manager before any definition is loaded.
 */
#include <gtest/gtest.h>

#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Model.h"

using namespace Vexaris;

TEST(KeyAnimation, Smoke) {
  TVexarisModel M(nullptr);
  EXPECT_NE(M.AnimationManager(), nullptr);
}
