#pragma once
// The picture sites that need their own page rules, and the gallery's entries
// of data/main.htm (read at each use, so an update applies at once).
#include <string>
#include <string_view>
#include <vector>

namespace domivex {

namespace settings {
// The environment variables DOMIVEX_DIV_SITE_HOST, DOMIVEX_NUMBERED_SITE_HOST
// and DOMIVEX_NUMBERED_SITE_BASE, else the CMake cache variables of the same
// names when a build set them, else the demo picture site on the vendor's site
// of this run (DOMIVEX_SITE): "<host:port>/tuku-div/", "<host:port>/tuku-num/"
// and "<site>/tuku-num". An album address containing the host text is parsed
// by that site's rule.
std::string DivSiteHost();
std::string NumberedSiteHost();
// Scheme and host with which the numbered site's picture addresses begin.
std::string NumberedSiteBase();
}  // namespace settings

class CGalleryConfig {
 public:
  explicit CGalleryConfig(std::string appFolder) : folder_(std::move(appFolder)) {}

  // Width of the browser strip right of the gallery panel: [XGT_W], 340 when empty.
  int GalleryStripWidth() const;
  // [XGT_URL], "about:装修效果图" when empty.
  std::string GalleryUrl() const;
  // Width of the strip right of a viewer: [XGT_S_W], 1 when empty.
  int ViewerStripWidth() const;
  // [XGT_S_URL] and [XGT_S_URL_LOAD]; the loading page when empty.
  std::string ViewerStripUrl() const;
  std::string ViewerLoadingUrl() const;
  // The category names of [qd_c_begin] … [qd_c_end], at most 300.
  std::vector<std::string> Categories() const;

  std::string ConfigPath() const { return folder_ + "data/main.htm"; }

 private:
  std::string Value(std::string_view tag) const;

  std::string folder_;
};

}  // namespace domivex
