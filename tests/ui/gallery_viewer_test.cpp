// The picture viewer against qdserver's demo picture site (and a slow site for
// the cases in the middle of a download).
#include <gtest/gtest.h>
#include <httplib.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <thread>

#include "common/GbkQt.h"
#include "common/SkinButton.h"
#include "gallery/CacheCleaner.h"
#include "gallery/Favourites.h"
#include "gallery/GalleryCommands.h"
#include "gallery/PictureList.h"
#include "gallery/PictureViewer.h"
#include "net/test_servers.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/gallery_test_util.h"

using namespace domivex;
using testutil::G;

namespace {

// An album of the array kind whose pictures each take a while to arrive.
class SlowSite {
 public:
  // The routes are registered before the server starts, so the first request already finds both of
  // them.
  SlowSite() {
    // The addresses are built from the request's Host header and so lead back to whatever port
    // this server runs on. The page names thumbnails such as /slow/smallcase/3_s.jpg, while the
    // route below serves /slow/case/3.jpg. The tests count requests on that second path, so the
    // viewer has to turn the one into the other.
    server_.Routes().Get("/slow/case/1.html", [](const httplib::Request& req, httplib::Response& res) {
      const std::string base = "http://" + req.get_header_value("Host");
      std::string items;
      for (int i = 1; i <= 5; ++i) items += "<i orgsrc='" + base + "/slow/smallcase/" + std::to_string(i) + "_s.jpg'>";
      res.set_content("<title>slow album</title><script>a=[\"1\",\"slow album\",\"" + items + "\"];new Array(1);</script>",
                      "text/html");
    });
    // The request is counted before the sleep, so a test that sees the counter rise knows a
    // picture is on its way and has not arrived yet. At 400 ms each, five pictures fetched one
    // after another take at least two seconds.
    server_.Routes().Get(R"(/slow/case/(\d)\.jpg)", [this](const httplib::Request&, httplib::Response& res) {
      ++pictureRequests;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      // The body is three leading bytes and 1000 of filler, 1003 in all, the size
      // DownloadAgainWhileDownloading checks on disk. It cannot be drawn as a picture, so tests on
      // this site do not look at the image itself.
      res.set_content(std::string("\xFF\xD8\xFF") + std::string(1000, 'x'), "image/jpeg");
    });
    server_.Start();
  }
  std::string Url(const char* path) { return server_.Url(path); }
  // Atomic because the server's handler raises it while the test's thread reads it. It is declared
  // before server_ and so outlives it when the site is destroyed.
  std::atomic<int> pictureRequests{0};

 private:
  nettest::HttpServer server_;
};

class ViewerTest : public ::testing::Test {
 protected:
  // The catalogue settings are made from the server, so the server member has to stay declared
  // before the harness.
  ViewerTest() : h(gallerytest::CatalogueConfig(server), 1000, 700) { gallerytest::PrepareGallery(h, server); }
  // The wait runs in the destructor's body, while the frame, its folder and the server still
  // exist. Members are destroyed only after it, so a worker is given time to end before what it
  // uses goes away.
  ~ViewerTest() override { uitest::WaitFor([] { return CPictureViewer::RunningWorkers() == 0; }); }

  // One catalogue line as OpenViewer takes it: title in GBK, full address, "v2" and an empty last
  // field, parted by tabs.
  std::string Line(const std::string& titleUtf8, const std::string& path) {
    return G(titleUtf8) + "\t" + server.Url(path) + "\tv2\t";
  }
  // Both halves are needed. The count can be reached while the worker is still finishing, and a
  // worker also stops when it found nothing.
  static bool Complete(CPictureViewer* v, size_t count) {
    return !v->WorkerRunning() && v->Addresses().size() == count;
  }
  // Runs a script in the viewer's page and waits for its answer. runJavaScript returns at once and
  // calls back later from the event loop, which WaitFor keeps running for up to 10 seconds. The
  // value comes back as text, so callers use toInt for numbers; a script giving null gives an
  // empty string.
  static QString Eval(CPictureViewer* v, const QString& script) {
    QString result;
    bool done = false;
    v->View()->page()->runJavaScript(script, [&](const QVariant& value) {
      result = value.toString();
      done = true;
    });
    uitest::WaitFor([&] { return done; }, 10000);
    return result;
  }
  // The viewer's latest page is the one in the browser, loaded with its picture.
  static bool PageLoaded(CPictureViewer* v) {
    // The script answers with three words: the file name in the browser, the document's state and
    // whether the image has finished. For a page file P it must be "P complete true". The name
    // guards against asking the page shown before, which may also be complete. Without an img1
    // element the last word is "null" and the check fails.
    const QString page = QString::fromStdString(v->LastPagePath()).section(u'/', -1);
    return Eval(v, QStringLiteral("location.href.split('/').pop() + ' ' + document.readyState + ' ' + "
                                  "(document.getElementById('img1') && document.getElementById('img1').complete)")) ==
           page + QStringLiteral(" complete true");
  }

  // The order of these members matters: the frame harness is built from the running server, and
  // destruction goes the other way, so the frame is gone before the server is.
  gallerytest::GalleryServer server;
  uitest::FrameHarness h;
  // Stands in for message boxes: a test puts its replies in answers and afterwards reads what was
  // said from messages and informed.
  uitest::ScriptedPrompt prompt;
};

// Follows one album from opening to favourites: the count grows as pictures arrive, then the steps
// wrap round at both ends.
TEST_F(ViewerTest, LoadsStepsAndWraps) {
  CPictureViewer* v = OpenViewer(&h.frame(), Line("现代客厅效果图", "/tuku/case/1.html"));
  ASSERT_NE(v, nullptr);
  QStringList positions;
  // Connected before the event loop runs again, so the list below holds each text in order. That
  // it begins with "0/0" means even the first position is set after OpenViewer has returned.
  QObject::connect(v->PositionBox(), &QLineEdit::textChanged, [&](const QString& t) { positions << t; });
  EXPECT_EQ(h.frame().CurrentPage()->GetPageTitle(), G("[效果图]现代客厅效果图"));
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(v, 5); }));
  // The first picture stays on screen while the count grows.
  EXPECT_EQ(positions, (QStringList{"0/0", "1/1", "1/2", "1/3", "1/4", "1/5"}));
  EXPECT_EQ(v->NumberBox()->count(), 5);
  EXPECT_EQ(v->Addresses()[4], server.Url("/tuku/case/living_5.jpg"));
  for (const std::string& a : v->Addresses()) EXPECT_TRUE(testutil::Exists(LocalPicturePath(h.dir().path(), a)));
  // The page shows the local copy.
  const std::string page = testutil::ReadBytes(v->LastPagePath());
  EXPECT_NE(page.find("file://" + LocalPicturePath(h.dir().path(), v->Addresses()[0])), std::string::npos);
  EXPECT_NE(page.find("play manhua"), std::string::npos);

  // Selection counts from 0 and the box from 1. Back from picture 0 goes to 4, shown as "5/5", and
  // forward from 4 returns to 0.
  v->OnPrevious();
  EXPECT_EQ(v->Selection(), 4);
  EXPECT_EQ(v->PositionBox()->text(), QStringLiteral("5/5"));
  EXPECT_EQ(v->NumberBox()->currentIndex(), 4);
  v->OnNext();
  EXPECT_EQ(v->Selection(), 0);
  v->Button(CPictureViewer::Next)->click();
  EXPECT_EQ(v->PositionBox()->text(), QStringLiteral("2/5"));
  // Choosing a number shows it.
  v->NumberBox()->setCurrentIndex(3);
  // Qt sends activated only when a user chooses an entry, not for setCurrentIndex, so the test
  // sends it itself.
  emit v->NumberBox()->activated(3);
  EXPECT_EQ(v->Selection(), 3);
  EXPECT_EQ(v->PositionBox()->text(), QStringLiteral("4/5"));

  // Add to favourites from the viewer.
  v->Button(CPictureViewer::AddToFavourites)->click();
  EXPECT_EQ(Favourites().Count(), 1);
  // The favourite takes the album's own title, without the prefix that the tab's title carries.
  EXPECT_EQ(Favourites().Record(0).label, G("现代客厅效果图"));
}

// An album that yields no pictures: the worker still ends, and stepping either way over an empty
// list must leave the selection at -1 and write no page.
TEST_F(ViewerTest, OnePictureAndNothingFound) {
  CPictureViewer* v = OpenViewer(&h.frame(), Line("不存在的图集", "/tuku/case/99.html"));
  ASSERT_TRUE(uitest::WaitFor([&] { return !v->WorkerRunning(); }));
  EXPECT_EQ(v->PositionBox()->text(), QStringLiteral("0/0"));
  v->OnNext();
  v->OnPrevious();
  EXPECT_EQ(v->Selection(), -1);
  EXPECT_TRUE(v->LastPagePath().empty());
}

TEST_F(ViewerTest, BothSizeModesInTheBrowser) {
  // The frame is made small before the viewer opens, so that a 480 by 360 picture cannot fit and
  // the two size modes give different results.
  h.frame().resize(700, 450);
  // Lets the resize reach the layout before the viewer measures its area.
  QCoreApplication::processEvents();
  CPictureViewer* v = OpenViewer(&h.frame(), Line("整体厨房效果图", "/tuku-div/album/4.html"));
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(v, 5); }));
  ASSERT_TRUE(uitest::WaitFor([&] { return PageLoaded(v); }));
  const int width = v->View()->width() - 6, height = v->View()->height() - 6;
  ASSERT_TRUE(width < 480 || height < 360) << "the view must be smaller than the picture";
  // Fit: shrunk into the area less 6 pixels, keeping its proportions, no scroll bars.
  const double rate = std::min(width / 480.0, height / 360.0);
  // The smaller of the two ratios decides, and the result is cut to a whole number. In an area of
  // 474 by 270 the ratios are 0.9875 and 0.75, so the picture would be 360 wide.
  EXPECT_EQ(Eval(v, "document.getElementById('img1').width").toInt(), static_cast<int>(480 * rate));
  EXPECT_EQ(Eval(v, "document.body.getAttribute('scroll')"), QStringLiteral("no"));
  EXPECT_EQ(Eval(v, "getComputedStyle(document.body).overflow"), QStringLiteral("hidden"));

  const std::string fitPage = v->LastPagePath();
  // The second mode shows the picture at its own width of 480 and leaves scrolling to the page. As
  // with the number box, activated has to be sent by hand.
  v->SizeBox()->setCurrentIndex(1);
  emit v->SizeBox()->activated(1);
  EXPECT_NE(v->LastPagePath(), fitPage);  // the same picture in a new page
  ASSERT_TRUE(uitest::WaitFor([&] { return PageLoaded(v); }));
  EXPECT_EQ(Eval(v, "document.getElementById('img1').width").toInt(), 480);
  EXPECT_EQ(Eval(v, "document.body.getAttribute('scroll')"), QStringLiteral("auto"));
  EXPECT_EQ(Eval(v, "document.title"), QStringLiteral("play manhua"));
}

TEST_F(ViewerTest, DeleteDataThenNextShowsFromTheAddress) {
  CPictureViewer* v = OpenViewer(&h.frame(), Line("阳台花园", "/tuku-num/pic/7.html"));
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(v, 5); }));
  // Deletes the files on disk, both the pictures and the cached list, but not the addresses held
  // in memory. The next step can therefore still build a page, this time with the server's address
  // in place of a local copy.
  v->Button(CPictureViewer::DeleteData)->click();
  for (const std::string& a : v->Addresses()) EXPECT_FALSE(testutil::Exists(LocalPicturePath(h.dir().path(), a)));
  EXPECT_FALSE(testutil::Exists(ListCachePath(h.dir().path(), v->AlbumAddress())));
  EXPECT_EQ(v->Addresses().size(), 5u);  // the lists stay
  v->OnNext();
  const std::string page = testutil::ReadBytes(v->LastPagePath());
  EXPECT_NE(page.find("src=\"" + server.Url("/tuku-num/tu/UploadPic/balcony_2.jpg") + "\""), std::string::npos);
  ASSERT_TRUE(uitest::WaitFor([&] { return PageLoaded(v); }));
  // An image that failed to load also counts as complete in a browser, but its natural width is 0.
  // The 480 shows that the picture really came.
  EXPECT_EQ(Eval(v, "document.getElementById('img1').naturalWidth").toInt(), 480);
}

TEST_F(ViewerTest, CachedAlbumOpensWithTheServerStopped) {
  CPictureViewer* first = OpenViewer(&h.frame(), Line("书房装潢设计图", "/tuku/case/3.html"));
  // The album must be complete before the server stops, since the second viewer has nothing but
  // the files this one leaves on disk.
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(first, 5); }));
  const std::vector<std::string> addresses = first->Addresses();
  server.Stop();
  CPictureViewer* again = OpenViewer(&h.frame(), Line("书房装潢设计图", "/tuku/case/3.html"));
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(again, 5); }));
  EXPECT_EQ(again->Addresses(), addresses);
  // Two viewers write different pages from the one counter.
  const auto number = [](const std::string& path) {
    // Skips the five letters of "tempL" and lets stoi stop at the first character that is no
    // digit, so a name beginning "tempL12." gives 12.
    return std::stoi(path.substr(path.rfind("tempL") + 5));
  };
  EXPECT_GT(number(again->LastPagePath()), number(first->LastPagePath()));
  first->OnNext();
  again->OnNext();
  // Two steps taken straight after each other get neighbouring numbers, so neither viewer
  // overwrites the page the other is showing.
  EXPECT_EQ(number(again->LastPagePath()), number(first->LastPagePath()) + 1);
  ASSERT_TRUE(uitest::WaitFor([&] { return PageLoaded(again); }));
  EXPECT_EQ(Eval(again, "document.getElementById('img1').naturalWidth").toInt(), 480);
}

TEST_F(ViewerTest, DownloadAgainWhileDownloading) {
  SlowSite slow;
  CPictureViewer* v = OpenViewer(&h.frame(), "slow album\t" + slow.Url("/slow/case/1.html") + "\tv2\t");
  // One address and a worker still running together mean that the click below falls in the middle
  // of the download.
  ASSERT_TRUE(uitest::WaitFor([&] { return v->Addresses().size() >= 1; }));
  ASSERT_TRUE(v->WorkerRunning());
  v->Button(CPictureViewer::DownloadAgain)->click();
  EXPECT_TRUE(v->Addresses().size() <= 2);
  // Exactly five addresses at the end: nothing from the interrupted run is left in the list or
  // added twice. The wait is long because each picture takes 400 ms.
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(v, 5); }, 30000));
  EXPECT_EQ(v->PositionBox()->text(), QStringLiteral("1/5"));
  // Every picture is whole on disk; no temporary file is left.
  for (const std::string& a : v->Addresses()) {
    EXPECT_EQ(testutil::ReadBytes(LocalPicturePath(h.dir().path(), a)).size(), 1003u);
  }
  for (const auto& entry : std::filesystem::directory_iterator(h.dir() / "imgsave")) {
    // rfind with position 0 looks at the first character only, so this fails just for names that
    // begin with a dot, such as ".x", and not for the dot before an extension.
    EXPECT_EQ(entry.path().filename().string().rfind('.', 0), std::string::npos) << entry.path();
  }
}

TEST_F(ViewerTest, ClosingViewersMidDownload) {
  SlowSite slow;
  const std::string line = "slow album\t" + slow.Url("/slow/case/1.html") + "\tv2\t";
  CPictureViewer* v = OpenViewer(&h.frame(), line);
  ASSERT_TRUE(uitest::WaitFor([&] { return slow.pictureRequests.load() >= 1; }));
  // QPointer turns null when the viewer is deleted, which lets the test watch for the deletion
  // without touching a dead object.
  QPointer<CPictureViewer> viewer = v;
  CTabStrip* tabs = h.frame().TabStrip();
  QTest::qWait(900);  // tabs close at most once in 800 ms
  tabs->CloseTab(tabs->GetCurrentTab());
  EXPECT_TRUE(uitest::WaitFor([&] {
    // An object given to deleteLater may wait for an outer event loop that a test never returns
    // to, so the pending deletions are sent here directly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return viewer.isNull();
  }, 5000));
  EXPECT_TRUE(uitest::WaitFor([] { return CPictureViewer::RunningWorkers() == 0; }, 5000));
  // A viewer still downloading when the main window closes.
  OpenViewer(&h.frame(), line);
  ASSERT_TRUE(uitest::WaitFor([&] { return slow.pictureRequests.load() >= 3; }));
  // Closing the window must stop the worker as closing the tab did, although here the download is
  // still under way.
  h.frame().close();
  EXPECT_TRUE(uitest::WaitFor([] { return CPictureViewer::RunningWorkers() == 0; }, 5000));
}

TEST_F(ViewerTest, CleaningThePictureCache) {
  CPictureViewer* v = OpenViewer(&h.frame(), Line("现代客厅效果图", "/tuku/case/1.html"));
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(v, 5); }));
  // A link in a cache folder is removed as a link; what it points at stays.
  testutil::WriteBytes(h.dir() / "keep.txt", "keep");
  // The link leads out of the cache folder to a file of the test's own. Cleaning must take the
  // link and leave that file, whose contents are read again at the end.
  std::filesystem::create_symlink(h.dir() / "keep.txt", h.dir() / "imgsave/link.jpg");
  const CacheUsage before = MeasureCaches(h.dir().path());
  EXPECT_EQ(before.files, 5u + 1u + 1u + 1u);  // pictures, list cache, temp page, link

  // Answering No must leave the number of files as it was.
  prompt.answers = {Answer::No};
  CleanPictureCache(&h.frame(), h.dir().path());
  EXPECT_EQ(MeasureCaches(h.dir().path()).files, before.files);

  // Not while a viewer is downloading into the folders.
  SlowSite slow;
  CPictureViewer* busy = OpenViewer(&h.frame(), "slow album\t" + slow.Url("/slow/case/1.html") + "\tv2\t");
  ASSERT_TRUE(uitest::WaitFor([&] { return slow.pictureRequests.load() >= 1; }));
  // Cleared so that the single message counted below is the refusal from this call and not the
  // question asked before.
  prompt.messages.clear();
  CleanPictureCache(&h.frame(), h.dir().path());
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("正在下载")));
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(busy, 5); }, 30000));

  prompt.messages.clear();
  prompt.answers = {Answer::Yes};
  CleanPictureCache(&h.frame(), h.dir().path());
  // The question comes first and names the folder; the report follows. The report is counted in
  // messages and also appears in informed.
  ASSERT_EQ(prompt.messages.size(), 2u);
  EXPECT_TRUE(prompt.messages[0].contains(QStringLiteral("imgsave")));
  ASSERT_EQ(prompt.informed.size(), 1u) << "what was cleaned is good news, with the information icon";
  EXPECT_TRUE(prompt.informed[0].startsWith(QStringLiteral("已清理")));
  EXPECT_EQ(MeasureCaches(h.dir().path()).files, 0u);
  EXPECT_EQ(testutil::ReadBytes(h.dir() / "keep.txt"), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(h.dir() / "imgsave"));
  // The album is fetched again the next time.
  const int fetched = server.Requests("/tuku/case/1.html");
  CPictureViewer* again = OpenViewer(&h.frame(), Line("现代客厅效果图", "/tuku/case/1.html"));
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(again, 5); }));
  EXPECT_EQ(server.Requests("/tuku/case/1.html"), fetched + 1);
}

// With the vendor's site on a port of its own and no host setting, an album of
// each kind opens and shows its first picture.
TEST_F(ViewerTest, EachKindOpensWithTheSiteOnAnotherPort) {
  const std::string site = server.Url("");
  // The case is only tested if the server is on some port other than 8360.
  ASSERT_EQ(site.find(":8360"), std::string::npos);
  testutil::ScopedEnv siteEnv("DOMIVEX_SITE", site.c_str());
  testutil::ScopedEnv div("DOMIVEX_DIV_SITE_HOST", nullptr);
  testutil::ScopedEnv numbered("DOMIVEX_NUMBERED_SITE_HOST", nullptr);
  testutil::ScopedEnv base("DOMIVEX_NUMBERED_SITE_BASE", nullptr);
  const struct {
    const char* title;
    const char* path;
    const char* firstPicture;
  } cases[] = {
      {"整体厨房效果图", "/tuku-div/album/4.html", "/tuku-div/pic/kitchen_1.jpg"},
      {"阳台花园", "/tuku-num/pic/7.html", "/tuku-num/tu/UploadPic/balcony_1.jpg"},
      {"现代客厅效果图", "/tuku/case/1.html", "/tuku/case/living_1.jpg"},
  };
  for (const auto& c : cases) {
    CPictureViewer* v = OpenViewer(&h.frame(), Line(c.title, c.path));
    ASSERT_TRUE(uitest::WaitFor([&] { return Complete(v, 5); })) << c.path;
    // The first address must carry the server's real port, whichever way the album's kind forms
    // its addresses.
    EXPECT_EQ(v->Addresses()[0], server.Url(c.firstPicture));
    ASSERT_TRUE(uitest::WaitFor([&] { return PageLoaded(v); })) << c.path;
    EXPECT_EQ(Eval(v, "document.getElementById('img1').naturalWidth").toInt(), 480) << c.path;
  }
}

// While the picture list is prepared the viewer says so in Chinese only.
TEST_F(ViewerTest, LoadingPageIsChinese) {
  // This album gives no picture, so no picture page replaces the loading page and its text can be
  // read at leisure.
  CPictureViewer* v = OpenViewer(&h.frame(), Line("不存在的图集", "/tuku/case/99.html"));
  ASSERT_TRUE(uitest::WaitFor([&] { return !v->WorkerRunning(); }));
  QString text;
  // The body may be absent or empty until the page has been parsed, so the text is asked for again
  // until there is some.
  ASSERT_TRUE(uitest::WaitFor([&] {
    text = Eval(v, QStringLiteral("document.body ? document.body.innerText : ''"));
    return !text.isEmpty();
  }));
  EXPECT_EQ(text.trimmed(), QStringLiteral("图片加载中..."));
  EXPECT_FALSE(text.contains(QStringLiteral("Loading")));
  // Painted in red on the page.
  QImage shot;
  // Painting comes later than the text, so the view is grabbed anew on each try. One clearly red
  // pixel in the top 60 rows is enough, and the limits leave room for smoothed letter edges.
  ASSERT_TRUE(uitest::WaitFor([&] {
    shot = v->View()->grab().toImage();
    for (int y = 0; y < std::min(shot.height(), 60); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.red() > 180 && c.green() < 90 && c.blue() < 90) return true;
      }
    }
    return false;
  }));
}

// A picture address is the site's text: in the generated page it is the
// picture's address exactly, and none of it runs as markup or script.
TEST_F(ViewerTest, AddressesFromTheSiteStayWords) {
  // The address holds an entity, a closing quote and a whole script element, so a page that pastes
  // it in unescaped would change its own title.
  const std::string hostile = server.Url("/tuku/case/living_1.jpg?a=1&amp;b=\"><script>document.title='pwned'</script>");
  const std::string plain = server.Url("/tuku/case/living_2.jpg");
  const std::string album = server.Url("/tuku/case/88.html");
  // Writing the list cache first lets the viewer take these addresses from disk. The plain one
  // comes first, so a single step forward reaches the other.
  ASSERT_EQ(WriteListCache(h.dir().path(), album, {plain, hostile}), 0);
  CPictureViewer* v = OpenViewer(&h.frame(), G("客厅") + "\t" + album + "\tv2\t");
  ASSERT_TRUE(uitest::WaitFor([&] { return Complete(v, 2); }));
  // Shown from its address, not from a local copy.
  v->Button(CPictureViewer::DeleteData)->click();
  v->OnNext();
  ASSERT_TRUE(uitest::WaitFor([&] { return PageLoaded(v); }));
  EXPECT_EQ(Eval(v, "document.title"), QStringLiteral("play manhua"));
  // The browser decodes the attribute, so it equals the original only if the ampersand was escaped
  // too. Left as it was, the "&amp;" in the address would come back as a bare "&".
  EXPECT_EQ(Eval(v, "document.getElementById('img1').getAttribute('src')"), QString::fromStdString(hostile));
  EXPECT_EQ(Eval(v, "document.getElementsByTagName('script').length").toInt(), 1) << "the template's own only";
  // The server still finds the picture, since everything after the question mark is the query and
  // not the path.
  EXPECT_EQ(Eval(v, "document.getElementById('img1').naturalWidth").toInt(), 480);
}

}  // namespace
