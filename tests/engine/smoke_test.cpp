#include <gtest/gtest.h>

#include "engine/WebURL.h"

TEST(Build, EngineHeadersCompile) { EXPECT_EQ(gw::WebURL::maxBytes, 16384u); }
