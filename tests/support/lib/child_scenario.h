#pragma once
// Scenarios that a test runs in a child copy of its own test executable, for
// behaviour that ends the process (fatal boxes) or needs a second process.
//
//   ZEMPA_CHILD_SCENARIO(HoldSomething) { ...; return 0; }
//   auto result = RunChildScenario("HoldSomething", options);
//
// The child starts the test executable with ZEMPA_CHILD_SCENARIO=<name>; before
// any test runs, that scenario runs and the process exits with its result.

#include "test_support.h"

#include <string>

namespace zempa::test {

using ChildScenarioFunction = int (*)();

struct ChildScenarioRegistrar {
    ChildScenarioRegistrar(const char* name, ChildScenarioFunction function);
};

#define ZEMPA_CHILD_SCENARIO(name)                                                                        \
    static int ZempaChildScenario_##name();                                                               \
    static const ::zempa::test::ChildScenarioRegistrar ZempaChildScenarioRegistrar_##name(#name,          \
                                                                                          &ZempaChildScenario_##name); \
    static int ZempaChildScenario_##name()

// Runs this executable again as a child that only runs the named scenario.
// options.Environment is passed on (and ZEMPA_CHILD_SCENARIO added).
ChildResult RunChildScenario(const std::string& name, ChildOptions options = {});

// The command line RunChildScenario uses, for tests that start the child themselves.
std::wstring ChildScenarioCommandLine();

} // namespace zempa::test
