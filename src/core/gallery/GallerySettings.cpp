#include "gallery/GallerySettings.h"

#include <cstdlib>

#include "common/Settings.h"
#include "gallery/GalleryTexts.h"
#include "plans/TagFile.h"

// Empty unless the build set them on purpose; empty means "on the vendor's site".
#ifndef DOMIVEX_DIV_SITE_HOST_DEFAULT
#define DOMIVEX_DIV_SITE_HOST_DEFAULT ""
#endif
#ifndef DOMIVEX_NUMBERED_SITE_HOST_DEFAULT
#define DOMIVEX_NUMBERED_SITE_HOST_DEFAULT ""
#endif
#ifndef DOMIVEX_NUMBERED_SITE_BASE_DEFAULT
#define DOMIVEX_NUMBERED_SITE_BASE_DEFAULT ""
#endif

namespace domivex {

namespace settings {

namespace {

// The environment first, then the build's own value, then the demo picture
// site below the vendor's site as it is at run time, so that a site moved to
// another port takes its picture rules along.
std::string Setting(const char* name, const char* built, std::string derived) {
  const char* env = std::getenv(name);
  if (env && *env) return env;
  if (*built) return built;
  return derived;
}

std::string SiteWithoutScheme() {
  std::string site = VendorSite();
  const size_t scheme = site.find("://");
  if (scheme != std::string::npos) site.erase(0, scheme + 3);
  return site;
}

}  // namespace

std::string DivSiteHost() {
  return Setting("DOMIVEX_DIV_SITE_HOST", DOMIVEX_DIV_SITE_HOST_DEFAULT, SiteWithoutScheme() + "/tuku-div/");
}
std::string NumberedSiteHost() {
  return Setting("DOMIVEX_NUMBERED_SITE_HOST", DOMIVEX_NUMBERED_SITE_HOST_DEFAULT, SiteWithoutScheme() + "/tuku-num/");
}
std::string NumberedSiteBase() {
  return Setting("DOMIVEX_NUMBERED_SITE_BASE", DOMIVEX_NUMBERED_SITE_BASE_DEFAULT, VendorSite() + "/tuku-num");
}

}  // namespace settings

std::string CGalleryConfig::Value(std::string_view tag) const {
  CTagFile file;
  file.Load(ConfigPath());
  return file.GetValue(tag);
}

int CGalleryConfig::GalleryStripWidth() const {
  const std::string value = Value("[XGT_W]");
  return value.empty() ? 340 : std::atoi(value.c_str());
}

std::string CGalleryConfig::GalleryUrl() const {
  std::string value = Value("[XGT_URL]");
  return value.empty() ? gallerytext::GalleryDefaultUrl() : value;
}

int CGalleryConfig::ViewerStripWidth() const {
  const std::string value = Value("[XGT_S_W]");
  return value.empty() ? 1 : std::atoi(value.c_str());
}

std::string CGalleryConfig::ViewerStripUrl() const {
  std::string value = Value("[XGT_S_URL]");
  return value.empty() ? gallerytext::LoadingPageUrl() : value;
}

std::string CGalleryConfig::ViewerLoadingUrl() const {
  std::string value = Value("[XGT_S_URL_LOAD]");
  return value.empty() ? gallerytext::LoadingPageUrl() : value;
}

std::vector<std::string> CGalleryConfig::Categories() const {
  CTagFile file;
  file.Load(ConfigPath());
  return file.GetBlock("[qd_c_begin]", "[qd_c_end]", 300);
}

}  // namespace domivex
