#include <gtest/gtest.h>

#include "rtl/Threads.h"

int main(int argc, char** argv) {
  Vexaris::TThread::SetMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
