// The QApplication of a widget test program, made on first use so that test
// discovery (which only lists the tests) needs no display.
#pragma once

#include <gtest/gtest.h>

namespace k4950::testing {

void EnsureQtApplication();

// A fixture base that has the application before any member is built.
class QtWidgetTest : public ::testing::Test {
 protected:
  QtWidgetTest() { EnsureQtApplication(); }
};

}  // namespace k4950::testing
