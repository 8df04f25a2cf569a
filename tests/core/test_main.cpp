// Takes the locale from the environment, as the Qt programs do at start-up, so
// a run under a decimal-comma locale exercises the number conversions for real.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (std::getenv("DOMIVEX_EXPECT_DECIMAL_COMMA")) {
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::strcmp(probe, "1,5") != 0) {
      std::fprintf(stderr, "the decimal-comma locale is not active (printf gave %s); run scripts/setup.sh\n", probe);
      return 1;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
