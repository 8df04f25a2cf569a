/*
 * Checks the favourites list in memory and the bytes it leaves on disk. LoadFavourites fills a
 * CEntryList from a file or from given text and also fixes the path that later saves use, so it
 * comes before AddFavourite and DeleteFavourite, which change the list and rewrite the file.
 * Removed entries stay as blank slots in memory but are left out of the file.
 */
#include <gtest/gtest.h>

#include "core/test_util.h"
#include "gallery/Favourites.h"

using namespace domivex;
using testutil::G;

namespace {

TEST(FavouritesTest, FileBytesAndIds) {
  testutil::TempDir dir;
  const std::string path = dir / "myqdfavo.ini";
  testutil::WriteBytes(path, G("7\thttp://a\t客厅\tv2\t\r\n \t  \r\n  9\thttp://b\t卧室  \r\n12\thttp://c\t\tv2\textra\t\r\n"));
  CEntryList list;
  EXPECT_EQ(list.LoadFavourites(path, {}), 4);
  // Four line breaks make five pieces, plus 3000 spare slots.
  EXPECT_EQ(list.Capacity(), 5 + 3000);
  EXPECT_EQ(list.Record(0).id, 7);
  EXPECT_EQ(list.Record(0).label, G("客厅"));
  EXPECT_EQ(list.Record(1).id, 0);  // a line of blanks is a blank record
  EXPECT_TRUE(list.Record(1).IsBlank());
  EXPECT_EQ(list.Record(2).id, 9);  // leading blank trimmed
  EXPECT_EQ(list.Record(2).label, G("卧室"));
  EXPECT_EQ(list.Record(2).note, "");  // only address and title: empty tag
  EXPECT_EQ(list.Record(3).label, "");

  EXPECT_EQ(AddFavourite(list, "http://d", G("厨房"), "v2"), 0);
  // The rewrite brings the lines to one form: the blank record and the extra field go, a missing
  // tag becomes an empty field, and the new entry gets id 0.
  EXPECT_EQ(testutil::ReadBytes(path), G("7\thttp://a\t客厅\tv2\t\r\n"
                                         "9\thttp://b\t卧室\t\t\r\n"
                                         "12\thttp://c\t\tv2\t\r\n"
                                         "0\thttp://d\t厨房\tv2\t\r\n"));
  // A row starts with the title, whereas a file line has the id and address before it.
  EXPECT_EQ(FavouriteRowText(list.Record(4)), G("厨房\thttp://d\tv2\t"));
}

TEST(FavouritesTest, AddingTwiceKeepsOneNewest) {
  testutil::TempDir dir;
  CEntryList list;
  // The file does not exist yet: the list starts empty but the path is kept for saving.
  list.LoadFavourites(dir / "f.ini", {});
  EXPECT_EQ(list.Count(), 0);
  AddFavourite(list, "http://a", "A", "v2");
  AddFavourite(list, "http://b", "B", "v2");
  AddFavourite(list, "http://a", "A2", "t");
  EXPECT_EQ(list.Count(), 3);  // the old slot stays blank until the next start
  EXPECT_TRUE(list.Record(0).IsBlank());
  EXPECT_EQ(list.Record(2).label, "A2");
  EXPECT_EQ(testutil::ReadBytes(dir / "f.ini"), "0\thttp://b\tB\tv2\t\r\n0\thttp://a\tA2\tt\t\r\n");

  // Takes the text of a row, title first, and not the bare address.
  EXPECT_EQ(DeleteFavourite(list, "B\thttp://b\tv2\t"), 0);
  EXPECT_EQ(testutil::ReadBytes(dir / "f.ini"), "0\thttp://a\tA2\tt\t\r\n");
  // Deleting what is not there rewrites the file unchanged.
  EXPECT_EQ(list.ClearEntry("http://zz"), 1);
  EXPECT_EQ(DeleteFavourite(list, "Z\thttp://zz\tv2\t"), 0);
  EXPECT_EQ(testutil::ReadBytes(dir / "f.ini"), "0\thttp://a\tA2\tt\t\r\n");

  CEntryList again;
  EXPECT_EQ(again.LoadFavourites(dir / "f.ini", {}), 1);
  EXPECT_EQ(again.Record(0).key, "http://a");
}

TEST(FavouritesTest, EmptyAddressRefusedWhileBlankSlotExists) {
  CEntryList list;
  list.LoadFavourites({}, "1\thttp://a\tA\tv2\t\r\n");
  list.AddEntry("", "no address", "v2");
  EXPECT_EQ(list.Count(), 2);  // no blank record yet: accepted
  CEntryList other;
  other.LoadFavourites({}, "1\thttp://a\tA\tv2\t\r\n");
  other.ClearEntry("http://a");
  other.AddEntry("", "no address", "v2");
  // Clearing left one blank slot, and the count of 1 shows that nothing was appended.
  EXPECT_EQ(other.Count(), 1);
}

TEST(FavouritesTest, GrowsPastCapacityInOrder) {
  CEntryList list;
  list.LoadFavourites({}, "1\thttp://0\tT\tv2\t\r\n");
  const int capacity = list.Capacity();
  EXPECT_EQ(capacity, 2 + 3000);
  int i = 1;
  while (list.Count() < capacity) list.AddEntry("http://" + std::to_string(i++), "T", "v2");
  EXPECT_EQ(list.Capacity(), capacity);
  list.AddEntry("http://" + std::to_string(i++), "T", "v2");
  EXPECT_EQ(list.Capacity(), capacity + 3000);
  ASSERT_EQ(list.Count(), capacity + 1);
  for (int k = 0; k < list.Count(); ++k) ASSERT_EQ(list.Record(k).key, "http://" + std::to_string(k));
  // The id shows that growing carries over more than the address.
  EXPECT_EQ(list.Record(0).id, 1);
}

TEST(FavouritesTest, FailedSaveIsReportedAndKeptInMemory) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "f.ini", "3\thttp://a\tA\tv2\t\r\n");
  CEntryList list;
  list.LoadFavourites(dir / "no-such-folder/f.ini", {});
  // The result 1 reports the failed save; the entry is not rolled back.
  EXPECT_EQ(AddFavourite(list, "http://b", "B", "v2"), 1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Record(0).key, "http://b");
  EXPECT_FALSE(testutil::Exists(dir / "no-such-folder/f.ini"));
}

}  // namespace
