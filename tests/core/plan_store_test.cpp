/*
 * Pins down how plans live on disk: the exact bytes of a plan file, and what CPlanStore does when
 * it lists, creates, copies, deletes, restores and purges such files. The tests put files in place
 * directly or through the store, act, then compare raw bytes or the lists the store returns. A
 * plan's id is its file name under data/task without .ini. Deleting moves the file to data/recycle
 * under a name that starts with a time stamp, and that name is what RestorePlan takes. Two plain
 * tests cover the shortening of plan names and the guide table from which CreatePlan takes its
 * items.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "core/test_util.h"
#include "plans/Plan.h"
#include "plans/PlanStore.h"
#include "plans/WorkGuide.h"

using namespace domivex;
using testutil::G;

namespace {

// The plan 新房 with 3 rooms, 2 halls, 1 kitchen, 2 bathrooms and one item, as stored.
std::string GoldenPlan() {
  // An item line holds category, material, price, quantity and total, each closed by a tab, the
  // last one too. Other tests build on this text: they insert lines before [CLASS_END] and expect
  // 250.00 as the total of its single item, so a change here shifts their numbers as well.
  return G("[TASK_NAME]\r\n新房\r\n\r\n"
           "[TASK_ROOM]\r\n3\r\n\r\n"
           "[TASK_HALL]\r\n2\r\n\r\n"
           "[TASK_KITCHEN]\r\n1\r\n\r\n"
           "[TASK_WC]\r\n2\r\n\r\n"
           "[CLASS_BEGIN]\r\n"
           "水电改造\tPPR水管\t25.000000\t10.000000\t250.000000\t\r\n"
           "[CLASS_END]\r\n");
}

class PlanStoreTest : public testing::Test {
 protected:
  // The plan folder has to exist beforehand, since CreatePlan fails without it. data/recycle is
  // left out on purpose of the setup: DeletePlan has to work when that folder does not exist yet.
  void SetUp() override { ASSERT_EQ(::mkdir((dir / "data").c_str(), 0755), 0); ::mkdir((dir / "data/task").c_str(), 0755); }
  std::vector<std::string> TaskFiles() const {
    std::vector<std::string> ids;
    for (const auto& p : store.ListPlans()) ids.push_back(p.id);
    return ids;
  }
  testutil::TempDir dir;
  CPlanStore store{dir.path()};
};

}  // namespace

TEST_F(PlanStoreTest, PlanFileGoldenBytes) {
  CPlan plan;
  plan.path = store.PlanPath("task_20240305093005000004");
  plan.name = G("新房");
  plan.rooms = "3";
  plan.halls = "2";
  plan.kitchens = "1";
  plan.bathrooms = "2";
  plan.AddItem(G("水电改造"), G("PPR水管"), "25", "10");
  // AddItem stored "25" and "10" as typed. Setting the fields again brings them to the six-decimal
  // form that the golden bytes contain.
  plan.SetItemField(0, ItemField::UnitPrice, "25");
  plan.SetItemField(0, ItemField::Quantity, "10");
  ASSERT_EQ(plan.SavePlan(), 0);
  EXPECT_EQ(testutil::ReadBytes(plan.path), GoldenPlan());
  EXPECT_EQ(plan.path, dir.path() + "data/task/task_20240305093005000004.ini");

  CPlan loaded;
  loaded.LoadPlan("task_20240305093005000004", plan.path);
  EXPECT_EQ(loaded.name, G("新房"));
  EXPECT_EQ(loaded.bathrooms, "2");
  ASSERT_EQ(loaded.items.size(), 1u);
  EXPECT_EQ(loaded.items[0].material, G("PPR水管"));
  EXPECT_EQ(loaded.items[0].total, "250.000000");
  EXPECT_EQ(loaded.PlanFileText(), GoldenPlan()) << "load and save give the same bytes";
}

TEST_F(PlanStoreTest, PlanFileEmptyValuesAndPlaceholders) {
  CPlan plan;
  plan.path = store.PlanPath("task_1");
  plan.name = "n";
  // Pushed straight into the list, so nothing has filled in price, quantity or total. Saving
  // writes 0 for the empty price and 1 for the empty quantity, while the empty total stays empty.
  plan.items.push_back({});
  plan.items.back().category = "c";
  ASSERT_EQ(plan.SavePlan(), 0);
  EXPECT_EQ(testutil::ReadBytes(plan.path),
            "[TASK_NAME]\r\nn\r\n\r\n[TASK_ROOM]\r\n-\r\n\r\n[TASK_HALL]\r\n-\r\n\r\n[TASK_KITCHEN]\r\n-\r\n\r\n"
            "[TASK_WC]\r\n-\r\n\r\n[CLASS_BEGIN]\r\nc\t\t0\t1\t\t\r\n[CLASS_END]\r\n");
  EXPECT_EQ(plan.rooms, "-") << "the plan keeps the dash";
  EXPECT_EQ(store.ListPlans().at(0).roomInfo, G("-室-厅-橱-卫"));
}

TEST_F(PlanStoreTest, PlanFileItemLines) {
  CPlan plan;
  plan.ParsePlanText(
      "[CLASS_BEGIN]\r\n"
      "only name\r\n"
      "trailing tab\t\r\n"
      "a\t\t3\t4\t12\t\r\n"
      "\r\n"
      "// not a comment\r\n"
      "  spaced  \r\n"
      "a\tb\tc\td\te\tf\tg\r\n"
      "[CLASS_END] \r\n"
      "after\r\n"
      "[CLASS_END]\r\n"
      "ignored\r\n");
  // The blank line is dropped and reading stops at the exact end line, which leaves eight items.
  // Lines starting with // count as items here, whereas the guide table skips them.
  ASSERT_EQ(plan.items.size(), 8u);
  EXPECT_EQ(plan.items[0].category, "only name");
  EXPECT_EQ(plan.items[0].material, "");
  EXPECT_EQ(plan.items[1].category, "trailing tab\t") << "one piece: the whole raw line";
  EXPECT_EQ(plan.items[2].material, "");
  EXPECT_EQ(plan.items[2].unitPrice, "3");
  EXPECT_EQ(plan.items[2].total, "12");
  EXPECT_EQ(plan.items[3].category, "// not a comment");
  EXPECT_EQ(plan.items[4].category, "  spaced  ");
  EXPECT_EQ(plan.items[5].total, "e") << "pieces after the fifth are ignored";
  EXPECT_EQ(plan.items[6].category, "[CLASS_END] ") << "only the exact end line closes";
  EXPECT_EQ(plan.items[7].category, "after");

  // Parsing again replaces the items instead of adding to them: the eight from above are gone and
  // only "a" and "b" remain.
  plan.ParsePlanText("[TASK_NAME]\r\nx\r\n[CLASS_BEGIN]\r\na\r\nb");
  EXPECT_EQ(plan.items.size(), 2u) << "no end line: everything after the begin line";
  // Without a begin line no item is read, even from a line that has the tabs of one.
  plan.ParsePlanText("[TASK_NAME]\r\nx\r\na\tb\r\n");
  EXPECT_TRUE(plan.items.empty());

  CPlan missing;
  missing.LoadPlan("task_none", store.PlanPath("task_none"));
  EXPECT_EQ(missing.name, "");
  EXPECT_TRUE(missing.items.empty());
}

TEST_F(PlanStoreTest, SaveKeepsOldFileWhenItCannotWrite) {
  CPlan plan;
  plan.path = dir / "data/task/task_x.ini";
  plan.name = "old";
  ASSERT_EQ(plan.SavePlan(), 0);
  const std::string before = testutil::ReadBytes(plan.path);
  ::chmod((dir / "data/task").c_str(), 0500);
  // The name changes so that the bytes must differ after a successful save; otherwise the
  // comparison below could not tell a write from no write.
  plan.name = "new";
  // Only the folder is read-only: the plan is still saved (in place).
  EXPECT_EQ(plan.SavePlan(), 0);
  ::chmod((dir / "data/task").c_str(), 0755);
  EXPECT_NE(testutil::ReadBytes(plan.path), before);

  // A path whose folder is a file can never be written, as root too.
  const std::string current = testutil::ReadBytes(plan.path);
  plan.path = dir / "data/task/task_x.ini/inner.ini";
  EXPECT_EQ(plan.SavePlan(), 1);
  EXPECT_EQ(testutil::ReadBytes(dir / "data/task/task_x.ini"), current);
}

TEST_F(PlanStoreTest, ListPlansSortsAndFilters) {
  testutil::WriteBytes(dir / "data/task/task_2.ini", G("[TASK_NAME]\r\n乙\r\n[TASK_ROOM]\r\n3\r\n[TASK_HALL]\r\n2\r\n"
                                                      "[TASK_KITCHEN]\r\n1\r\n[TASK_WC]\r\n2\r\n"));
  // Content does not decide whether a file is listed: one without a single tag still appears, with
  // an empty name and dashes for the room counts.
  testutil::WriteBytes(dir / "data/task/task_1.ini", "\x01\x02\xff binary");
  testutil::WriteBytes(dir / "data/task/other.ini", "[TASK_NAME]\r\nno\r\n");
  testutil::WriteBytes(dir / "data/task/task_3.txt", "[TASK_NAME]\r\nno\r\n");
  ::mkdir((dir / "data/task/task_4.ini").c_str(), 0755);
  // Two of the five entries remain: other.ini lacks the task_ prefix, task_3.txt has the wrong
  // extension and task_4.ini is a folder. task_1 comes first although it was written after task_2.
  const auto plans = store.ListPlans();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].id, "task_1");
  EXPECT_EQ(plans[0].name, "");
  EXPECT_EQ(plans[0].roomInfo, G("-室-厅-橱-卫"));
  EXPECT_EQ(plans[1].name, G("乙"));
  EXPECT_EQ(plans[1].roomInfo, G("3室2厅1橱2卫"));

  // A store whose folder is missing, or whose path is really a file, gives an empty list rather
  // than an error.
  CPlanStore nowhere(dir / "missing/");
  EXPECT_TRUE(nowhere.ListPlans().empty());
  testutil::WriteBytes(dir / "file", "x");
  CPlanStore notAFolder(dir / "file/");
  EXPECT_TRUE(notAFolder.ListPlans().empty());
}

TEST_F(PlanStoreTest, CreateWritesGuideRowsAsItems) {
  CWorkGuideTable guide;
  guide.LoadGuideText(G("[CLASS_NUM]\r\n10\r\n[CLASS_BEGIN]\r\n拆除|TEXT,先拆后建,-\r\n防水\r\n[CLASS_END]\r\n"));
  const std::string id = store.CreatePlan(G("新房"), "", "2", "", "", 0, guide);
  ASSERT_FALSE(id.empty());
  // Empty room counts become 1 at creation, unlike SavePlan, which writes a dash. Items are
  // written as bare guide names without tabs, and the loader takes such a line whole as the
  // category. The guide's own text is not put into the file.
  EXPECT_EQ(testutil::ReadBytes(store.PlanPath(id)),
            G("[TASK_NAME]\r\n新房\r\n\r\n[TASK_ROOM]\r\n1\r\n\r\n[TASK_HALL]\r\n2\r\n\r\n[TASK_KITCHEN]\r\n1\r\n\r\n"
              "[TASK_WC]\r\n1\r\n\r\n[CLASS_BEGIN]\r\n拆除\r\n防水\r\n[CLASS_END]\r\n"));
  CPlan plan;
  plan.LoadPlan(id, store.PlanPath(id));
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[1].category, G("防水"));
  EXPECT_EQ(plan.items[1].material, "");

  CWorkGuideTable empty;
  const std::string bare = store.CreatePlan("b", "1", "1", "1", "1", 5, empty);
  CPlan barePlan;
  barePlan.LoadPlan(bare, store.PlanPath(bare));
  EXPECT_TRUE(barePlan.items.empty());

  // The plan folder does not exist below this path, so creation fails, and the empty id is how the
  // caller learns of it.
  CPlanStore readOnly(dir / "nowhere/");
  EXPECT_EQ(readOnly.CreatePlan("x", "", "", "", "", 0, guide), "");
}

TEST_F(PlanStoreTest, NewPlanIdsNeverCollide) {
  const std::string a = store.NewPlanId(3, false);
  // 5 characters of prefix, 14 digits of time down to the second and a 6-digit counter make 25.
  // CopyPlans relies on these offsets when it takes ids apart.
  ASSERT_EQ(a.size(), 25u);
  EXPECT_EQ(a.substr(0, 5), "task_");
  EXPECT_EQ(a.find_first_not_of("0123456789", 5), std::string::npos);

  // Two creations with the same plan count in the same second get distinct files.
  CWorkGuideTable guide;
  std::set<std::string> ids;
  // The count passed in stays at 7 on purpose. If the id came from time and count alone, creations
  // within one second would share a file and the set would hold fewer than five ids.
  for (int i = 0; i < 5; ++i) ids.insert(store.CreatePlan("p" + std::to_string(i), "", "", "", "", 7, guide));
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(store.ListPlans().size(), 5u);
}

TEST_F(PlanStoreTest, CopyPlans) {
  // The line after [CLASS_END] is not part of any item. It shows that a copy works on the file's
  // bytes and does not write the plan anew from its parsed fields.
  testutil::WriteBytes(store.PlanPath("task_src"), GoldenPlan() + "extra\r\n");
  const auto before = store.ListPlans();
  ASSERT_EQ(store.CopyPlan("task_src", 1), 0);
  ASSERT_EQ(store.CopyPlan("task_src", 1), 0);
  const auto after = store.ListPlans();
  ASSERT_EQ(after.size(), 3u);
  std::vector<std::string> copies;
  for (const auto& p : after) {
    if (p.id != "task_src") copies.push_back(p.id);
  }
  ASSERT_EQ(copies.size(), 2u);
  // Offset 19 skips the prefix and the 14 time digits, leaving the counter. The difference is
  // checked only when both copies carry the same second; if the clock ticked over between them,
  // the counters need not be consecutive. The subtraction also counts on the list giving the
  // earlier copy first.
  const long long first = std::stoll(copies[0].substr(19));
  const long long second = std::stoll(copies[1].substr(19));
  if (copies[0].substr(5, 14) == copies[1].substr(5, 14)) {
    EXPECT_EQ(second - first, 1) << "same second: the counter";
  }
  const std::string copied = testutil::ReadBytes(store.PlanPath(copies[0]));
  // The suffix joins the name on its own line, and everything behind the name has to be identical
  // to the source, down to the extra line.
  EXPECT_EQ(copied, G("[TASK_NAME]\r\n新房(复件)") + GoldenPlan().substr(G("[TASK_NAME]\r\n新房").size()) + "extra\r\n");
  CPlan plan;
  plan.LoadPlan(copies[0], store.PlanPath(copies[0]));
  EXPECT_EQ(plan.name, G("新房(复件)"));
  EXPECT_EQ(plan.items.size(), 1u);

  EXPECT_EQ(store.CopyPlan("task_missing", 1), 1) << "nothing to copy is a failed copy";
  EXPECT_EQ(store.ListPlans().size(), 3u);

  store.DeletePlan(copies[0]);
  store.DeletePlan("task_missing");
  EXPECT_EQ(store.ListPlans().size(), 2u);
}

// A deleted plan leaves the plan folder but not the disk: it waits, listed with
// its name, deletion time and total, until it is put back byte for byte.
TEST_F(PlanStoreTest, DeletedPlansCanBePutBack) {
  const std::string id = "task_20240305093005000004";
  std::string bytes = GoldenPlan();
  // Placed before the end tag so that it is read as a second item. Its total of 3.375 is shown as
  // 3.38, which with 250.00 gives the 253.38 expected below.
  bytes.insert(bytes.find("[CLASS_END]"), G("瓷砖\t\t1.125\t3\t3.375\t\r\n"));
  testutil::WriteBytes(store.PlanPath(id), bytes);
  testutil::WriteBytes(store.PlanPath("task_20240305093005000005"), GoldenPlan());
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(store.DeletePlan(id), 0);
  EXPECT_FALSE(testutil::Exists(store.PlanPath(id)));
  EXPECT_EQ(TaskFiles(), (std::vector<std::string>{"task_20240305093005000005"}));
  EXPECT_EQ(store.RecycleFolder(), dir.path() + "data/recycle/");

  const std::vector<DeletedPlan> deleted = store.ListDeletedPlans();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].id, id);
  EXPECT_EQ(deleted[0].name, G("新房"));
  EXPECT_EQ(deleted[0].total, "253.38") << "250.00 + 3.38, the lines rounded first";
  // The time is only known to the second, so the lower bound gets one second of slack.
  EXPECT_GE(deleted[0].deletedAt, before - 1);
  EXPECT_LE(deleted[0].deletedAt, std::time(nullptr));
  char shown[32];
  std::tm local {};
  ::localtime_r(&deleted[0].deletedAt, &local);
  std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M", &local);
  EXPECT_EQ(deleted[0].deletedText, shown);

  // The id is free again, so the plan returns under its old one. The entry also has to leave the
  // recycle folder, or it would be listed a second time.
  EXPECT_EQ(store.RestorePlan(deleted[0].file, 2), id);
  EXPECT_EQ(testutil::ReadBytes(store.PlanPath(id)), bytes);
  EXPECT_TRUE(store.ListDeletedPlans().empty());
  EXPECT_EQ(store.DeletePlan("task_missing"), 1);
  EXPECT_TRUE(store.ListDeletedPlans().empty());
}

// The same plan deleted twice in one second, and put back while a plan holds
// its id again: nothing is overwritten, every version stays.
TEST_F(PlanStoreTest, RecycleNeverOverwrites) {
  const std::string id = "task_20240305093005000004";
  testutil::WriteBytes(store.PlanPath(id), "first");
  ASSERT_EQ(store.DeletePlan(id), 0);
  testutil::WriteBytes(store.PlanPath(id), "second");
  ASSERT_EQ(store.DeletePlan(id), 0);
  std::vector<DeletedPlan> deleted = store.ListDeletedPlans();
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_NE(deleted[0].file, deleted[1].file);
  // Both deletions usually fall within the same second, yet the times must differ strictly.
  // Without that, the order of two versions of one plan would be left to chance.
  EXPECT_GT(deleted[0].deletedAt, deleted[1].deletedAt) << "the most recent first";

  testutil::WriteBytes(store.PlanPath(id), "third");
  // "third" now holds the old id, so the restored plan gets a new one. The caller has to use the
  // returned id rather than the one from the list entry.
  const std::string back = store.RestorePlan(deleted[0].file, 1);
  ASSERT_FALSE(back.empty());
  EXPECT_NE(back, id);
  EXPECT_EQ(testutil::ReadBytes(store.PlanPath(back)), "second");
  EXPECT_EQ(testutil::ReadBytes(store.PlanPath(id)), "third");
  EXPECT_EQ(store.RestorePlan(deleted[0].file, 1), "") << "already put back";
  ASSERT_EQ(store.ListDeletedPlans().size(), 1u);
  EXPECT_EQ(testutil::ReadBytes(store.RecycleFolder() + store.ListDeletedPlans()[0].file), "first");
}

// Only names of the recycle folder's own form are put back.
TEST_F(PlanStoreTest, RestoreTakesOnlyRecycledNames) {
  ::mkdir(store.RecycleFolder().c_str(), 0755);
  // A real file at the place the first name leads to, seen from the recycle folder. With it a
  // refusal must come from the name, not from a file that happens to be absent.
  testutil::WriteBytes(dir / "data/secret.ini", "x");
  testutil::WriteBytes(store.RecycleFolder() + "notes.txt", "x");
  // The names fail for different reasons: a path in place of a stamp, a path after the stamp, no
  // stamp at all, no task_ after the stamp, a letter among the 14 digits. The last one has the
  // right form, but no such file exists.
  for (const char* name : {"../secret.ini", "20240305093005_../../secret.ini", "notes.txt", "20240305093005_x.ini",
                           "2024030509300x_task_1.ini", "20240305093005_task_1.ini"}) {
    EXPECT_EQ(store.RestorePlan(name, 1), "") << name;
  }
  EXPECT_TRUE(store.ListDeletedPlans().empty()) << "other files are not listed";
  EXPECT_TRUE(testutil::Exists(dir / "data/secret.ini"));
  EXPECT_TRUE(TaskFiles().empty());
}

TEST_F(PlanStoreTest, OldDeletedPlansLeave) {
  ::mkdir(store.RecycleFolder().c_str(), 0755);
  const std::time_t now = std::time(nullptr);
  // The limit lies at 30 days, and the two middle cases stay 0.1 day, or 2.4 hours, away from it.
  // That margin matters because the stamps are in local time, where a clock change can shift an
  // age by an hour.
  const struct {
    double days;
    bool kept;
  } cases[] = {{0, true}, {29.9, true}, {30.1, false}, {400, false}};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::time_t when = now - static_cast<std::time_t>(cases[k].days * 24 * 3600);
    std::tm local {};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // The files are all written now, so their age can come only from the stamp in the name, not
    // from the file's modification time. The last digit of the id is the case number, by which the
    // survivors are recognised below.
    testutil::WriteBytes(store.RecycleFolder() + stamp + "_task_2024030509300500000" + std::to_string(k) + ".ini",
                         GoldenPlan());
  }
  EXPECT_EQ(store.PurgeDeletedPlans(now), 2);
  std::set<std::string> left;
  for (const DeletedPlan& plan : store.ListDeletedPlans()) left.insert(plan.id);
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(left.count("task_2024030509300500000" + std::to_string(k)), cases[k].kept ? 1u : 0u) << cases[k].days;
  }
}

TEST(PlanName, Fit) {
  EXPECT_EQ(FitPlanName("  abc  "), "abc");
  // Up to 30 bytes pass unchanged; a longer name is cut to about 28, so 31 letters lose three.
  EXPECT_EQ(FitPlanName(std::string(31, 'a')), std::string(28, 'a'));
  EXPECT_EQ(FitPlanName(std::string(30, 'a')), std::string(30, 'a'));
  EXPECT_EQ(FitPlanName("   "), "");
  // 1 + 16 * 2 = 33 bytes is too long. A cut at 28 would split the fourteenth two-byte character,
  // so that one is kept whole and 1 + 14 * 2 = 29 bytes remain.
  EXPECT_EQ(FitPlanName("a" + G("一二三四五六七八九十一二三四五六")), "a" + G("一二三四五六七八九十一二三四"));
}

TEST(WorkGuide, TableRules) {
  // Rows are read only if the capacity stands before the begin tag, and they stop at the capacity,
  // at the exact end tag or at the end of the text. The lower-case end tag is therefore a row like
  // the others, giving "a", "[class_end]" and "b", three in all.
  struct Case {
    const char* what;
    std::string text;
    size_t rows;
  } cases[] = {
      {"capacity 2", "[CLASS_NUM]\r\n2\r\n[CLASS_BEGIN]\r\na\r\nb\r\nc\r\n[CLASS_END]\r\n", 2},
      {"no capacity", "[CLASS_BEGIN]\r\na\r\n[CLASS_END]\r\n", 0},
      {"begin before capacity", "[CLASS_BEGIN]\r\na\r\n[CLASS_END]\r\n[CLASS_NUM]\r\n5\r\n", 0},
      {"zero capacity means 499", "[CLASS_NUM]\r\n0\r\n[CLASS_BEGIN]\r\na\r\nb\r\n[CLASS_END]\r\n", 2},
      {"end tag is case-sensitive", "[CLASS_NUM]\r\n9\r\n[CLASS_BEGIN]\r\na\r\n[class_end]\r\nb\r\n", 3},
      {"comments skipped", "[CLASS_NUM]\r\n9\r\n[CLASS_BEGIN]\r\n// x\r\na\r\n[CLASS_END]\r\n", 1},
      {"huge capacity allocates nothing", "[CLASS_NUM]\r\n2147483647\r\n[CLASS_BEGIN]\r\na\r\n", 1},
  };
  for (const Case& c : cases) {
    CWorkGuideTable table;
    table.LoadGuideText(c.text);
    EXPECT_EQ(table.Rows().size(), c.rows) << c.what;
  }

  CWorkGuideTable table;
  EXPECT_EQ(table.LookupGuide("a", "readme"), "") << "before the first load";
  // A row reads name|flag,readme,url. The samples cover a duplicate name, a name differing only in
  // case, and rows with too few pieces, for which even the flag that is present comes back empty.
  table.LoadGuideText(G("[CLASS_NUM]\r\n9\r\n[CLASS_BEGIN]\r\n"
                        "地板|URL,实木或复合,http://x/floor\r\n"
                        "地板|TEXT,second,-\r\n"
                        "Tile|TEXT,tile guide,-\r\n"
                        "墙面|TEXT,no url,\r\n"
                        "门|URL\r\n"
                        "窗|A,b\r\n"
                        "灯\r\n"
                        "[CLASS_END]\r\n"));
  // When a name occurs twice the first row answers; "second" is never returned.
  EXPECT_EQ(table.LookupGuide(G("地板"), "readme"), G("实木或复合"));
  EXPECT_EQ(table.LookupGuide(G("地板"), "flag"), "URL");
  EXPECT_EQ(table.LookupGuide(G("地板"), "url"), "http://x/floor");
  EXPECT_EQ(table.LookupGuide("tile", "readme"), "") << "names compare exactly";
  EXPECT_EQ(table.LookupGuide(G("门"), "flag"), "");
  EXPECT_EQ(table.LookupGuide(G("窗"), "readme"), "");
  EXPECT_EQ(table.LookupGuide(G("墙面"), "readme"), "") << "a trailing comma gives no third piece, so no guide";
  EXPECT_EQ(table.LookupGuide("Tile", "readme"), "tile guide");
  // Both rows named 地板 are counted, so Names() does not merge duplicates, and rows without a
  // usable guide are still offered as names.
  EXPECT_EQ(table.Names().size(), 7u);

  testutil::TempDir dir;
  table.LoadGuide(dir / "missing.htm");
  EXPECT_TRUE(table.Rows().empty()) << "a new load replaces the old table";
}

// The list and the recycle bin show what the editor shows: the total with fees,
// the last change, the rooms; a copy may leave the old plan's spending behind.
TEST_F(PlanStoreTest, ListsShowTheFinalTotal) {
  std::string bytes = GoldenPlan();
  // The sixth piece, actual=90, counts as progress but does not enter the budget. The total is 250
  // + 100 = 350, and the 10% management fee adds 35 to make 385.00, or 38500 cents.
  bytes.insert(bytes.find("[CLASS_END]"), G("瓷砖\t\t100\t1\t100.000000\tactual=90\t\r\n"));
  bytes += "[FEE_BEGIN]\r\nmanagement=10\r\n[FEE_END]\r\n[PAY_BEGIN]\r\nd\tx\t\t50\t\t\r\n[PAY_END]\r\n";
  testutil::WriteBytes(store.PlanPath("task_a"), bytes);
  testutil::WriteBytes(store.PlanPath("task_b"), GoldenPlan());
  const auto plans = store.ListPlans();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].total, "385.00") << "350.00 and 10%";
  EXPECT_EQ(plans[0].totalCents, 38500);
  EXPECT_TRUE(plans[0].hasProgress);
  EXPECT_EQ(plans[1].total, "250.00");
  EXPECT_FALSE(plans[1].hasProgress);
  EXPECT_EQ(plans[0].roomInfo, G("3室2厅1橱2卫"));
  EXPECT_LE(plans[0].changedAt, std::time(nullptr));
  EXPECT_GT(plans[0].changedAt, std::time(nullptr) - 60);
  // Sixteen characters is the length of the "%Y-%m-%d %H:%M" form that deletedText uses.
  EXPECT_EQ(plans[0].changedText.size(), 16u);

  // The last argument, false, leaves the spending behind: the copy loses the actual amount and the
  // payment but keeps items and fees.
  ASSERT_EQ(store.CopyPlan("task_a", 2, false), 0);
  const auto after = store.ListPlans();
  ASSERT_EQ(after.size(), 3u);
  // Picks the entry that is neither task_a nor task_b, because the copy's id is not known in
  // advance. It works wherever the copy is sorted in, as long as task_a stands before task_b.
  const PlanSummary& copy = after[0].id == "task_a" ? after[1].id == "task_b" ? after[2] : after[1] : after[0];
  EXPECT_EQ(copy.name, G("新房(复件)"));
  EXPECT_FALSE(copy.hasProgress) << "no actual amounts, no payments";
  EXPECT_EQ(copy.total, "385.00") << "the budget itself is kept";

  ASSERT_EQ(store.DeletePlan("task_a"), 0);
  const auto deleted = store.ListDeletedPlans();
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].total, "385.00");
  EXPECT_EQ(deleted[0].roomInfo, G("3室2厅1橱2卫"));
  // Deleting must not count as a change to the plan, so the text of the last change is the one
  // listed before.
  EXPECT_EQ(deleted[0].changedText, plans[0].changedText);
}
