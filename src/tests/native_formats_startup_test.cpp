// The program's registry step: what it hands on to the monitor thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "startup/services.hpp"
#include "tandrill/copy_detection/services/native_format/contract.hpp"

namespace {

using tandrill::copy_detection::services::native_format::contract::Registry;

// Each case runs in a process of its own, so setting the variable races
// with no other thread.
struct NativeFormatsVariable {
  explicit NativeFormatsVariable(const char* value) { ::setenv("NATIVE_FORMATS", value, 1); }
  ~NativeFormatsVariable() { ::unsetenv("NATIVE_FORMATS"); }
};

TEST(RegistryStep, HandsTheMonitorOneSharedRegistry) {
  NativeFormatsVariable env(" html,rtf ");
  auto registry = tandrill::startup::program_services()->registry_from_env();
  ASSERT_TRUE(registry.has_value()) << registry.error();
  const auto* shared = std::any_cast<std::shared_ptr<const Registry>>(&*registry);
  ASSERT_NE(shared, nullptr) << registry->type().name();
  ASSERT_NE(*shared, nullptr);
  ASSERT_EQ((*shared)->handlers.size(), 2u);
  EXPECT_EQ((*shared)->handlers[0]->id(), "html");
  EXPECT_EQ((*shared)->handlers[1]->id(), "rtf");
}

TEST(RegistryStep, AnUnknownIdIsTheStepsError) {
  NativeFormatsVariable env("html,Image");
  const auto registry = tandrill::startup::program_services()->registry_from_env();
  ASSERT_FALSE(registry.has_value());
  EXPECT_EQ(registry.error(), "Unknown native format handler: Image");
}

}  // namespace
