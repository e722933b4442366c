#include "testmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The variable through which a test's child processes learn which test runs.
const char* const testNameVariable = "KESTROVANE_TEST_NAME";

std::map<std::string, TestMain::Runner>& registeredTests()
{
    static std::map<std::string, TestMain::Runner> tests;
    return tests;
}

std::string testName(const char* file)
{
    const char* name = std::strrchr(file, '/');
    name = name ? name + 1 : file;
    const char* end = std::strrchr(name, '.');
    return end ? std::string(name, end) : std::string(name);
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s TEST [QtTest options]\nTESTS:\n", program);
    for (const auto& [name, runner] : registeredTests())
        std::fprintf(stderr, "  %s\n", name.c_str());
    return 2;
}

} // namespace

TestMain::Registration::Registration(const char* file, Runner runner)
{
    if (!registeredTests().emplace(testName(file), runner).second) {
        std::fprintf(stderr, "two test classes are registered as %s\n", testName(file).c_str());
        std::abort();
    }
}

int main(int argc, char** argv)
{
    const auto& tests = registeredTests();
    std::string name;
    int first = 1;
    if (argc > 1 && tests.count(argv[1])) {
        name = argv[1];
        first = 2;
    } else if (const char* inherited = std::getenv(testNameVariable); inherited && tests.count(inherited)) {
        name = inherited;
    } else {
        return usage(argv[0]);
    }
    setenv(testNameVariable, name.c_str(), 1);

    // QtTest sees the program and the options, as if the test were a program of its own.
    std::vector<char*> arguments{argv[0]};
    for (int i = first; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return tests.at(name)(int(arguments.size()) - 1, arguments.data());
}
