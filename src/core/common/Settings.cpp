/*
 * Finds the base address of the vendor's site and joins paths to it.
 */
#include "common/Settings.h"

#include <cstdlib>

#ifndef DOMIVEX_SITE_DEFAULT
#define DOMIVEX_SITE_DEFAULT "http://127.0.0.1:8360"
#endif

namespace domivex::settings {

std::string VendorSite() {
  const char* env = std::getenv("DOMIVEX_SITE");
  // A variable that is set but empty counts as unset.
  std::string site = (env && *env) ? env : DOMIVEX_SITE_DEFAULT;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

std::string VendorUrl(std::string_view path) { return VendorSite() + std::string(path); }

}  // namespace domivex::settings
