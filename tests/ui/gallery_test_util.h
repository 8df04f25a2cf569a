#pragma once
// A real qdserver (its demo picture site) and a program folder with a gallery
// configuration, for the gallery's widget tests.
#include <QProcess>
#include <memory>
#include <string>

#include "core/test_util.h"
#include "ui/ui_test_util.h"

namespace gallerytest {

class GalleryServer {
 public:
  GalleryServer();
  ~GalleryServer();
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests qdserver logged for paths containing `part`.
  int Requests(const std::string& part) const;
  void Stop();

 private:
  testutil::TempDir data_;
  QProcess process_;
  int port_ = 0;
};

// A catalogue on the server's demo albums (UTF-8 lines: title TAB path TAB words).
std::string CatalogueConfig(const GalleryServer& server, const std::string& extraUtf8 = "");
// Writes the catalogue source files below the harness's program folder and loads the gallery.
void PrepareGallery(uitest::FrameHarness& h, const GalleryServer& server);

}  // namespace gallerytest
