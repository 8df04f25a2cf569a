// Pictures of the gallery page and the viewer in both size modes, for a person to look at.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QWebEngineView>

#include "gallery/Favourites.h"
#include "gallery/GalleryCommands.h"
#include "gallery/GalleryPage.h"
#include "gallery/LinkListCtrl.h"
#include "gallery/PictureViewer.h"
#include "shell/BrowserPage.h"
#include "shell/MainFrame.h"
#include "ui/gallery_test_util.h"

using namespace domivex;

namespace {

// SCREENSHOT_DIR has to be a string literal, as it is joined to "/" at compile time. QImage::save
// creates no folders, so the folder is made here; mkpath also succeeds if it exists.
QString ShotPath(const char* name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  return QStringLiteral(SCREENSHOT_DIR "/") + QString::fromUtf8(name);
}

TEST(GalleryScreenshots, GalleryPageAndViewer) {
  gallerytest::GalleryServer server;
  uitest::FrameHarness h(gallerytest::CatalogueConfig(server, "[XGT_URL]\r\n" + server.Url("/tuku/") + "\r\n"), 1200, 760);
  gallerytest::PrepareGallery(h, server);
  // Stored before the gallery page opens, so the page starts with both, newest first: 阳台花园 stands
  // on top.
  AddFavourite(Favourites(), server.Url("/tuku-div/album/4.html"), testutil::G("整体厨房效果图"), "v2");
  AddFavourite(Favourites(), server.Url("/tuku-num/pic/7.html"), testutil::G("阳台花园"), "v2");
  CMainFrame& f = h.frame();
  f.resize(1200, 760);
  InstallGallery(&f);
  f.OpenInitialPages();
  CBrowserPage* page = f.OpenGalleryPage();
  auto* gallery = qobject_cast<CGalleryPage*>(page->Panel());
  ASSERT_NE(gallery, nullptr);
  gallery->Albums()->SelectRow(1);
  QTest::qWait(2500);
  const QImage shot = f.grab().toImage();
  EXPECT_TRUE(shot.save(ShotPath("gallery_page.png")));

  QTest::qWait(2500);
}

TEST(GalleryScreenshots, ViewerInBothModes) {
  gallerytest::GalleryServer server;
  // A window smaller than the picture, so that the two size modes differ.
  uitest::FrameHarness h(gallerytest::CatalogueConfig(server), 720, 470);
  gallerytest::PrepareGallery(h, server);
  CMainFrame& f = h.frame();
  f.resize(720, 470);
  const std::string album = testutil::G("现代客厅效果图\t") + server.Url("/tuku/case/1.html") + "\tv2\t";
  CPictureViewer* v = OpenViewer(&f, album);
  // A worker collects the addresses, so wait until it has stopped and all five are in; OnNext then
  // has a second picture to go to.
  ASSERT_TRUE(uitest::WaitFor([&] { return !v->WorkerRunning() && v->Addresses().size() == 5; }));
  v->OnNext();
  QTest::qWait(2000);
  EXPECT_TRUE(f.grab().toImage().save(ShotPath("viewer_fit.png")));
  v->SizeBox()->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test emits
  // it by hand to act as the user.
  emit v->SizeBox()->activated(1);
  QTest::qWait(2000);
  EXPECT_TRUE(f.grab().toImage().save(ShotPath("viewer_own_size.png")));
}

// Dark pixels (text) in a picture of a widget: the placeholder hint and the
// no-match message are painted, not only set.
int DarkPixels(const QImage& image, QRect area) {
  int n = 0;
  // Keeps pixel() inside the image. With no overlap the rectangle is empty, the loops do not run
  // and the result is 0.
  area = area.intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    // Each comparison adds 0 or 1. qGray runs from 0 to 255: white (255) is not counted, a grey of
    // 176 is, and so is pure blue (39).
    for (int x = area.left(); x <= area.right(); ++x) n += qGray(image.pixel(x, y)) < 180;
  }
  return n;
}

TEST(GalleryScreenshots, HintAndNoMatch) {
  gallerytest::GalleryServer server;
  uitest::FrameHarness h(gallerytest::CatalogueConfig(server), 1100, 700);
  gallerytest::PrepareGallery(h, server);
  CMainFrame& f = h.frame();
  f.resize(1100, 700);
  f.show();
  CBrowserPage* page = f.OpenGalleryPage();
  // InstallGallery is not called in this test, so the page may come without a panel; one is
  // attached only in that case.
  if (!page->Panel()) AttachGallery(&f, page);
  auto* gallery = qobject_cast<CGalleryPage*>(page->Panel());
  ASSERT_NE(gallery, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));

  // The hint shows in the empty box.
  EXPECT_TRUE(gallery->SearchBox()->text().isEmpty());
  EXPECT_GT(DarkPixels(gallery->SearchBox()->grab().toImage(), gallery->SearchBox()->rect()), 20);

  gallery->SearchBox()->setText(QStringLiteral("没有这个"));
  QTest::keyClick(gallery->SearchBox(), Qt::Key_Return);
  ASSERT_EQ(gallery->Albums()->Model()->RowCount(), 0);
  QWidget* viewport = gallery->Albums()->viewport();
  const QImage list = viewport->grab().toImage();
  // The message is looked for in a band 30 pixels high around the middle: in a viewport 300 high,
  // y 135 to 164.
  EXPECT_GT(DarkPixels(list, QRect(0, viewport->height() / 2 - 15, viewport->width(), 30)), 40)
      << "the list says that nothing was found";
  EXPECT_TRUE(f.grab().toImage().save(ShotPath("gallery_no_match.png")));

  // A search that finds albums shows them and no message.
  gallery->SearchBox()->setText(QStringLiteral("厨房"));
  QTest::keyClick(gallery->SearchBox(), Qt::Key_Return);
  ASSERT_EQ(gallery->Albums()->Model()->RowCount(), 1);
  const QImage found = viewport->grab().toImage();
  // The one row found lies at the top of the list, above this same band, so a single dark pixel
  // here would mean that the message is still painted.
  EXPECT_EQ(DarkPixels(found, QRect(0, viewport->height() / 2 - 15, viewport->width(), 30)), 0);
}

}  // namespace
