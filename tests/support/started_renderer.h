// SPDX-License-Identifier: GPL-2.0-or-later
// The renderer started for real for each test, on the test's X server
// with Mesa's OpenGL and a private home, and stopped after it. For the
// test programs that link the plug-in's test build (qvl_testable).
#ifndef QVL_TEST_STARTED_RENDERER_H
#define QVL_TEST_STARTED_RENDERER_H

#include "qvl.h"
#include "support.h"
#include "test_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qvltest {

class StartedRenderer : public ::testing::Test {
protected:
	void SetUp() override
	{
		private_home();
		TerrainInit();
		const char *display = std::getenv("DISPLAY");
		ASSERT_EQ(state.initialized, 1) << "the renderer did not start on " << (display ? display : "no display");
	}
	void TearDown() override { TerrainDestroy(); }

	// The height at row `row`, column `col` of the ring.
	float &height(int row, int col) { return state.data[row * ring_cols + col]; }

	qvl_render_state &state = qvl_test_render_state();
};

} // namespace qvltest

#endif
