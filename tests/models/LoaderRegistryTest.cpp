/*
 * Checks that the loader lookup ignores letter case, finding one loader for ".KMD" and ".kmd", and
 * returns null for empty or unregistered extensions.
 */
#include <gtest/gtest.h>

#include "models/Vexaris.KMD.Loader.h"

namespace Vexaris {
namespace {

TEST(LoaderRegistry, KmdLoaderIsFoundByLowerCasedExtension) {
  EXPECT_NE(TVexarisLoader::GetLoaderByExtension(".KMD"), nullptr);
  EXPECT_EQ(TVexarisLoader::GetLoaderByExtension(".kmd"), TVexarisLoader::GetLoaderByExtension(".KMD"));
  EXPECT_EQ(TVexarisLoader::GetLoaderByExtension(""), nullptr);
  EXPECT_EQ(TVexarisLoader::GetLoaderByExtension(".obj"), nullptr);
}

}  // namespace
}  // namespace Vexaris
