// Lists the plans of a program folder (argument, ending with "/") and prints their count.
#include <cstdio>
#include <string>

#include "plans/PlanStore.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: list_plans PROGRAM_FOLDER/\n");
    return 2;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  const auto plans = domivex::CPlanStore(folder).ListPlans();
  size_t bytes = 0;
  for (const auto& p : plans) bytes += p.name.size() + p.roomInfo.size();
  std::printf("%zu plans, %zu bytes of names and room info\n", plans.size(), bytes);
  return 0;
}
