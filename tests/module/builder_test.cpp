#include <gtest/gtest.h>

#include "support/module_builder.h"

// The builder itself: the layouts every other suite relies on.
TEST(ModuleBuilder, LaysOutBothVariants) {
  fixture::Module m;
  m.At(0, 0, 0) = {18, 428, 15, 8};
  std::vector<uint8_t> bytes = m.Bytes();
  ASSERT_EQ(bytes.size(), 1084u + 1024u);
  EXPECT_EQ(std::string(bytes.begin() + 1080, bytes.begin() + 1084), "M.K.");
  EXPECT_EQ(bytes[1084], 0x11);
  EXPECT_EQ(bytes[1085], 0xAC);
  EXPECT_EQ(bytes[1086], 0x2F);
  EXPECT_EQ(bytes[1087], 0x08);

  fixture::Module old;
  old.fifteenRecords = true;
  old.patterns.resize(3);
  EXPECT_EQ(old.Bytes().size(), 600u + 3 * 1024u);
}
