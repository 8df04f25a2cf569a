/*
 * Loads the albums of the configured source files into memory and answers searches over them.
 * StartLoadingCatalogue fills the one shared holder from a thread, and GalleryCatalogue joins that
 * thread before it hands out the reference, so the sources need no lock as long as one thread
 * makes these calls. LoadCatalogue keeps one source per configuration line, and FillMatches walks
 * them in that order.
 */
#include "gallery/GalleryCatalogue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "common/AppFolder.h"
#include "common/Settings.h"
#include "common/TextEncode.h"
#include "gallery/GalleryTexts.h"
#include "plans/TagFile.h"
#include "plans/TextReader.h"

namespace domivex {

namespace {

// Source paths come from the update server's configuration: they stay below
// the program folder.
bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Only a whole component of two dots is refused: "a/../b" stops here, while "a/b..c" passes.
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

namespace {

struct CatalogueHolder {
  CGalleryCatalogue catalogue;
  std::thread loader;
  ~CatalogueHolder() {
    // Destroying a joinable std::thread ends the program, and the loader writes into catalogue
    // until it has finished.
    if (loader.joinable()) loader.join();
  }
};

CatalogueHolder& Holder() {
  static CatalogueHolder holder;
  return holder;
}

}  // namespace

CGalleryCatalogue& GalleryCatalogue() {
  CatalogueHolder& holder = Holder();
  if (holder.loader.joinable()) holder.loader.join();
  return holder.catalogue;
}

void StartLoadingCatalogue(const std::string& appFolder) {
  CatalogueHolder& holder = Holder();
  // Assigning to a std::thread that is still joinable would end the program, so an earlier load is
  // waited for.
  if (holder.loader.joinable()) holder.loader.join();
  // appFolder is copied into the thread, since the caller's string may be gone before the load
  // ends.
  holder.loader = std::thread([&holder, appFolder] {
    // Start-up's own work comes first; the catalogue is needed a second later.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
    holder.catalogue.LoadCatalogue(appFolder);
  });
}

int CGalleryCatalogue::LoadCatalogue(const std::string& appFolder) {
  sources_.clear();
  CTagFile config;
  config.Load(appFolder + "data/main.htm");
  const std::vector<std::string> lines = config.GetBlock("[x2_begin]", "[x2_end]", kMaxSources);
  sources_.resize(lines.size());
  CSplitArray pieces;
  for (size_t i = 0; i < lines.size(); ++i) {
    CCatalogueSource& source = sources_[i];
    source.line = lines[i];
    pieces.Split(lines[i], ',');
    const std::string& kind = pieces.pieces[0];
    // A skipped line keeps its source, with no entries, so sources_ stays in step with the
    // configuration lines.
    if (kind != "v1" && kind != "v2" && kind != "v3") continue;
    const std::string path = pieces.count > 1 ? ToSlashes(pieces.pieces[1]) : std::string();
    if (!IsSafeRelativePath(path)) continue;
    const std::string_view key =
        path.find("_p") != std::string::npos ? settings::CatalogueFileKey : std::string_view();
    CTextReader reader;
    reader.LoadFile(appFolder + path, key);
    source.entries.LoadEntriesFromText(reader.Text());
  }
  return 0;
}

int CGalleryCatalogue::FillMatches(const CSplitArray& terms, IMatchRows& list) const {
  int rows = list.RowCount();
  // With "all" as the first term each album gets a row and further terms are ignored. No terms at
  // all has the same result, because MatchesAll is then true.
  const bool all = terms.count > 0 && EqualsNoCaseMb(terms.pieces[0], "all");
  const std::string& view = gallerytext::ViewPictures();
  const std::string& add = gallerytext::AddFavourite();
  for (const CCatalogueSource& source : sources_) {
    const CEntryList& entries = source.entries;
    for (int i = 0; i < entries.Count(); ++i) {
      const CEntry& entry = entries.Record(i);
      if (!all && !entry.MatchesAll(terms)) continue;
      list.AppendRow(entry.key, view, add);
      ++rows;
    }
  }
  return rows;
}

size_t CGalleryCatalogue::AlbumCount() const {
  size_t n = 0;
  for (const CCatalogueSource& source : sources_) n += static_cast<size_t>(source.entries.Count());
  return n;
}

}  // namespace domivex
