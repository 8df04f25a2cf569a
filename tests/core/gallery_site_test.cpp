// The picture-list client against the demo picture site of a real qdserver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/Settings.h"
#include "common/TextEncode.h"
#include "core/test_util.h"
#include "gallery/PictureList.h"
#include "server/server_harness.h"
#include "site/DemoPictureSite.h"

using namespace domivex;
using testutil::G;

namespace {

// Requests the server has logged for paths containing `part`.
int Requests(const servertest::QdServerProcess& server, std::string_view part) {
  // Counts hits in the log since the server started, so a part such as "/tuku-num/pic/7" also
  // counts pages like 7_2.html. Counts add up within a test, and each test has its own server.
  const std::string log = server.Log();
  int n = 0;
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
  return n;
}

// Runs the client against a server process of its own for each test. The data folder belongs to
// the server; home plays the client's program folder with its two cache folders.
class GallerySiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<servertest::QdServerProcess>(data.path());
    site = "http://127.0.0.1:" + std::to_string(server->port());
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    ::setenv("DOMIVEX_DIV_SITE_HOST", (host + "/tuku-div/").c_str(), 1);
    ::setenv("DOMIVEX_NUMBERED_SITE_HOST", (host + "/tuku-num/").c_str(), 1);
    ::setenv("DOMIVEX_NUMBERED_SITE_BASE", (site + "/tuku-num").c_str(), 1);
    for (const char* folder : {"inisave", "imgsave"}) std::filesystem::create_directories(home / folder);
  }
  // These variables belong to the whole process; left set, they would point later tests at a
  // server that is gone.
  void TearDown() override {
    for (const char* name : {"DOMIVEX_DIV_SITE_HOST", "DOMIVEX_NUMBERED_SITE_HOST", "DOMIVEX_NUMBERED_SITE_BASE"}) {
      ::unsetenv(name);
    }
  }

  testutil::TempDir data;
  testutil::TempDir home;
  // Declared after the folders, so it is destroyed before the data folder that the server uses.
  std::unique_ptr<servertest::QdServerProcess> server;
  std::string site;
};

TEST_F(GallerySiteTest, EachKindOfAlbum) {
  struct Case {
    const char* path;
    const char* firstPicture;
    const char* pagePart;  // what a fetch of the album's pages looks like in the log
    int pageFetches;
  };
  // The five albums cover the three page layouts and the charsets Big5 and UTF-8, and each holds
  // five pictures.
  const Case cases[] = {
      {"/tuku/case/1.html", "/tuku/case/living_1.jpg", "/tuku/case/1.html", 1},
      {"/tuku/case/3.html", "/tuku/case/study_1.jpg", "/tuku/case/3.html", 1},             // Big5
      {"/tuku-div/album/4.html", "/tuku-div/pic/kitchen_1.jpg", "/tuku-div/album/4", 1},  // UTF-8
      {"/tuku-div/album/5.html", "/tuku-div/pic/bathroom_1.jpg", "/tuku-div/album/5", 1},
      // Six pages in the pager: pages 1 to 5 are read, the closing page 6 never is.
      {"/tuku-num/pic/7.html", "/tuku-num/tu/UploadPic/balcony_1.jpg", "/tuku-num/pic/7", 5},
  };
  for (const Case& c : cases) {
    const std::string album = site + c.path;
    CGalleryNet net;
    std::vector<std::string> addresses;
    EXPECT_EQ(LoadPictureList(home.path(), album, addresses, net), 5) << c.path;
    ASSERT_EQ(addresses.size(), 5u) << c.path;
    EXPECT_EQ(addresses[0], site + c.firstPicture);
    // Taken before the second opening, so that the same count afterwards proves the list came from
    // the cache.
    EXPECT_EQ(Requests(*server, c.pagePart), c.pageFetches) << c.path;
    EXPECT_TRUE(testutil::Exists(ListCachePath(home.path(), album)));

    // The second opening comes from the list cache without a request.
    std::vector<std::string> again;
    EXPECT_EQ(LoadPictureList(home.path(), album, again, net), 5);
    EXPECT_EQ(again, addresses);
    EXPECT_EQ(Requests(*server, c.pagePart), c.pageFetches) << c.path;

    // Pictures are fetched once and kept.
    EnsureLocalPicture(home.path(), addresses[0], net);
    EnsureLocalPicture(home.path(), addresses[0], net);
    const std::string local = LocalPicturePath(home.path(), addresses[0]);
    // FF D8 FF starts a JPEG file, so this tells a real picture from a saved error page.
    EXPECT_EQ(testutil::ReadBytes(local).substr(0, 3), "\xFF\xD8\xFF") << c.path;
    EXPECT_EQ(Requests(*server, c.firstPicture), 1) << c.path;

    // Given only the album's address, this removes the cached list and also the picture fetched
    // from it.
    DeleteCachedData(home.path(), album);
    EXPECT_FALSE(testutil::Exists(local));
    EXPECT_FALSE(testutil::Exists(ListCachePath(home.path(), album)));
  }
}

TEST_F(GallerySiteTest, CacheWithAnotherKeyCountsAsMissing) {
  const std::string album = site + "/tuku/case/2.html";
  // The right text under the wrong key.
  std::string text = "\r\n[list_begin]\r\nhttp://elsewhere/x.jpg\r\n[list_end]\r\n";
  // The text itself has the proper list marks, so only the key keeps it from being read. The cache
  // must then count as missing: the list is fetched again and the file overwritten.
  const std::string_view wrongKey = "AnotherKeyOfTwentyBy";
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ wrongKey[i % wrongKey.size()]);
  testutil::WriteBytes(ListCachePath(home.path(), album), text);
  EXPECT_TRUE(ReadListCache(home.path(), album).empty());

  CGalleryNet net;
  std::vector<std::string> addresses;
  EXPECT_EQ(LoadPictureList(home.path(), album, addresses, net), 5);
  EXPECT_EQ(addresses[4], site + "/tuku/case/bedroom_5.jpg");
  EXPECT_EQ(ReadListCache(home.path(), album), addresses);  // replaced
}

TEST_F(GallerySiteTest, NothingFoundIsNotCached) {
  CGalleryNet net;
  std::vector<std::string> addresses;
  const std::string album = site + "/tuku/case/99.html";
  EXPECT_EQ(LoadPictureList(home.path(), album, addresses, net), 0);
  EXPECT_FALSE(testutil::Exists(ListCachePath(home.path(), album)));
  EXPECT_EQ(LoadPictureList(home.path(), album, addresses, net), 0);
  // Two openings make two requests. Were the empty result cached, the album would stay empty even
  // after the site had it.
  EXPECT_EQ(Requests(*server, "/tuku/case/99.html"), 2);
}

TEST_F(GallerySiteTest, StoppedNetFetchesNothing) {
  CGalleryNet net;
  // The stop comes before the first request, so the list is empty and no picture file is made.
  net.RequestStop();
  std::vector<std::string> addresses;
  EXPECT_EQ(LoadPictureList(home.path(), site + "/tuku/case/1.html", addresses, net), 0);
  EnsureLocalPicture(home.path(), site + "/tuku/case/living_1.jpg", net);
  EXPECT_FALSE(testutil::Exists(LocalPicturePath(home.path(), site + "/tuku/case/living_1.jpg")));
  // Looks at the whole folder, which would also show a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(home / "imgsave"));
}

// Started on a port of its own, the vendor's site alone decides which albums
// are of the div and the numbered kind: no host setting is needed.
TEST_F(GallerySiteTest, KindsFollowTheSiteOnAnotherPort) {
  // SetUp has set the three host variables; they are overridden here so that only the site can
  // decide. The old values need not come back for later tests, as TearDown removes them.
  testutil::ScopedEnv siteEnv("DOMIVEX_SITE", site.c_str());
  testutil::ScopedEnv div("DOMIVEX_DIV_SITE_HOST", nullptr);
  testutil::ScopedEnv numbered("DOMIVEX_NUMBERED_SITE_HOST", nullptr);
  testutil::ScopedEnv base("DOMIVEX_NUMBERED_SITE_BASE", nullptr);
  // On the usual port the built-in addresses could match by chance, and the test would prove
  // nothing.
  ASSERT_NE(server->port(), 8360);
  const struct {
    const char* path;
    const char* firstPicture;
  } cases[] = {
      {"/tuku-div/album/5.html", "/tuku-div/pic/bathroom_1.jpg"},
      {"/tuku-num/pic/7.html", "/tuku-num/tu/UploadPic/balcony_1.jpg"},
      {"/tuku/case/1.html", "/tuku/case/living_1.jpg"},
  };
  // One album of each layout: a site taken for the wrong kind would go to the wrong parser and not
  // give five pictures.
  for (const auto& c : cases) {
    CGalleryNet net;
    std::vector<std::string> addresses;
    EXPECT_EQ(LoadPictureList(home.path(), site + c.path, addresses, net), 5) << c.path;
    ASSERT_FALSE(addresses.empty()) << c.path;
    EXPECT_EQ(addresses[0], site + c.firstPicture);
    EnsureLocalPicture(home.path(), addresses[0], net);
    EXPECT_EQ(testutil::ReadBytes(LocalPicturePath(home.path(), addresses[0])).substr(0, 3), "\xFF\xD8\xFF") << c.path;
  }
}

// Addresses whose cache file names are 238 to 255 bytes long are cached like any other.
TEST_F(GallerySiteTest, LongAddressesAreCached) {
  for (const size_t length : {size_t{238}, size_t{250}, size_t{255}}) {
    // The query is ignored by the site and kept (less "?" and "=") in the file names.
    const std::string album = site + "/tuku/case/1.html?";
    // The filler is measured on the filtered name, since dots, slashes and "?" do not reach the
    // file name. With port 40000 the filtered address has 28 bytes, so length 238 takes 210
    // letters.
    const std::string longAlbum = album + std::string(length - FilterNameChars(album).size(), 'q');
    ASSERT_EQ(FilterNameChars(longAlbum).size(), length);
    CGalleryNet net;
    std::vector<std::string> addresses;
    ASSERT_EQ(LoadPictureList(home.path(), longAlbum, addresses, net), 5) << length;
    EXPECT_EQ(ReadListCache(home.path(), longAlbum), addresses) << length;

    const std::string picture = site + "/tuku/case/living_1.jpg?";
    // ".jpg" is added to the picture's file name.
    const std::string longPicture = picture + std::string(length - 4 - FilterNameChars(picture).size(), 'p');
    const std::string local = LocalPicturePath(home.path(), longPicture);
    // Measures the part after the last slash, which is what the limit of 255 bytes applies to.
    ASSERT_EQ(local.size() - local.rfind('/') - 1, length);
    EnsureLocalPicture(home.path(), longPicture, net);
    EXPECT_EQ(testutil::ReadBytes(local).substr(0, 3), "\xFF\xD8\xFF") << length;
  }
  // Temporary files start with a dot; none may remain once the writes are done.
  for (const char* folder : {"imgsave", "inisave"}) {
    for (const auto& entry : std::filesystem::directory_iterator(home / folder)) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
    }
  }
}

// An address the site does not know gives an empty result. Album 7 has six pages, so 7_7 does not
// exist; 7_1 is refused too, as the first page is 7.html.
TEST(DemoPictureSiteTest, Paths) {
  using server::DemoPictureSite;
  EXPECT_FALSE(DemoPictureSite("h", "/tuku/case/9.html"));
  EXPECT_FALSE(DemoPictureSite("h", "/tuku-num/pic/7_7.html"));
  EXPECT_FALSE(DemoPictureSite("h", "/tuku-num/pic/7_1.html"));
  EXPECT_FALSE(DemoPictureSite("h", "/tuku/case/../x.jpg"));
  // The last page does exist, so the client's not reading it is its own choice and not a failed
  // request.
  ASSERT_TRUE(DemoPictureSite("h", "/tuku-num/pic/7_6.html"));
  EXPECT_EQ(DemoPictureSite("h", "/tuku/smallcase/living_2_s.jpg")->contentType, "image/jpeg");
  // The Host header is only echoed when it looks like a host.
  const auto page = DemoPictureSite("x\"><script>", "/tuku-div/album/5.html");
  ASSERT_TRUE(page);
  // A host that does not look like one is replaced by the default address in the picture links,
  // and none of its text reaches the page.
  EXPECT_NE(page->body.find("http://127.0.0.1:8360/tuku-div/pic/bathroom_1.jpg"), std::string::npos);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
}

}  // namespace
