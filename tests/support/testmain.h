#pragma once

// The test programs hold one folder's test classes each. Every test file
// registers its class under the file's name ("tst_webserver") with one of
// the macros below, in place of QtTest's QTEST_*MAIN, and the program runs
// the class its first argument names: `tests_web tst_webserver [QtTest
// options]` (CTest runs each class so, as a test of its own). The application
// object, initMain() and qExec() are as QtTest's own macros make them.
//
// A test that starts its own program again as a child process
// (QCoreApplication::applicationFilePath()) needs no name: the program hands
// the name on to its children through the environment.

#include <QCoreApplication>
#include <QTest>
#ifdef QT_GUI_LIB
#include <QGuiApplication>
#endif

namespace TestMain {

using Runner = int (*)(int argc, char** argv);

// Registers `runner` under the base name of `file` (its __FILE__). Made by
// the macros, at static initialisation.
class Registration
{
public:
    Registration(const char* file, Runner runner);
};

template <typename TestObject, typename Application>
int runWithApplication(int argc, char** argv)
{
    QTest::Internal::callInitMain<TestObject>();
    Application app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

template <typename TestObject>
int runWithoutApplication(int argc, char** argv)
{
    QTest::Internal::callInitMain<TestObject>();
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

#ifdef QT_GUI_LIB
using DefaultApplication = QGuiApplication;
#else
using DefaultApplication = QCoreApplication;
#endif

} // namespace TestMain

#define KESTROVANE_TEST_CONCAT_(a, b) a##b
#define KESTROVANE_TEST_CONCAT(a, b) KESTROVANE_TEST_CONCAT_(a, b)
#define KESTROVANE_TEST_REGISTER(runner)                                                                           \
    static const TestMain::Registration KESTROVANE_TEST_CONCAT(kestrovaneTestRegistration, __COUNTER__)(__FILE__,   \
                                                                                                      runner);

// As QTEST_MAIN: the application of the libraries linked (QGuiApplication with Qt GUI).
#define KESTROVANE_TEST_MAIN(TestObject)                                                                           \
    KESTROVANE_TEST_REGISTER((&TestMain::runWithApplication<TestObject, TestMain::DefaultApplication>))
// As QTEST_GUILESS_MAIN: a QCoreApplication.
#define KESTROVANE_TEST_GUILESS_MAIN(TestObject)                                                                   \
    KESTROVANE_TEST_REGISTER((&TestMain::runWithApplication<TestObject, QCoreApplication>))
// As QTEST_APPLESS_MAIN: no application object.
#define KESTROVANE_TEST_APPLESS_MAIN(TestObject) KESTROVANE_TEST_REGISTER(&TestMain::runWithoutApplication<TestObject>)
// A test with a main function of its own, `int function(int argc, char** argv)`.
#define KESTROVANE_TEST_MAIN_FUNCTION(function) KESTROVANE_TEST_REGISTER(&function)
