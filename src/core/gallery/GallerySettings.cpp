#include "gallery/GallerySettings.h"

#include <cstdlib>

#include "gallery/GalleryTexts.h"
#include "plans/TagFile.h"

#ifndef DOMIVEX_DIV_SITE_HOST_DEFAULT
#define DOMIVEX_DIV_SITE_HOST_DEFAULT "127.0.0.1:8360/tuku-div/"
#endif
#ifndef DOMIVEX_NUMBERED_SITE_HOST_DEFAULT
#define DOMIVEX_NUMBERED_SITE_HOST_DEFAULT "127.0.0.1:8360/tuku-num/"
#endif
#ifndef DOMIVEX_NUMBERED_SITE_BASE_DEFAULT
#define DOMIVEX_NUMBERED_SITE_BASE_DEFAULT "http://127.0.0.1:8360/tuku-num"
#endif

namespace domivex {

namespace settings {

namespace {
std::string FromEnvironment(const char* name, const char* fallback) {
  const char* env = std::getenv(name);
  return (env && *env) ? env : fallback;
}
}  // namespace

std::string DivSiteHost() { return FromEnvironment("DOMIVEX_DIV_SITE_HOST", DOMIVEX_DIV_SITE_HOST_DEFAULT); }
std::string NumberedSiteHost() {
  return FromEnvironment("DOMIVEX_NUMBERED_SITE_HOST", DOMIVEX_NUMBERED_SITE_HOST_DEFAULT);
}
std::string NumberedSiteBase() {
  return FromEnvironment("DOMIVEX_NUMBERED_SITE_BASE", DOMIVEX_NUMBERED_SITE_BASE_DEFAULT);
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
