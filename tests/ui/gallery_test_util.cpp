/*
 * Starts a qdserver process on the loopback address and builds a gallery catalogue whose albums
 * point at it. The order matters: the server comes first, because its port is known only once it
 * runs; the configuration text then goes to the frame harness, and PrepareGallery fills that
 * harness's folder and loads the gallery. The site variables set by the constructor hold for the
 * whole test process until the destructor removes them.
 */
#include "ui/gallery_test_util.h"

#include <cstdlib>
#include <filesystem>

#include "gallery/GalleryCommands.h"

namespace gallerytest {

GalleryServer::GalleryServer() {
  process_.setProgram(QStringLiteral(QDSERVER_PATH));
  // Port 0 lets the system pick a free port; the server's first output line tells which.
  process_.setArguments({"--listen", "127.0.0.1:0", "--data", QString::fromStdString(data_.path())});
  process_.setStandardErrorFile(QString::fromStdString(data_ / "requests.log"));
  process_.start();
  process_.waitForStarted(10000);
  uitest::WaitFor([this] { return process_.canReadLine(); }, 10000);
  port_ = QString::fromUtf8(process_.readLine()).trimmed().section(u':', -1).toInt();
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  ::setenv("DOMIVEX_DIV_SITE_HOST", (host + "/tuku-div/").c_str(), 1);
  ::setenv("DOMIVEX_NUMBERED_SITE_HOST", (host + "/tuku-num/").c_str(), 1);
  ::setenv("DOMIVEX_NUMBERED_SITE_BASE", ("http://" + host + "/tuku-num").c_str(), 1);
}

GalleryServer::~GalleryServer() {
  Stop();
  for (const char* name : {"DOMIVEX_DIV_SITE_HOST", "DOMIVEX_NUMBERED_SITE_HOST", "DOMIVEX_NUMBERED_SITE_BASE"}) {
    ::unsetenv(name);
  }
}

void GalleryServer::Stop() {
  // Lets a test stop the server early, as the destructor calls Stop again.
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) process_.kill();
}

int GalleryServer::Requests(const std::string& part) const {
  const std::string log = testutil::ReadBytes(data_ / "requests.log");
  int n = 0;
  // Counts occurrences, not lines, and matches parts of paths: "/case/1" also finds
  // "/case/12.html".
  for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
  return n;
}

std::string CatalogueConfig(const GalleryServer& server, const std::string& extraUtf8) {
  (void)server;
  // The list path here must stay the one PrepareGallery writes.
  return "[qd_c_begin]\r\n客厅\r\n厨房\r\n阳台\r\n[qd_c_end]\r\n"
         "[XGT_URL]\r\nabout:<body style='background:#f6fafc;font-family:sans-serif'><h4>装修效果图</h4></body>\r\n"
         "[x2_begin]\r\nv2,data/xgt/list.txt\r\n[x2_end]\r\n" +
         extraUtf8;
}

void PrepareGallery(uitest::FrameHarness& h, const GalleryServer& server) {
  std::filesystem::create_directories(h.dir() / "data/xgt");
  for (const char* folder : {"temp", "imgsave", "inisave"}) std::filesystem::create_directories(h.dir() / folder);
  const std::string lines = "现代客厅效果图\t" + server.Url("/tuku/case/1.html") + "\t客厅 沙发\r\n" +
                            "北欧客厅实景图\t" + server.Url("/tuku/case/2.html") + "\t客厅 卧室\r\n" +
                            "整体厨房效果图\t" + server.Url("/tuku-div/album/4.html") + "\t厨房 橱柜\r\n" +
                            "书房装潢设计图\t" + server.Url("/tuku/case/3.html") + "\t书房\r\n" +
                            "阳台花园\t" + server.Url("/tuku-num/pic/7.html") + "\t阳台 绿植\r\n" +
                            "不存在的图集\t" + server.Url("/tuku/case/99.html") + "\t客厅 空\r\n";
  testutil::WriteBytes(h.dir() / "data/xgt/list.txt", testutil::G(lines));
  // Comes last, when the folders and the list file exist.
  domivex::LoadGallery(h.dir().path());
}

}  // namespace gallerytest
