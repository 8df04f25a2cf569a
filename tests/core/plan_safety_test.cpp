// Faults that lose or corrupt a user's plan: separators inside fields, and what
// a replacing write may overwrite.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "common/FileUtil.h"
#include "common/TextEncode.h"
#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/PlanStore.h"
#include "plans/WorkGuide.h"

using namespace domivex;
using testutil::G;

namespace {

class PlanSafetyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "data/task").c_str(), 0755), 0);
  }
  testutil::TempDir dir;
  CPlanStore store{dir.path()};
};

// Runs `act` in a child process as an ordinary user (nobody when the tests run
// as root, since root ignores permission bits) and returns its exit code.
int AsOrdinaryUser(const std::function<int()>& act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(act());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Gives the folder to the user AsOrdinaryUser runs as.
void HandOver(const std::string& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

TEST(CollapseBreaks, RunsOfSeparatorsBecomeOneSpace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\tb", "a b"},
      {"a\r\n\t\nb", "a b"},
      {"\ttrailing\n", " trailing "},
      {"a  b", "a  b"},  // spaces are the user's own
  };
  for (const auto& c : cases) EXPECT_EQ(CollapseBreaks(c.in), c.out) << c.in;
  // Two-byte characters whose second byte is in the ASCII range stay whole.
  EXPECT_EQ(CollapseBreaks(G("欧普\tLED吸顶灯\r\n表")), G("欧普 LED吸顶灯 表"));
}

TEST_F(PlanSafetyTest, SeparatorsInFieldsNeverReachTheFile) {
  CPlan plan;
  plan.path = store.PlanPath("task_1");
  plan.name = G("新房\t3#楼");
  plan.rooms = "3\r\n";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "1";
  plan.AddItem(G("灯具"), G("欧普\tLED吸顶灯"), "120", "2");
  EXPECT_EQ(plan.items[0].material, G("欧普 LED吸顶灯")) << "the editor shows the cleaned text";
  plan.AddItem(G("水电"), "", "", "");
  plan.SetItemField(1, ItemField::Material, G("第一行\r\n第二行"));
  plan.SetItemField(1, ItemField::Category, G("水\t电"));
  plan.SetItemField(1, ItemField::UnitPrice, "\t25\n");
  EXPECT_EQ(plan.items[1].material, G("第一行 第二行"));
  EXPECT_EQ(plan.items[1].category, G("水 电"));
  // A text that reached the plan some other way (a download, an older build).
  plan.items.push_back({});
  plan.items.back().category = "c\td";
  plan.items.back().total = "1\n2";
  ASSERT_EQ(plan.SavePlan(), 0);

  CPlan loaded;
  loaded.LoadPlan("task_1", plan.path);
  ASSERT_EQ(loaded.items.size(), 3u) << "no bogus item from a line break";
  EXPECT_EQ(loaded.name, G("新房 3#楼"));
  EXPECT_EQ(loaded.rooms, "3");
  EXPECT_EQ(loaded.items[0].material, G("欧普 LED吸顶灯"));
  EXPECT_EQ(loaded.items[0].unitPrice, "120") << "the columns did not shift";
  EXPECT_EQ(loaded.items[0].total, "240.000000");
  EXPECT_EQ(loaded.items[1].material, G("第一行 第二行"));
  EXPECT_EQ(loaded.items[1].unitPrice, "25.000000");
  EXPECT_EQ(loaded.items[2].category, "c d");
  EXPECT_EQ(loaded.items[2].total, "1 2");

  const std::string id = store.CreatePlan(G("甲\r\n乙"), "2\t", "1", "1", "\n", 0, CWorkGuideTable());
  ASSERT_FALSE(id.empty());
  CPlan created;
  created.LoadPlan(id, store.PlanPath(id));
  EXPECT_EQ(created.name, G("甲 乙"));
  EXPECT_EQ(created.rooms, "2");
  EXPECT_EQ(created.bathrooms, "1") << "a count of only a line break is empty";
}

TEST_F(PlanSafetyTest, FileNamedTaskDotIniIsListed) {
  testutil::WriteBytes(dir / "data/task/task_.ini", "[TASK_NAME]\r\nx\r\n");
  testutil::WriteBytes(dir / "data/task/task.ini", "[TASK_NAME]\r\ny\r\n");
  const auto plans = store.ListPlans();
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].id, "task_");
}

// What a replacing write may overwrite, checked as a user without root's powers.
TEST_F(PlanSafetyTest, ReplaceRefusesWhatAPlainWriteWould) {
  const std::string folder = dir / "data/task/";
  ::chmod(dir.path().c_str(), 0755);
  HandOver(folder);
  const std::string plan = folder + "task_1.ini";

  // A file the user made read-only is refused and kept.
  testutil::WriteBytes(plan, "old");
  HandOver(plan);
  ::chmod(plan.c_str(), 0444);
  EXPECT_EQ(AsOrdinaryUser([&] { return WriteFileReplace(plan, "new"); }), 1);
  EXPECT_EQ(testutil::ReadBytes(plan), "old");
  EXPECT_EQ(ModeOf(plan) & 0777, 0444u);

  // A writable file in a read-only folder is written in place.
  ::chmod(plan.c_str(), 0644);
  ::chmod(folder.c_str(), 0555);
  EXPECT_EQ(AsOrdinaryUser([&] { return WriteFileReplace(plan, "in place"); }), 0);
  EXPECT_EQ(testutil::ReadBytes(plan), "in place");
  // ...but no new file can appear there.
  EXPECT_EQ(AsOrdinaryUser([&] { return WriteFileReplace(folder + "task_2.ini", "x"); }), 1);
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(testutil::Exists(folder + "task_2.ini"));

  // A symbolic link is written through: the target gets the bytes, the link stays.
  const std::string target = dir / "elsewhere.ini";
  testutil::WriteBytes(target, "target");
  HandOver(target);
  ::unlink(plan.c_str());
  ASSERT_EQ(::symlink("../../elsewhere.ini", plan.c_str()), 0);
  EXPECT_EQ(AsOrdinaryUser([&] { return WriteFileReplace(plan, "through"); }), 0);
  EXPECT_TRUE(S_ISLNK(ModeOf(plan)));
  EXPECT_EQ(testutil::ReadBytes(target), "through");

  // A plan saved over a read-only file reports the failure.
  ::chmod(target.c_str(), 0444);
  CPlan p;
  p.LoadPlan("task_1", plan);
  p.name = "changed";
  EXPECT_EQ(AsOrdinaryUser([&] { return p.SavePlan(); }), 1);
  EXPECT_EQ(testutil::ReadBytes(target), "through");
}

// A NUL or other control byte, wherever it came from, never cuts a plan short
// and never reaches the file again.
TEST_F(PlanSafetyTest, ControlBytesNeverCutAPlan) {
  std::string text = G("[TASK_NAME]\r\n新\x01房\r\n\r\n[TASK_ROOM]\r\n3\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1\r\n\r\n"
                       "[TASK_WC]\r\n2\r\n\r\n[CLASS_BEGIN]\r\n");
  for (int i = 0; i < 17; ++i) {
    text += "item" + std::to_string(i) + "\tm";
    if (i == 10) text += std::string("\0x\x1b", 3);
    text += "\t1\t1\t1.000000\t\r\n";
  }
  text += "[CLASS_END]\r\n[ROOM_BEGIN]\r\n1\tk\t3\t2\t2.8\t\t\r\n[ROOM_END]\r\n[FEE_BEGIN]\r\nmanagement=5\r\n[FEE_END]\r\n";
  const std::string path = store.PlanPath("task_nul");
  testutil::WriteBytes(path, text);
  CPlan plan;
  plan.LoadPlan("task_nul", path);
  ASSERT_EQ(plan.items.size(), 17u);
  EXPECT_EQ(plan.items[10].material, "mx");
  EXPECT_EQ(plan.name, G("新房"));
  ASSERT_EQ(plan.roomList.size(), 1u);
  EXPECT_EQ(plan.fees.managementPercent, "5");
  ASSERT_EQ(plan.SavePlan(), 0);
  const std::string saved = testutil::ReadBytes(path);
  EXPECT_EQ(saved.find('\0'), std::string::npos);
  EXPECT_EQ(saved.find('\x1b'), std::string::npos);
  EXPECT_NE(saved.find("[FEE_BEGIN]"), std::string::npos);

  // What a paste or an import hands the plan loses its control bytes on the way in.
  plan.SetItemField(0, ItemField::Material, std::string("a\0b\x07", 4) + "\tc");
  EXPECT_EQ(plan.items[0].material, "ab c");
  plan.AddItem(std::string("x\0y", 3), "m\x1f", "1", "2");
  EXPECT_EQ(plan.items.back().category, "xy");
  EXPECT_EQ(plan.items.back().material, "m");
  EXPECT_EQ(testutil::ReadBytes(path).find('\0'), std::string::npos);
}
