// The main of every test executable: a Qt application for the tests' event
// loops (a widget application for tests that build windows), then GoogleTest.
#include <gtest/gtest.h>

#ifdef DUETWAVE_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
