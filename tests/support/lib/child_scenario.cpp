#include "child_scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace zempa::test {

namespace {

std::map<std::string, ChildScenarioFunction>& Scenarios() {
    static std::map<std::string, ChildScenarioFunction> scenarios;
    return scenarios;
}

std::wstring ModulePath() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

// Runs at the start of RUN_ALL_TESTS, after every static initialiser of the
// system's code, so scenarios may use anything.
class ChildScenarioEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wchar_t name[256] = {};
        const DWORD length = GetEnvironmentVariableW(L"ZEMPA_CHILD_SCENARIO", name, 256);
        if (length == 0 || length >= 256) return;
        const auto found = Scenarios().find(Narrow(name));
        if (found == Scenarios().end()) {
            std::fprintf(stderr, "unknown child scenario %s\n", Narrow(name).c_str());
            std::fflush(nullptr);
            ExitProcess(0xC5C5);
        }
        const int code = found->second();
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(code));
    }
};

// Registered with the first scenario, so only executables that have scenarios get it.
void RegisterEnvironment() {
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new ChildScenarioEnvironment);
        return true;
    }();
    (void)registered;
}

} // namespace

ChildScenarioRegistrar::ChildScenarioRegistrar(const char* name, ChildScenarioFunction function) {
    Scenarios()[name] = function;
    RegisterEnvironment();
}

std::wstring ChildScenarioCommandLine() {
    // No filter: the scenario runs before the first test, and gtest only sets
    // environments up when some test is selected.
    return L"\"" + ModulePath() + L"\"";
}

ChildResult RunChildScenario(const std::string& name, ChildOptions options) {
    options.Environment[L"ZEMPA_CHILD_SCENARIO"] = Widen(name);
    return RunChild(ChildScenarioCommandLine(), options);
}

} // namespace zempa::test
