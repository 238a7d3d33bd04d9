/*
 * Covers the compiled-in context, the drawn icon, the version parser and the builder thread. The
 * context tests call generated_context directly on the embedded page table; the thread tests pass
 * builders of their own, one that measures its stack and one that throws.
 */
#include "platform/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace collector::platform {
namespace {

TEST(AppContext, CompiledInIdentityAndWindow) {
  const auto& assets = embedded_page_assets();
  const AppContext context = generated_context(assets);
  EXPECT_EQ(context.config.product_name, "Pelmora Counter Collector");
  EXPECT_EQ(context.config.version, "0.1.5");
  EXPECT_EQ(context.config.semantic_version, (SemanticVersion{0, 1, 5}));
  EXPECT_EQ(context.config.identifier, "com.ravelkit.kestrova");
  EXPECT_FALSE(context.config.security_policy.has_value());
  EXPECT_EQ(context.package.name, "Pelmora Counter Collector");
  EXPECT_EQ(context.package.version, "0.1.5");
  // Compares addresses: the context must refer to the caller's table, not to a copy.
  EXPECT_EQ(context.assets, &assets);

  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowSettings& main = context.main_window();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Pelmora Counter Collector");
  EXPECT_EQ(main.width, 1480);
  EXPECT_EQ(main.height, 720);
  EXPECT_EQ(main.min_width, 1400);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_FALSE(main.developer_tools);
  EXPECT_TRUE(main.resizable && main.maximizable && main.closable && main.decorated && main.visible);
}

TEST(AppContext, DefaultWindowIconIsA32PixelWheel) {
  const AppContext context = generated_context(embedded_page_assets());
  ASSERT_NE(context.window_icon, nullptr);
  const WindowIconPixels& icon = *context.window_icon;
  EXPECT_EQ(icon.size(), 4096u);
  // A pixel takes four bytes and alpha is the last of them. For (16, 1) the index is (32 + 16) * 4
  // + 3 = 195.
  auto alpha = [&](int x, int y) { return icon[(y * kWindowIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);    // corners are transparent
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(16, 1), 255);
}

TEST(SemanticVersion, ParsesOnlyPlainTriples) {
  EXPECT_EQ(parse_semantic_version("0.1.5"), (SemanticVersion{0, 1, 5}));
  EXPECT_EQ(parse_semantic_version("10.0.123"), (SemanticVersion{10, 0, 123}));
  // Each entry breaks a rule: a missing, extra or empty part, a leading zero, letters, a suffix, a
  // sign, a blank, or a number too large for int.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "a.b.c", "1.2.3-beta", "-0.1.5", "1..3", " 1.2.3",
                          "1.2.3 ", "+1.2.3", "99999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // Runs on the new thread but writes to the test's locals. The checks read them after
  // build_context_on_thread has joined, so plain variables are enough.
  const ContextBuilder builder = [&](const EmbeddedAssetTable& assets) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), caller);
    return generated_context(assets);
  };
  const AppContext context = build_context_on_thread(builder, embedded_page_assets());
  EXPECT_TRUE(other_thread);
  // A lower bound, since the system may give a thread more stack than it asked for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.config.version, "0.1.5");
}

TEST(ContextThreadDeathTest, AFailingBuilderEndsTheProcessWithStatus101) {
  // This style starts the test program afresh for the death test instead of only forking it, which
  // suits a statement that creates a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ContextBuilder failing = [](const EmbeddedAssetTable&) -> AppContext {
    throw std::runtime_error("bad icon");
  };
  // The statement runs in a child process; the text is a pattern looked for in what the child
  // wrote to standard error.
  EXPECT_EXIT(build_context_on_thread(failing, embedded_page_assets()), testing::ExitedWithCode(101),
              "the generated application context panicked during its creation: bad icon");
}

}  // namespace
}  // namespace collector::platform
