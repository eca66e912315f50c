#include "core/module_registry.h"
#include "core/project_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zempa {
namespace {

// Swaps the process-wide registries for empty ones during a test, so the
// units registered by static initialisation are neither run nor lost.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedModules_.swap(ModuleCallbackRegistry());
        savedExits_.swap(ExitCallbackRegistry());
    }
    void TearDown() override {
        savedModules_.swap(ModuleCallbackRegistry());
        savedExits_.swap(ExitCallbackRegistry());
    }

private:
    std::vector<ModuleCallbacks> savedModules_;
    std::vector<std::function<void()>> savedExits_;
};

TEST_F(RegistryTest, AttachRunsInOrderDetachInReverseWithFlag) {
    std::vector<std::string> calls;
    for (const char* name : {"a", "b", "c"}) {
        RegisterModuleCallbacks({[&calls, name] { calls.push_back(std::string("attach ") + name); },
                                 [&calls, name](bool terminating) {
                                     calls.push_back(std::string("detach ") + name + (terminating ? " 1" : " 0"));
                                 }});
    }
    RunAttachCallbacks();
    RunDetachCallbacks(true);
    RunDetachCallbacks(false);
    EXPECT_EQ(calls, (std::vector<std::string>{"attach a", "attach b", "attach c", "detach c 1", "detach b 1",
                                               "detach a 1", "detach c 0", "detach b 0", "detach a 0"}));
}

TEST_F(RegistryTest, ExitCallbacksRunLastRegisteredFirst) {
    std::vector<int> calls;
    for (int i = 1; i <= 4; ++i) RegisterExitCallback([&calls, i] { calls.push_back(i); });
    RunExitCallbacks();
    EXPECT_EQ(calls, (std::vector<int>{4, 3, 2, 1}));
}

TEST(ProjectPaths, DerivedFromTheProjectFolder) {
    EXPECT_EQ(ProjectFolder, L"tessavarinoli_cn");
    EXPECT_EQ(IniPath, L"tessavarinoli_cn.ini");
    EXPECT_EQ(ProjectCode, L"tessavarinoli");
    EXPECT_EQ(InternalFontPath, L"tessavarinoli_cn\\Font\\tessavarinoli_mjp.ttf");
    EXPECT_EQ(GameWindowTitle.GameTitle, GameWindowTitle.DisplayTitle);
    EXPECT_TRUE(GameWindowTitle.GameTitle.ends_with(L" (ver1.01a)"));
}

} // namespace
} // namespace zempa
