/*
 * Reads the configuration with no file present and checks a default.
 */
#include "qvl.h"
#include "support.h"

#include <gtest/gtest.h>

TEST(Smoke, DefaultsWithNoFile)
{
	qvltest::private_home();
	qvl_read_config();
	EXPECT_EQ(qvl_global_config.red, 0.65f);
}
