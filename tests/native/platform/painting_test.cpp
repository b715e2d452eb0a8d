/*
 * Checks the choice between CPU and GPU painting, from the renderer's name to the environment
 * variable that carries the decision. The name is classified first, then weighed against a value
 * the user may have set, and the last test looks at the real environment. That test runs in a
 * fixture that puts the variable back.
 */
#include "platform/painting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvic::platform;

namespace {

struct RendererCase {
    const char* renderer;
    bool software;
};

TEST(Painting, TellsSoftwareRasterizersFromGpus) {
    // Letter case does not matter, as the two SwiftShader spellings show. The AMD name mentions
    // LLVM although it is a GPU, so "LLVM" alone must not count as software.
    const RendererCase cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"Google SwiftShader", true},
        {"SWIFTSHADER Device (Subzero)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Painting, ChoosesCpuPaintingOnlyForSoftwareGlAndNeverOverTheUsersValue) {
    // An empty renderer means that no GL answered, and an empty choice means that the variable is
    // left alone.
    struct Case {
        const char* user_value;
        std::optional<std::string> renderer;
        std::optional<std::string> choice;
    };
    const Case cases[] = {
        {nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", "1"},
        {nullptr, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", std::nullopt},
        // No GL to ask: the engine decides for itself.
        {nullptr, std::nullopt, std::nullopt},
        // The user's own value stands, whatever it says.
        {"0", "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt},
        {"", "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt},
        {"1", "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cpu_painting_choice(c.user_value, c.renderer), c.choice)
            << (c.user_value ? c.user_value : "(unset)") << " / " << c.renderer.value_or("(no GL)");
}

// The switch as the page's process will find it after the host's choice.
class PaintingEnvironment : public ::testing::Test {
  protected:
    // The text is copied because a later setenv or unsetenv may invalidate the pointer that getenv
    // returned.
    void SetUp() override {
        if (const char* v = std::getenv(cpu_painting_variable)) saved = v;
    }
    // Unset and set-but-empty are different states, so a variable that was absent is removed
    // again, not set to empty text.
    void TearDown() override {
        if (saved)
            setenv(cpu_painting_variable, saved->c_str(), 1);
        else
            unsetenv(cpu_painting_variable);
    }
    std::optional<std::string> saved;
};

TEST_F(PaintingEnvironment, KeepsTheUsersValueAndSetsNothingWithoutADisplay) {
    setenv(cpu_painting_variable, "0", 1);
    choose_painting(nullptr);
    EXPECT_STREQ(std::getenv(cpu_painting_variable), "0");

    // With no value and no display there is nothing to decide from, and the variable must stay
    // absent.
    unsetenv(cpu_painting_variable);
    choose_painting(nullptr);
    EXPECT_EQ(std::getenv(cpu_painting_variable), nullptr);
}

}  // namespace
